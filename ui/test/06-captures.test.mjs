// The Captures area against the real program, with two captures written into its captures folder
// as older plain-JSON files: the list shows them newest first, opening one shows its figures, its
// frame times over time, their spread and the percentiles; rename, CSV export and delete answer
// for real (asked in the page's own dialogs); and a recording started from the page ends in a new
// capture.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { BASE, DATA, NO_PROGRAM, openBrowser, onPage, shot, getJson, seedCaptures } from './harness.mjs';

const MATCH = '20251201_203000_Partida_de_prueba';
const SENSORS = '20251130_180000';

// 600 frames around 7 ms with a spike every hundred frames, stored with out-of-date statistics.
function matchCapture() {
  const ft = [];
  for (let i = 0; i < 600; i++) ft.push(i % 100 === 99 ? 48.5 : 6.9 + (i % 7) * 0.05);
  return {
    id: MATCH, name: 'Partida de prueba', date: '2025-12-01 20:30:00', duration: 4.5,
    stopped_manually: true, ft, gb: ft.map((v) => v * 0.8),
    stats: { version: 5, fps_avg: 1 }, samples: [], events: [], context: {},
  };
}

let browser;
let skip = NO_PROGRAM;
before(async () => {
  skip = await seedCaptures([matchCapture(), {
    id: SENSORS, name: 'Solo sensores', date: '2025-11-30 18:00:00', duration: 60.0, ft: [],
    stats: null, samples: [{ t: 1.0, cpu_util: 20 }], events: [], context: {},
  }]);
  if (!skip) browser = await openBrowser();
});
after(async () => {
  if (browser) await browser.close();
});

test('the list shows the captures newest first; opening one shows its figures and plots', async (t) => {
  if (skip) return t.skip(skip);
  await onPage(browser.context, '/#/captures', async (page) => {
    await page.waitForSelector(`[data-test="cap-${MATCH}"]`);
    const rows = await page.$$eval('tr[data-test^="cap-"]', (els) => els.map((e) => e.dataset.test));
    assert.deepEqual(rows, [`cap-${MATCH}`, `cap-${SENSORS}`]);
    // The first listing turned the plain captures into compressed ones.
    assert.ok(existsSync(join(DATA, 'capturas', `${MATCH}.json.gz`)));
    assert.ok(!existsSync(join(DATA, 'capturas', `${MATCH}.json`)));

    await page.click(`[data-test="cap-${MATCH}"] [data-test="cap-open"]`);
    await page.waitForSelector('[data-test="cap-stats"]');
    assert.equal(await page.textContent('[data-test="cap-title"]'), 'Partida de prueba');
    // Statistics recomputed from the frames, not the stored placeholder.
    const avg = await page.textContent('[data-test="cap-fps-avg"] .stat-value');
    assert.match(avg, /^1[0-9]{2}\.[0-9]$/, `average FPS ${avg}`);
    await page.waitForSelector('[data-test="cap-ft-chart"] canvas');
    assert.equal(await page.$$eval('[data-test="cap-hist"] > div', (els) => els.length), 40);
    assert.equal(await page.$$eval('[data-test="cap-pct"] tbody tr', (els) => els.length), 5);
    assert.match(await page.textContent('[data-test="cap-pct"] tbody tr:last-child'), /48\./, 'P99.9 is the spike');
    await shot(page, 'captures-open-1280x720');

    await page.click(`[data-test="cap-${SENSORS}"] [data-test="cap-open"]`);
    await page.waitForSelector('[data-test="cap-noframes"]');
  });
});

test('rename, CSV export and delete', async (t) => {
  if (skip) return t.skip(skip);
  await onPage(browser.context, '/#/captures', async (page, w) => {
    await page.waitForSelector(`[data-test="cap-${MATCH}"]`);
    await page.click(`[data-test="cap-${MATCH}"] [data-test="cap-rename"]`);
    await page.fill('[data-test="ask-text-input"]', 'Ranked del martes');
    await page.click('[data-test="ask-text-ok"]');
    await page.waitForSelector('[data-test="toast-success"]');
    assert.equal(await page.textContent('[data-test="toast-success"] p'), 'Nombre actualizado.');
    await page.waitForFunction((id) => document.querySelector(`[data-test="cap-${id}"] [data-test="cap-open"]`)?.textContent === 'Ranked del martes', MATCH);
    const sent = w.posts.filter((p) => p.url.endsWith('/api/capture/rename'));
    assert.deepEqual(JSON.parse(sent[0].body), { id: MATCH, name: 'Ranked del martes' });

    const href = await page.getAttribute(`[data-test="cap-${MATCH}"] [data-test="cap-csv"]`, 'href');
    const csv = await fetch(`${BASE}${href}`);
    assert.equal(csv.status, 200);
    assert.equal(csv.headers.get('content-disposition'), `attachment; filename="${MATCH}.csv"`);
    const lines = (await csv.text()).split('\n');
    assert.equal(lines[0], 'frame,tiempo_s,frametime_ms,fps,gpu_busy_ms,cpu_busy_ms,input_lag_ms');
    assert.equal(lines.length, 601);
    assert.match(lines[1], /^0,0\.0069,6\.9,144\.93,/);

    await page.click(`[data-test="cap-${SENSORS}"] [data-test="cap-delete"]`);
    await page.click('[data-test="confirm-ok"]');
    await page.waitForSelector(`[data-test="cap-${SENSORS}"]`, { state: 'detached' });
    assert.deepEqual((await getJson('/api/captures')).map((e) => e.id), [MATCH]);
    await shot(page, 'captures-list-1280x720');
  });
});

test('a recording started on the page ends in a new capture', async (t) => {
  if (skip) return t.skip(skip);
  await onPage(browser.context, '/#/captures', async (page, w) => {
    await page.waitForSelector(`[data-test="cap-${MATCH}"]`);
    assert.equal(await page.isVisible('[data-test="rec-stop"]'), false, 'no stop without a recording');
    await page.fill('[data-test="rec-name"]', 'Prueba página');
    await page.click('[data-test="rec-start"]');
    await page.waitForSelector('[data-test="toast-success"]');
    assert.match(await page.textContent('[data-test="toast-success"] p'), /^Grabando…/);
    await page.waitForSelector('[data-test="rec-box"][data-recording="true"]', { timeout: 15000 });
    await page.click('[data-test="rec-stop"]');
    await page.waitForSelector('[data-test="cap-title"]:has-text("Prueba página")', { timeout: 15000 });
    const list = await getJson('/api/captures');
    assert.equal(list.length, 2);
    assert.equal(list[0].name, 'Prueba página');
    const starts = w.posts.filter((p) => p.url.endsWith('/api/record/start'));
    assert.deepEqual(JSON.parse(starts[0].body), { name: 'Prueba página', delay: 0 });
  });
});
