// The spike-cause test on the live monitor: starting, cancelling and clearing it
// (POST /api/spiketest), its progress from the snapshot's `spiketest` (phase, step, seconds left
// with a bar) and its last result (title, text, the remedy it names and one row per phase with
// its spike rate).
import './spiketest.labels.js';
import { h, clear } from '../dom.js';
import { t } from '../i18n.js';
import { button, pill, reportError } from '../ui.js';
import { apiPost, serverText } from '../api.js';
import { toast } from '../toast.js';
import { num, isNum } from '../format.js';

const obj = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : null);
const text = (v) => (typeof v === 'string' ? v : '');
const PHASE_SECS = 15;
const PREP_SECS = 10;

// The reply changes the state at once; the next snapshot shows it.
async function send(action) {
  try {
    const reply = await apiPost('/api/spiketest', { action });
    const msg = serverText(reply);
    if (msg) toast(msg, reply && reply.ok === false ? 'error' : 'info');
  } catch (e) { reportError(e); }
}

function progress(st) {
  const steps = isNum(st.steps) ? st.steps : 0;
  const step = isNum(st.step) ? st.step : 0;
  const total = PREP_SECS + steps * PHASE_SECS;
  const left = isNum(st.total_left) ? st.total_left : total;
  const pct = total > 0 ? Math.min(100, Math.max(0, Math.round(((total - left) / total) * 100))) : 0;
  return h('div', { class: 'stack', 'data-test': 'spiketest-progress', 'data-phase': text(st.phase) },
    h('div', { class: 'pills' },
      pill(step > 0 ? t('spiketest.step', { step, steps }) : t('spiketest.prep'), 'info'),
      h('strong', { 'data-test': 'spiketest-label', text: text(st.label) })),
    h('div', { class: 'bar' }, h('div', { class: 'bar-fill', style: `width:${pct}%` })),
    h('p', { class: 'muted', 'data-test': 'spiketest-left', text: t('spiketest.left', { s: isNum(st.left) ? num(st.left) : '—', t: num(left) }) }),
    h('div', { class: 'pills' }, button(t('spiketest.cancel'), () => send('cancel'), { test: 'spiketest-cancel' })));
}

function phaseTable(phases) {
  const rows = Array.isArray(phases) ? phases.filter((p) => obj(p) && typeof p.id === 'string') : [];
  if (!rows.length) return null;
  return h('table', { class: 'table', 'data-test': 'spiketest-phases' },
    h('thead', {}, h('tr', {}, ['spiketest.col.phase', 'spiketest.col.rate', 'spiketest.col.fps', 'spiketest.col.valid'].map((k) => h('th', { text: t(k) })))),
    h('tbody', {}, rows.map((p) => h('tr', { 'data-id': p.id, 'data-valid': p.valid === true ? '1' : '0' },
      h('td', { text: text(p.label) || p.id }),
      h('td', { class: 'num', text: isNum(p.per_10s) ? num(p.per_10s, 1) : '—' }),
      h('td', { class: 'num', text: isNum(p.fps) ? num(p.fps, 1) : '—' }),
      h('td', {}, p.valid === true ? pill(t('spiketest.valid'), 'green') : pill(t('spiketest.invalid'), 'gray'))))));
}

function remedy(action) {
  if (action === 'light') {
    return button(t('spiketest.light'), async () => {
      try {
        await apiPost('/api/prefs', { light_play: true });
        toast(t('spiketest.light.done'), 'success');
      } catch (e) { reportError(e); }
    }, { kind: 'primary', test: 'spiketest-remedy' });
  }
  if (action === 'overlay_off') return h('a', { class: 'btn primary', href: '#/overlay', 'data-test': 'spiketest-remedy', text: t('spiketest.overlay') });
  return null;
}

function resultBox(res) {
  const level = res.ok !== true ? 'red' : res.culprit === 'external' ? 'green' : res.culprit ? 'yellow' : 'gray';
  return h('div', { class: 'stack', 'data-test': 'spiketest-result', 'data-culprit': res.culprit == null ? '' : String(res.culprit) },
    h('div', { class: 'pills' }, pill('●', level), h('strong', { 'data-test': 'spiketest-title', text: text(res.title) })),
    h('p', { 'data-test': 'spiketest-text', text: text(res.text) }),
    phaseTable(res.phases),
    h('div', { class: 'pills' },
      remedy(res.action),
      button(t('spiketest.again'), () => send('start'), { test: 'spiketest-start' }),
      button(t('spiketest.clear'), () => send('clear'), { test: 'spiketest-clear' })));
}

export function spikeTestView() {
  const el = h('div', { 'data-test': 'live-spiketest' });
  let last = null;
  return {
    el,
    update(snap) {
      const st = obj(snap && snap.spiketest);
      const key = JSON.stringify(st);
      if (key === last) return;
      last = key;
      clear(el);
      if (st && st.running === true) {
        el.append(progress(st));
        return;
      }
      const res = st ? obj(st.result) : null;
      if (res) {
        el.append(resultBox(res));
        return;
      }
      el.append(h('p', { class: 'muted', text: t('spiketest.intro') }),
        h('div', { class: 'pills' }, button(t('spiketest.start'), () => send('start'), { kind: 'primary', test: 'spiketest-start' })));
    },
  };
}
