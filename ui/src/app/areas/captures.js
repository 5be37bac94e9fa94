// Captures: record frame times and sensors while playing, then look back at each recording —
// its figures, what limited it and what to change, frame times over time, how the frame times
// spread, the list of its stutters — compare two recordings, rename, export or delete them.
import './captures.labels.js';
import { h, clear } from '../dom.js';
import { t, tn } from '../i18n.js';
import { apiGet, apiPost, isPending, ApiError, failureText, serverText } from '../api.js';
import { fetchInto } from './simple.js';
import { card, stat, button, pendingState, errorState, emptyState, loading, pill } from '../ui.js';
import { lineChart, COLORS } from '../charts.js';
import { askConfirm } from '../consent.js';
import { askText } from '../asktext.js';
import { toast } from '../toast.js';
import { num, isNum, duration, dateTime, frameMs } from '../format.js';
import { analysisCards, noticeableThreshold } from './captures.deep.js';
import { RECORDING_LENGTHS, recordingLengthText } from '../recording.js';

const HIST_BINS = 40;
// Stutters listed before the rest hide behind "show all".
const STUTTERS_SHOWN = 30;
// Older captures read while looking for the previous one of the same game.
const PREVIOUS_LOOKUP = 8;

// The frame times of a capture as [seconds since start, frame time ms] pairs, thinned to about
// `max` points (each kept point is the slowest frame of its stretch, so spikes stay visible).
export function frameTimeSeries(ft, max = 4000) {
  const xs = [];
  const ys = [];
  if (!Array.isArray(ft)) return [xs, ys];
  const step = Math.max(1, Math.ceil(ft.length / max));
  let t = 0;
  let worst = null;
  let worstAt = 0;
  for (let i = 0; i < ft.length; i++) {
    const v = isNum(ft[i]) ? ft[i] : 0;
    t += v / 1000;
    if (worst === null || v > worst) {
      worst = v;
      worstAt = t;
    }
    if ((i + 1) % step === 0 || i === ft.length - 1) {
      xs.push(Math.round(worstAt * 100) / 100);
      ys.push(worst);
      worst = null;
    }
  }
  return [xs, ys];
}

// Frame-time histogram: equal bins from the shortest frame to the 99.9th percentile (longer
// frames go to the last bin), each bin's share of the frames in percent; `xs` are the bins'
// middles, `width` their width in ms.
export function frameTimeHistogram(ft, bins = HIST_BINS) {
  const vals = (Array.isArray(ft) ? ft : []).filter((v) => isNum(v) && v > 0).sort((a, b) => a - b);
  if (vals.length < 2) return null;
  const lo = vals[0];
  const hi = Math.max(vals[Math.min(vals.length - 1, Math.floor(vals.length * 0.999))], lo + 0.1);
  const width = (hi - lo) / bins;
  const counts = new Array(bins).fill(0);
  for (const v of vals) counts[Math.min(bins - 1, Math.floor((v - lo) / width))]++;
  return {
    xs: counts.map((_, i) => lo + (i + 0.5) * width),
    ys: counts.map((c) => (100 * c) / vals.length),
    width,
  };
}

// The decimals a histogram's labels need for neighbouring bins to read apart: the first place
// finer than the bin width, one at least (three at most: bins are never narrower than 2.5 µs).
export function binDigits(width) {
  let digits = 1;
  while (digits < 3 && 10 ** -digits > width) digits++;
  return digits;
}

// The frame times of two captures on one time axis (seconds since each one's start): equal steps
// over the longer one, each step the slowest frame of each capture in it (null past its end).
export function alignedFrameTimes(ftA, ftB, max = 3000) {
  const ends = [ftA, ftB].map((ft) => (Array.isArray(ft) ? ft : []).reduce((a, v) => a + (isNum(v) ? v : 0), 0) / 1000);
  const span = Math.max(...ends, 0);
  const bins = Math.max(1, Math.min(max, Math.ceil(span * 20)));
  const step = span > 0 ? span / bins : 1;
  const xs = Array.from({ length: bins }, (_, i) => Math.round((i + 1) * step * 100) / 100);
  const fill = (ft) => {
    const ys = new Array(bins).fill(null);
    let at = 0;
    for (const f of Array.isArray(ft) ? ft : []) {
      const v = isNum(f) ? f : 0;
      at += v / 1000;
      const b = Math.min(bins - 1, Math.max(0, Math.ceil(at / step) - 1));
      if (ys[b] === null || v > ys[b]) ys[b] = v;
    }
    return ys;
  };
  return [xs, fill(ftA), fill(ftB)];
}

export function median(ft) {
  const s = (Array.isArray(ft) ? ft : []).filter(isNum).sort((a, b) => a - b);
  return s.length ? percentile(s, 50) : null;
}

// The frame length above which the capture's statistics count a frame as a stutter: 2.5 times
// the median frame and at least 8 ms over it.
export function stutterThreshold(ftMedian) {
  return isNum(ftMedian) ? Math.max(2.5 * ftMedian, ftMedian + 8) : null;
}

// The frames over the threshold, each with its moment in the capture (seconds since the start,
// at the frame's end, as the frame-time plot places it) and its length.
export function stutterFrames(ft, threshold) {
  const out = [];
  if (!Array.isArray(ft) || !isNum(threshold)) return out;
  let at = 0;
  ft.forEach((f, i) => {
    const v = isNum(f) ? f : 0;
    at += v / 1000;
    if (v > threshold) out.push({ i, t: Math.round(at * 100) / 100, ms: v });
  });
  return out;
}

// A moment in a capture as minutes and seconds ("1:05,3").
export function captureTime(secs) {
  if (!isNum(secs)) return '—';
  const total = Math.round(secs * 10) / 10;
  const m = Math.floor(total / 60);
  const s = Math.round((total - m * 60) * 10) / 10;
  return `${m}:${s < 10 ? '0' : ''}${num(s, 1)}`;
}

// Percentile of a sorted list, linear between the closest ranks.
function percentile(sorted, p) {
  if (!sorted.length) return null;
  const k = ((sorted.length - 1) * p) / 100;
  const f = Math.floor(k);
  const c = Math.min(sorted.length - 1, f + 1);
  return sorted[f] + (sorted[c] - sorted[f]) * (k - f);
}

// The stutters of a capture (the frames the statistics count), each with its moment in the
// capture; a click marks it on the frame-time plot.
function stutterListCard(frames, threshold, show) {
  const body = h('div', { 'data-test': 'cap-stutter-list' });
  if (!isNum(threshold)) return null;
  body.append(h('p', { class: 'muted small', style: { marginTop: '0' }, text: t('captures.stlist.text', { ms: num(threshold, 1) }) }));
  if (!frames.length) {
    body.append(h('p', { 'data-test': 'cap-stutter-none', text: t('captures.stlist.none') }));
    return card(t('captures.stlist.title', { n: 0 }), body, { test: 'card-stutter-list' });
  }
  const list = h('ol', { class: 'stutter-list' });
  let selected = null;
  const item = (f, n) => {
    const b = h('button', {
      class: 'btn ghost small stutter-btn', 'data-test': 'cap-stutter', 'data-t': String(f.t), 'aria-pressed': 'false',
      title: t('captures.stlist.show'),
    }, h('span', { text: `${n}. ${captureTime(f.t)}` }), h('span', { class: 'muted', text: frameMs(f.ms) }));
    b.addEventListener('click', () => {
      if (selected) selected.setAttribute('aria-pressed', 'false');
      selected = b;
      b.setAttribute('aria-pressed', 'true');
      show(f.t);
    });
    return h('li', {}, b);
  };
  const more = frames.length > STUTTERS_SHOWN;
  list.append(...frames.slice(0, STUTTERS_SHOWN).map((f, i) => item(f, i + 1)));
  body.append(list);
  if (more) {
    const all = h('button', { class: 'btn ghost small', 'data-test': 'cap-stutter-all', style: { marginTop: '8px' }, text: t('captures.stlist.all', { n: num(frames.length) }) });
    all.addEventListener('click', () => {
      list.append(...frames.slice(STUTTERS_SHOWN).map((f, i) => item(f, STUTTERS_SHOWN + i + 1)));
      all.remove();
    });
    body.append(all);
  }
  return card(t('captures.stlist.title', { n: num(frames.length) }), body, { cls: 'wide', test: 'card-stutter-list' });
}

// A labelled form control, the label above it.
const field = (label, control) => h('label', { style: { display: 'flex', flexDirection: 'column', gap: '4px' } },
  h('span', { class: 'muted small', text: label }), control);
// The histogram as bars with its share axis on the left (percent of the frames) and the frame
// times of the first, middle and last bin under them; each bar's tooltip gives its range.
function histogramBars(hist) {
  const d = binDigits(hist.width);
  const msText = (v) => `${num(v, d)} ms`;
  const top = Math.max(...hist.ys, 0.0001);
  const digits = top < 2 ? 1 : 0;
  const yAxis = h('div', { 'data-test': 'cap-hist-y', class: 'muted small', style: { display: 'flex', flexDirection: 'column', justifyContent: 'space-between', alignItems: 'flex-end', height: '170px', padding: '4px 0', minWidth: '3.5em', fontVariantNumeric: 'tabular-nums' } },
    [top, top / 2, 0].map((v) => h('span', { 'data-test': 'cap-hist-ytick', style: { lineHeight: '1', transform: 'translateY(-50%)' }, text: `${num(v, digits)} %` })));
  const yTitle = h('div', { class: 'muted small', 'data-test': 'cap-hist-ylabel', style: { writingMode: 'vertical-rl', transform: 'rotate(180deg)', textAlign: 'center', height: '170px' }, text: t('captures.hist.y') });
  const bars = h('div', { 'data-test': 'cap-hist', style: { flex: '1', display: 'flex', alignItems: 'flex-end', gap: '2px', height: '170px', padding: '4px 0', borderLeft: '1px solid var(--border-2)', borderBottom: '1px solid var(--border-2)' } },
    hist.xs.map((x, i) => h('div', {
      title: `${num(x - hist.width / 2, d)}–${msText(x + hist.width / 2)} · ${num(hist.ys[i], 1)} %`,
      style: { flex: '1', minHeight: hist.ys[i] > 0 ? '2px' : '0', height: `${(100 * hist.ys[i]) / top}%`, background: '#5aa9ff', borderRadius: '2px 2px 0 0', opacity: '0.85' },
    })));
  const mid = hist.xs[Math.floor(hist.xs.length / 2)];
  const axis = h('div', { class: 'muted small', 'data-test': 'cap-hist-x', style: { display: 'flex', justifyContent: 'space-between', marginTop: '4px', paddingLeft: 'calc(3.5em + 24px)' } },
    h('span', { text: msText(hist.xs[0]) }), h('span', { text: msText(mid) }), h('span', { text: msText(hist.xs[hist.xs.length - 1]) }));
  return h('div', {},
    h('div', { style: { display: 'flex', gap: '6px', alignItems: 'stretch' } }, yTitle, yAxis, bars),
    axis,
    h('div', { class: 'muted small', style: { textAlign: 'center', marginTop: '2px' }, text: t('captures.hist.x') }));
}

const text = (v) => (typeof v === 'string' ? v : '');
const fps = (v) => (isNum(v) ? num(v, 1) : '—');
const ms = frameMs;
const PCTS = [50, 90, 95, 99, 99.9];

// The game a capture was recorded in, as its context names it ('' when it does not).
function gameOf(rec) {
  const c = rec && rec.context && typeof rec.context === 'object' ? rec.context : {};
  return text(c.game) || text(c.game_exe);
}

// The figures the comparison puts side by side: the capture's own statistics and the frame-time
// percentiles worked out from its frames.
export function captureFigures(rec) {
  const s = rec && rec.stats && typeof rec.stats === 'object' ? rec.stats : {};
  const ft = Array.isArray(rec && rec.ft) ? rec.ft.filter(isNum) : [];
  const sorted = ft.slice().sort((a, b) => a - b);
  const total = ft.reduce((a, v) => a + v, 0);
  const out = {
    fps_avg: isNum(s.fps_avg) ? s.fps_avg : total > 0 ? (1000 * ft.length) / total : null,
    fps_low1: isNum(s.fps_low1) ? s.fps_low1 : null,
    fps_low01: isNum(s.fps_low01) ? s.fps_low01 : null,
    stutters: isNum(s.stutters) ? s.stutters : null,
    hitches: isNum(s.hitches) ? s.hitches : null,
    stutter_time_pct: isNum(s.stutter_time_pct) ? s.stutter_time_pct : null,
  };
  for (const p of PCTS) out[`ft_p${String(p).replace('.', '')}`] = sorted.length ? percentile(sorted, p) : null;
  return out;
}

const COMPARE_ROWS = [
  { key: 'fps_avg', label: 'captures.cmp.avg', unit: 'FPS', digits: 1, better: 'higher' },
  { key: 'fps_low1', label: 'captures.cmp.low1', unit: 'FPS', digits: 1, better: 'higher' },
  { key: 'fps_low01', label: 'captures.cmp.low01', unit: 'FPS', digits: 1, better: 'higher' },
  ...PCTS.map((p) => ({ key: `ft_p${String(p).replace('.', '')}`, label: 'captures.cmp.pct', vars: { p: num(p, p % 1 ? 1 : 0) }, unit: 'ms', digits: 1, better: 'lower' })),
  { key: 'stutters', label: 'captures.cmp.stutters', sub: 'captures.cmp.stutters.sub', unit: '', digits: 0, better: 'lower' },
  { key: 'hitches', label: 'captures.cmp.hitches', sub: 'captures.cmp.hitches.sub', unit: '', digits: 0, better: 'lower' },
  // The share of time with the one rounding the capture's tile gives it.
  { key: 'stutter_time_pct', label: 'captures.cmp.stime', unit: '%', digits: 1, better: 'lower' },
];

const figure = (v, row) => (isNum(v) ? `${num(v, row.digits)}${row.unit ? ` ${row.unit}` : ''}` : '—');

// The second capture against the first: the difference with its sign, and whether it is better
// (green) or worse (red) for the player.
export function diffView(a, b, row) {
  if (!isNum(a) || !isNum(b)) return { verdict: 'none', text: '—', color: '' };
  const d = b - a;
  if (Math.abs(d) < 0.5 * 10 ** -row.digits) return { verdict: 'same', text: '=', color: 'var(--muted)' };
  const better = row.better === 'higher' ? d > 0 : d < 0;
  const sign = d > 0 ? '+' : '\u2212';
  const rel = a !== 0 && row.unit !== '%' ? ` (${sign}${num(Math.abs((100 * d) / a), 0)} %)` : '';
  // Between two shares the difference is in percentage points, not a percentage of either.
  const unit = row.unit === '%' ? t('captures.cmp.points') : row.unit;
  return {
    verdict: better ? 'better' : 'worse',
    text: `${sign}${num(Math.abs(d), row.digits)}${unit ? ` ${unit}` : ''}${rel}`,
    color: better ? 'var(--accent)' : 'var(--bad)',
  };
}

const swatch = (color) => h('span', { 'aria-hidden': 'true', style: { display: 'inline-block', width: '10px', height: '10px', borderRadius: '3px', background: color, marginRight: '6px' } });

export default {
  id: 'captures',
  group: 'play',
  icon: 'captures',
  mount(root, ctx) {
    const grid = h('div', { class: 'grid' });
    root.append(grid);
    const recBox = h('div', { class: 'view-box', 'data-test': 'rec-box' });
    const listBox = h('div', { class: 'view-box', 'data-test': 'capture-list' });
    const detailBox = h('div', { class: 'view-box', 'data-test': 'capture-detail' });
    grid.append(card(t('captures.rec.title'), recBox, { test: 'card-record', cls: 'wide' }));
    grid.append(card(t('card.captures'), listBox, { test: 'card-captures', cls: 'wide' }));
    const cmpBox = h('div', { class: 'view-box', 'data-test': 'cap-compare' });
    const cmpCard = card(t('captures.cmp.title'), cmpBox, { test: 'card-compare', cls: 'wide' });
    cmpCard.style.display = 'none';
    grid.append(cmpCard);
    const detailCard = card(t('captures.detail'), detailBox, { test: 'card-capture', cls: 'wide' });
    const showCard = (on) => { detailCard.style.display = on ? '' : 'none'; };
    showCard(false);
    grid.append(detailCard);
    let charts = [];
    let cmpCharts = [];
    let openId = null;
    let wasRecording = false;
    // The captures of the last list, newest first.
    let listed = [];

    const destroyCharts = () => {
      for (const c of charts) c.destroy();
      charts = [];
    };
    const destroyCmpCharts = () => {
      for (const c of cmpCharts) c.destroy();
      cmpCharts = [];
    };

    // ---- recording controls --------------------------------------------------------------
    const nameInput = h('input', { type: 'text', class: 'text-input', maxlength: '60', placeholder: t('captures.name.ph'), 'data-test': 'rec-name', style: { width: '16em' } });
    const durSelect = h('select', { class: 'text-input', 'data-test': 'rec-duration', style: { minWidth: '15em' } },
      RECORDING_LENGTHS.map((d) => h('option', { value: String(d), text: recordingLengthText(d) })));
    const delayInput = h('input', { type: 'number', class: 'text-input', min: '0', max: '600', value: '0', 'data-test': 'rec-delay', style: { width: '6em' } });
    const status = h('p', { class: 'muted small', style: { marginTop: '10px' }, 'data-test': 'rec-status', text: t('captures.idle') });
    const startBtn = button(t('captures.record'), async () => {
      const body = { name: nameInput.value, delay: Number(delayInput.value) || 0 };
      if (Number(durSelect.value) > 0) body.duration = Number(durSelect.value);
      const r = await apiPost('/api/record/start', body);
      const fail = failureText(r);
      toast(fail || serverText(r) || t('common.done'), fail ? 'error' : 'success');
    }, { iconName: 'record', test: 'rec-start' });
    const stopBtn = button(t('captures.stop'), async () => {
      const r = await apiPost('/api/record/stop', {});
      const fail = failureText(r);
      toast(fail || serverText(r) || t('common.done'), fail ? 'error' : 'success');
      loadList();
      if (!fail && typeof r.id === 'string') openCapture(r.id);
    }, { kind: 'danger', test: 'rec-stop' });
    stopBtn.style.display = 'none';
    recBox.append(
      h('div', { class: 'actions', style: { alignItems: 'flex-end', marginTop: '0' } },
        field(t('captures.name'), nameInput),
        field(t('captures.dur'), durSelect),
        field(t('captures.delay'), delayInput),
        startBtn, stopBtn),
      status);

    const showStatus = (rec) => {
      const on = !!rec && rec.recording === true;
      startBtn.style.display = on ? 'none' : '';
      stopBtn.style.display = on ? '' : 'none';
      recBox.dataset.recording = on ? 'true' : 'false';
      if (!on) status.textContent = t('captures.idle');
      else if (isNum(rec.waiting) && rec.waiting > 0) status.textContent = t('captures.waiting', { s: Math.ceil(rec.waiting) });
      else {
        const total = isNum(rec.duration) ? ` / ${duration(rec.duration)}` : '';
        status.textContent = t('captures.running', { time: `${duration(rec.elapsed)}${total}`, frames: num(isNum(rec.frames) ? rec.frames : 0) });
      }
      // A recording that just ended (hotkey, length reached) shows up in the list.
      if (wasRecording && !on) loadList();
      wasRecording = on;
    };

    // ---- list ------------------------------------------------------------------------------
    const renderList = (list) => {
      clear(listBox);
      if (isPending(list)) return listBox.append(pendingState(ctx.label));
      if (!Array.isArray(list)) return listBox.append(errorState(new ApiError(t('err.badreply')), () => loadList()));
      const rows = list.filter((e) => e && typeof e === 'object' && typeof e.id === 'string');
      const head = h('div', { class: 'actions', style: { justifyContent: 'flex-end', marginBottom: '8px' } },
        button(t('common.refresh'), () => loadList(), { kind: 'ghost', iconName: 'refresh' }),
        rows.length ? button(t('captures.delall'), async () => {
          if (!(await askConfirm(t('captures.delall.ask', { n: rows.length }), t('captures.delall')))) return;
          const r = await apiPost('/api/capture/delete_all', {});
          toast(serverText(r) || t('common.done'), r.ok === false ? 'error' : 'success');
          closeDetail();
          loadList();
        }, { kind: 'ghost danger', test: 'cap-delete-all' }) : null);
      listBox.append(head);
      listed = rows;
      renderComparePicker();
      if (!rows.length) {
        listBox.append(emptyState({ iconName: 'captures', title: t('captures.none'), text: t('captures.none.text'), test: 'cap-empty' }));
        return;
      }
      const table = h('table', { class: 'table' },
        h('thead', {}, h('tr', {}, [t('captures.col.name'), t('captures.col.date'), t('captures.col.dur'), t('captures.col.avg'), t('captures.col.low1'), t('captures.col.frames'), ''].map((c) => h('th', { text: c })))),
        h('tbody', {}, rows.map((e) => h('tr', { 'data-test': `cap-${e.id}`, 'data-open': e.id === openId ? 'true' : 'false' },
          h('td', {}, h('a', { href: '#', 'data-test': 'cap-open', text: text(e.name) || e.id, onclick: (ev) => { ev.preventDefault(); openCapture(e.id); } })),
          h('td', { class: 'muted', text: text(e.date) ? dateTime(e.date) : '—' }),
          h('td', { class: 'num', text: isNum(e.duration) ? duration(e.duration) : '—' }),
          h('td', { class: 'num', text: fps(e.fps_avg) }),
          h('td', { class: 'num', text: fps(e.fps_low1) }),
          h('td', { class: 'num', text: isNum(e.frames) ? num(e.frames) : '—' }),
          h('td', {}, h('div', { style: { display: 'flex', gap: '8px', justifyContent: 'flex-end', flexWrap: 'nowrap' } }, rowActions(e)))))));
      listBox.append(h('div', { class: 'table-wrap' }, table));
    };

    const rowActions = (e) => [
      button(t('captures.rename'), async () => {
        const name = await askText(t('captures.rename.ask'), text(e.name), t('captures.rename'));
        if (name === null) return;
        const r = await apiPost('/api/capture/rename', { id: e.id, name });
        const fail = failureText(r);
        toast(fail || serverText(r) || t('common.done'), fail ? 'error' : 'success');
        loadList();
        if (openId === e.id) openCapture(e.id);
      }, { kind: 'ghost small', test: 'cap-rename' }),
      h('a', { class: 'btn ghost small', href: `/api/capture.csv?id=${encodeURIComponent(e.id)}`, download: `${e.id}.csv`, 'data-test': 'cap-csv', text: 'CSV' }),
      button(t('captures.delete'), async () => {
        if (!(await askConfirm(t('captures.delete.ask', { name: text(e.name) || e.id }), t('captures.delete')))) return;
        const r = await apiPost('/api/capture/delete', { id: e.id });
        const fail = failureText(r);
        toast(fail || serverText(r) || t('common.done'), fail ? 'error' : 'success');
        if (openId === e.id) closeDetail();
        loadList();
      }, { kind: 'ghost small danger', test: 'cap-delete' }),
    ];

    // ---- two captures side by side ----------------------------------------------------------
    const capLabel = (e) => [text(e.name) || e.id, text(e.date) ? dateTime(e.date) : ''].filter(Boolean).join(' · ');
    // Each picker as wide as its longest name (up to the card's width) and its tooltip the chosen
    // capture whole, so a name is never cut short.
    const picker = (test) => h('select', { class: 'text-input', 'data-test': test, style: { width: 'auto', minWidth: '16em', maxWidth: '100%' } });
    const pickA = picker('cmp-a');
    const pickB = picker('cmp-b');
    const titled = (sel) => {
      const opt = sel.options[sel.selectedIndex];
      sel.title = opt ? opt.textContent : '';
    };
    for (const sel of [pickA, pickB]) sel.addEventListener('change', () => titled(sel));
    const pickerField = (label, sel) => {
      const f = field(label, sel);
      f.style.maxWidth = '100%';
      f.style.minWidth = '0';
      return f;
    };
    const cmpResult = h('div', { 'data-test': 'cmp-result' });
    const cmpBtn = button(t('captures.cmp.run'), () => compare(pickA.value, pickB.value), { kind: 'primary', iconName: 'captures', test: 'cmp-run' });
    cmpBox.append(
      h('p', { class: 'muted small', style: { marginTop: '0' }, text: t('captures.cmp.text') }),
      h('div', { class: 'actions', style: { alignItems: 'flex-end', marginTop: '0', flexWrap: 'wrap' } },
        pickerField(t('captures.cmp.a'), pickA), pickerField(t('captures.cmp.b'), pickB), cmpBtn),
      cmpResult);

    const renderComparePicker = () => {
      const keep = [pickA.value, pickB.value];
      for (const [sel, i] of [[pickA, 0], [pickB, 1]]) {
        clear(sel).append(...listed.map((e) => h('option', { value: e.id, text: capLabel(e) })));
        if (listed.some((e) => e.id === keep[i])) sel.value = keep[i];
        // By default the older of the two newest against the newest.
        else if (listed.length > 1) sel.value = listed[i === 0 ? 1 : 0].id;
        titled(sel);
      }
      cmpCard.style.display = listed.length >= 2 ? '' : 'none';
      if (listed.length < 2) {
        destroyCmpCharts();
        clear(cmpResult);
      }
    };

    const loadCapture = (id) => apiGet(`/api/capture?id=${encodeURIComponent(id)}`, { timeoutMs: 60000 });

    const compare = async (idA, idB, { known = {} } = {}) => {
      if (!idA || !idB) return;
      if (idA === idB) {
        toast(t('captures.cmp.same'), 'info');
        return;
      }
      pickA.value = idA;
      pickB.value = idB;
      titled(pickA);
      titled(pickB);
      destroyCmpCharts();
      cmpCard.style.display = '';
      clear(cmpResult).append(loading());
      let a;
      let b;
      try {
        [a, b] = await Promise.all([known[idA] || loadCapture(idA), known[idB] || loadCapture(idB)]);
      } catch (e) {
        clear(cmpResult).append(errorState(e, () => compare(idA, idB)));
        return;
      }
      if (!cmpResult.isConnected) return;
      renderCompare(a, b);
      cmpCard.scrollIntoView({ block: 'start', behavior: 'smooth' });
    };

    const renderCompare = (a, b) => {
      clear(cmpResult);
      destroyCmpCharts();
      const name = (r) => text(r && r.name) || text(r && r.id) || '—';
      cmpResult.dataset.a = text(a && a.id);
      cmpResult.dataset.b = text(b && b.id);
      const fa = captureFigures(a);
      const fb = captureFigures(b);
      const head = h('tr', {}, h('th', { text: '' }),
        h('th', { class: 'num', 'data-test': 'cmp-name-a' }, swatch(COLORS[1]), name(a)),
        h('th', { class: 'num', 'data-test': 'cmp-name-b' }, swatch(COLORS[0]), name(b)),
        h('th', { class: 'num', text: t('captures.cmp.diff') }));
      const rows = COMPARE_ROWS.map((row) => {
        const va = fa[row.key];
        const vb = fb[row.key];
        const d = diffView(va, vb, row);
        return h('tr', { 'data-test': `cmp-row-${row.key}`, 'data-verdict': d.verdict },
          h('td', {}, h('div', { text: t(row.label, row.vars) }), row.sub ? h('div', { class: 'muted small', text: t(row.sub) }) : null),
          h('td', { class: 'num', text: figure(va, row) }),
          h('td', { class: 'num', text: figure(vb, row) }),
          h('td', { class: 'num', 'data-test': 'cmp-diff', style: { color: d.color, fontWeight: '600' }, text: d.text }));
      });
      cmpResult.append(
        h('div', { class: 'table-wrap', style: { marginTop: '14px' } },
          h('table', { class: 'table cmp-table', 'data-test': 'cmp-table' }, h('thead', {}, head), h('tbody', {}, rows))),
        h('p', { class: 'muted small', text: t('captures.cmp.legend') }));
      const ftA = Array.isArray(a && a.ft) ? a.ft : [];
      const ftB = Array.isArray(b && b.ft) ? b.ft : [];
      if (ftA.length < 2 && ftB.length < 2) return;
      const chart = lineChart([
        { label: name(a), color: COLORS[1], unit: 'ms' },
        { label: name(b), color: COLORS[0], unit: 'ms' },
      ], { height: 260, x: 'secs', yLabel: t('captures.plot.ft.axis'), spanGaps: true, test: 'cmp-chart' });
      cmpResult.append(h('h3', { class: 'small', style: { margin: '16px 0 6px' }, text: t('captures.cmp.plot') }), chart.el);
      chart.set(alignedFrameTimes(ftA, ftB));
      cmpCharts.push(chart);
    };

    // The capture listed just before this one that was recorded in the same game (the one just
    // before it when the game is not known), read through the capture route.
    const comparePrevious = async (rec) => {
      const at = listed.findIndex((e) => e.id === rec.id);
      const older = at >= 0 ? listed.slice(at + 1) : listed.filter((e) => e.id < rec.id);
      const game = gameOf(rec);
      const known = { [rec.id]: rec };
      let found = null;
      for (const e of older.slice(0, game ? PREVIOUS_LOOKUP : 1)) {
        const r = await loadCapture(e.id);
        if (!game || gameOf(r) === game) {
          found = r;
          known[e.id] = r;
          break;
        }
      }
      if (!found) {
        toast(game ? t('captures.cmp.noprev.game', { game }) : t('captures.cmp.noprev'), 'info');
        return;
      }
      await compare(found.id, rec.id, { known });
    };

    // ---- one capture -----------------------------------------------------------------------
    const closeDetail = () => {
      destroyCharts();
      openId = null;
      clear(detailBox);
      showCard(false);
    };

    const openCapture = async (id) => {
      destroyCharts();
      openId = id;
      showCard(true);
      clear(detailBox).append(loading());
      let rec;
      try {
        rec = await apiGet(`/api/capture?id=${encodeURIComponent(id)}`, { timeoutMs: 60000 });
      } catch (e) {
        if (openId === id) clear(detailBox).append(errorState(e, () => openCapture(id)));
        return;
      }
      if (openId !== id || !detailBox.isConnected) return;
      renderDetail(rec);
      detailCard.scrollIntoView({ block: 'start', behavior: 'smooth' });
    };

    const renderDetail = (rec) => {
      clear(detailBox);
      if (!rec || typeof rec !== 'object') return detailBox.append(errorState(new ApiError(t('err.badreply'))));
      const s = rec.stats && typeof rec.stats === 'object' ? rec.stats : {};
      const ft = Array.isArray(rec.ft) ? rec.ft : [];
      detailBox.dataset.id = text(rec.id);
      const older = listed.some((e) => e.id < text(rec.id));
      detailBox.append(h('div', { class: 'row-between', style: { marginBottom: '12px', flexWrap: 'wrap', gap: '8px' } },
        h('div', {},
          h('h3', { 'data-test': 'cap-title', text: text(rec.name) || text(rec.id) }),
          h('span', { class: 'muted small', text: [gameOf(rec), text(rec.date) ? dateTime(rec.date) : '', isNum(rec.duration) ? duration(rec.duration) : ''].filter(Boolean).join(' · ') })),
        older ? button(t('captures.cmp.prev'), () => comparePrevious(rec), { kind: 'ghost small', iconName: 'captures', test: 'cap-compare-prev' }) : null));

      const v = rec.verdict && typeof rec.verdict === 'object' ? rec.verdict : null;
      if (v && (text(v.title) || text(v.text))) {
        // The verdict's text names each stutter count with its own rule.
        detailBox.append(h('div', { class: 'banner info', role: 'note', 'data-test': 'cap-verdict' },
          pill(text(v.title) || '—', v.level), h('span', { text: text(v.text) })));
        detailBox.lastChild.style.marginBottom = '12px';
      }

      // Two counts, each with its name, its number and its rule: the statistics' stutters with the
      // page's one share of time in them, and the stronger ones among them the verdict counts as
      // noticeable, which say so.
      const ftMedian = isNum(s.ft_median) ? s.ft_median : median(ft);
      const threshold = stutterThreshold(ftMedian);
      const ruleLine = (rule, test) => h('div', { class: 'stat-sub', 'data-test': test, style: { display: 'block', overflow: 'visible', whiteSpace: 'normal', marginTop: '4px' }, text: rule });
      const stutterTile = stat(t('captures.st.stutters'), isNum(s.stutters) ? num(s.stutters) : '—', {
        sub: isNum(s.stutter_time_pct) ? t('captures.st.stutters.time', { pct: num(s.stutter_time_pct, 1) }) : '', test: 'cap-stutters',
      });
      if (isNum(threshold)) stutterTile.append(ruleLine(t('captures.st.stutters.rule', { ms: num(threshold, 1) }), 'cap-stutters-rule'));
      // The noticeable ones are the longest of the stutters above, counted by a stricter rule.
      const hitchTile = stat(t('captures.st.hitches'), isNum(s.hitches) ? num(s.hitches) : '—', {
        sub: isNum(s.stutters) && s.stutters > 0 ? tn('captures.st.hitches.of', s.stutters, {}, num(s.stutters)) : '', test: 'cap-hitches',
      });
      if (isNum(ftMedian)) hitchTile.append(ruleLine(t('captures.st.hitches.rule', { ms: num(noticeableThreshold(ftMedian), 1) }), 'cap-hitches-rule'));
      detailBox.append(h('div', { class: 'stats', 'data-test': 'cap-stats' },
        stat(t('captures.st.avg'), fps(s.fps_avg), { sub: 'FPS', test: 'cap-fps-avg' }),
        stat(t('captures.st.low1'), fps(s.fps_low1), { sub: 'FPS' }),
        stat(t('captures.st.low01'), fps(s.fps_low01), { sub: 'FPS' }),
        stat(t('captures.st.ft'), ms(s.ft_avg), { sub: `p99 ${ms(s.ft_p99)}` }),
        stutterTile,
        hitchTile,
        stat(t('captures.st.frames'), isNum(s.frames) ? num(s.frames) : num(ft.length))));

      const analysis = analysisCards(rec);
      if (analysis.length) detailBox.append(h('div', { class: 'grid', 'data-test': 'cap-analysis', style: { marginTop: '16px' } }, analysis));

      if (ft.length < 2) {
        detailBox.append(emptyState({ iconName: 'info', title: t('captures.noframes'), text: t('captures.noframes.text'), test: 'cap-noframes' }));
        return;
      }
      const plots = h('div', { class: 'grid', style: { marginTop: '16px' } });
      detailBox.append(plots);

      const over = lineChart([{ label: t('captures.plot.ft'), unit: 'ms' }], { height: 240, x: 'secs', yLabel: t('captures.plot.ft.axis'), test: 'cap-ft-chart' });
      const overCard = card(t('captures.plot.ft.title'), over.el, { cls: 'wide' });
      plots.append(overCard);
      over.set(frameTimeSeries(ft));
      charts.push(over);
      plots.append(stutterListCard(stutterFrames(ft, threshold), threshold, (at) => {
        over.mark(at);
        overCard.scrollIntoView({ block: 'center', behavior: 'smooth' });
      }));

      const hist = frameTimeHistogram(ft);
      if (hist) plots.append(card(t('captures.plot.hist.title'), histogramBars(hist)));

      const sorted = ft.filter(isNum).sort((a, b) => a - b);
      const table = h('table', { class: 'table', 'data-test': 'cap-pct' },
        h('thead', {}, h('tr', {}, [t('captures.pct'), t('captures.pct.ft'), 'FPS'].map((c) => h('th', { text: c })))),
        h('tbody', {}, [50, 90, 95, 99, 99.9].map((p) => {
          const v = percentile(sorted, p);
          return h('tr', {}, h('td', { text: `P${num(p, p % 1 ? 1 : 0)}` }), h('td', { class: 'num', text: ms(v) }), h('td', { class: 'num', text: isNum(v) && v > 0 ? num(1000 / v, 1) : '—' }));
        })));
      plots.append(card(t('captures.pct.title'), h('div', { class: 'table-wrap' }, table)));
    };

    const loadList = fetchInto(listBox, '/api/captures', (list) => renderList(list));
    if (ctx.metrics && typeof ctx.metrics === 'object') showStatus(ctx.metrics.rec);

    return {
      onMetrics(m) {
        if (m && typeof m === 'object') showStatus(m.rec);
      },
      unmount() {
        destroyCharts();
      },
    };
  },
};

