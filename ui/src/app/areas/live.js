// Live monitor: frame rate, frame times, CPU/GPU load and temperatures from the metrics poll,
// with the sensor history kept by the page while it is open. While no frames arrive it offers to
// free the capture sessions that other measuring tools hold.
import './live.labels.js';
import { h, clear, icon } from '../dom.js';
import { t } from '../i18n.js';
import { card, stat, emptyState, pill, levelClass, button } from '../ui.js';
import { lineChart, COLORS, frameClockTimes } from '../charts.js';
import { num, withUnit, isNum, bytes, frameMs } from '../format.js';
import { apiPost, serverText } from '../api.js';
import { toast } from '../toast.js';
import { ICONS } from '../icons.js';
import { captureText, realFpsStat, eventsView, prefsView } from './livefeed.js';
import { gpuCards } from './live.gpu.js';
import { causesView, measureView } from './livecause.js';
import { suiteView, pollersView, matchView } from './livesuite.js';
import { playView } from './liveplay.js';
import { diagView } from './livediag.js';
import { spikeTestView } from './spiketest.js';

const KEEP = 120; // samples of sensor history (about two minutes at one poll a second)

export function liveFigures(snap) {
  const fps = snap && snap.fps && typeof snap.fps === 'object' ? snap.fps : {};
  const cpu = snap && snap.cpu && typeof snap.cpu === 'object' ? snap.cpu : {};
  const gpu = snap && snap.gpu && typeof snap.gpu === 'object' ? snap.gpu : {};
  const ram = snap && snap.ram && typeof snap.ram === 'object' ? snap.ram : {};
  return { fps, cpu, gpu, ram };
}

// The frame-time sparkline on the clock: each point at the moment of the frame it shows (the
// engine gives it in seconds before the newest frame's arrival) and the window it covers, the
// last four seconds or so. Without those times, consecutive frames up to now.
export function sparkSeries(fps, now = Date.now() / 1000) {
  const ys = Array.isArray(fps.ft_spark) ? fps.ft_spark.map((v) => (isNum(v) ? v : null)) : [];
  const ago = fps.ft_spark_ago_s;
  const end = fps.ft_spark_end;
  if (ys.length && isNum(end) && Array.isArray(ago) && ago.length === ys.length && ago.every(isNum)) {
    const xs = ago.map((s) => end - s);
    const from = isNum(fps.ft_spark_window_s) ? end - fps.ft_spark_window_s : xs[0];
    return { xs, ys, from, to: end };
  }
  const xs = frameClockTimes(ys, now);
  return { xs, ys, from: ys.length ? xs[0] - (ys[0] ?? 0) / 1000 : null, to: ys.length ? now : null };
}

// The card's name, else why there is no card reading.
export function gpuSub(gpu) {
  if (typeof gpu.name === 'string') return gpu.name;
  return gpu.available === false && typeof gpu.error === 'string' ? gpu.error : '';
}

// One bar per logical processor, coloured by load.
function renderCores(el, perCore) {
  clear(el);
  const loads = Array.isArray(perCore) ? perCore : [];
  if (!loads.length) {
    el.append(h('p', { class: 'muted', text: t('common.nodata') }));
    return;
  }
  loads.forEach((v, i) => {
    const pct = isNum(v) ? Math.max(0, Math.min(100, v)) : 0;
    const tone = pct >= 90 ? 'hot' : pct >= 60 ? 'warm' : '';
    el.append(h('div', { class: `core-bar ${tone}`, title: `${t('live.core', { n: i })}: ${withUnit(v, '%', 1)}` },
      h('div', { class: 'core-fill', style: `height:${pct}%` }),
      h('span', { class: 'core-label', text: String(i) })));
  });
}

// What holds the graphics card's clock back, as the driver reports it.
function renderGpuLimits(el, gpu) {
  clear(el);
  const list = gpu && Array.isArray(gpu.throttle) ? gpu.throttle.filter((r) => r && typeof r.label === 'string') : [];
  if (list.length) {
    el.append(...list.map((r) => pill(r.label, r.level)));
    return;
  }
  el.append(h('p', { class: 'muted', text: gpu && gpu.available === true ? t('live.gpu_free') : t('common.nodata') }));
}

// Stops the event-tracing sessions of other frame tools; the reply says which were freed.
async function freeCaptureSessions() {
  const reply = await apiPost('/api/pm/free', {});
  const done = reply && Array.isArray(reply.done) ? reply.done : [];
  toast(serverText(reply) || t('common.done'), done.length ? 'success' : 'info');
}

export default {
  id: 'live',
  group: 'play',
  icon: 'live',
  mount(root, ctx) {
    const hist = { x: [], cpu: [], gpu: [], cput: [], gput: [] };
    const stats = h('div', { class: 'stats live-stats', 'data-test': 'live-stats' });
    const note = h('div', { class: 'view-box' });
    const ftChart = lineChart([{ label: t('live.s.ft'), color: COLORS[0], unit: 'ms' }], { height: 200, x: 'clock', test: 'chart-frametimes' });
    const sensChart = lineChart([
      { label: t('live.s.cpu'), color: COLORS[1], unit: '%' },
      { label: t('live.s.gpu'), color: COLORS[0], unit: '%' },
      { label: t('live.s.cput'), color: COLORS[2], unit: '°C' },
      { label: t('live.s.gput'), color: COLORS[3], unit: '°C' },
    ], { height: 220, yMin: 0, x: 'clock', test: 'chart-sensors' });
    const captureHelp = h('div', { 'data-test': 'capture-help' });
    const hint = h('div', { 'data-test': 'sensor-hint' });
    const cores = h('div', { class: 'core-bars', 'data-test': 'core-bars' });
    const gpuLimits = h('div', { class: 'pills', 'data-test': 'gpu-throttle' });
    const alerts = h('div', { class: 'alerts', 'data-test': 'live-alerts' });
    const top = h('div', {});
    const captureStatus = h('div', { 'data-test': 'capture-status' });
    const events = eventsView();
    const prefs = prefsView();
    const gpuSide = gpuCards();
    const causes = causesView();
    const measure = measureView();
    const suite = suiteView();
    const pollers = pollersView();
    const match = matchView();
    const play = playView();
    const diag = diagView();
    const spikeTest = spikeTestView();

    // Without readings the layout stays visible, dimmed, under the explanation.
    const layout = h('div', { class: 'stack' }, stats,
      h('div', { class: 'grid' },
        card(t('live.diag'), diag.el, { cls: 'wide' }),
        card(t('live.frametimes'), ftChart.el, { cls: 'wide' }),
        card(t('live.sensors'), sensChart.el, { cls: 'wide' }),
        card(t('live.cores'), cores),
        card(t('live.gpu_limits'), gpuLimits),
        card(t('live.alerts'), alerts),
        card(t('live.play'), play.el),
        card(t('live.causes'), causes.el),
        card(t('live.measure'), measure.el),
        card(t('live.match'), match.el),
        card(t('live.spiketest'), spikeTest.el, { test: 'card-spiketest' }),
        card(t('live.pollers'), pollers.el),
        card(t('live.suite'), suite.el, { cls: 'wide' }),
        card(t('live.events'), events.el),
        card(t('live.top'), top),
        ...gpuSide.cards,
        card(t('live.prefs'), prefs.el)));
    root.append(note, hint, captureStatus, captureHelp, layout);

    const update = (snap) => {
      clear(note);
      layout.classList.toggle('dim', !snap);
      if (!snap) {
        note.append(ctx.metricsPending
          ? emptyState({ iconName: 'clock', title: t('pending.title'), text: t('pending.text', { area: ctx.label }), test: 'pending' })
          : emptyState({ iconName: 'live', title: t('live.nosnap'), test: 'empty' }));
      } else if (snap.idle === true) {
        note.append(h('div', { class: 'banner info', text: t('live.idle') }));
      }
      const { fps, cpu, gpu, ram } = liveFigures(snap);
      const active = fps.active === true;
      // The offer only makes sense while the monitor measures frames and still gets none (an idle
      // snapshot, or one without frame statistics, says nothing about the capture).
      const measuring = !!(snap && snap.fps && typeof snap.fps === 'object');
      if (active || !measuring) {
        clear(captureHelp);
      } else if (!captureHelp.firstChild) {
        captureHelp.append(h('div', { class: 'banner info' },
          icon(ICONS.info, 'banner-icon'),
          h('span', { text: t('live.rivals') }),
          button(t('live.free'), freeCaptureSessions, { kind: 'ghost', test: 'pm-free' })));
      }
      // Why no frames arrive, in the engine's words.
      const why = active ? '' : captureText(fps);
      const real = realFpsStat(fps);
      clear(captureStatus);
      if (why) captureStatus.append(h('div', { class: 'banner warn' }, icon(ICONS.alert, 'banner-icon'), h('span', { text: why })));
      clear(stats).append(
        stat(t('live.fps_now'), active ? num(fps.now) : '—', { tone: 'accent', sub: active ? captureText(fps) : t('live.nofps') }),
        stat(t('live.fps_avg10'), active ? num(fps.avg10) : '—'),
        ...(real ? [real] : []),
        stat(t('live.low1'), isNum(fps.low1) ? num(fps.low1) : '—'),
        stat(t('live.ft_med'), frameMs(fps.ft_med)),
        stat(t('live.cpu'), withUnit(cpu.util, '%'), { sub: typeof cpu.name === 'string' ? cpu.name : '' }),
        stat(t('live.cpu_temp'), withUnit(cpu.temp, '°C'), { sub: typeof cpu.temp_src === 'string' ? cpu.temp_src : '' }),
        stat(t('live.gpu'), withUnit(gpu.util, '%'), { sub: gpuSub(gpu) }),
        stat(t('live.gpu_temp'), withUnit(gpu.temp, '°C')),
        stat(t('live.ram'), withUnit(ram.pct, '%', 1), { sub: isNum(ram.total) ? `${bytes(ram.used)} / ${bytes(ram.total)}` : '' }));

      clear(hint);
      if (snap && typeof snap.sensor_hint === 'string' && snap.sensor_hint) {
        hint.append(h('div', { class: 'banner info' }, icon(ICONS.info, 'banner-icon'), h('span', { text: snap.sensor_hint })));
      }
      renderCores(cores, cpu.per_core);
      events.update(snap);
      prefs.update(snap);
      renderGpuLimits(gpuLimits, snap ? gpu : null);
      gpuSide.update(snap);
      causes.update(snap);
      measure.update(snap);
      suite.update(snap);
      pollers.update(snap);
      match.update(snap);
      play.update(snap);
      diag.update(snap);
      spikeTest.update(snap);

      const spark = sparkSeries(fps);
      ftChart.set([spark.xs, spark.ys], { from: spark.from, to: spark.to });

      if (snap && !snap.idle) {
        hist.x.push(Date.now() / 1000);
        hist.cpu.push(isNum(cpu.util) ? cpu.util : null);
        hist.gpu.push(isNum(gpu.util) ? gpu.util : null);
        hist.cput.push(isNum(cpu.temp) ? cpu.temp : null);
        hist.gput.push(isNum(gpu.temp) ? gpu.temp : null);
        for (const k of Object.keys(hist)) if (hist[k].length > KEEP) hist[k].shift();
        sensChart.set([hist.x.slice(), hist.cpu.slice(), hist.gpu.slice(), hist.cput.slice(), hist.gput.slice()]);
      }

      const list = snap && Array.isArray(snap.alerts) ? snap.alerts.filter((a) => a && typeof a.text === 'string') : [];
      clear(alerts).append(list.length
        ? h('ul', { class: 'alert-list' }, list.map((a) => h('li', { class: levelClass(a.level) }, pill('●', a.level), h('span', { text: a.text }))))
        : h('p', { class: 'muted', text: snap ? t('live.noalerts') : t('common.nodata') }));

      const procs = snap && Array.isArray(snap.top) ? snap.top.filter((p) => p && typeof p.name === 'string') : [];
      clear(top).append(procs.length
        ? h('table', { class: 'table' }, h('tbody', {}, procs.map((p) => h('tr', {},
          h('td', { text: p.name }), h('td', { class: 'num', text: withUnit(p.cpu, '%', 1) }), h('td', { class: 'num', text: withUnit(p.ram_mb, 'MB') })))))
        : h('p', { class: 'muted', text: t('common.nodata') }));
    };

    update(ctx.metrics);
    return {
      onMetrics: update,
      unmount() {
        ftChart.destroy();
        sensChart.destroy();
        gpuSide.destroy();
        play.destroy();
      },
    };
  },
};
