// Live plots (frame times, sensors, ping) on uPlot, styled for the dark theme. A chart keeps
// its size in step with its box and takes whole new data on every update.
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import { h } from './dom.js';

const AXIS = { stroke: '#8b98ad', grid: { stroke: 'rgba(139,152,173,0.12)', width: 1 }, ticks: { stroke: 'rgba(139,152,173,0.2)', width: 1 }, font: '12px Inter, system-ui, sans-serif' };

export const COLORS = ['#38e1b0', '#5aa9ff', '#ffb547', '#ff6b8a', '#b48cff'];

// series: [{label, color, unit}]; xLabel unused: the x axis is sample order or time.
export function lineChart(series, { height = 220, yMin = null, yMax = null, time = false, test = null } = {}) {
  const box = h('div', { class: 'chart', 'data-test': test, style: { height: `${height}px` } });
  let plot = null;
  let pending = null;

  const opts = (width) => ({
    width,
    height,
    legend: { show: true, live: false },
    cursor: { drag: { x: false, y: false }, points: { size: 6 } },
    scales: {
      x: { time },
      y: { range: (u, min, max) => [yMin ?? Math.min(0, min ?? 0), yMax ?? Math.max(1, (max ?? 1) * 1.15)] },
    },
    axes: [
      { ...AXIS, show: time, values: time ? undefined : () => [] },
      { ...AXIS, size: 46 },
    ],
    series: [
      {},
      ...series.map((s, i) => ({
        label: s.label,
        stroke: s.color || COLORS[i % COLORS.length],
        width: 2,
        fill: series.length === 1 ? `${s.color || COLORS[i]}22` : undefined,
        points: { show: false },
        spanGaps: false,
        value: (u, v) => (v == null ? '—' : `${v.toFixed(1)} ${s.unit || ''}`.trim()),
      })),
    ],
  });

  const make = () => {
    const w = Math.max(200, box.clientWidth);
    plot = new uPlot(opts(w), pending || [[], ...series.map(() => [])], box);
  };

  const ro = new ResizeObserver(() => {
    if (!box.isConnected) return;
    if (!plot) make();
    else plot.setSize({ width: Math.max(200, box.clientWidth), height });
  });
  ro.observe(box);

  return {
    el: box,
    // data: [xs, ys1, ys2, …]
    set(data) {
      pending = data;
      if (plot) plot.setData(data);
    },
    destroy() {
      ro.disconnect();
      if (plot) plot.destroy();
    },
  };
}
