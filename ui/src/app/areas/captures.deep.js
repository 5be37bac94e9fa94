// The analysis of one capture on the Captures page: what limited the frames (GPU, processor,
// waiting) as a share bar with the medians and the reasons, the verdict's findings (input lag,
// render queue, stutters…) with what to do, the stutter explanation, the DLSS preset check, the
// programs that ran beside the game and the hardware advice. Reads only the capture reply.
import { h } from '../dom.js';
import { t } from '../i18n.js';
import { card, stat, pill } from '../ui.js';
import { num, isNum, frameMs } from '../format.js';

const text = (v) => (typeof v === 'string' ? v : '');
const obj = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : null);
const list = (v) => (Array.isArray(v) ? v : []);
const pct = (v, d = 1) => (isNum(v) ? `${num(v, d)} %` : '—');

const SHARES = [
  { key: 'gpu_pct', label: 'captures.deep.gpu', color: 'var(--blue)' },
  { key: 'cpu_pct', label: 'captures.deep.cpu', color: 'var(--warn)' },
  { key: 'wait_pct', label: 'captures.deep.wait', color: 'var(--muted)' },
];
const WHO_LEVEL = { gpu: 'green', cap: 'info', mixed_gpu: 'gray', mixed_cpu: 'yellow', cpu: 'yellow' };

// The three shares of the frames as one stacked bar with its legend.
function shareBar(bound) {
  const bar = h('div', { 'data-test': 'deep-shares', style: { display: 'flex', height: '16px', borderRadius: '8px', overflow: 'hidden', background: 'var(--panel-2)', margin: '10px 0 6px' } },
    SHARES.map((s) => h('div', {
      'data-test': `share-${s.key.split('_')[0]}`,
      title: `${t(s.label)} ${pct(bound[s.key])}`,
      style: { width: `${isNum(bound[s.key]) ? Math.max(0, Math.min(100, bound[s.key])) : 0}%`, background: s.color },
    })));
  const legend = h('div', { class: 'muted small', style: { display: 'flex', gap: '16px', flexWrap: 'wrap' } },
    SHARES.map((s) => h('span', { 'data-test': `legend-${s.key.split('_')[0]}` },
      h('span', { style: { display: 'inline-block', width: '10px', height: '10px', borderRadius: '3px', background: s.color, marginRight: '6px' } }),
      `${t(s.label)}: ${pct(bound[s.key])}`)));
  return h('div', {}, bar, legend);
}

const bullets = (items, test) => h('ul', { class: 'small', 'data-test': test, style: { margin: '8px 0 0', paddingLeft: '18px', display: 'grid', gap: '6px' } },
  items.map((c) => h('li', { text: text(c) })));

// What the part alone could give; the analysis leaves the rate out when the part's busy time is
// too short to measure one from (a quarter of a millisecond is not 4000 FPS).
function aloneRate(ms, fps) {
  if (isNum(fps)) return t('captures.deep.alone', { fps: num(fps) });
  return isNum(ms) ? t('captures.deep.alone.none') : '';
}

function limiterCard(deep) {
  const bound = obj(deep && deep.bound);
  const box = h('div', { 'data-test': 'deep-bound' });
  if (!bound) return null;
  if (bound.ok !== true) {
    box.append(h('p', { class: 'muted', 'data-test': 'deep-bound-why', text: text(bound.why) }));
    return card(t('captures.deep.limiter'), box);
  }
  box.dataset.who = text(bound.who);
  box.append(
    h('div', { class: 'row-between' }, pill(text(bound.title), WHO_LEVEL[bound.who] || 'gray')),
    shareBar(bound),
    h('div', { class: 'stats', style: { marginTop: '12px' } },
      stat(t('captures.deep.ft'), frameMs(bound.ft_ms), { sub: isNum(bound.ft_ms) && bound.ft_ms > 0 ? `${num(1000 / bound.ft_ms, 0)} FPS` : '' }),
      stat(t('captures.deep.cpu.ms'), isNum(bound.cpu_ms) ? `${num(bound.cpu_ms, 2)} ms` : '—', { sub: aloneRate(bound.cpu_ms, bound.cpu_fps), test: 'deep-cpu' }),
      stat(t('captures.deep.gpu.ms'), isNum(bound.gpu_ms) ? `${num(bound.gpu_ms, 2)} ms` : '—', { sub: aloneRate(bound.gpu_ms, bound.gpu_fps), test: 'deep-gpu' }),
      stat(t('captures.deep.flat'), pct(bound.flat, 0))),
    h('p', { class: 'small', 'data-test': 'deep-summary', style: { marginTop: '12px' }, text: text(bound.summary) }),
    bullets(list(bound.causes), 'deep-causes'));
  return card(t('captures.deep.limiter'), box, { cls: 'wide', test: 'card-deep-bound' });
}

// The verdict's stutter count takes frames of at least 4 times the median frame and 50 ms, and
// leaves out pauses of 700 ms or more (loading screens).
const NOTICEABLE = /^\s*\d+\s+(tirones notorios|tirón notorio|noticeable stutters?)\b/i;
export function noticeableThreshold(ftMedian) {
  return isNum(ftMedian) ? Math.max(4 * ftMedian, 50) : 50;
}

function findingsCard(verdict, stats) {
  const findings = list(verdict && verdict.findings).filter(obj);
  const good = list(verdict && verdict.good).filter((g) => typeof g === 'string');
  if (!findings.length && !good.length) return null;
  const box = h('div', { 'data-test': 'cap-findings', style: { display: 'grid', gap: '12px' } },
    findings.map((f) => h('div', { 'data-test': 'cap-finding', 'data-area': text(f.area), style: { borderLeft: '3px solid var(--border-2)', paddingLeft: '12px' } },
      h('div', { style: { display: 'flex', gap: '8px', alignItems: 'center', flexWrap: 'wrap' } },
        pill(text(f.area) || '—', f.level), h('strong', { 'data-test': 'finding-title', text: text(f.title) }),
        f.sure === true ? null : h('span', { class: 'muted small', text: t('captures.deep.maybe') })),
      NOTICEABLE.test(text(f.title)) ? h('div', { class: 'muted small', 'data-test': 'finding-stutter-rule', style: { marginTop: '4px' }, text: t('captures.deep.st.notorious.rule', { ms: num(noticeableThreshold(stats && stats.ft_median), 1) }) }) : null,
      text(f.detail) ? h('p', { class: 'small', style: { margin: '6px 0 0' }, text: text(f.detail) }) : null,
      list(f.causes).length ? h('div', { class: 'small muted', style: { marginTop: '6px' }, text: t('captures.deep.causes') }) : null,
      list(f.causes).length ? bullets(f.causes, 'finding-causes') : null,
      list(f.fixes).length ? h('div', { class: 'small muted', style: { marginTop: '6px' }, text: t('captures.deep.fixes') }) : null,
      list(f.fixes).length ? bullets(f.fixes, 'finding-fixes') : null)));
  if (good.length) {
    box.append(h('div', { 'data-test': 'cap-good' },
      h('div', { class: 'small muted', text: t('captures.deep.good') }),
      h('ul', { class: 'alert-list' }, good.map((g) => h('li', { class: 'small' }, pill('✓', 'green'), h('span', { text: g }))))));
  }
  return card(t('captures.deep.findings'), box, { cls: 'wide', test: 'card-findings' });
}

function stutterCard(deep) {
  const s = obj(deep && deep.stutter);
  if (!s) return null;
  const shares = list(s.shares);
  const box = h('div', { 'data-test': 'deep-stutter' },
    // Episodes are runs of stutters counted once; the page's one share of time in stutters is the
    // capture's own tile above, so this card gives none of its own.
    h('div', { class: 'stats' },
      stat(t('captures.deep.st.events'), isNum(s.events) ? num(s.events) : '—', { sub: isNum(s.per_min) ? t('captures.deep.st.permin', { n: num(s.per_min, 1) }) : '' }),
      stat(t('captures.deep.st.sides'), shares.length === 3 ? `${num(shares[0])} / ${num(shares[1])} / ${num(shares[2])} %` : '—', { sub: t('captures.deep.st.sides.sub') })),
    h('p', { class: 'muted small', 'data-test': 'deep-stutter-rule', style: { margin: '8px 0 0' }, text: t('captures.deep.st.rule', {
      f: isNum(s.factor) ? num(s.factor, 1) : num(2.5, 1), w: isNum(s.window) ? num(s.window) : '—',
    }) }),
    bullets(list(s.explain), 'deep-stutter-explain'));
  return card(t('captures.deep.stutter'), box, { test: 'card-deep-stutter' });
}

function presetCard(deep) {
  const p = obj(deep && deep.preset);
  if (!p) return null;
  const box = h('div', { 'data-test': 'deep-preset' });
  if (p.ok !== true) {
    box.append(h('p', { class: 'muted small', text: text(p.why) }));
  } else {
    box.append(h('div', { style: { display: 'flex', gap: '8px', flexWrap: 'wrap', alignItems: 'center' } },
      pill(p.measured ? t('captures.deep.preset.measured', { p: text(p.preset) || '—' }) : t('captures.deep.preset.short'), p.measured ? 'green' : 'gray'),
      typeof p.rec === 'string' && p.rec ? pill(t('captures.deep.preset.rec', { p: p.rec }), 'info') : null));
    if (text(p.preds_txt)) box.append(h('p', { class: 'small', 'data-test': 'deep-preds', style: { marginTop: '8px' }, text: text(p.preds_txt) }));
  }
  return card(t('captures.deep.preset'), box, { test: 'card-deep-preset' });
}

function backgroundCard(verdict) {
  const bg = obj(verdict && verdict.background);
  if (!bg) return null;
  const top = list(bg.top).filter((r) => Array.isArray(r) && r.length >= 2);
  const ram = list(bg.ram_top).filter((r) => Array.isArray(r) && r.length >= 2);
  const most = Math.max(1, ...top.map((r) => (isNum(r[1]) ? r[1] : 0)));
  const box = h('div', { 'data-test': 'cap-background' },
    h('div', { class: 'stats' },
      stat(t('captures.bg.avg'), pct(bg.avg), { test: 'bg-avg', tone: bg.cpu_limited ? 'warn' : '' }),
      stat(t('captures.bg.max'), pct(bg.max))),
    bg.cpu_limited ? h('p', { class: 'small', style: { color: 'var(--warn)', marginTop: '8px' }, text: t('captures.bg.cpu_limited') }) : null,
    top.length ? h('ul', { class: 'cause-list', 'data-test': 'bg-top', style: { listStyle: 'none', padding: '0', margin: '12px 0 0' } },
      top.map((r) => h('li', { class: 'small', style: { marginBottom: '8px' } },
        h('div', { class: 'row-between' }, h('span', { text: String(r[0]) }), h('span', { class: 'muted', text: pct(r[1]) })),
        h('div', { class: 'bar' }, h('div', { class: 'bar-fill', style: { width: `${isNum(r[1]) ? (100 * r[1]) / most : 0}%` } }))))) : null,
    ram.length ? h('div', { 'data-test': 'bg-ram', style: { marginTop: '10px' } },
      h('div', { class: 'small muted', text: t('captures.bg.ram') }),
      h('ul', { class: 'alert-list' }, ram.map((r) => h('li', { class: 'small' },
        h('span', { text: String(r[0]) }), h('span', { class: 'muted', text: isNum(r[1]) ? `${num(r[1] / 1024, 1)} GB` : '—' }))))) : null);
  return card(t('captures.bg.title'), box, { test: 'card-background' });
}

function hardwareCard(verdict) {
  const items = list(verdict && verdict.hardware).filter(obj);
  if (!Array.isArray(verdict && verdict.hardware)) return null;
  const box = h('div', { 'data-test': 'cap-hardware', style: { display: 'grid', gap: '12px' } });
  if (!items.length) box.append(h('p', { class: 'muted small', 'data-test': 'hw-none', text: t('captures.hw.none') }));
  for (const it of items) {
    box.append(h('div', { 'data-test': 'hw-item', style: { borderLeft: '3px solid var(--border-2)', paddingLeft: '12px' } },
      h('div', { style: { display: 'flex', gap: '8px', alignItems: 'center' } }, pill(['red', 'yellow', 'gray'].includes(it.level) ? t(`captures.hw.${it.level}`) : '—', it.level), h('strong', { text: text(it.title) })),
      h('p', { class: 'small', style: { margin: '6px 0 0' }, text: text(it.text) }),
      text(it.upgrade) ? h('p', { class: 'small', 'data-test': 'hw-upgrade', style: { margin: '6px 0 0', color: 'var(--accent)' }, text: text(it.upgrade) }) : null));
  }
  return card(t('captures.hw.title'), box, { cls: 'wide', test: 'card-hardware' });
}

// The analysis cards of a capture reply, in reading order; nothing for a reply without them.
export function analysisCards(rec) {
  const verdict = obj(rec && rec.verdict);
  const deep = obj(rec && rec.deep);
  const stats = obj(rec && rec.stats);
  const ft = list(rec && rec.ft).filter(isNum).sort((a, b) => a - b);
  const mid = (ft.length - 1) / 2;
  const ftMedian = stats && isNum(stats.ft_median) ? stats.ft_median : ft.length ? (ft[Math.floor(mid)] + ft[Math.ceil(mid)]) / 2 : null;
  return [limiterCard(deep), findingsCard(verdict, { ft_median: ftMedian }), stutterCard(deep), presetCard(deep), backgroundCard(verdict), hardwareCard(verdict)]
    .filter(Boolean);
}
