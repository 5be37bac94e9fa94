// Pieces of the live monitor about the program itself and the match: what the program and its
// sibling tools cost right now (`suite`, one row per tool and its parts), the sensor, lighting
// and frame tools running (`pollers`), the hitches on the current game server (`hitch_match`) with
// the spikes of the last 20 s (`micro`), and the application measured without a game (`app`).
import './livesuite.labels.js';
import { h, clear } from '../dom.js';
import { t } from '../i18n.js';
import { pill, stat } from '../ui.js';
import { num, withUnit, isNum } from '../format.js';

const obj = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : null);

function suiteRows(app) {
  const head = h('tr', { class: 'suite-app', 'data-app': app.app },
    h('th', { text: app.app }),
    ...(app.running === true
      ? [h('td', { class: 'num', text: withUnit(app.cpu, '%', 1) }), h('td', { class: 'num', text: withUnit(app.gpu, '%', 1) }),
        h('td', { class: 'num', text: withUnit(app.ram_mb, 'MB') }), h('td', { class: 'num', text: withUnit(app.io_mbs, 'MB/s', 2) }),
        h('td', { class: 'num', text: isNum(app.disk_mb) ? withUnit(app.disk_mb, 'MB') : '—' })]
      : [h('td', { class: 'muted', colspan: '5', text: t('live.suite.off') })]));
  const parts = app.running === true && Array.isArray(app.parts) ? app.parts.filter((p) => p && typeof p.name === 'string') : [];
  return [head, ...parts.map((p) => h('tr', { class: 'suite-part muted' },
    h('td', { text: `${p.name}${isNum(p.n) && p.n > 1 ? ` ×${p.n}` : ''}` }),
    h('td', { class: 'num', text: withUnit(p.cpu, '%', 1) }), h('td', { class: 'num', text: withUnit(p.gpu, '%', 1) }),
    h('td', { class: 'num', text: withUnit(p.ram_mb, 'MB') }), h('td', { class: 'num', text: withUnit(p.io_mbs, 'MB/s', 2) }),
    h('td')))];
}

export function suiteView() {
  const el = h('div', { 'data-test': 'live-suite' });
  return {
    el,
    update(snap) {
      const suite = obj(snap && snap.suite);
      const apps = suite && Array.isArray(suite.apps) ? suite.apps.filter((a) => a && typeof a.app === 'string') : [];
      clear(el);
      if (!apps.length) {
        el.append(h('p', { class: 'muted', text: t('live.suite.none') }));
        return;
      }
      el.append(h('table', { class: 'table suite-table' },
        h('thead', {}, h('tr', {}, ...['app', 'cpu', 'gpu', 'ram', 'io', 'disk'].map((k) => h('th', { text: t(`live.suite.${k}`) })))),
        h('tbody', {}, apps.flatMap(suiteRows))));
    },
  };
}

export function pollersView() {
  const el = h('div', { 'data-test': 'live-pollers' });
  // The program sends the kind in Spanish whatever the language (replies keep "kind" as a key).
  const pollerKind = (kind) => {
    const text = String(kind || '');
    const key = `live.pollers.kind.${text}`;
    const label = t(key);
    return label === key ? text : label;
  };
  return {
    el,
    update(snap) {
      const list = snap && Array.isArray(snap.pollers) ? snap.pollers.filter((p) => p && typeof p.name === 'string') : [];
      clear(el);
      if (!list.length) {
        el.append(h('p', { class: 'muted', text: t('live.pollers.none') }));
        return;
      }
      el.append(h('ul', { class: 'poller-list' }, list.map((p) => h('li', {},
        h('span', { class: 'poller-name', text: p.name }), ' ', pill(pollerKind(p.kind), 'yellow')))),
      h('p', { class: 'muted', text: t('live.pollers.note') }));
    },
  };
}

function microLine(micro) {
  if (!micro || !isNum(micro.n)) return null;
  // The window named as the live page's other counts name theirs ("en el último minuto", "en los
  // últimos 10 minutos").
  const parts = [t('live.micro.n', { n: num(micro.n) }), `${isNum(micro.per_10s) ? num(micro.per_10s, 1) : '—'} ${t('live.micro.per10')}`];
  if (typeof micro.side === 'string' && ['gpu', 'cpu', 'wait'].includes(micro.side)) parts.push(t(`live.micro.side.${micro.side}`));
  if (isNum(micro.period)) parts.push(t('live.micro.period', { s: num(micro.period, 2) }));
  return parts.join(' · ');
}

export function matchView() {
  const el = h('div', { 'data-test': 'live-match' });
  return {
    el,
    update(snap) {
      clear(el);
      const app = obj(snap && snap.app);
      if (app && app.running === true && typeof app.name === 'string') {
        el.append(h('div', { class: 'banner info', 'data-test': 'live-app', text: t('live.app', { name: app.name, pid: app.pid }) }));
      }
      const hm = obj(snap && snap.hitch_match);
      if (hm && isNum(hm.n)) {
        el.append(h('div', { class: 'stats' },
          stat(t('live.match.n'), num(hm.n), { test: 'match-hitches' }),
          stat(t('live.match.rate'), isNum(hm.rate) ? num(hm.rate, 1) : '—', { test: 'match-rate' })));
      } else {
        el.append(h('p', { class: 'muted', text: t('live.match.none') }));
      }
      const line = microLine(obj(snap && snap.micro));
      if (line) el.append(h('p', { 'data-test': 'live-micro' }, h('strong', { text: `${t('live.micro')}: ` }), line));
    },
  };
}
