// Live monitor, graphics side: the card's own sensors (hot spot, clocks, power, video memory and
// the processor's package power), the load of its 3D, encode and decode engines over time, each
// process's share of the card, and the streaming programs with whether they use the encoder.
import { h, clear } from '../dom.js';
import { t, addLabels } from '../i18n.js';
import { card, stat, pill } from '../ui.js';
import { lineChart, COLORS } from '../charts.js';
import { withUnit, isNum, bytes } from '../format.js';

addLabels({
  'live.gpu_sensors': ['Sensores del equipo', 'Hardware sensors'],
  'live.hotspot': ['Punto caliente GPU', 'GPU hot spot'],
  'live.gpu_clock': ['Reloj GPU', 'GPU clock'],
  'live.gpu_power': ['Potencia GPU', 'GPU power'],
  'live.vram': ['Memoria de vídeo', 'Video memory'],
  'live.cpu_power': ['Potencia CPU', 'CPU power'],
  'live.cpu_clock': ['Reloj CPU', 'CPU clock'],
  'live.gpu_engines': ['Motores de la GPU', 'GPU engines'],
  'live.s.3d': ['3D %', '3D %'],
  'live.s.enc': ['Codificación %', 'Encode %'],
  'live.s.dec': ['Decodificación %', 'Decode %'],
  'live.gpu_top': ['Uso de GPU por proceso', 'GPU use per process'],
  'live.streaming': ['Programas de streaming', 'Streaming programs'],
  'live.encoding': ['Codificando', 'Encoding'],
  'live.nostreaming': ['Ningún programa de streaming abierto.', 'No streaming program open.'],
});

const KEEP = 120;
const obj = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : {});

export function gpuCards() {
  const hist = { x: [], d3: [], enc: [], dec: [] };
  const sensors = h('div', { class: 'stats', 'data-test': 'gpu-sensors' });
  const engChart = lineChart([
    { label: t('live.s.3d'), color: COLORS[0], unit: '%' },
    { label: t('live.s.enc'), color: COLORS[2], unit: '%' },
    { label: t('live.s.dec'), color: COLORS[4], unit: '%' },
  ], { height: 180, yMin: 0, yMax: 100, x: 'clock', test: 'chart-gpu-engines' });
  const gpuTop = h('div', { 'data-test': 'gpu-top' });
  const streaming = h('div', { 'data-test': 'streaming-apps' });

  const update = (snap) => {
    const cpu = obj(snap && snap.cpu);
    const gpu = obj(snap && snap.gpu);
    const vram = isNum(gpu.vram_used)
      ? (isNum(gpu.vram_total) ? `${bytes(gpu.vram_used)} / ${bytes(gpu.vram_total)}` : bytes(gpu.vram_used))
      : '—';
    clear(sensors).append(
      stat(t('live.hotspot'), withUnit(gpu.hotspot, '°C', 1), { test: 'gpu-hotspot' }),
      stat(t('live.gpu_clock'), withUnit(gpu.clock, 'MHz')),
      stat(t('live.gpu_power'), withUnit(gpu.power, 'W', 1)),
      stat(t('live.vram'), vram),
      stat(t('live.cpu_clock'), withUnit(cpu.clock, 'MHz')),
      stat(t('live.cpu_power'), withUnit(cpu.power, 'W', 1), { test: 'cpu-power' }));

    const eng = obj(gpu.eng);
    if (snap && !snap.idle) {
      hist.x.push(Date.now() / 1000);
      hist.d3.push(isNum(eng['3d']) ? eng['3d'] : null);
      hist.enc.push(isNum(eng.encode) ? eng.encode : null);
      hist.dec.push(isNum(eng.decode) ? eng.decode : null);
      for (const k of Object.keys(hist)) if (hist[k].length > KEEP) hist[k].shift();
      engChart.set([hist.x.slice(), hist.d3.slice(), hist.enc.slice(), hist.dec.slice()]);
    }

    const rows = snap && Array.isArray(snap.gpu_top) ? snap.gpu_top.filter((r) => r && typeof r.name === 'string') : [];
    clear(gpuTop).append(rows.length
      ? h('table', { class: 'table' }, h('tbody', {}, rows.map((r) => {
        const pct = isNum(r.gpu) ? Math.max(0, Math.min(100, r.gpu)) : 0;
        return h('tr', { class: 'gpu-row' },
          h('td', { text: r.name }),
          h('td', { class: 'muted', text: typeof r.engine === 'string' ? r.engine : '' }),
          h('td', { class: 'share-cell' }, h('div', { class: 'share-bar' }, h('div', { class: 'share-fill', style: `width:${pct}%` }))),
          h('td', { class: 'num', text: withUnit(r.gpu, '%', 1) }),
          h('td', { class: 'num', text: withUnit(r.vram_mb, 'MB') }));
      })))
      : h('p', { class: 'muted', text: t('common.nodata') }));

    const apps = snap && snap.streaming && Array.isArray(snap.streaming.apps) ? snap.streaming.apps.filter((a) => a && typeof a.app === 'string') : [];
    clear(streaming).append(apps.length
      ? h('table', { class: 'table' }, h('tbody', {}, apps.map((a) => h('tr', {},
        h('td', { text: a.app }),
        h('td', { class: 'num', text: withUnit(a.cpu, '%', 1) }),
        h('td', { class: 'num', text: withUnit(a.gpu, '%', 1) }),
        h('td', {}, a.encoding === true ? pill(t('live.encoding'), 'info') : '')))))
      : h('p', { class: 'muted', text: t('live.nostreaming') }));
  };

  return {
    cards: [
      card(t('live.gpu_sensors'), sensors, { cls: 'wide' }),
      card(t('live.gpu_engines'), engChart.el, { cls: 'wide' }),
      card(t('live.gpu_top'), gpuTop),
      card(t('live.streaming'), streaming),
    ],
    update,
    destroy() { engChart.destroy(); },
  };
}
