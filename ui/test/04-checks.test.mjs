// The check list against a program of its own: a fresh copy of the program whose data folder
// holds a saved review, so this file makes the run's first request for the list. The saved list
// shows first with its statuses while a new review runs; the new review fails (the system checks
// are not in this build), which the page tells while it keeps the list. Ignoring and restoring a
// row stores the choice in "optimizacion.json"; a fix goes through the terms and the program's
// answer is shown, listed among the applied fixes and undone from there; choosing the game asks
// for a new review.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { ownProgramPages } from './own-program.mjs';
import { NO_PROGRAM, watch, acceptTerms, shot, until } from './harness.mjs';

const row = (id, cat, name, status, value, rec, action = null, detail = '') => ({ id, cat, name, status, value, rec, detail, action });
const WIN = 'Windows y modo juego';
const GFX = 'Gráficos y pantalla';
const KQ = 'KQ: hilos de render y archivo de configuración';
const SAVED = {
  checks: [
    row('game_mode', WIN, 'Modo de juego', 'green', 'Activado', 'Activado'),
    row('mpo', WIN, 'MPO (Multiplane Overlay)', 'yellow', 'Encendido', 'Apagado',
      { type: 'multi', items: [{ id: 'mpo_off', label: 'Apagar MPO', confirm: '' }] }, 'Puede causar parpadeos.'),
    row('hags', GFX, 'Programación de GPU acelerada por hardware', 'red', 'Desactivado', 'Activado',
      { type: 'fix', label: 'Activar', confirm: '¿Activar HAGS?', reboot: true }),
    row('hwacc_discord', WIN, 'Aceleración por hardware de Discord', 'gray', '—', 'Apagada'),
    row('nv_lowlat', GFX, 'Modo de baja latencia', 'manual', 'Apagado', 'Ultra', { type: 'open', label: 'Abrir NVIDIA App', target: 'nvidia' }),
    row('tpm', WIN, 'TPM 2.0', 'green', '2.0', '2.0', { type: 'guide', label: 'Ver instrucciones', topic: 'tpm' }),
    row('render_workers', KQ, 'Hilos de render (RendererWorkerCount)', 'yellow', '8', '6 (recomendado)',
      { type: 'info', label: 'Cómo', text: 'Elige el valor en la tarjeta «Hilos de render» de arriba.' }),
  ],
  info: { cpu: 'Procesador de prueba' },
  categories: [WIN, GFX, KQ],
  opt_game: { id: 'bo7', name: 'Black Ops 7', bf6: false },
  profile: 'competitivo',
  admin: false,
  time: Math.floor(Date.now() / 1000) - 3600,
};

// A copy of the program folder under test with a data folder of its own.
const own = { dir: '', data: '', base: '', child: null, token: '' };

const readData = (name) => (existsSync(join(own.data, name)) ? readFileSync(join(own.data, name), 'utf8') : '');
const statusOf = (page, id) => page.getAttribute(`[data-test="check-${id}"]`, 'data-status');

let page;
let w;
let skip = NO_PROGRAM;
ownProgramPages(own, 'checks', (data) => writeFileSync(join(data, 'analisis_guardado.json'), JSON.stringify(SAVED)), { ready: (s) => ({ page, w } = s) });

test('the saved list shows first, by category and status, while a new review runs', async (t) => {
  if (skip) return t.skip(skip);
  // The page's later polls wait until the first screen is checked: on a loaded machine the new
  // review could otherwise fail before the page is looked at.
  let release;
  const held = new Promise((r) => { release = r; });
  let seen = 0;
  const hold = async (route) => {
    if (seen++ > 0) await held;
    // A request still held when the handler is removed may be let through by the browser
    // driver first; letting it through again is then refused, and that is fine.
    await route.continue().catch(() => {});
  };
  await page.route('**/api/checks', hold);
  await page.goto(`${own.base}/#/checks`);
  await page.waitForSelector('[data-test="check-mpo"]');
  const ids = await page.$$eval('[data-test^="check-"][data-status]', (els) => els.map((e) => e.dataset.test.slice(6)));
  assert.deepEqual(ids, ['game_mode', 'mpo', 'hwacc_discord', 'tpm', 'hags', 'nv_lowlat', 'render_workers'], 'grouped in the order of the categories');
  const cats = await page.$$eval('.check-cat', (els) => els.map((e) => e.textContent));
  assert.deepEqual(cats, [WIN, GFX, KQ]);
  for (const [id, status] of [['game_mode', 'green'], ['mpo', 'yellow'], ['hags', 'red'], ['hwacc_discord', 'gray'], ['nv_lowlat', 'manual']]) {
    assert.equal(await statusOf(page, id), status);
  }
  assert.equal(await page.textContent('[data-test="check-hags"] .pill'), 'Problema');
  assert.equal(await page.textContent('[data-test="checks-headline"]'), '3 cosas por mejorar');
  assert.equal(await page.textContent('[data-test="count-yellow"]'), '2 Revisar');
  assert.equal(await page.textContent('[data-test="count-green"]'), '2 Bien');
  assert.equal(await page.$$eval('.status-bar .status-seg', (els) => els.length), 5, 'one bar segment per status present');
  assert.equal(await page.getAttribute('[data-test="game-bo7"]', 'aria-pressed'), 'true', 'the reviewed game is marked');
  assert.ok(await page.isVisible('[data-test="checks-bg"]'), 'the page says a new review runs');
  await shot(page, 'checks-saved-1280x720');
  release();
  await page.unroute('**/api/checks', hold);
  // The new review cannot produce a list in this build: the page says so and keeps the list.
  await page.waitForSelector('[data-test="checks-failed"]', { timeout: 30000 });
  assert.match(await page.textContent('[data-test="checks-failed"]'), /falló la revisión/);
  assert.ok(await page.isVisible('[data-test="check-mpo"]'));
});

test('a row is ignored and restored, and the choice is stored', async (t) => {
  if (skip) return t.skip(skip);
  assert.equal(await page.$('[data-test="ignore-game_mode"]'), null, 'a green row has nothing to ignore');
  await page.click('[data-test="ignore-mpo"]');
  await page.waitForSelector('[data-test="check-mpo"][data-status="ignored"]');
  assert.equal(await page.textContent('[data-test="check-mpo"] .pill'), 'Ignorado · Revisar');
  assert.deepEqual(JSON.parse(readData('optimizacion.json')).ignored, ['mpo']);
  assert.equal(await page.textContent('[data-test="checks-headline"]'), '2 cosas por mejorar');
  await shot(page, 'checks-ignored-1280x720');
  await page.click('[data-test="checks-only-pending"]');
  const left = await page.$$eval('[data-test^="check-"][data-status]', (els) => els.map((e) => e.dataset.test.slice(6)));
  assert.deepEqual(left, ['hags', 'nv_lowlat', 'render_workers'], 'only what still asks something of the player');
  await page.click('[data-test="checks-only-pending"]');
  await page.click('[data-test="restore-mpo"]');
  await page.waitForSelector('[data-test="check-mpo"][data-status="yellow"]');
  assert.deepEqual(JSON.parse(readData('optimizacion.json')).ignored, []);
  const sent = w.posts.filter((p) => p.url.endsWith('/api/checks/ignore')).map((p) => JSON.parse(p.body));
  assert.deepEqual(sent, [{ id: 'mpo', on: true }, { id: 'mpo', on: false }]);
});

test('a fix asks for the terms and shows the program\'s answer', async (t) => {
  if (skip) return t.skip(skip);
  await page.click('[data-test="fix-hags"]');
  await page.waitForSelector('[data-test="consent"]');
  assert.match(await page.textContent('[data-test="consent"]'), /aplicar la corrección «Programación de GPU acelerada por hardware»/);
  assert.equal(w.posts.filter((p) => p.url.endsWith('/api/fix')).length, 0, 'nothing is sent before the player agrees');
  await acceptTerms(page);
  await page.waitForSelector('[data-test="toast-success"]');
  // The program's own fix ran (on the registry stand-in of this build) and says what it did.
  assert.equal(await page.textContent('[data-test="toast-success"] p'), 'HAGS activado. Reinicia el PC para que tome efecto.');
  const sent = w.posts.filter((p) => p.url.endsWith('/api/fix'));
  assert.equal(sent.length, 1);
  assert.deepEqual(JSON.parse(sent[0].body), { id: 'hags', accept: '2026-12-03' });
  const consent = readData('aceptaciones.log').trim().split('\n').map((l) => JSON.parse(l));
  assert.equal(consent.length, 1);
  assert.equal(consent[0].accion, 'corrección');
  assert.equal(consent[0].detalles.id, 'hags');
  await page.click('[data-test="toast-success"] .toast-close');
  // The multi action offers each of its fixes as a button of its own.
  assert.equal(await page.textContent('[data-test="fix-mpo_off"]'), 'Apagar MPO');
  await page.click('[data-test="how-render_workers"]');
  assert.match(await page.textContent('[data-test="how-text-render_workers"]'), /Hilos de render/);
  // The firmware guide is asked for when the player opens it (this review names no board: the
  // answer offers the manual search).
  await page.click('[data-test="how-tpm"]');
  await page.waitForSelector('[data-test="how-text-tpm"]:not([hidden])');
  assert.ok(w.requests.some((r) => r.url.endsWith('/api/guide?topic=tpm')));
  assert.ok((await page.textContent('[data-test="how-text-tpm"]')).trim().length > 0);
  // The review that follows a fix replaces the list for a moment at most.
  await page.waitForSelector('[data-test="check-hags"]', { timeout: 10000 });
});

const hwSchMode = () => {
  const tree = readData('registro_local.json');
  const m = tree.match(/"HwSchMode",4,"([0-9a-f]{8})"/);
  return m ? m[1] : null;
};

test('an applied fix is listed with its undo, which puts the value back through the change history', async (t) => {
  if (skip) return t.skip(skip);
  await page.waitForSelector('[data-test="checks-applied"] li');
  // The event is titled with the check's name while the program holds the list it came from, else
  // with the fix's id.
  const title = await page.textContent('[data-test="checks-applied"] li b');
  assert.match(title, /^Corrección: (Programación de GPU acelerada por hardware|hags)$/);
  assert.equal(hwSchMode(), '02000000', 'the fix wrote HwSchMode 2');
  const history = JSON.parse(readData('historial_cambios.json'));
  const ev = history.events[history.events.length - 1];
  assert.equal(ev.source, 'correccion');
  assert.deepEqual(ev.items.map((i) => [i.k, i.name, i.existed]), [['reg', 'HwSchMode', false]]);
  await page.$eval('[data-test="checks-applied"]', (e) => e.scrollIntoView({ block: 'center' }));
  await shot(page, 'checks-applied-1280x720');
  // The first event of the history: undoing it goes back to the start.
  await page.click(`[data-test="undo-fix-${ev.id}"]`);
  await page.waitForSelector('[data-test="consent"]');
  assert.ok((await page.textContent('[data-test="consent"]')).includes(`deshacer «${title}»`));
  await acceptTerms(page);
  await page.waitForSelector('[data-test="toast-success"]');
  assert.match(await page.textContent('[data-test="toast-success"] p'), /^Listo: volviste al (punto elegido|estado inicial) \(1 punto\(s\) deshecho\(s\), 1 valor\(es\) restaurado\(s\)\)\.$/);
  await page.waitForSelector('[data-test="checks-applied"]', { state: 'detached' });
  assert.equal(hwSchMode(), null, 'the value that was not there is gone again');
  const sent = w.posts.filter((p) => p.url.endsWith('/api/history/revert')).map((p) => JSON.parse(p.body));
  assert.deepEqual(sent.map((b) => b.point), [ev.id - 1]);
  await page.click('[data-test="toast-success"] .toast-close');
});

test('choosing the game asks for a new review of its file', async (t) => {
  if (skip) return t.skip(skip);
  const before = w.requests.filter((r) => r.url.includes('/api/checks?refresh=1')).length;
  await page.click('[data-test="game-mw4"]');
  await page.waitForSelector('[data-test="toast-info"]');
  assert.equal(await page.textContent('[data-test="toast-info"] p'), 'Revisando el archivo de Modern Warfare 4…');
  const sent = w.posts.filter((p) => p.url.endsWith('/api/cfg_game'));
  assert.deepEqual(sent.map((p) => JSON.parse(p.body)), [{ game: 'mw4' }]);
  await page.waitForSelector('[data-test="game-mw4"][aria-pressed="true"]');
  assert.match(await page.textContent('[data-test="checks-game-note"]'), /No se encontró su archivo de configuración/);
  await until(() => w.requests.filter((r) => r.url.includes('/api/checks?refresh=1')).length > before, 'the new review request');
  await shot(page, 'checks-game-1280x720');
});

test('a later visit tells that the last review failed and offers to run it again', async (t) => {
  if (skip) return t.skip(skip);
  const other = await page.context().newPage();
  const w2 = watch(other);
  try {
    await other.goto(`${own.base}/#/checks`);
    await other.waitForSelector('[data-test="error"]');
    assert.match(await other.textContent('[data-test="error"]'), /falló la revisión/);
    await other.click('[data-test="error"] button');
    await until(() => w2.requests.some((r) => r.url.endsWith('/api/checks?refresh=1')), 'retrying asks for a new review');
    await other.waitForSelector('[data-test="error"]');
    assert.deepEqual(w2.errors, []);
  } finally {
    await other.close();
  }
});

test('the DLSS card arms the analysis of the next match', async (t) => {
  if (skip) return t.skip(skip);
  await page.waitForSelector('[data-test="dlss-analyze"]');
  assert.equal(await page.textContent('[data-test="checks-dlss"] h2'), 'Preset de DLSS para tu PC');
  await page.click('[data-test="dlss-analyze"]');
  await page.waitForSelector('[data-test="toast-success"]');
  assert.match(await page.textContent('[data-test="toast-success"] p'), /^Listo: en tu próxima partida se analizará cómo trabajan tu CPU y tu GPU/);
  assert.equal(w.posts.filter((p) => p.url.endsWith('/api/dlss/analizar')).length, 1);
  const saved = JSON.parse(readData('dlss_analisis.json'));
  assert.equal(saved.v, 2);
  assert.equal(saved.armed, true);
  await page.$eval('[data-test="checks-dlss"]', (e) => e.scrollIntoView({ block: 'center' }));
  await shot(page, 'checks-dlss-1280x720');
  await page.click('[data-test="toast-success"] .toast-close');
});
