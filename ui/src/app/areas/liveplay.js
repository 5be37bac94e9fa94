// The live monitor's game-mode piece: what game mode does on this PC right now (`play`: the
// paused services, closed apps, slowed background apps, silenced notifications, the 0.5-ms Windows
// timer and the standby purge, each off, waiting for a game or active) and the share of processor
// time spent in deferred procedure calls and interrupts (`cctx`.`dpc_pct`), with its recent history.
import './liveplay.labels.js';
import { h, clear } from '../dom.js';
import { t } from '../i18n.js';
import { pill, stat } from '../ui.js';
import { lineChart, COLORS } from '../charts.js';
import { num, withUnit, isNum } from '../format.js';

const KEEP = 120;
const DPC_HIGH = 5; // percent: above this a driver is costing frames

const obj = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : null);

function statePill(entry) {
  const state = entry && typeof entry.state === 'string' ? entry.state : 'off';
  if (state === 'active') return pill(t('live.play.active'), 'green');
  if (state === 'standby') return pill(t('live.play.standby_state'), 'info');
  return pill(t('live.play.off'), 'gray');
}

function detail(key, entry) {
  if (!entry) return '';
  if (key === 'timer') return entry.state === 'active' ? t(entry.active === true ? 'live.play.applied' : 'live.play.not_applied') : '';
  if (key === 'standby') {
    const mode = ['start', '15m', '45m'].includes(entry.mode) ? t(`live.play.mode.${entry.mode}`) : '';
    const done = isNum(entry.purges) && entry.purges > 0
      ? t('live.play.purges', { n: entry.purges, mb: num(entry.freed_mb) }) : '';
    return [mode, done].filter(Boolean).join(' · ');
  }
  if ((key === 'svc' || key === 'apps') && entry.state === 'active' && isNum(entry.n)) return t('live.play.count', { n: entry.n });
  return '';
}

export function playView() {
  const el = h('div', { 'data-test': 'live-play' });
  const rows = h('tbody', {});
  const dpcStat = h('div', { 'data-test': 'live-dpc' });
  const dpcNote = h('div', {});
  const chart = lineChart([{ label: t('live.dpc'), color: COLORS[2], unit: '%' }], { height: 120, yMin: 0, x: 'clock', test: 'chart-dpc' });
  const hist = { x: [], dpc: [] };
  el.append(h('table', { class: 'table play-table' }, rows), dpcStat, dpcNote, chart.el);
  return {
    el,
    update(snap) {
      const play = obj(snap && snap.play);
      clear(rows);
      for (const key of ['svc', 'close', 'apps', 'notif', 'timer', 'standby']) {
        const entry = obj(play && play[key]);
        const more = detail(key, entry);
        rows.append(h('tr', { 'data-key': key },
          h('th', {}, h('div', { text: t(`live.play.${key}`) }), more ? h('div', { class: 'muted play-detail', text: more }) : null),
          h('td', { class: 'play-state' }, statePill(entry))));
      }
      const cctx = obj(snap && snap.cctx);
      const dpc = cctx && isNum(cctx.dpc_pct) ? cctx.dpc_pct : null;
      clear(dpcStat).append(stat(t('live.dpc'), dpc === null ? '—' : withUnit(dpc, '%', 1),
        { tone: dpc !== null && dpc > DPC_HIGH ? 'warn' : '' }));
      clear(dpcNote);
      if (dpc === null) dpcNote.append(h('p', { class: 'muted', text: t('live.dpc.none') }));
      else if (dpc > DPC_HIGH) dpcNote.append(h('div', { class: 'banner warn', text: t('live.dpc.high') }));
      if (snap && !snap.idle) {
        hist.x.push(Date.now() / 1000);
        hist.dpc.push(dpc);
        if (hist.x.length > KEEP) {
          hist.x.shift();
          hist.dpc.shift();
        }
        chart.set([hist.x.slice(), hist.dpc.slice()]);
      }
    },
    destroy() {
      chart.destroy();
    },
  };
}
