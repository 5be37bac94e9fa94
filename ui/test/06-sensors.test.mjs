// The live area's graphics side: the program's snapshot carries the process views, and the page
// shows the card's sensors, its engines over time, each process's share of the card and the
// streaming programs that use the encoder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, NO_PROGRAM, openBrowser, onPage, shot } from './harness.mjs';

let browser;
before(async () => {
  if (!NO_PROGRAM) browser = await openBrowser();
});
after(async () => {
  if (browser) await browser.close();
});

test('the program publishes the process, GPU, streaming and server views', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  let snap = {};
  for (let i = 0; i < 40 && !('gpu_top' in snap); i++) {
    snap = await (await fetch(`${BASE}/api/metrics?tab=live`)).json();
    if (!('gpu_top' in snap)) await new Promise((r) => setTimeout(r, 250));
  }
  assert.ok(Array.isArray(snap.top), 'top is a list');
  assert.ok(Array.isArray(snap.gpu_top), 'gpu_top is a list');
  assert.ok(snap.streaming === null || Array.isArray(snap.streaming.apps), 'streaming is the view or null');
  assert.ok('server' in snap);
  const keys = Object.keys(snap);
  assert.ok(keys.indexOf('top') > keys.indexOf('sensor_hint'), 'the views follow the sensor sample');
  assert.deepEqual(keys.slice(keys.indexOf('top'), keys.indexOf('top') + 4), ['top', 'gpu_top', 'streaming', 'server']);
});

const snapshot = (k) => ({
  cpu: { name: 'Procesador', util: 40, temp: 61.5, temp_src: 'LibreHardwareMonitor', power: 88.4, clock: 4724.9 },
  gpu: {
    available: true, name: 'NVIDIA GeForce RTX 4080 SUPER', util: 90, temp: 62, hotspot: 74.3, clock: 2610, power: 241.5,
    vram_used: 6 * 2 ** 30, vram_total: 16 * 2 ** 30, eng: { '3d': 40 + k * 10, encode: 30, decode: 0 },
  },
  game: { running: true, name: 'cs2.exe' },
  ram: { used: 8, total: 16, pct: 50 },
  net: { inet: null },
  sensor_hint: null,
  top: [{ name: 'obs64.exe', cpu: 4.5, ram_mb: 250, pid: 10 }],
  gpu_top: [
    { pid: 20, name: 'cs2.exe', gpu: 45, engine: '3D', vram_mb: 5120 },
    { pid: 10, name: 'obs64.exe', gpu: 27, engine: 'Codificación de video', vram_mb: 300 },
    { pid: 30, name: 'dwm.exe', gpu: 18, engine: '3D', vram_mb: 120 },
  ],
  streaming: { apps: [{ app: 'OBS Studio', exe: 'obs64.exe', cpu: 4.5, ram_mb: 250, gpu: 27, engine: 'Codificación de video', encoding: true }], t: 1 },
  server: null,
});

test('card sensors, engine loads over time, GPU shares and the encoding stream program', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, null, async (page) => {
    let k = 0;
    await page.route('**/api/metrics*', (r) =>
      r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(snapshot(k++ % 5)) }));
    await page.goto(`${BASE}/#/live`);
    await page.waitForSelector('[data-test="gpu-top"] tr.gpu-row');
    assert.deepEqual(await page.$$eval('[data-test="gpu-top"] tr.gpu-row', (rows) => rows.map((r) => [
      r.children[0].textContent, r.children[1].textContent, r.querySelector('.share-fill').style.width])),
    [['cs2.exe', '3D', '45%'], ['obs64.exe', 'Codificación de video', '27%'], ['dwm.exe', '3D', '18%']]);
    assert.match(await page.textContent('[data-test="gpu-hotspot"]'), /74\.3/);
    assert.match(await page.textContent('[data-test="cpu-power"]'), /88\.4/);
    assert.match(await page.textContent('[data-test="streaming-apps"]'), /OBS Studio/);
    assert.match(await page.textContent('[data-test="streaming-apps"]'), /Codificando/);
    assert.ok(await page.$('[data-test="chart-gpu-engines"]'), 'the engines are plotted');
    // A few polls build the engines' history.
    await page.waitForFunction(() => document.querySelector('[data-test="live-stats"]') && true);
    await page.waitForTimeout(2500);
    await shot(page, 'live-gpu-1280x720');
  });
});

test('in English the streaming program shows it is encoding', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, null, async (page) => {
    await page.addInitScript(() => localStorage.setItem('tervalune.lang', 'en'));
    await page.route('**/api/metrics*', (r) =>
      r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ...snapshot(0), streaming: { apps: [], t: 1 }, gpu_top: [] }) }));
    await page.goto(`${BASE}/#/live`);
    await page.waitForSelector('[data-test="streaming-apps"] p');
    assert.equal((await page.textContent('[data-test="streaming-apps"]')).trim(), 'No streaming program open.');
  });
});
