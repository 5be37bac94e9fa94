// Pieces of the live monitor that explain what the engine saw: the probable causes of the last ten
// minutes of hitches (`stutter_causes`, most frequent first, with a bar per cause) and what exactly
// is measured (`measure`: process, cards, monitor, presentation mode, warnings).
import './livecause.labels.js';
import { h, clear } from '../dom.js';
import { t, tn } from '../i18n.js';
import { levelClass } from '../ui.js';
import { isNum, num } from '../format.js';

export function causesView() {
  const el = h('div', { 'data-test': 'live-causes' });
  return {
    el,
    update(snap) {
      const sc = snap && snap.stutter_causes && typeof snap.stutter_causes === 'object' ? snap.stutter_causes : null;
      const list = sc && Array.isArray(sc.list) ? sc.list.filter((c) => c && typeof c.cause === 'string' && isNum(c.n)) : [];
      clear(el);
      if (!list.length) {
        el.append(h('p', { class: 'muted', text: t('live.nocauses') }));
        return;
      }
      const most = Math.max(...list.map((c) => c.n), 1);
      el.append(
        h('p', { class: 'muted', 'data-test': 'live-causes-total', text: tn('live.causes.total', isNum(sc.n) ? sc.n : 0, {}, num(isNum(sc.n) ? sc.n : 0)) }),
        h('ul', { class: 'cause-list' }, list.map((c) => h('li', { 'data-key': String(c.key) },
          h('div', { class: 'cause-head' },
            h('span', { class: 'cause-n num', text: `${c.n}×` }),
            h('span', { class: 'cause-text', text: c.cause })),
          h('div', { class: 'bar' }, h('div', { class: 'bar-fill', style: `width:${Math.round((c.n / most) * 100)}%` })),
          typeof c.tip === 'string' ? h('p', { class: 'muted cause-tip', text: c.tip }) : null))));
    },
  };
}

const row = (label, value) => (value == null || value === '' ? null
  : h('tr', {}, h('th', { text: label }), h('td', { text: String(value) })));

export function measureView() {
  const el = h('div', { 'data-test': 'live-measure' });
  return {
    el,
    update(snap) {
      const m = snap && snap.measure && typeof snap.measure === 'object' ? snap.measure : null;
      clear(el);
      if (!m) {
        el.append(h('p', { class: 'muted', text: t('live.nomeasure') }));
        return;
      }
      const monitor = typeof m.monitor === 'string' ? m.monitor + (m.monitor_primary === true ? ` (${t('live.m.primary')})` : '') : null;
      el.append(h('table', { class: 'table measure-table' }, h('tbody', {},
        row(t('live.m.process'), m.process),
        row(t('live.m.game_gpu'), m.game_gpu),
        row(t('live.m.stats_gpu'), m.stats_gpu),
        row(t('live.m.monitor'), monitor),
        row(t('live.m.mode'), m.mode),
        row(t('live.m.swapchains'), isNum(m.swapchains) && m.swapchains > 0 ? m.swapchains : null))));
      const warns = Array.isArray(m.warns) ? m.warns.filter((w) => w && typeof w.text === 'string') : [];
      for (const w of warns) {
        el.append(h('div', { class: `banner ${w.level === 'red' ? 'error' : w.level === 'yellow' ? 'warn' : 'info'} ${levelClass(w.level)}`,
          'data-level': String(w.level), text: w.text }));
      }
    },
  };
}
