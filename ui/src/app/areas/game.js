// Game settings: the game's configuration, the graphics driver and the GPU power limit.
import './game.labels.js';
import { simpleArea } from './simple.js';
import { h } from '../dom.js';
import { t } from '../i18n.js';
import { apiPost, failureText, serverText, ApiError } from '../api.js';
import { stat, pill, button } from '../ui.js';
import { toast } from '../toast.js';

const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const watts = (v) => (isNum(v) ? `${v} W` : '—');
const LEVELS = { high: 'green', medium: 'yellow', low: 'gray', none: 'gray' };

// The card's power limit on its allowed range: the range as the track, the limit in force as the
// fill, the factory value as a mark.
function powerBar(p) {
  if (!isNum(p.min) || !isNum(p.max) || p.max <= p.min) return null;
  const at = (v) => `${Math.max(0, Math.min(100, ((v - p.min) / (p.max - p.min)) * 100))}%`;
  return h('div', { class: 'band-block', 'data-test': 'gpuoc-range' },
    h('div', { class: 'band-bar', role: 'img', 'aria-label': t('gpuoc.range.aria', { min: watts(p.min), max: watts(p.max), current: watts(p.current) }) },
      isNum(p.current) ? h('div', { class: 'band-fill', 'data-test': 'gpuoc-fill', style: { left: '0%', width: at(p.current) } }) : null,
      isNum(p.default) ? h('div', { class: 'band-mid', title: t('gpuoc.default.mark', { w: watts(p.default) }), style: { left: at(p.default) } }) : null),
    h('div', { class: 'band-scale muted small' }, h('span', { text: watts(p.min) }), h('span', { text: watts(p.max) })));
}

export function gpuPowerView(v, reload) {
  const p = isObj(v.power) ? v.power : {};
  const nvidia = v.vendor === 'nvidia';
  const level = typeof v.level === 'string' ? v.level : 'none';
  const reset = async () => {
    const reply = await apiPost('/api/gpuoc', { action: 'power_default' });
    const why = failureText(reply);
    reload();
    if (why) throw new ApiError(why, { reply });
    toast(serverText(reply) || t('common.done'), 'success');
  };
  return h('div', { class: 'stack', 'data-test': 'gpuoc' },
    h('div', { class: 'row-between' },
      pill(t(`gpuoc.level.${LEVELS[level] ? level : 'none'}`), LEVELS[level] || 'gray'),
      h('span', { class: 'muted small', 'data-test': 'gpuoc-vendor', text: nvidia ? 'NVIDIA' : (typeof v.vendor === 'string' && v.vendor ? v.vendor.toUpperCase() : t('gpuoc.vendor.none')) })),
    typeof v.text === 'string' ? h('p', { 'data-test': 'gpuoc-text', text: v.text }) : null,
    nvidia ? h('div', { class: 'stats' },
      stat(t('gpuoc.current'), watts(p.current), { tone: 'accent', test: 'gpuoc-current' }),
      stat(t('gpuoc.default'), watts(p.default), { test: 'gpuoc-default' }),
      stat(t('gpuoc.range'), isNum(p.min) && isNum(p.max) ? `${p.min}–${p.max} W` : '—', {
        test: 'gpuoc-max', sub: isNum(p.extra_pct) ? t('gpuoc.extra', { n: p.extra_pct }) : '',
      }),
      stat(t('gpuoc.clock'), isNum(v.max_clock) ? `${v.max_clock} MHz` : '—', { sub: isNum(v.max_mem_clock) ? t('gpuoc.mem', { n: v.max_mem_clock }) : '' })) : null,
    nvidia ? powerBar(p) : h('p', { class: 'muted small', 'data-test': 'gpuoc-none', text: t('gpuoc.nonvidia') }),
    p.on === true ? h('p', { class: 'muted small', 'data-test': 'gpuoc-on', text: t('gpuoc.on') }) : null,
    h('p', { class: 'muted small', text: t('gpuoc.note') }),
    h('div', { class: 'row-between' },
      h('span', { class: 'muted small', text: p.applied === true ? t('gpuoc.applied') : '' }),
      button(t('gpuoc.reset'), reset, { kind: 'ghost', iconName: 'refresh', test: 'gpuoc-reset' })));
}

export default simpleArea({
  id: 'game',
  group: 'tune',
  icon: 'game',
  views: [
    { path: '/api/rwc_pick', title: () => t('card.rwc') },
    { path: '/api/gpuoc', title: () => t('card.gpuoc'), render: gpuPowerView },
  ],
});
