// The matches page's analysis mode, map question and render-worker panel against a program of its
// own: the newest saved match ended twenty minutes ago without a map, so the page asks for it with
// Modern Warfare 4's maps and stores the answer; the switch turns analysis mode on and saves it
// with the overlay's match item; the render-worker panel shows the processor, the game's file
// value, the graphics-card note and the value per game.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ownProgramPages } from './own-program.mjs';
import { NO_PROGRAM, shot, until } from './harness.mjs';

const now = Math.floor(Date.now() / 1000);
const GAME = { id: 'mw4', name: 'Modern Warfare 4', tag: 'cod26', exe: 'cod26-cod.exe' };
const STORE = {
  matches: [
    { id: 2, gid: 'mw4', start: now - 2400, when: '2026-12-16 20:00', dur_s: 1200, game: GAME, map: null, fps_avg: 150, low1: 100 },
    { id: 1, gid: 'mw4', start: now - 90000, when: '2026-12-15 20:00', dur_s: 1200, game: GAME, map: 'otro_chico', fps_avg: 140, low1: 95 },
  ],
  configs: {},
  fconfigs: {},
};

const own = { dir: '', data: '', base: '', child: null, token: '' };
let page;
let w;
const skip = NO_PROGRAM;
ownProgramPages(own, 'matchmode', (data) => writeFileSync(join(data, 'partidas.json'), JSON.stringify(STORE)), { ready: (s) => ({ page, w } = s) });

const saved = () => JSON.parse(readFileSync(join(own.data, 'partidas.json'), 'utf8'));

test('the match that just ended asks for its map and keeps the answer', async (t) => {
  if (skip) return t.skip(skip);
  await page.addInitScript(() => localStorage.setItem('tervalune.lang', 'es'));
  await page.goto(`${own.base}/#/matches`);
  await page.waitForSelector('[data-test="map-question"]');
  assert.equal(await page.getAttribute('[data-test="map-question"]', 'data-id'), '2');
  assert.match(await page.textContent('[data-test="map-question"] strong'), /16\/12\/2026 20:00/);
  const ids = await page.$$eval('[data-test="map-choice"]', (els) => els.map((e) => e.title));
  assert.ok(ids.length > 2, 'the game\'s maps and the two fallbacks');
  assert.ok(ids.includes('otro_grande') && ids.includes('otro_chico'), ids.join());
  await shot(page, 'matches-map-question-1280x720');
  await page.click('[data-test="map-choice"][title="otro_grande"]');
  await page.waitForSelector('[data-test="map-question"]', { state: 'detached' });
  await until(() => saved().matches[0].map === 'otro_grande', 'the chosen map in partidas.json');
  await page.waitForFunction(() => [...document.querySelectorAll('[data-test="match-row"][data-id="2"] td')].some((td) => td.textContent === 'Otro mapa grande'));
  assert.ok(w.posts.some((p) => p.url.endsWith('/api/matches') && JSON.parse(p.body).action === 'pending'));
});

test('the switch turns analysis mode on with the overlay\'s match item', async (t) => {
  if (skip) return t.skip(skip);
  await page.waitForSelector('[data-test="analysis-toggle"]');
  assert.equal(await page.isChecked('[data-test="analysis-toggle"] input'), false);
  await page.click('[data-test="analysis-toggle"] input');
  // The map's notice may still be up; the mode's own comes after it.
  const notice = page.locator('[data-test="toast-success"] p', { hasText: 'Modo análisis' });
  await notice.waitFor();
  assert.match(await notice.textContent(), /^Modo análisis activado: cada partida de más de 3 minutos/);
  await page.waitForFunction(() => document.querySelector('[data-test="analysis-toggle"] input').checked);
  const settings = JSON.parse(readFileSync(join(own.data, 'ajustes.json'), 'utf8'));
  assert.equal(settings.analysis, true);
  assert.equal(settings.overlay.items.at(-1), 'match');
});

test('the render-worker panel shows the processor, the file value and the value per game', async (t) => {
  if (skip) return t.skip(skip);
  const rwc = {
    active: false, cpu: '16 núcleos físicos · 32 hilos · 2 CCD de 8 núcleos', gid: 'mw4', game: 'Modern Warfare 4',
    game_how: 'tu última partida analizada', file: 's.1.0.cod26.txt0', file_value: 6, has_file: true, game_open: false,
    playing: null, playing_other: false, gpu_bound: true,
    manual: {
      games: [
        { id: 'bo7', name: 'Black Ops 7', has: false, file: null, value: null, status: null, rec: null, rec_n: null, detail: null, min: 0, max: 16 },
        { id: 'mw4', name: 'Modern Warfare 4', has: true, file: 's.1.0.cod26.txt0', value: 6, status: 'yellow', rec: '7 (tus 8 núcleos)', rec_n: 7, detail: 'Un hilo menos que núcleos.', min: 1, max: 12 },
      ],
      sel: null, game_open: false, playing: null,
    },
  };
  await page.route('**/api/matches*', async (r) => {
    if (r.request().method() !== 'GET') return r.continue();
    const res = await r.fetch();
    const view = await res.json();
    assert.equal(view.rwc.active, false, 'the program\'s own panel comes first');
    assert.equal(view.rwc.gid, 'mw4');
    return r.fulfill({ response: res, json: { ...view, rwc } });
  });
  await page.reload();
  await page.waitForSelector('[data-test="rwc"]');
  assert.equal(await page.textContent('[data-test="rwc-cpu"]'), '16 núcleos físicos · 32 hilos · 2 CCD de 8 núcleos');
  assert.equal(await page.textContent('[data-test="rwc-game"]'), 'Modern Warfare 4 (tu última partida analizada)');
  assert.equal(await page.textContent('[data-test="rwc-file"]'), 's.1.0.cod26.txt0 · RendererWorkerCount = 6');
  assert.ok(await page.$('[data-test="rwc-gpu-bound"]'));
  const rows = await page.$$eval('[data-test="rwc-games"] tbody tr', (els) => els.map((e) => [...e.children].map((c) => c.textContent)));
  assert.deepEqual(rows, [['Black Ops 7', 'no encontrado', '—', '—', '0–16'], ['Modern Warfare 4', 's.1.0.cod26.txt0', '6', '7', '1–12']]);
  await page.locator('[data-test="card-matches-rwc"]').scrollIntoViewIfNeeded();
  await shot(page, 'matches-rwc-1280x720');
  await page.unroute('**/api/matches*');
});
