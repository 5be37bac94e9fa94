// The Matches area against a program of its own whose data folder holds four saved matches of one
// game played with two configurations (RendererWorkerCount 4, then 6): the list shows each match's
// configuration number, the newest is compared with the previous one on the same map (the changed
// setting, the better 1% low with more CPU, the verdict), the configuration table marks each
// metric's best value and the winner, the map filter narrows it, and deleting a match rewrites the
// store.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ownProgramPages } from './own-program.mjs';
import { NO_PROGRAM, shot } from './harness.mjs';

const GAME = { id: 'bo7', name: 'Black Ops 7', tag: 'cod25', exe: 'cod25-cod.exe' };
const match = (id, fsig, map, values) => ({
  id, start: 1765400000 + id * 3600, when: `2026-12-1${id} 20:00`, dur_s: 1500, game: GAME, map, fsig, sig: null,
  framegen: false, ...values,
});
const STORE = {
  matches: [
    match(4, 'bbbbbbbbbbbb', 'otro_chico', { fps_avg: 182, low1: 120, stab: 76, hitch_min: 0.4, hitch: 10, cpu_avg: 47, ping: 31 }),
    match(3, 'bbbbbbbbbbbb', 'otro_grande', { fps_avg: 160, low1: 116, stab: 74, hitch_min: 0.6, hitch: 15, cpu_avg: 45, ping: 33 }),
    match(2, 'aaaaaaaaaaaa', 'otro_chico', { fps_avg: 170, low1: 104, stab: 66, hitch_min: 1.0, hitch: 25, cpu_avg: 40, ping: 30 }),
    match(1, 'aaaaaaaaaaaa', 'otro_chico', { fps_avg: 166, low1: 100, stab: 64, hitch_min: 1.2, hitch: 30, cpu_avg: 39, ping: 29 }),
  ],
  configs: {},
  fconfigs: {
    aaaaaaaaaaaa: { RendererWorkerCount: 4, VideoMemoryScale: 0.85 },
    bbbbbbbbbbbb: { RendererWorkerCount: 6, VideoMemoryScale: 0.85 },
  },
};

const own = { dir: '', data: '', base: '', child: null, token: '' };

let page;
let w;
const skip = NO_PROGRAM;
ownProgramPages(own, 'matches', (data) => writeFileSync(join(data, 'partidas.json'), JSON.stringify(STORE)), { ready: (s) => ({ page, w } = s) });

const texts = (sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent.trim()));

test('the newest match is compared with the previous one on the same map', async (t) => {
  if (skip) return t.skip(skip);
  await page.goto(`${own.base}/#/matches`);
  await page.waitForSelector('[data-test="match-rows"]');
  assert.deepEqual(await page.$$eval('[data-test="match-row"]', (els) => els.map((e) => e.dataset.id)), ['4', '3', '2', '1']);
  assert.deepEqual(await texts('[data-test="match-cfg"]'), ['Config. 2', 'Config. 2', 'Config. 1', 'Config. 1']);
  assert.equal(await page.textContent('[data-test="matches-now"]'), 'Esperando un servidor de juego.');

  await page.waitForSelector('[data-test="cmp"]');
  assert.equal(await page.getAttribute('[data-test="cmp-verdict"]', 'data-verdict'), 'mejor');
  assert.equal(await page.textContent('[data-test="cmp-verdict"]'), 'Mejor que la anterior');
  assert.equal(await page.textContent('[data-test="cmp-conf"]'), 'Confianza: clara');
  assert.match(await page.textContent('[data-test="cmp-prev"]'), /12\/12\/2026 20:00/);
  const lines = await texts('[data-test="cmp-lines"] li');
  assert.match(lines[0], /cambiaste la configuración: RendererWorkerCount: 4 → 6\./);
  assert.match(lines[1], /Usaste más CPU \(47 % contra 40 %\) y tu 1% low subió \(120 contra 104\)/);
  assert.equal(await page.getAttribute('[data-test="cmp-lines"] li:nth-child(2)', 'data-lvl'), 'green');
  assert.equal(await page.$('[data-test="cmp-map-note"]'), null, 'same map: no note');
  // The settings list compares with the match just before (same configuration).
  assert.match(await page.textContent('[data-test="chg"] h3'), /13\/12\/2026 20:00/);
  assert.equal(await page.textContent('[data-test="chg-none"]'), 'Ningún ajuste del archivo cambió.');
  assert.ok(!(await page.textContent('[data-test="card-matches"]')).includes('null'));
  await page.locator('[data-test="card-matches-cmp"]').scrollIntoViewIfNeeded();
  await shot(page, 'matches-compare-1280x720');
});

test('the configuration table marks the best values and the winner, and the map filter narrows it', async (t) => {
  if (skip) return t.skip(skip);
  await page.waitForSelector('[data-test="cfg-table"]');
  assert.deepEqual(await texts('[data-test="cfg-col"]'), ['Config. 1', 'Config. 2 Mejor']);
  // 1% low: 102 against 118, the better one marked.
  assert.deepEqual(await texts('[data-test="cfg-metric-low1"] td'), ['1% low', '102', '118']);
  assert.equal(await page.$$eval('[data-test="cfg-metric-low1"] td[data-best]', (els) => els.length), 1);
  assert.equal(await page.textContent('[data-test="cfg-metric-low1"] td[data-best]'), '118');
  const scores = await texts('[data-test="cfg-score"] td');
  assert.equal(scores[2], '0.0');
  assert.match(scores[1], /^-[0-9]+\.[0-9]$/);
  const lines = await texts('[data-test="cfg-lines"] li');
  assert.match(lines[0], /^●Mejor rendimiento: Configuración 2 \(2 partidas\) · la mejor en 1% low, Estabilidad/);
  assert.ok(lines.some((l) => l.includes('mezclas de mapas distintas')), 'one configuration played more on a large map');
  assert.match(await page.textContent('[data-test="cfg-changes"]'), /Configuración 2: RendererWorkerCount: 4 → 6/);
  await page.locator('[data-test="card-matches-cfgs"]').scrollIntoViewIfNeeded();
  await shot(page, 'matches-configs-1280x720');

  await page.selectOption('[data-test="cfg-map"]', 'otro_chico');
  await page.waitForFunction(() => {
    const row = document.querySelector('[data-test="cfg-table"] tbody tr td:nth-child(3)');
    return row && row.textContent === '1 / 2';
  });
  assert.ok(w.requests.some((r) => r.url.endsWith('/api/matches?sel=4&cmap=otro_chico')));
  assert.equal(await page.inputValue('[data-test="cfg-map"]'), 'otro_chico');
  // The list keeps every match's number from the all-maps grouping.
  assert.deepEqual(await texts('[data-test="match-cfg"]'), ['Config. 2', 'Config. 2', 'Config. 1', 'Config. 1']);
});

test('deleting a match rewrites the store', async (t) => {
  if (skip) return t.skip(skip);
  await page.click('[data-test="match-row"][data-id="1"] [data-test="match-delete"]');
  await page.click('[data-test="confirm-ok"]');
  await page.waitForSelector('[data-test="toast-success"]');
  await page.waitForFunction(() => document.querySelectorAll('[data-test="match-row"]').length === 3);
  const saved = JSON.parse(readFileSync(join(own.data, 'partidas.json'), 'utf8'));
  assert.deepEqual(saved.matches.map((m) => m.id), [4, 3, 2]);
  // Showing another match compares it with its own previous one.
  await page.click('[data-test="match-row"][data-id="3"] [data-test="match-show"]');
  await page.waitForSelector('[data-test="cmp-map-note"]');
  assert.match(await page.textContent('[data-test="cmp-map-note"]'), /^Mapas distintos \(Otro mapa grande y Otro mapa chico \(Resurgence\)\)/);
});
