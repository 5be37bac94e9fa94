// The game settings page against a program of its own whose user folder holds two Call of Duty
// settings files: the page names the file in use with its game and age and offers the other; the
// render-worker card says in words what the file has, what is recommended and why, and its button
// writes the count into the file; the file's rated settings and the driver are listed with their
// status in words; nothing is shown as a raw key/value dump; the GPU power card names a button
// that exists and, after the review, does not ask for it again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, rmSync, utimesSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ownProgramPages } from './own-program.mjs';
import { NO_PROGRAM, acceptTerms, shot } from './harness.mjs';

const own = { dir: '', data: '', base: '', child: null, token: '' };
let page;
let w;
let local = '';
let bo7 = '';
const skip = NO_PROGRAM;

const SETTINGS = 'RendererWorkerCount = 2 // 0 to 16\nShadowQuality = High\nMaxFpsInGame = 0\nFilmGrain = 1\nVSync = 1\n';

// The user's local application-data folder with both games' settings files (Black Ops 7's the
// newer), made before the program starts and removed after it stops.
before(() => {
  if (skip) return;
  local = mkdtempSync(join(tmpdir(), 'tervalune-game-local-'));
  const players = join(local, 'Activision', 'Call of Duty', 'players');
  mkdirSync(players, { recursive: true });
  const mw4 = join(players, 's.1.0.cod26.txt');
  writeFileSync(mw4, SETTINGS);
  const old = Date.now() / 1000 - 3 * 86400;
  utimesSync(mw4, old, old);
  bo7 = join(players, 's.1.0.cod25.txt0');
  writeFileSync(bo7, SETTINGS);
  const recent = Date.now() / 1000 - 2 * 3600;
  utimesSync(bo7, recent, recent);
});
ownProgramPages(own, 'game', () => {}, {
  env: () => ({ LOCALAPPDATA: local }),
  ready: (s) => ({ page, w } = s),
});
after(() => {
  if (local) rmSync(local, { recursive: true, force: true });
});

const text = (sel) => page.textContent(sel);

test('the file in use, its game and age, and the other game\'s file to choose', async (t) => {
  if (skip) return t.skip(skip);
  await page.goto(`${own.base}/#/game`);
  // A fresh program has not checked the PC yet: the page offers the review, and reads the file
  // once it ends.
  await page.waitForSelector('[data-test="game-review-run"], [data-test="game-review-running"], [data-test="game-file-current"]');
  if (await page.$('[data-test="game-review-run"]')) await page.click('[data-test="game-review-run"]');
  await page.waitForSelector('[data-test="game-file-current"]', { timeout: 90000 });
  assert.equal(await text('[data-test="game-file-current"]'), 'Se revisa el archivo de Black Ops 7: s.1.0.cod25.txt0');
  assert.equal(await text('[data-test="game-file-why"]'), 'Elegido por ser el que cambió más recientemente.');
  assert.match(await text('[data-test="game-file-bo7"]'), /s\.1\.0\.cod25\.txt0 · modificado hace 2 h \(/);
  assert.match(await text('[data-test="game-file-mw4"]'), /Modern Warfare 4 · s\.1\.0\.cod26\.txt · modificado hace 3 días/);
  assert.ok(await page.isVisible('[data-test="game-use-mw4"]'), 'the other file can be chosen');
  assert.match(await text('[data-test="game-file-choose"]'), /pulsa «Usar este»/);
});

test('the render-worker card in words, and its button writes the count into the file', async (t) => {
  if (skip) return t.skip(skip);
  await page.waitForSelector('[data-test="rwc-rec"]');
  const view = await (await fetch(`${own.base}/api/rwc_pick`)).json();
  assert.equal(view.has, true);
  assert.equal(await text('[data-test="rwc-value"] .stat-value'), '2');
  assert.equal(await text('[data-test="rwc-rec"] .stat-value'), String(view.rec));
  assert.equal(await text('[data-test="rwc-file"]'), 'Black Ops 7 · s.1.0.cod25.txt0');
  assert.ok((await text('[data-test="rwc-why"]')).includes(view.detail), 'the reason is shown');
  assert.equal(await text('[data-test="rwc-state"]'), `Pasará de 2 a ${view.target}; solo cambia este ajuste y queda en el Historial para deshacerlo.`);
  // No raw member names of the reply on the card.
  const card = await text('[data-test="rwc"]');
  for (const raw of ['Rec txt', 'Ok lo', 'Why short', 'Status', 'yellow', 'Target']) assert.ok(!card.includes(raw), `no "${raw}"`);

  // A pick of its own, then the write.
  await page.fill('[data-test="rwc-pick"]', '5');
  await page.dispatchEvent('[data-test="rwc-pick"]', 'change');
  await page.waitForSelector('[data-test="rwc-pick-reset"]');
  assert.equal(await text('[data-test="rwc-apply"]'), 'Guardar 5 en el archivo');
  await page.click('[data-test="rwc-apply"]');
  await acceptTerms(page);
  await page.waitForSelector('[data-test="toast-success"]');
  assert.match(await text('[data-test="toast-success"] p'), /^Listo: RendererWorkerCount = 5 guardado en s\.1\.0\.cod25\.txt0/);
  assert.match(readFileSync(bo7, 'utf8'), /RendererWorkerCount = 5/);
  await page.waitForSelector('[data-test="rwc-apply"][disabled]');
  assert.equal(await text('[data-test="rwc-state"]'), 'Tu archivo ya tiene 5: nada que cambiar.');
  const applied = w.posts.filter((p) => p.url.endsWith('/api/rwc_apply')).map((p) => JSON.parse(p.body));
  assert.equal(applied.length, 1);
  assert.equal(applied[0].value, 5);
});

test('the file\'s rated settings and the driver are listed with their status in words', async (t) => {
  if (skip) return t.skip(skip);
  await page.reload();
  await page.waitForSelector('[data-test="game-rated"]', { timeout: 60000 });
  const review = await (await fetch(`${own.base}/api/checks`)).json();
  const worker = review.checks.find((r) => r.id === 'render_workers');
  const row = page.locator('[data-test="rated-render_workers"]');
  assert.equal(await row.getAttribute('data-status'), worker.status);
  const labels = { green: 'Bien', yellow: 'Revisar', red: 'Problema', manual: 'A mano', gray: 'Informativo' };
  assert.equal(await row.locator('.pill').textContent(), labels[worker.status]);
  assert.match(await row.textContent(), /Hilos de render \(RendererWorkerCount\)/);
  // Every rated row with a level in words and its advice when it has one.
  const rows = await page.$$eval('[data-test="game-rated"] > li', (els) => els.map((e) => ({
    status: e.dataset.status, pill: e.querySelector('.pill').textContent, advice: e.querySelector('[data-test="rated-advice"]')?.textContent || '',
  })));
  assert.ok(rows.length >= 3, `${rows.length} rated rows`);
  for (const r of rows) assert.ok(!['red', 'yellow', 'green', 'gray'].includes(r.pill), `level word shown raw: ${r.pill}`);
  // No NVIDIA or AMD driver on this machine: the driver card says so.
  await page.waitForSelector('[data-test="game-driver-none"], [data-test="game-driver"]');
  await page.waitForSelector('[data-test="gpuoc-text"]');
  // The GPU power card names the real button on the real page, and once the review ran it does
  // not ask for the review again: this PC's review found no card to weigh.
  const gpu = await text('[data-test="gpuoc-text"]');
  assert.ok(!gpu.includes('ANALIZAR MI PC'), gpu);
  assert.ok(!gpu.includes('Revisar de nuevo'), gpu);
  await shot(page, 'game-settings-1280x720');
  await page.$eval('[data-test="card-game-rated"]', (e) => e.scrollIntoView({ block: 'start' }));
  await shot(page, 'game-settings-rated-1280x720');
});

test('choosing the other game\'s file reviews that one', async (t) => {
  if (skip) return t.skip(skip);
  await page.click('[data-test="game-use-mw4"]');
  await page.waitForSelector('[data-test="game-file-mw4"][data-use="true"]', { timeout: 20000 });
  assert.equal(await text('[data-test="game-file-current"]'), 'Se revisa el archivo de Modern Warfare 4: s.1.0.cod26.txt');
  assert.equal(await text('[data-test="game-file-why"]'), 'Lo elegiste tú.');
  await page.waitForSelector('[data-test="rwc-file"]:has-text("s.1.0.cod26.txt")');
  const sent = w.posts.filter((p) => p.url.endsWith('/api/cfg_game')).map((p) => JSON.parse(p.body));
  assert.deepEqual(sent, [{ game: 'mw4' }]);
});

test('the English page has its own words', async (t) => {
  if (skip) return t.skip(skip);
  await page.evaluate(() => localStorage.setItem('tervalune.lang', 'en'));
  await page.reload();
  await page.waitForSelector('[data-test="rwc-rec"]');
  assert.match(await text('[data-test="game-file-current"]'), /^The Modern Warfare 4 file is reviewed: s\.1\.0\.cod26\.txt$/);
  assert.equal(await text('[data-test="rwc-value"] .stat-label'), 'In your file');
  await page.evaluate(() => localStorage.removeItem('tervalune.lang'));
});

test('the driver card lists the driver\'s rows with their level in words and their advice', async (t) => {
  if (skip) return t.skip(skip);
  // The review of a PC with an NVIDIA card, as the program answers it; categories by their place.
  const review = await (await fetch(`${own.base}/api/checks`)).json();
  const nv = review.categories[3];
  const rows = [
    { id: 'nv_lowlat', cat: nv, name: 'Modo de baja latencia', status: 'yellow', value: 'Apagado', rec: 'Ultra', detail: 'Reduce la cola de cuadros.', action: null },
    { id: 'nv_shader', cat: nv, name: 'Tamaño de la caché de sombreadores', status: 'green', value: '10 GB', rec: '10 GB o más', detail: '', action: null },
  ];
  const reply = { ...review, checks: [...review.checks.filter((r) => r.cat !== nv), ...rows] };
  await page.route('**/api/checks', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(reply) }));
  try {
    await page.reload();
    await page.waitForSelector('[data-test="game-driver"]');
    const shown = await page.$$eval('[data-test="game-driver"] > li', (els) => els.map((e) => [e.dataset.test, e.querySelector('.pill').textContent, e.textContent]));
    assert.deepEqual(shown.map((s) => s.slice(0, 2)), [['rated-nv_lowlat', 'Revisar'], ['rated-nv_shader', 'Bien']]);
    assert.match(shown[0][2], /Modo de baja latencia · tienes Apagado · recomendado Ultra/);
    assert.match(shown[0][2], /Reduce la cola de cuadros\./);
    // The driver's rows are not among the game file's.
    assert.equal(await page.$('[data-test="game-rated"] [data-test="rated-nv_lowlat"]'), null);
  } finally {
    await page.unroute('**/api/checks');
  }
});
