// The live area against the real program: while the monitor runs but no frames arrive it offers
// to free the capture sessions of other measuring tools (POST /api/pm/free with the token, the
// program's answer as a notice, in English too), and the offer goes away once frames flow. The
// snapshots are given to the page; the freeing goes to the program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, NO_PROGRAM, openBrowser, onPage, shot, pageToken } from './harness.mjs';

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
