// The live monitor's game-mode piece: against the real engine the DPC share appears from its
// second full tick and every game-mode switch reads as off; a fixed snapshot shows each state
// (off, waiting for a game, active) with the timer, the purge counters and a high DPC warning.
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

const rowTexts = (page) => page.$$eval('[data-test="live-play"] tr[data-key]', (els) => els.map((e) => [e.dataset.key, e.textContent]));

test('the real engine measures the DPC share and reports game mode', async (t) => {
  if (skip) return t.skip(skip);
  await onPage(browser.context, null, async (page) => {
    await page.addInitScript(() => localStorage.setItem('tervalune.lang', 'es'));
    await page.goto(`${BASE}/#/live`);
    await page.waitForFunction(() => {
      const v = document.querySelector('[data-test="live-dpc"] .stat-value');
      return v && /%/.test(v.textContent);
    }, null, { timeout: 30000 });
    const r = await fetch(`${BASE}/api/metrics`);
    const snap = await r.json();
    assert.equal(typeof snap.cctx.dpc_pct, 'number');
    assert.ok(snap.cctx.dpc_pct >= 0 && snap.cctx.dpc_pct <= 100);
    assert.deepEqual(snap.play.timer, { on: false, state: 'off', active: false });
    const rows = await rowTexts(page);
    assert.deepEqual(rows.map((r) => r[0]), ['svc', 'close', 'apps', 'notif', 'timer', 'standby']);
    assert.match(rows[4][1], /Reloj de Windows a 0\.5 ms.*Apagado/);
  });
});

test('each game-mode state, the purge counters and a high DPC share', async (t) => {
  if (skip) return t.skip(skip);
  const snap = {
    fps: { active: true, now: 144, avg10: 140 }, cpu: {}, gpu: {}, ram: {},
    cctx: { game_io: null, dl_mbs: null, vram_pct: 50, dpc_pct: 7.25 },
    play: {
      svc: { on: true, state: 'active', n: 3, mode: 'standard' },
      close: { on: false, state: 'off', mode: 'standard' },
      apps: { on: true, state: 'active', n: 5 },
      notif: { on: true, state: 'standby' },
      timer: { on: true, state: 'active', active: true },
      standby: { on: true, mode: '15m', state: 'active', purges: 2, freed_mb: 3100 },
    },
  };
  await onPage(browser.context, null, async (page) => {
    await page.addInitScript(() => localStorage.setItem('tervalune.lang', 'es'));
    await page.route('**/api/metrics*', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(snap) }));
    await page.goto(`${BASE}/#/live`);
    await page.waitForSelector('[data-test="live-play"] tr[data-key="standby"] .pill.lv-green');
    const pills = await page.$$eval('[data-test="live-play"] tr[data-key]', (els) => els.map((e) => e.querySelector('.pill').textContent));
    assert.deepEqual(pills, ['Activo', 'Apagado', 'Activo', 'Espera al juego', 'Activo', 'Activo']);
    const rows = Object.fromEntries(await rowTexts(page));
    assert.match(rows.svc, /3 ahora/);
    assert.match(rows.timer, /aplicado/);
    assert.match(rows.standby, /cada 15 min · 2 limpiezas, 3100 MB liberados/);
    // 7.25 is an exact half: it reads 7.2, to the even digit, as the program's own texts round it.
    assert.match(await page.textContent('[data-test="live-dpc"]'), /7\.2 %/);
    assert.match(await page.textContent('[data-test="live-play"]'), /un driver .* está frenando al procesador/);
    await page.waitForSelector('[data-test="chart-dpc"] canvas');
    await page.locator('[data-test="live-play"]').scrollIntoViewIfNeeded();
    await shot(page, 'live-play-1280x720');
  });
});
