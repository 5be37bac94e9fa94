// Home: a greeting with the game state, the live figures at a glance, what limits smoothness
// (the home view), the latest recorded changes and first steps.
import './home.labels.js';
import { h, clear } from '../dom.js';
import { t } from '../i18n.js';
import { apiGet, apiPost, isPending, failureText, serverText, ApiError } from '../api.js';
import { card, stat, pill, button, genericView } from '../ui.js';
import { toast } from '../toast.js';
import { askConfirm } from '../consent.js';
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
        h('span', { class: 'muted small', 'data-test': 'hero-version', text: ctx.version ? t('shell.version', { v: ctx.version }) : '' }),
        button(t('home.play'), launchGame, { kind: 'primary', iconName: 'game', test: 'home-play' })));
    const stats = h('div', { class: 'stats four' });
    const advice = h('div', { class: 'view-box' });
    const changes = h('div', { class: 'view-box', 'data-test': 'home-changes' });
    const sessions = h('div', { class: 'view-box', 'data-test': 'home-sessions' });
    root.append(hero, stats, h('div', { class: 'grid two' },
      card(t('home.advice'), advice, { cls: 'wide' }),
      card(t('home.sessions'), sessions, { cls: 'wide' }),
      card(t('home.changes'), changes, { actions: h('a', { class: 'link', href: '#/history', text: t('home.changes.all') }) }),
      card(t('home.start'), h('ol', { class: 'steps' },
        h('li', { text: t('home.step1') }), h('li', { text: t('home.step2') }), h('li', { text: t('home.step3') })))));

    // Notices (a new driver, a game update) come with the home view and can be closed for good.
    loadInto(advice, { path: '/api/home', render: (reply) => homeView(reply) }, t('home.advice'));
    showSessions(sessions);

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

async function launchGame() {
  const r = await apiPost('/api/launch', {});
  const why = failureText(r);
  if (why) throw new ApiError(why, { reply: r });
  toast(serverText(r) || t('home.play.started'), 'success');
}

function homeView(reply) {
  const notices = Array.isArray(reply.notices) ? reply.notices.filter((n) => n && typeof n === 'object' && typeof n.kind === 'string') : [];
  const rest = { ...reply };
  delete rest.notices;
  const list = h('div', { class: 'notices', 'data-test': 'home-notices' }, notices.map((n) => {
    const el = h('div', { class: 'notice', 'data-test': `notice-${n.kind}` },
      h('div', { class: 'notice-body' },
        h('strong', { text: typeof n.title === 'string' ? n.title : '' }),
        h('p', { class: 'muted small', text: typeof n.text === 'string' ? n.text : '' })),
      button(t('home.notice.close'), async () => {
        const r = await apiPost('/api/home/dismiss', { kind: n.kind, key: n.key ?? null });
        const why = failureText(r);
        if (why) throw new ApiError(why, { reply: r });
        el.remove();
      }, { kind: 'ghost small', test: `dismiss-${n.kind}` }));
    return el;
  }));
  return h('div', {}, notices.length ? list : null, genericView(rest));
}

// The game sessions the program keeps: newest as stored, each removable, or all at once.
function showSessions(box) {
  const reload = () => apiGet('/api/sessions').then((list) => render(list)).catch(() => {
    clear(box).append(h('p', { class: 'muted', text: t('err.network') }));
  });
  const remove = async (body, confirmText) => {
    if (confirmText && !(await askConfirm(confirmText, t('home.sessions.delete')))) return;
    const r = await apiPost('/api/sessions/delete', body);
    const why = failureText(r);
    if (why) throw new ApiError(why, { reply: r });
    toast(serverText(r) || t('common.done'), 'success');
    await reload();
  };
  const render = (list) => {
    clear(box);
    if (isPending(list)) return box.append(h('p', { class: 'muted', text: t('pending.action') }));
    const rows = Array.isArray(list) ? list.filter((s) => s && typeof s === 'object' && !Array.isArray(s)) : [];
    if (!rows.length) return box.append(h('p', { class: 'muted', 'data-test': 'sessions-none', text: t('home.sessions.none') }));
    box.append(h('ul', { class: 'mini-list sessions', 'data-test': 'sessions-list' }, rows.map((s) => h('li', { 'data-test': 'session' },
      h('span', { class: 'mini-title', text: sessionTitle(s) }),
      h('span', { class: 'muted small', text: isNum(s.start) ? dateTime(s.start) : '' }),
      isNum(s.minutes) ? pill(t('home.sessions.minutes', { n: num(s.minutes) }), 'gray') : h('span'),
      button(t('home.sessions.delete'), () => remove({ ids: [s.id] }), { kind: 'ghost small', test: `session-delete-${s.id}` })))),
    h('div', { class: 'actions' },
      button(t('home.sessions.clear'), () => remove({ all: true }, t('home.sessions.clear.confirm')), { kind: 'danger small', test: 'sessions-clear' })));
  };
  reload();
}

function sessionTitle(s) {
  for (const k of ['game', 'name', 'title']) if (typeof s[k] === 'string' && s[k]) return s[k];
  return t('home.sessions.one');
}
