// The live monitor's own-footprint, tools and match pieces: the engine's real snapshot fills the
// footprint table (the program always first, the four sibling tools after it), and a fixed
// snapshot shows the parts, the polling tools, the hitches of the match and the measured app.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, NO_PROGRAM, openBrowser, onPage, shot } from './harness.mjs';

let browser;
let skip = NO_PROGRAM;
before(async () => {
  if (skip) return;
  browser = await openBrowser();
});
after(async () => {
  if (browser) await browser.close();
});

test('the real engine lists the program and its sibling tools', async (t) => {
  if (skip) return t.skip(skip);
  await onPage(browser.context, null, async (page) => {
    await page.addInitScript(() => localStorage.setItem('tervalune.lang', 'es'));
    await page.goto(`${BASE}/#/live`);
    // The footprint is measured on the live tab's ticks; it arrives within a few seconds.
    await page.waitForSelector('[data-test="live-suite"] tr.suite-app', { timeout: 30000 });
    const apps = await page.$$eval('[data-test="live-suite"] tr.suite-app', (els) => els.map((e) => e.dataset.app));
    assert.deepEqual(apps, ['Tervalune', 'Sonmira', 'Gardvik', 'Lumfor', 'Helvano']);
    const own = await page.textContent('[data-test="live-suite"] tr.suite-app[data-app="Tervalune"]');
    assert.doesNotMatch(own, /no está abierto/);
  });
});

test('parts, tools, match hitches and the measured app come from the snapshot', async (t) => {
  if (skip) return t.skip(skip);
  const snap = {
    fps: { active: true, now: 144, avg10: 140 }, cpu: {}, gpu: {}, ram: {},
    hitch_match: { n: 6, rate: 6.0 },
    micro: { n: 4, dur: 20.0, per_10s: 2.0, period: 1.25, regular: 0.9, side: 'cpu' },
    pollers: [{ name: 'HWiNFO', kind: 'sensores' }, { name: 'Corsair iCUE', kind: 'RGB / periféricos' }],
    app: { running: true, name: 'blender.exe', pid: 71, path: null },
    suite: { apps: [
      { app: 'Tervalune', running: true, cpu: 1.3, gpu: 0.4, vram_mb: 120, ram_mb: 410, io_mbs: 0.05, disk_mb: 220,
        parts: [{ name: 'Motor', n: 1, cpu: 0.9, gpu: 0, ram_mb: 60, io_mbs: 0.01 },
          { name: 'Ventana (Edge)', n: 3, cpu: 0.4, gpu: 0.4, ram_mb: 350, io_mbs: 0.04 }] },
      { app: 'Sonmira', running: false }, { app: 'Gardvik', running: false }, { app: 'Lumfor', running: false },
      { app: 'Helvano', running: false }], t: 1800000000.5 },
  };
  await onPage(browser.context, null, async (page) => {
    await page.addInitScript(() => localStorage.setItem('tervalune.lang', 'es'));
    await page.route('**/api/metrics*', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(snap) }));
    await page.goto(`${BASE}/#/live`);
    await page.waitForSelector('[data-test="live-suite"] tr.suite-part');
    const parts = await page.$$eval('[data-test="live-suite"] tr.suite-part td:first-child', (els) => els.map((e) => e.textContent));
    assert.deepEqual(parts, ['Motor', 'Ventana (Edge) ×3']);
    assert.match(await page.textContent('[data-test="live-suite"] tr[data-app="Gardvik"]'), /no está abierto/);
    const tools = await page.$$eval('[data-test="live-pollers"] li', (els) => els.map((e) => e.textContent));
    assert.deepEqual(tools, ['HWiNFO sensores', 'Corsair iCUE RGB / periféricos']);
    assert.match(await page.textContent('[data-test="match-hitches"]'), /6/);
    assert.match(await page.textContent('[data-test="live-micro"]'), /los causa la CPU · se repiten cada 1\.25 s/);
    assert.match(await page.textContent('[data-test="live-app"]'), /blender\.exe \(PID 71\)/);
    await shot(page, 'live-suite-1280x720');
  });
});

test('without a match server the card says so, in English too', async (t) => {
  if (skip) return t.skip(skip);
  await onPage(browser.context, null, async (page) => {
    await page.addInitScript(() => localStorage.setItem('tervalune.lang', 'en'));
    await page.route('**/api/metrics*', (r) => r.fulfill({ status: 200, contentType: 'application/json',
      body: JSON.stringify({ fps: { active: false }, cpu: {}, gpu: {}, ram: {}, hitch_match: null, pollers: [], suite: {} }) }));
    await page.goto(`${BASE}/#/live`);
    await page.waitForSelector('[data-test="live-match"] p');
    assert.equal((await page.textContent('[data-test="live-match"]')).trim(), 'No match server (or within the first 30 s).');
    assert.equal((await page.textContent('[data-test="live-pollers"]')).trim(), 'None running: nothing polls the sensors at intervals.');
  });
});
