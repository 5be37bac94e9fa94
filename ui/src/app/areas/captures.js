// Captures: record frame times and sensors while playing, then look back at each recording —
// its figures, what limited it and what to change, frame times over time, how the frame times
// spread — rename, export or delete it.
import './captures.labels.js';
import { h, clear } from '../dom.js';
import { t } from '../i18n.js';
import { apiGet, apiPost, isPending, ApiError, failureText, serverText } from '../api.js';
import { fetchInto } from './simple.js';
import { card, stat, button, pendingState, errorState, emptyState, loading, pill } from '../ui.js';
import { lineChart } from '../charts.js';
import { toast } from '../toast.js';
import { num, isNum, duration } from '../format.js';
import { analysisCards } from './captures.deep.js';

const DURATIONS = [null, 60, 120, 300, 600, 1800];
const HIST_BINS = 40;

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
// frames go to the last bin), each bin's share of the frames in percent.
export function frameTimeHistogram(ft, bins = HIST_BINS) {
  const vals = (Array.isArray(ft) ? ft : []).filter((v) => isNum(v) && v > 0).sort((a, b) => a - b);
  if (vals.length < 2) return null;
  const lo = vals[0];
  const hi = Math.max(vals[Math.min(vals.length - 1, Math.floor(vals.length * 0.999))], lo + 0.1);
  const width = (hi - lo) / bins;
  const counts = new Array(bins).fill(0);
  for (const v of vals) counts[Math.min(bins - 1, Math.floor((v - lo) / width))]++;
  return {
    xs: counts.map((_, i) => Math.round((lo + (i + 0.5) * width) * 100) / 100),
    ys: counts.map((c) => (100 * c) / vals.length),
  };
}

// Percentile of a sorted list, linear between the closest ranks.
function percentile(sorted, p) {
  if (!sorted.length) return null;
  const k = ((sorted.length - 1) * p) / 100;
  const f = Math.floor(k);
  const c = Math.min(sorted.length - 1, f + 1);
  return sorted[f] + (sorted[c] - sorted[f]) * (k - f);
}

// A labelled form control, the label above it.
const field = (label, control) => h('label', { style: { display: 'flex', flexDirection: 'column', gap: '4px' } },
  h('span', { class: 'muted small', text: label }), control);
// The histogram as bars, the frame times of the first, middle and last bin under them.
function histogramBars(hist) {
  const top = Math.max(...hist.ys, 0.0001);
  const bars = h('div', { 'data-test': 'cap-hist', style: { display: 'flex', alignItems: 'flex-end', gap: '2px', height: '170px', padding: '4px 0' } },
    hist.xs.map((x, i) => h('div', {
      title: `${num(x, 2)} ms · ${num(hist.ys[i], 1)} %`,
      style: { flex: '1', minHeight: hist.ys[i] > 0 ? '2px' : '0', height: `${(100 * hist.ys[i]) / top}%`, background: '#5aa9ff', borderRadius: '2px 2px 0 0', opacity: '0.85' },
    })));
  const mid = hist.xs[Math.floor(hist.xs.length / 2)];
  const axis = h('div', { class: 'muted small', style: { display: 'flex', justifyContent: 'space-between', marginTop: '4px' } },
    h('span', { text: `${num(hist.xs[0], 1)} ms` }), h('span', { text: `${num(mid, 1)} ms` }), h('span', { text: `${num(hist.xs[hist.xs.length - 1], 1)} ms` }));
  return h('div', {}, bars, axis);
}

const text = (v) => (typeof v === 'string' ? v : '');
const fps = (v) => (isNum(v) ? num(v, 1) : '—');
const ms = (v) => (isNum(v) ? `${num(v, 2)} ms` : '—');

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
    const detailCard = card(t('captures.detail'), detailBox, { test: 'card-capture', cls: 'wide' });
    const showCard = (on) => { detailCard.style.display = on ? '' : 'none'; };
    showCard(false);
    grid.append(detailCard);
    let charts = [];
    let openId = null;
    let wasRecording = false;

    const destroyCharts = () => {
      for (const c of charts) c.destroy();
      charts = [];
    };

    // ---- recording controls --------------------------------------------------------------
    const nameInput = h('input', { type: 'text', class: 'text-input', maxlength: '60', placeholder: t('captures.name.ph'), 'data-test': 'rec-name', style: { width: '16em' } });
    const durSelect = h('select', { class: 'text-input', 'data-test': 'rec-duration', style: { minWidth: '15em' } },
      DURATIONS.map((d) => h('option', { value: d === null ? '' : String(d), text: d === null ? t('captures.dur.free') : duration(d) })));
    const delayInput = h('input', { type: 'number', class: 'text-input', min: '0', max: '600', value: '0', 'data-test': 'rec-delay', style: { width: '6em' } });
    const status = h('p', { class: 'muted small', style: { marginTop: '10px' }, 'data-test': 'rec-status', text: t('captures.idle') });
    const startBtn = button(t('captures.record'), async () => {
      const body = { name: nameInput.value, delay: Number(delayInput.value) || 0 };
      if (durSelect.value) body.duration = Number(durSelect.value);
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
          if (!window.confirm(t('captures.delall.ask', { n: rows.length }))) return;
          const r = await apiPost('/api/capture/delete_all', {});
          toast(serverText(r) || t('common.done'), r.ok === false ? 'error' : 'success');
          closeDetail();
          loadList();
        }, { kind: 'ghost danger', test: 'cap-delete-all' }) : null);
      listBox.append(head);
      if (!rows.length) {
        listBox.append(emptyState({ iconName: 'captures', title: t('captures.none'), text: t('captures.none.text'), test: 'cap-empty' }));
        return;
      }
      const table = h('table', { class: 'table' },
        h('thead', {}, h('tr', {}, [t('captures.col.name'), t('captures.col.date'), t('captures.col.dur'), t('captures.col.avg'), t('captures.col.low1'), t('captures.col.frames'), ''].map((c) => h('th', { text: c })))),
        h('tbody', {}, rows.map((e) => h('tr', { 'data-test': `cap-${e.id}`, 'data-open': e.id === openId ? 'true' : 'false' },
          h('td', {}, h('a', { href: '#', 'data-test': 'cap-open', text: text(e.name) || e.id, onclick: (ev) => { ev.preventDefault(); openCapture(e.id); } })),
          h('td', { class: 'muted', text: text(e.date) || '—' }),
          h('td', { class: 'num', text: isNum(e.duration) ? duration(e.duration) : '—' }),
          h('td', { class: 'num', text: fps(e.fps_avg) }),
          h('td', { class: 'num', text: fps(e.fps_low1) }),
          h('td', { class: 'num', text: isNum(e.frames) ? num(e.frames) : '—' }),
          h('td', {}, h('div', { style: { display: 'flex', gap: '8px', justifyContent: 'flex-end', flexWrap: 'nowrap' } }, rowActions(e)))))));
      listBox.append(h('div', { class: 'table-wrap' }, table));
    };

    const rowActions = (e) => [
      button(t('captures.rename'), async () => {
        const name = window.prompt(t('captures.rename.ask'), text(e.name));
        if (name === null) return;
        const r = await apiPost('/api/capture/rename', { id: e.id, name });
        const fail = failureText(r);
        toast(fail || serverText(r) || t('common.done'), fail ? 'error' : 'success');
        loadList();
        if (openId === e.id) openCapture(e.id);
      }, { kind: 'ghost small', test: 'cap-rename' }),
      h('a', { class: 'btn ghost small', href: `/api/capture.csv?id=${encodeURIComponent(e.id)}`, download: `${e.id}.csv`, 'data-test': 'cap-csv', text: 'CSV' }),
      button(t('captures.delete'), async () => {
        if (!window.confirm(t('captures.delete.ask', { name: text(e.name) || e.id }))) return;
        const r = await apiPost('/api/capture/delete', { id: e.id });
        const fail = failureText(r);
        toast(fail || serverText(r) || t('common.done'), fail ? 'error' : 'success');
        if (openId === e.id) closeDetail();
        loadList();
      }, { kind: 'ghost small danger', test: 'cap-delete' }),
    ];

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
      detailBox.append(h('div', { class: 'row-between', style: { marginBottom: '12px' } },
        h('h3', { 'data-test': 'cap-title', text: text(rec.name) || text(rec.id) }),
        h('span', { class: 'muted small', text: [text(rec.date), isNum(rec.duration) ? duration(rec.duration) : ''].filter(Boolean).join(' · ') })));

      const v = rec.verdict && typeof rec.verdict === 'object' ? rec.verdict : null;
      if (v && (text(v.title) || text(v.text))) {
        detailBox.append(h('div', { class: 'banner info', role: 'note', 'data-test': 'cap-verdict' },
          pill(text(v.title) || '—', v.level), h('span', { text: text(v.text) })));
        detailBox.lastChild.style.marginBottom = '12px';
      }

      detailBox.append(h('div', { class: 'stats', 'data-test': 'cap-stats' },
        stat(t('captures.st.avg'), fps(s.fps_avg), { sub: 'FPS', test: 'cap-fps-avg' }),
        stat(t('captures.st.low1'), fps(s.fps_low1), { sub: 'FPS' }),
        stat(t('captures.st.low01'), fps(s.fps_low01), { sub: 'FPS' }),
        stat(t('captures.st.ft'), ms(s.ft_avg), { sub: `p99 ${ms(s.ft_p99)}` }),
        stat(t('captures.st.stutters'), isNum(s.stutters) ? num(s.stutters) : '—', { sub: isNum(s.stutter_time_pct) ? `${num(s.stutter_time_pct, 1)} %` : '' }),
        stat(t('captures.st.frames'), isNum(s.frames) ? num(s.frames) : num(ft.length))));

      const analysis = analysisCards(rec);
      if (analysis.length) detailBox.append(h('div', { class: 'grid', 'data-test': 'cap-analysis', style: { marginTop: '16px' } }, analysis));

      if (ft.length < 2) {
        detailBox.append(emptyState({ iconName: 'info', title: t('captures.noframes'), text: t('captures.noframes.text'), test: 'cap-noframes' }));
        return;
      }
      const plots = h('div', { class: 'grid', style: { marginTop: '16px' } });
      detailBox.append(plots);

      const over = lineChart([{ label: t('captures.plot.ft'), unit: 'ms' }], { height: 240, test: 'cap-ft-chart' });
      plots.append(card(t('captures.plot.ft.title'), over.el, { cls: 'wide' }));
      over.set(frameTimeSeries(ft));
      charts.push(over);

      const hist = frameTimeHistogram(ft);
      if (hist) plots.append(card(t('captures.plot.hist.title'), histogramBars(hist)));

      const sorted = ft.filter(isNum).sort((a, b) => a - b);
      const table = h('table', { class: 'table', 'data-test': 'cap-pct' },
        h('thead', {}, h('tr', {}, [t('captures.pct'), t('captures.pct.ft'), 'FPS'].map((c) => h('th', { text: c })))),
        h('tbody', {}, [50, 90, 95, 99, 99.9].map((p) => {
          const v = percentile(sorted, p);
          return h('tr', {}, h('td', { text: `P${p}` }), h('td', { class: 'num', text: ms(v) }), h('td', { class: 'num', text: isNum(v) && v > 0 ? num(1000 / v, 1) : '—' }));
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

