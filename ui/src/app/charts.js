// Line plots (frame times, sensors, ping) on uPlot, styled for the dark theme. Every plot has a
// time axis — seconds into a capture, or the clock time of live data — and its units written on
// both axes, and spans the time its data cover: a live history from its first sample to its
// last, a window of recent frames the whole window. A chart keeps its size in step with its box,
// takes whole new data on every update and can mark one moment with a vertical line.
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import { h } from './dom.js';
import { t, addLabels } from './i18n.js';
import { num, isNum, clockTime } from './format.js';

addLabels({
  'chart.x.secs': ['Tiempo (s)', 'Time (s)'],
  'chart.x.clock': ['Hora', 'Clock time'],
  'chart.legend.secs': ['Segundo', 'Second'],
  'chart.legend.clock': ['Hora', 'Time'],
});

const AXIS = { stroke: '#8b98ad', grid: { stroke: 'rgba(139,152,173,0.12)', width: 1 }, ticks: { stroke: 'rgba(139,152,173,0.2)', width: 1 }, font: '12px Inter, system-ui, sans-serif', labelFont: '12px Inter, system-ui, sans-serif' };

export const COLORS = ['#38e1b0', '#5aa9ff', '#ffb547', '#ff6b8a', '#b48cff'];
const MARK_COLOR = '#ff6b8a';

// The clock time of a Unix time in seconds, as the page's language writes it (24 hours).
export function clockText(secs) {
  return clockTime(secs);
}

// Clock times for `n` samples taken once every `step` seconds, the last one now.
export function clockTimes(n, step = 1, now = Date.now() / 1000) {
  return Array.from({ length: n }, (_, i) => now - (n - 1 - i) * step);
}

// Clock times for the newest frames: the last one ends now, each earlier one its own length before.
export function frameClockTimes(ft, now = Date.now() / 1000) {
  const xs = new Array(ft.length);
  let at = now;
  for (let i = ft.length - 1; i >= 0; i--) {
    xs[i] = at;
    at -= (isNum(ft[i]) ? ft[i] : 0) / 1000;
  }
  return xs;
}

// Decimals a list of tick values needs to tell its neighbours apart.
function tickDecimals(splits) {
  const vals = splits.filter(isNum);
  if (vals.length < 2) return 0;
  const step = Math.abs(vals[1] - vals[0]);
  let d = 0;
  while (d < 3 && Math.abs(step * 10 ** d - Math.round(step * 10 ** d)) > 1e-6) d++;
  return d;
}

// Clock ticks fall on whole seconds.
const CLOCK_INCRS = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 14400];
const EMPTY_SPAN = 60;

const units = (series) => [...new Set(series.map((s) => s.unit).filter(Boolean))].join(' · ');

// series: [{label, color, unit}]. x: "secs" (seconds into a capture) or "clock" (Unix seconds of
// live data, shown as clock time). yLabel: the y axis's title, the series' units by default.
export function lineChart(series, { height = 220, yMin = null, yMax = null, x = 'secs', yLabel = null, test = null, spanGaps = false } = {}) {
  const clock = x === 'clock';
  const yTitle = yLabel || units(series);
  const xTitle = t(clock ? 'chart.x.clock' : 'chart.x.secs');
  const box = h('div', {
    class: 'chart', 'data-test': test, 'data-x': clock ? 'clock' : 'secs', 'data-x-label': xTitle, 'data-y-label': yTitle,
    style: { minHeight: `${height}px` },
  });
  let plot = null;
  let pending = null;
  let markAt = null;
  let span = null; // [from, to]: the time the data cover, when the caller knows it
  const xText = (v) => (clock ? clockText(v) : `${num(v, 1)} s`);

  const drawMark = (u) => {
    if (!isNum(markAt)) return;
    const cx = u.valToPos(markAt, 'x', true);
    if (!Number.isFinite(cx)) return;
    const { ctx } = u;
    ctx.save();
    ctx.strokeStyle = MARK_COLOR;
    ctx.lineWidth = 2 * (window.devicePixelRatio || 1);
    ctx.setLineDash([6, 4]);
    ctx.beginPath();
    ctx.moveTo(cx, u.bbox.top);
    ctx.lineTo(cx, u.bbox.top + u.bbox.height);
    ctx.stroke();
    ctx.restore();
  };

  const opts = (width) => ({
    width,
    height,
    legend: { show: true, live: true },
    cursor: { drag: { x: true, y: false }, points: { size: 6 } },
    scales: {
      // Seconds into a capture start at its start.
      x: clock
        ? { time: true, range: (u, min, max) => clockRange(min, max) }
        : { time: false, range: (u, min, max) => [0, Math.max(max ?? 1, 1)] },
      y: { range: (u, min, max) => [yMin ?? Math.min(0, min ?? 0), yMax ?? Math.max(1, (max ?? 1) * 1.15)] },
    },
    axes: [
      {
        ...AXIS, label: xTitle, labelSize: 18, size: 34, space: clock ? 80 : 50, incrs: clock ? CLOCK_INCRS : undefined,
        values: (u, splits) => {
          const d = tickDecimals(splits);
          const out = splits.map((v) => (clock ? clockText(v) : `${num(v, d)} s`));
          box.dataset.xTicks = out.join('|');
          return out;
        },
      },
      {
        ...AXIS, label: yTitle, labelSize: 18, size: 52,
        values: (u, splits) => {
          const d = tickDecimals(splits);
          const out = splits.map((v) => num(v, d));
          box.dataset.yTicks = out.join('|');
          return out;
        },
      },
    ],
    hooks: { draw: [drawMark] },
    series: [
      { label: t(clock ? 'chart.legend.clock' : 'chart.legend.secs'), value: (u, v) => (v == null ? '—' : xText(v)) },
      ...series.map((s, i) => ({
        label: s.label,
        stroke: s.color || COLORS[i % COLORS.length],
        width: 2,
        fill: series.length === 1 ? `${s.color || COLORS[i]}22` : undefined,
        points: { show: false },
        spanGaps,
        value: (u, v) => (v == null ? '—' : `${num(v, 1)} ${s.unit || ''}`.trim()),
      })),
    ],
  });

  // Live data from its first sample to its last, or the window it covers; before a second
  // sample, the minute up to the first one (or up to now).
  const clockRange = (min, max) => {
    if (span) return span;
    const last = isNum(max) ? max : Date.now() / 1000;
    return [isNum(min) && min < last ? min : last - EMPTY_SPAN, last];
  };

  // The plot follows its box's width one animation frame after the box changed, never inside the
  // observer's own callback: building or resizing the plot changes the box, and a change made
  // there asks for another round of notices in the same frame, which the browser reports as a
  // page error ("ResizeObserver loop completed with undelivered notifications").
  let width = 0;
  let frame = 0;
  const fit = () => {
    frame = 0;
    if (!box.isConnected) return;
    const w = Math.max(200, box.clientWidth);
    if (plot && w === width) return;
    width = w;
    if (!plot) plot = new uPlot(opts(w), pending || [[], ...series.map(() => [])], box);
    else plot.setSize({ width: w, height });
  };
  const ro = new ResizeObserver(() => {
    if (!frame) frame = requestAnimationFrame(fit);
  });
  ro.observe(box);

  return {
    el: box,
    // data: [xs, ys1, ys2, …]; on a clock plot `from` and `to` (Unix seconds) give the time the
    // data cover when it is more than from the first x to the last.
    set(data, { from = null, to = null } = {}) {
      span = clock && isNum(from) && isNum(to) && to > from ? [from, to] : null;
      pending = data;
      if (plot) plot.setData(data);
    },
    // Marks one moment (an x value) with a vertical line and shows the values there; null clears it.
    mark(at) {
      markAt = isNum(at) ? at : null;
      if (markAt === null) delete box.dataset.mark;
      else box.dataset.mark = String(markAt);
      if (!plot) return;
      const [xs] = plot.data;
      const [min, max] = span || [clock ? (xs.length ? xs[0] : null) : 0, xs.length ? xs[xs.length - 1] : null];
      plot.setScale('x', { min, max });
      plot.redraw(false);
      if (markAt !== null) {
        let idx = 0;
        for (let i = 0; i < xs.length; i++) if (Math.abs(xs[i] - markAt) < Math.abs(xs[idx] - markAt)) idx = i;
        plot.setCursor({ left: plot.valToPos(xs[idx], 'x'), top: plot.valToPos(plot.data[1]?.[idx] ?? 0, 'y') });
      }
    },
    destroy() {
      ro.disconnect();
      if (frame) cancelAnimationFrame(frame);
      if (plot) plot.destroy();
    },
  };
}
