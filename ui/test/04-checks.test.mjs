// The check list against a program of its own: a fresh copy of the program whose data folder
// holds a saved review, so this file makes the run's first request for the list. The saved list
// shows first with its statuses while a new review runs; the new review then replaces it with
// this machine's own check list (firmware and Windows rows, read from the stand-ins of this
// build). Ignoring and restoring a row stores the choice in "optimizacion.json"; a fix goes
// through the terms and the program's answer is shown, listed among the applied fixes and undone
// from there; choosing the game asks for a new review.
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
  // The new review's own list replaces the saved one: the firmware category first, then Windows.
  await page.waitForSelector('[data-test="check-secure_boot"]', { timeout: 60000 });
  // The driver-setting row of the saved list has no counterpart on this machine (no NVIDIA library).
  await page.waitForSelector('[data-test="check-nv_lowlat"]', { state: 'detached' });
  const fresh = await page.$$eval('[data-test^="check-"][data-status]', (els) => els.map((e) => e.dataset.test.slice(6)));
  for (const id of ['secure_boot', 'tpm', 'game_mode', 'game_dvr', 'mpo', 'mmcss', 'usb_suspend', 'mouse_raw', 'win_transp',
    'defender_excl', 'core_isolation', 'power_plan', 'reboot']) {
    assert.ok(fresh.includes(id), `the review's row ${id}`);
  }
  assert.ok(fresh.indexOf('tpm') < fresh.indexOf('game_mode'), 'the requirements come before Windows');
  // The hardware rows: graphics, processor, memory and disk, network.
  for (const id of ['msi_mode', 'hags', 'windowed_opt', 'auto_hdr', 'gpu_driver', 'ram_total', 'cpu', 'pagefile', 'game_disk',
    'net_type', 'nic_tune', 'wu_p2p', 'net_bloat']) {
    assert.ok(fresh.includes(id), `the review's row ${id}`);
  }
  assert.ok(fresh.indexOf('hags') < fresh.indexOf('gpu_driver') && fresh.indexOf('ram_total') < fresh.indexOf('game_disk'));
  const freshCats = await page.$$eval('.check-cat', (els) => els.map((e) => e.textContent));
  assert.deepEqual(freshCats.slice(0, 2), ['Requisitos de KQ (Ricochet)', WIN]);
  for (const cat of [GFX, 'CPU, memoria y almacenamiento', 'Red']) assert.ok(freshCats.includes(cat), cat);
  assert.ok(freshCats.indexOf(GFX) < freshCats.indexOf('CPU, memoria y almacenamiento'));
  // A fresh registry: HAGS and the peer-to-peer upload are not set, so both offer their fix; the
  // page file row opens the system's performance settings.
  assert.equal(await statusOf(page, 'hags'), 'yellow');
  assert.match(await page.textContent('[data-test="check-hags"]'), /No definida/);
  assert.equal(await page.textContent('[data-test="fix-hags"]'), 'Activar');
  assert.equal(await page.textContent('[data-test="fix-wu_p2p"]'), 'Apagar envío P2P');
  assert.ok(await page.$('[data-test="open-pagefile"]'));
  // A fresh registry: the multimedia profile is Windows's own and MPO is on.
  assert.equal(await statusOf(page, 'mmcss'), 'yellow');
  assert.match(await page.textContent('[data-test="check-mmcss"]'), /De fábrica \(5 ajustes por mejorar\)/);
  assert.equal(await statusOf(page, 'mpo'), 'green');
  assert.match(await page.textContent('[data-test="credit-mpo"]'), /^Aportación de /);
  assert.equal(await page.$('[data-test="checks-failed"]'), null);
  await shot(page, 'checks-review-1280x720');
});

const headlineCount = async () => Number((await page.textContent('[data-test="checks-headline"]')).match(/^(\d+)/)?.[1] ?? 0);

test('a row is ignored and restored, and the choice is stored', async (t) => {
  if (skip) return t.skip(skip);
  assert.equal(await page.$('[data-test="ignore-mpo"]'), null, 'a green row has nothing to ignore');
  const before = await headlineCount();
  await page.click('[data-test="ignore-mmcss"]');
  await page.waitForSelector('[data-test="check-mmcss"][data-status="ignored"]');
  assert.equal(await page.textContent('[data-test="check-mmcss"] .pill'), 'Ignorado · Revisar');
  assert.deepEqual(JSON.parse(readData('optimizacion.json')).ignored, ['mmcss']);
  assert.equal(await headlineCount(), before - 1);
  await shot(page, 'checks-ignored-1280x720');
  await page.click('[data-test="checks-only-pending"]');
  const left = await page.$$eval('[data-test^="check-"][data-status]', (els) => els.map((e) => [e.dataset.test.slice(6), e.dataset.status]));
  assert.ok(left.length > 0 && left.every(([, s]) => ['red', 'yellow', 'manual'].includes(s)), 'only what still asks something of the player');
  assert.ok(!left.some(([id]) => id === 'mmcss' || id === 'mpo'));
  await page.click('[data-test="checks-only-pending"]');
  await page.click('[data-test="restore-mmcss"]');
  await page.waitForSelector('[data-test="check-mmcss"][data-status="yellow"]');
  assert.deepEqual(JSON.parse(readData('optimizacion.json')).ignored, []);
  const sent = w.posts.filter((p) => p.url.endsWith('/api/checks/ignore')).map((p) => JSON.parse(p.body));
  assert.deepEqual(sent, [{ id: 'mmcss', on: true }, { id: 'mmcss', on: false }]);
});

test('a fix asks for the terms and shows the program\'s answer', async (t) => {
  if (skip) return t.skip(skip);
  await page.click('[data-test="fix-win_transp"]');
  await page.waitForSelector('[data-test="consent"]');
  assert.match(await page.textContent('[data-test="consent"]'), /aplicar la corrección «Efectos de transparencia de Windows»/);
  assert.equal(w.posts.filter((p) => p.url.endsWith('/api/fix')).length, 0, 'nothing is sent before the player agrees');
  await acceptTerms(page);
  await page.waitForSelector('[data-test="toast-success"]');
  // The program's own fix ran (on the registry stand-in of this build) and says what it did.
  assert.equal(await page.textContent('[data-test="toast-success"] p'), 'Efectos de transparencia de Windows desactivados.');
  const sent = w.posts.filter((p) => p.url.endsWith('/api/fix'));
  assert.equal(sent.length, 1);
  assert.deepEqual(JSON.parse(sent[0].body), { id: 'win_transp', accept: '2026-12-03' });
  const consent = readData('aceptaciones.log').trim().split('\n').map((l) => JSON.parse(l));
  assert.equal(consent.length, 1);
  assert.equal(consent[0].accion, 'corrección');
  assert.equal(consent[0].detalles.id, 'win_transp');
  await page.click('[data-test="toast-success"] .toast-close');
  // The multi action offers each of its fixes as a button of its own.
  assert.equal(await page.textContent('[data-test="fix-mpo_off"]'), 'Apagar MPO');
  // The firmware guide of a requirement this machine misses is asked for when the player opens
  // it (the answer offers the manual search when no board is known).
  const guide = [['tpm', 'tpm'], ['secure_boot', 'secureboot']];
  for (const [id, topic] of guide) {
    if (!(await page.$(`[data-test="how-${id}"]`))) continue;
    await page.click(`[data-test="how-${id}"]`);
    await page.waitForSelector(`[data-test="how-text-${id}"]:not([hidden])`);
    assert.ok(w.requests.some((r) => r.url.endsWith(`/api/guide?topic=${topic}`)));
    assert.ok((await page.textContent(`[data-test="how-text-${id}"]`)).trim().length > 0);
    break;
  }
  // The review that follows a fix replaces the list for a moment at most, now with the effects off.
  await page.waitForSelector('[data-test="check-win_transp"][data-status="green"]', { timeout: 60000 });
});

const transparency = () => {
  const tree = readData('registro_local.json');
  const m = tree.match(/"EnableTransparency",4,"([0-9a-f]{8})"/);
  return m ? m[1] : null;
};

test('an applied fix is listed with its undo, which puts the value back through the change history', async (t) => {
  if (skip) return t.skip(skip);
  await page.waitForSelector('[data-test="checks-applied"] li');
  // The event is titled with the check's name while the program holds the list it came from, else
  // with the fix's id.
  const title = await page.textContent('[data-test="checks-applied"] li b');
  assert.match(title, /^Corrección: (Efectos de transparencia de Windows|win_transp)$/);
  assert.equal(transparency(), '00000000', 'the fix wrote EnableTransparency 0');
  const history = JSON.parse(readData('historial_cambios.json'));
  const ev = history.events[history.events.length - 1];
  assert.equal(ev.source, 'correccion');
  assert.deepEqual(ev.items.map((i) => [i.k, i.name, i.existed]), [['reg', 'EnableTransparency', false]]);
  await page.$eval('[data-test="checks-applied"]', (e) => e.scrollIntoView({ block: 'center' }));
  await shot(page, 'checks-applied-1280x720');
  // The first event of the history: undoing it goes back to the start.
  await page.click(`[data-test="undo-fix-${ev.id}"]`);
  await page.waitForSelector('[data-test="consent"]');
  assert.ok((await page.textContent('[data-test="consent"]')).includes(`deshacer «${title}»`));
  await acceptTerms(page);
  await page.waitForSelector('[data-test="toast-success"]');
  assert.match(await page.textContent('[data-test="toast-success"] p'), /^Listo: volviste al (punto elegido|estado inicial) \(1 punto deshecho, 1 valor restaurado\)\.$/);
  await page.waitForSelector('[data-test="checks-applied"]', { state: 'detached' });
  assert.equal(transparency(), null, 'the value that was not there is gone again');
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

test('a later visit shows the last review of this machine', async (t) => {
  if (skip) return t.skip(skip);
  const other = await page.context().newPage();
  const w2 = watch(other);
  try {
    await other.goto(`${own.base}/#/checks`);
    await other.waitForSelector('[data-test="check-secure_boot"]', { timeout: 60000 });
    assert.equal(await other.$('[data-test="error"]'), null);
    assert.ok(await other.isVisible('[data-test="check-tpm"]'));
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
