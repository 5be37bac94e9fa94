// The live area against the real program: while the monitor runs but no frames arrive it offers
// to free the capture sessions of other measuring tools (POST /api/pm/free with the token, the
// program's answer as a notice, in English too), and the offer goes away once frames flow. The
// frame-time plot spreads the last seconds of frames over its width, each at its moment. The
// snapshots are given to the page; the freeing goes to the program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, NO_PROGRAM, openBrowser, onPage, shot, pageToken, until, watch } from './harness.mjs';
import { startOwnProgram, stopOwnProgram } from './own-program.mjs';

let browser;
let skip = NO_PROGRAM;
before(async () => {
  if (skip) return;
  // Asking costs nothing here: the Linux program has no trace sessions to free.
  const r = await fetch(`${BASE}/api/pm/free`, { method: 'POST', headers: { 'X-Token': await pageToken(), 'Content-Type': 'application/json' }, body: '{}' });
  const reply = await r.json().catch(() => null);
  if (!reply || reply.pending === true) skip = 'POST /api/pm/free is not served by this build yet';
  else browser = await openBrowser();
});
after(async () => {
  if (browser) await browser.close();
});

const metricsOf = (fps) => (r) =>
  r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ fps, cpu: {}, gpu: {}, ram: {} }) });
// A snapshot of a monitor that measures no frames at all: no `fps` object.
const noFrameStats = (r) =>
  r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ cpu: {}, gpu: {}, ram: {} }) });

test('without frames the capture can be freed; the program says there was nothing to free', async (t) => {
  if (skip) return t.skip(skip);
  await onPage(browser.context, null, async (page, w) => {
    await page.route('**/api/metrics*', noFrameStats);
    await page.goto(`${BASE}/#/live`);
    await page.waitForSelector('[data-test="live-stats"]');
    assert.equal(await page.$('[data-test="pm-free"]'), null, 'no offer while the monitor gives no frame statistics');
    await page.unroute('**/api/metrics*', noFrameStats);
    await page.route('**/api/metrics*', metricsOf({ active: false, session: null }));
    await page.waitForSelector('[data-test="pm-free"]');
    assert.match(await page.textContent('[data-test="capture-help"]'), /otra herramienta de medición/i);
    await shot(page, 'live-capture-help-1280x720');
    await page.click('[data-test="pm-free"]');
    await page.waitForSelector('[data-test="toast-info"]');
    assert.equal((await page.textContent('[data-test="toast-info"] p')).trim(), 'No había sesiones que liberar.');
    const sent = w.posts.filter((p) => p.url.endsWith('/api/pm/free'));
    assert.equal(sent.length, 1);
  });
});

test('freed tools are named in a success notice, in English when asked', async (t) => {
  if (skip) return t.skip(skip);
  await onPage(browser.context, null, async (page) => {
    await page.addInitScript(() => localStorage.setItem('tervalune.lang', 'en'));
    await page.route('**/api/metrics*', metricsOf({ active: false, session: null }));
    await page.route('**/api/pm/free', (r) => r.fulfill({
      status: 200,
      contentType: 'application/json',
      body: JSON.stringify({ ok: true, done: ['CapFrameX'], msg: 'Done: freed CapFrameX. FPS will show up in a few seconds.' }),
    }));
    await page.goto(`${BASE}/#/live`);
    await page.waitForSelector('[data-test="pm-free"]');
    assert.equal((await page.textContent('[data-test="pm-free"]')).trim(), 'Free the capture');
    await page.click('[data-test="pm-free"]');
    await page.waitForSelector('[data-test="toast-success"]');
    assert.match(await page.textContent('[data-test="toast-success"]'), /freed CapFrameX/);
  });
});

test('the offer goes away while frames flow', async (t) => {
  if (skip) return t.skip(skip);
  const fps = { active: true, now: 144.2, avg10: 143.9, low1: 120.5, ft_med: 6.94, ft_spark: [6.9, 7.0, 6.8] };
  await onPage(browser.context, null, async (page) => {
    await page.route('**/api/metrics*', metricsOf(fps));
    await page.goto(`${BASE}/#/live`);
    await page.waitForFunction(() => document.querySelector('[data-test="live-stats"]')?.textContent.includes('144'));
    assert.equal(await page.$('[data-test="pm-free"]'), null);
  });
});

// What the engine samples on the live tab: one bar per processor, the card's clock limits and the
// hint when no temperature sensor answers.
test('per-core loads, the GPU limits and the sensor hint come from the snapshot', async (t) => {
  if (skip) return t.skip(skip);
  const snap = {
    cpu: { name: 'Procesador', util: 50, per_core: [12.5, 95, 61.2, 0], temp: null, temp_src: 'Sin sensor: abre LibreHardwareMonitor' },
    gpu: { available: true, name: 'GeForce', util: 97, throttle: [{ label: 'Límite de potencia', level: 'info' }, { label: 'Térmico (software)', level: 'yellow' }] },
    game: { running: false },
    ram: { used: 8, total: 16, pct: 50 },
    net: { inet: null },
    sensor_hint: 'Instala LibreHardwareMonitor (Instalar.bat) para temperatura real del CPU',
  };
  await onPage(browser.context, null, async (page) => {
      const tabs = [];
      await page.route('**/api/metrics*', (r) => {
        tabs.push(new URL(r.request().url()).searchParams.get('tab'));
        return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(snap) });
      });
      await page.goto(`${BASE}/#/live`);
      await page.waitForSelector('[data-test="core-bars"] .core-bar');
      assert.equal(await page.$$eval('[data-test="core-bars"] .core-bar', (els) => els.length), 4);
      assert.equal(await page.$$eval('[data-test="core-bars"] .core-bar.hot', (els) => els.length), 1);
      assert.equal(await page.$eval('[data-test="core-bars"] .core-bar.warm .core-fill', (el) => el.style.height), '61.2%');
      assert.deepEqual(await page.$$eval('[data-test="gpu-throttle"] .pill', (els) => els.map((e) => [e.textContent, e.className])),
        [['Límite de potencia', 'pill lv-info'], ['Térmico (software)', 'pill lv-yellow']]);
      assert.match(await page.textContent('[data-test="sensor-hint"]'), /Instala LibreHardwareMonitor/);
      assert.ok(tabs.includes('live'), 'the live area asks for the detail view');
      await shot(page, 'live-cores-1280x720');

      snap.cpu.per_core = null;
      snap.gpu = { available: false, error: 'NVML no disponible (no hay tarjeta NVIDIA o falta el driver)' };
      delete snap.sensor_hint;
      await page.waitForFunction(() => document.querySelector('[data-test="live-stats"]')?.textContent.includes('NVML no disponible'));
      assert.equal(await page.$('[data-test="core-bars"] .core-bar'), null);
      assert.equal((await page.textContent('[data-test="sensor-hint"]')).trim(), '');
  });
});

// Where a plot draws its data: for each column of its plotting area, the top of the drawn line
// (the series' saturated colour, not the grey grid); the share of the width the line spans, and
// where its highest point lies as a share of the width.
function plotShape(sel) {
  const chart = document.querySelector(sel);
  const canvas = chart && chart.querySelector('canvas');
  const over = chart && chart.querySelector('.u-over');
  if (!canvas || !over || !canvas.width) return null;
  const c = canvas.getBoundingClientRect();
  const o = over.getBoundingClientRect();
  const sx = canvas.width / c.width;
  const x0 = Math.round((o.left - c.left) * sx);
  const y0 = Math.round((o.top - c.top) * sx);
  const w = Math.round(o.width * sx);
  const hgt = Math.round(o.height * sx);
  const px = canvas.getContext('2d').getImageData(x0, y0, w, hgt).data;
  let first = -1;
  let last = -1;
  let peak = -1;
  let peakY = Infinity;
  for (let x = 0; x < w; x++) {
    for (let y = 0; y < hgt; y++) {
      const i = (y * w + x) * 4;
      if (px[i + 3] > 100 && Math.max(px[i], px[i + 1], px[i + 2]) - Math.min(px[i], px[i + 1], px[i + 2]) > 60) {
        if (first < 0) first = x;
        last = x;
        if (y < peakY) {
          peakY = y;
          peak = x;
        }
        break;
      }
    }
  }
  return first < 0 ? null : { fill: (last - first + 1) / w, peak: peak / w };
}

test('the frame-time plot spans the window its points cover, a stutter where it happened', async (t) => {
  if (skip) return t.skip(skip);
  for (const lang of ['es', 'en']) {
    await onPage(browser.context, null, async (page) => {
      await page.addInitScript((l) => localStorage.setItem('tervalune.lang', l), lang);
      await page.setViewportSize({ width: 1366, height: 768 });
      // Four seconds of a 144 FPS game in 100 points, one of them a 100 ms stutter one second
      // before the newest frame (the frames before it would fill only the last 0.8 s).
      const end = Date.now() / 1000;
      const ago = Array.from({ length: 100 }, (_, i) => Math.round((4 - (i + 1) * 0.04) * 1000) / 1000);
      const fps = {
        active: true, now: 144, avg10: 144, low1: 10, ft_med: 6.94,
        ft_spark: ago.map((a) => (a === 1 ? 100 : 6.9)), ft_spark_ago_s: ago, ft_spark_window_s: 4, ft_spark_end: end,
      };
      await page.route('**/api/metrics*', metricsOf(fps));
      await page.goto(`${BASE}/#/live`);
      const chart = '[data-test="chart-frametimes"]';
      await page.waitForSelector(`${chart} canvas`);
      await page.evaluate((sel) => document.querySelector(sel).scrollIntoView(), chart);
      await page.waitForFunction(plotShape, chart);
      const shape = await page.evaluate(plotShape, chart);
      assert.ok(shape.fill > 0.95, `the points fill the plot's width (${Math.round(shape.fill * 100)} %)`);
      assert.ok(Math.abs(shape.peak - 0.75) < 0.02, `the stutter sits a quarter of the width from the right (at ${Math.round(shape.peak * 100)} %)`);
      assert.equal(await page.getAttribute(chart, 'data-x'), 'clock');
      assert.equal(await page.getAttribute(chart, 'data-x-label'), lang === 'es' ? 'Hora' : 'Clock time');
      assert.equal(await page.getAttribute(chart, 'data-y-label'), 'ms');
      // A tick every whole second of the window, as clock times.
      const ticks = (await page.getAttribute(chart, 'data-x-ticks')).split('|');
      assert.ok(ticks.length >= 3 && ticks.length <= 5, ticks.join(' '));
      assert.ok(ticks.every((s) => /^\d\d:\d\d:\d\d$/.test(s)), ticks.join(' '));
      await shot(page, `live-frametimes-1366x768-${lang}`);
    });
  }
});

// The background programs the live page lists, against a program of its own whose engine watches a
// pretend game (a copy of sleep named cod.exe): the game is the program in front, never one of
// them. In both languages (the card's title is the page's).
test('the live "background programs" card does not list the game itself', async (t) => {
  if (skip) return t.skip(skip);
  const own = { dir: '', data: '', base: '', child: null, token: '' };
  try {
    await startOwnProgram(own, 'livegame', () => {}, {}, { game: 'cod.exe', ordinaryPid: true });
    await until(async () => {
      const snap = await (await fetch(`${own.base}/api/metrics?tab=live`)).json().catch(() => null);
      return snap && snap.game && snap.game.running === true;
    }, 'the engine to watch the pretend game', 30000);
    for (const [lang, title] of [['es', 'Programas en segundo plano'], ['en', 'Background programs']]) {
      const page = await browser.context.newPage();
      const w = watch(page);
      try {
        await page.addInitScript((l) => localStorage.setItem('tervalune.lang', l), lang);
        await page.goto(`${own.base}/#/live`);
        const names = () => page.$$eval('section.card', (cards, want) => {
          const card = cards.find((c) => c.querySelector('h2')?.textContent === want);
          return card ? [...card.querySelectorAll('tr')].map((tr) => tr.querySelector('td')?.textContent || '') : null;
        }, title);
        await until(async () => ((await names()) || []).length > 0, 'the background programs', 30000);
        const listed = await names();
        assert.ok(!listed.some((n) => n.toLowerCase() === 'cod.exe'), `the game is not a background program: ${listed.join(', ')}`);
        await shot(page, `live-background-${lang}-1280x720`);
        assert.deepEqual(w.errors, [], 'no console errors');
        for (const p of w.posts) assert.equal(p.headers['x-token'], own.token, `POST ${p.url} carries the page's token`);
      } finally {
        await page.evaluate(() => localStorage.removeItem('tervalune.lang')).catch(() => {});
        await page.close();
      }
    }
  } finally {
    await stopOwnProgram(own);
  }
});
