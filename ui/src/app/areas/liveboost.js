// Live boost's card in the Optimisation area: the 0.5 ms timer and the standby-list purge with
// their switches and states, the memory figures drawn as a bar, the DPC/interrupt share, and the
// purge-now action.
import './liveboost.labels.js';
import { h } from '../dom.js';
import { t } from '../i18n.js';
import { apiPost, failureText, ApiError } from '../api.js';
import { stat, pill, button, toggle } from '../ui.js';
import { toast } from '../toast.js';
import { isNum, num, withUnit } from '../format.js';

const STATE_TONE = { active: 'green', standby: 'yellow', off: 'gray' };
const MODES = ['start', '15m', '45m'];

async function save(body, reload) {
  const r = await apiPost('/api/liveboost', body);
  const why = failureText(r);
  if (why) throw new ApiError(why, { reply: r });
  reload();
  return undefined;
}

// Free and standby memory side by side in one bar.
function memoryBar(free, standby) {
  const total = (isNum(free) ? free : 0) + (isNum(standby) ? standby : 0);
  const share = (v) => (total > 0 && isNum(v) ? `${((v / total) * 100).toFixed(1)}%` : '0%');
  return h('div', { 'data-test': 'lb-memory', style: { display: 'flex', height: '10px', borderRadius: '5px', overflow: 'hidden', background: 'var(--panel-2)' } },
    h('div', { 'data-test': 'lb-free-bar', title: t('lb.free'), style: { width: share(free), background: 'var(--accent, #38e1b0)' } }),
    h('div', { 'data-test': 'lb-standby-bar', title: t('lb.standby_mb'), style: { width: share(standby), background: '#FFB627' } }));
}

export function renderLiveBoost(v, reload) {
  const timer = toggle(v.timer === true, (on) => save({ timer: on }, reload), { label: t('lb.timer'), test: 'lb-timer' });
  const standby = toggle(v.standby === true, (on) => save({ standby: on }, reload), { label: t('lb.standby'), test: 'lb-standby' });
  const mode = h('select', { 'data-test': 'lb-mode', 'aria-label': t('lb.mode') },
    MODES.map((m) => {
      const o = h('option', { value: m, text: t(`lb.mode.${m}`) });
      if (v.standby_mode === m) o.selected = true;
      return o;
    }));
  mode.addEventListener('change', () => save({ standby_mode: mode.value }, reload).catch((e) => toast(e.message, 'error')));
  const minMb = h('input', { type: 'number', min: '512', max: '8192', step: '256', 'data-test': 'lb-min', 'aria-label': t('lb.min'), style: { width: '90px' } });
  minMb.value = isNum(v.standby_min_mb) ? String(v.standby_min_mb) : '1536';
  minMb.addEventListener('change', () => {
    const n = Math.round(Number(minMb.value));
    if (Number.isFinite(n) && n >= 0) save({ standby_min_mb: n }, reload).catch((e) => toast(e.message, 'error'));
  });
  const purge = button(t('lb.purge'), async () => {
    const r = await apiPost('/api/liveboost/purge', {});
    if (r && r.ok === false) throw new ApiError(typeof r.msg === 'string' ? r.msg : t('lb.purge.failed'), { reply: r });
    toast(r.msg || t('common.done'), 'success');
    reload();
  }, { iconName: 'refresh', test: 'lb-purge' });
  const state = (key) => pill(t(`lb.state.${v[key]}`), STATE_TONE[v[key]] || 'gray');
  // Both lists at 0 MB is what the program reports before it has read them (no game yet): not measured.
  const memMeasured = isNum(v.free_mb) && isNum(v.standby_mb) && (v.free_mb > 0 || v.standby_mb > 0);
  return h('div', { class: 'stack', 'data-test': 'lb-view' },
    h('div', { class: 'hotkey-row' }, timer.el, h('strong', { text: t('lb.timer') }), h('span', { 'data-test': 'lb-timer-state' }, state('timer_state'))),
    h('p', { class: 'muted', text: t('lb.timer.why') }),
    h('div', { class: 'hotkey-row' }, standby.el, h('strong', { text: t('lb.standby') }), h('span', { 'data-test': 'lb-standby-state' }, state('standby_state'))),
    h('div', { class: 'hotkey-row' }, h('span', { text: t('lb.mode') }), mode, h('span', { text: t('lb.min') }), minMb, h('span', { class: 'muted', text: 'MB' })),
    h('div', { class: 'stats' },
      stat(t('lb.timer_ms'), isNum(v.timer_ms) ? `${num(v.timer_ms, 2)} ms` : '—', { test: 'lb-timer-ms' }),
      stat(t('lb.free'), memMeasured ? withUnit(v.free_mb, 'MB') : '—', { test: 'lb-free' }),
      stat(t('lb.standby_mb'), memMeasured ? withUnit(v.standby_mb, 'MB') : '—', { test: 'lb-standby-mb' }),
      stat(t('lb.purges'), isNum(v.purges) ? num(v.purges) : '0', { sub: `${isNum(v.freed_mb) ? num(v.freed_mb) : 0} MB`, test: 'lb-purges' }),
      stat(t('lb.dpc'), isNum(v.dpc_pct) ? `${num(v.dpc_pct, 1)} %` : '—', { test: 'lb-dpc' })),
    memoryBar(v.free_mb, v.standby_mb),
    h('div', { class: 'actions' }, purge));
}
