// The spike-cause test on the live monitor: the snapshot's `spiketest` drives the card (progress
// with the phase, the step and the seconds left; the result with its phases and the remedy), and
// its buttons reach the real program's POST /api/spiketest, whose refusals show as toasts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, NO_PROGRAM, openBrowser, onPage, shot } from './harness.mjs';

let browser;
const skip = NO_PROGRAM;
before(async () => {
  if (skip) return;
  browser = await openBrowser();
});
after(async () => {
  if (browser) await browser.close();
});

const base = { fps: { active: true, now: 144, avg10: 140 }, cpu: {}, gpu: {}, ram: {}, pollers: [], suite: {} };
const row = (id, label, per10, valid = true) => (valid
  ? { n: 3, dur: 12.0, per_10s: per10, period: null, fps: 141.2, valid, id, label }
  : { valid, id, label });
const RESULT = {
  ok: true, culprit: 'net', title: 'La causa son las mediciones de red de Tervalune',
  text: 'Al pausar los pings de cada segundo y la lectura de paquetes, los picos casi desaparecieron.', action: 'light',
  phases: [row('base', 'Todo normal', 4.5), row('mon', 'Sin lecturas de sensores y procesos de Tervalune', 4.1),
    row('net', 'Sin las mediciones de red de Tervalune (pings y lectura de paquetes)', 0.4),
    row('all', 'Todo lo de Tervalune en pausa a la vez (solo siguen los FPS)', 0, false), row('base2', 'Todo normal otra vez', 4.0)],
};

async function livePage(page, lang, snapshot) {
  await page.addInitScript((l) => localStorage.setItem('tervalune.lang', l), lang);
  await page.route('**/api/metrics*', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(snapshot()) }));
  await page.goto(`${BASE}/#/live`);
}

test('a running test shows its phase and time left, and cancelling reaches the program', async (t) => {
  if (skip) return t.skip(skip);
  const spiketest = { running: true, phase: 'mon', label: 'Sin lecturas de sensores y procesos de Tervalune', step: 2, steps: 6, left: 11.0, total_left: 71.0 };
  await onPage(browser.context, null, async (page, w) => {
    await livePage(page, 'es', () => ({ ...base, spiketest }));
    await page.waitForSelector('[data-test="spiketest-progress"]');
    assert.equal(await page.getAttribute('[data-test="spiketest-progress"]', 'data-phase'), 'mon');
    assert.match(await page.textContent('[data-test="spiketest-progress"]'), /Fase 2 de 6/);
    assert.equal(await page.textContent('[data-test="spiketest-label"]'), 'Sin lecturas de sensores y procesos de Tervalune');
    assert.equal(await page.textContent('[data-test="spiketest-left"]'), '11 s en esta fase · 71 s en total');
    await page.locator('[data-test="card-spiketest"]').scrollIntoViewIfNeeded();
    await shot(page, 'live-spiketest-running-1280x720');
    await page.click('[data-test="spiketest-cancel"]');
    await page.waitForSelector('[data-test="toast-info"]');
    assert.equal(await page.textContent('[data-test="toast-info"] p'), 'Prueba cancelada.');
    assert.deepEqual(JSON.parse(w.posts.find((p) => p.url.endsWith('/api/spiketest')).body), { action: 'cancel' });
  });
});

test('the result names the culprit, lists the phases and offers the remedy', async (t) => {
  if (skip) return t.skip(skip);
  await onPage(browser.context, null, async (page) => {
    await livePage(page, 'es', () => ({ ...base, spiketest: { running: false, result: RESULT } }));
    await page.waitForSelector('[data-test="spiketest-result"]');
    assert.equal(await page.getAttribute('[data-test="spiketest-result"]', 'data-culprit'), 'net');
    assert.equal(await page.textContent('[data-test="spiketest-title"]'), 'La causa son las mediciones de red de Tervalune');
    const ids = await page.$$eval('[data-test="spiketest-phases"] tbody tr', (els) => els.map((e) => `${e.dataset.id}:${e.dataset.valid}`));
    assert.deepEqual(ids, ['base:1', 'mon:1', 'net:1', 'all:0', 'base2:1']);
    const net = await page.$$eval('[data-test="spiketest-phases"] tr[data-id="net"] td', (els) => els.map((e) => e.textContent));
    assert.equal(net[1], '0.4');
    assert.equal(await page.textContent('[data-test="spiketest-remedy"]'), 'Activar modo ligero');
    await page.locator('[data-test="card-spiketest"]').scrollIntoViewIfNeeded();
    await shot(page, 'live-spiketest-result-1280x720');
  });
});

test('starting without the game is refused with the program\'s English message', async (t) => {
  if (skip) return t.skip(skip);
  await onPage(browser.context, null, async (page, w) => {
    await livePage(page, 'en', () => ({ ...base, spiketest: { running: false, result: null } }));
    await page.waitForSelector('[data-test="live-spiketest"] [data-test="spiketest-start"]');
    assert.match(await page.textContent('[data-test="live-spiketest"]'), /pauses each part of Tervalune's monitoring/);
    await page.click('[data-test="live-spiketest"] [data-test="spiketest-start"]');
    await page.waitForSelector('[data-test="toast-error"]');
    assert.equal(await page.textContent('[data-test="toast-error"] p'), 'Open the game first: the test measures its frames.');
    assert.deepEqual(JSON.parse(w.posts.at(-1).body), { action: 'start' });
  });
});
