// Home: a greeting with the game state, the live figures at a glance, what limits smoothness
// (the home view), the latest recorded changes and first steps.
import './home.labels.js';
import { h, clear } from '../dom.js';
import { t } from '../i18n.js';
import { apiGet, isPending } from '../api.js';
import { card, stat, pill } from '../ui.js';
import { loadInto } from './simple.js';
import { liveFigures } from './live.js';
import { num, withUnit, dateTime, isNum } from '../format.js';

export default {
  id: 'home',
  group: 'play',
  icon: 'home',
  mount(root, ctx) {
    const heroTitle = h('h2', { class: 'hero-title', text: t('home.hello') });
    const hero = h('section', { class: 'hero', 'data-test': 'hero' },
      h('div', {}, heroTitle, h('p', { class: 'hero-text', text: t('home.intro') })),
      h('div', { class: 'hero-brand' }, h('span', { class: 'hero-name', text: 'Tervalune' }),
        h('span', { class: 'muted small', 'data-test': 'hero-version', text: ctx.version ? t('shell.version', { v: ctx.version }) : '' })));
    const stats = h('div', { class: 'stats four' });
    const advice = h('div', { class: 'view-box' });
    const changes = h('div', { class: 'view-box', 'data-test': 'home-changes' });
    root.append(hero, stats, h('div', { class: 'grid two' },
      card(t('home.advice'), advice, { cls: 'wide' }),
      card(t('home.changes'), changes, { actions: h('a', { class: 'link', href: '#/history', text: t('home.changes.all') }) }),
      card(t('home.start'), h('ol', { class: 'steps' },
        h('li', { text: t('home.step1') }), h('li', { text: t('home.step2') }), h('li', { text: t('home.step3') })))));

    loadInto(advice, { path: '/api/home' }, t('home.advice'));

    apiGet('/api/history').then((v) => {
      clear(changes);
      if (isPending(v) || !v || !Array.isArray(v.events)) {
        changes.append(h('p', { class: 'muted', text: t('home.changes.none') }));
        return;
      }
      const evs = v.events.filter((e) => e && typeof e === 'object').slice(0, 4);
      if (!evs.length) return changes.append(h('p', { class: 'muted', text: t('home.changes.none') }));
      changes.append(h('ul', { class: 'mini-list' }, evs.map((e) => {
        const reverted = e.reverted !== undefined && e.reverted !== null && e.reverted !== false;
        return h('li', {},
          h('span', { class: 'mini-title', text: typeof e.title === 'string' ? e.title : `#${e.id}` }),
          h('span', { class: 'muted small', text: dateTime(e.time) }),
          pill(reverted ? t('hist.undone') : t('hist.inforce'), reverted ? 'gray' : 'green'));
      })));
    }).catch(() => {
      clear(changes).append(h('p', { class: 'muted', text: t('err.network') }));
    });

    apiGet('/api/version').then((v) => {
      if (v && typeof v.version === 'string') ctx.setVersion(v.version);
    }).catch(() => {});

    const update = (snap) => {
      const { fps, cpu, gpu } = liveFigures(snap);
      const g = snap && snap.game && typeof snap.game === 'object' ? snap.game : {};
      heroTitle.textContent = g.running === true ? t('home.hello.game', { name: g.title || g.name || '' }) : t('home.hello');
      const ping = snap && snap.net && snap.net.inet && isNum(snap.net.inet.avg) ? snap.net.inet.avg : null;
      clear(stats).append(
        stat(t('home.fps'), fps.active === true ? num(fps.avg10) : '—', { tone: 'accent' }),
        stat(t('home.cpu'), withUnit(cpu.util, '%'), { sub: isNum(cpu.temp) ? withUnit(cpu.temp, '°C') : '' }),
        stat(t('home.gpu'), withUnit(gpu.util, '%'), { sub: isNum(gpu.temp) ? withUnit(gpu.temp, '°C') : '' }),
        stat(t('home.ping'), withUnit(ping, 'ms')));
    };
    update(ctx.metrics);
    return { onMetrics: update };
  },
};
