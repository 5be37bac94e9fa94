// Battlefield 6 on the check list against a program of its own whose user profile holds a
// "PROFSAVE_profile": the saved review shows the game's rows with their advantages and drawbacks,
// a row's fix writes the recommended value into the real file after a dated backup (listed among
// the applied fixes), running it again finds nothing to change, and undoing it puts the file back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ownProgramPages } from './own-program.mjs';
import { pageToken } from './program.mjs';
import { NO_PROGRAM, acceptTerms, shot } from './harness.mjs';

const BF6 = 'Battlefield 6 / REDSEC: archivo de configuración';
const row = (id, name, status, value, rec, action, pros, cons) => ({
  id, cat: BF6, name, status, value, rec, detail: `[clave: ${id.slice(4)}]`, action, pros, cons,
});
const fix = (label) => ({ type: 'fix', label: 'Aplicar', confirm: `¿Cambiar «${label}» en el archivo de Battlefield 6?`, reboot: false });
const SAVED = {
  checks: [
    { id: 'bf6_file', cat: BF6, name: 'Archivo leído (PROFSAVE_profile)', status: 'green', value: 'PROFSAVE_profile', rec: 'settings', detail: '', action: { type: 'open', label: 'Abrir carpeta', target: 'bf6dir' } },
    row('bf6:GstRender.VSyncMode', 'V-Sync', 'yellow', 'Activado', 'Apagado', fix('V-Sync'), ['↓ input lag'], ['puede verse tearing sin G-SYNC/FreeSync']),
    row('bf6:GstRender.ShadowQuality', 'Calidad de sombras', 'yellow', 'Ultra', 'Bajo', fix('Calidad de sombras'), ['↑ FPS'], ['sombras menos detalladas']),
    row('bf6:GstRender.FilmGrain', 'Grano de película', 'green', 'Apagado', 'Apagado', null, ['imagen más limpia'], []),
  ],
  info: { cpu: 'Procesador de prueba', gpu_vendor: 'nvidia' },
  categories: [BF6],
  opt_game: { id: 'bf6', name: 'Battlefield 6', bf6: true },
  profile: 'competitivo',
  admin: false,
  time: Math.floor(Date.now() / 1000) - 3600,
};
const PROFILE = 'GstRender.VSyncMode 1\r\nGstRender.ShadowQuality 3\r\nGstRender.OverallGraphicsQuality 3\r\nGstRender.FilmGrain 0\r\n';

const own = { dir: '', data: '', base: '', child: null, token: '' };
let home = '';
let profile = '';
let page;
let w;
const skip = NO_PROGRAM;

const backups = () => {
  const dir = join(own.data, 'respaldos_juego');
  return existsSync(dir) ? readdirSync(dir).sort() : [];
};

// The user's profile folder with the game's settings file, made before the program starts (which
// reads the folder from its environment) and removed after it stops.
before(() => {
  if (skip) return;
  home = mkdtempSync(join(tmpdir(), 'tervalune-bf6-home-'));
  const settings = join(home, 'Documents', 'Battlefield 6', 'settings');
  mkdirSync(settings, { recursive: true });
  profile = join(settings, 'PROFSAVE_profile');
  writeFileSync(profile, PROFILE);
});
ownProgramPages(own, 'bf6', (data) => writeFileSync(join(data, 'analisis_guardado.json'), JSON.stringify(SAVED)), {
  env: () => ({ USERPROFILE: home }),
  ready: (s) => ({ page, w } = s),
});
after(() => {
  if (home) rmSync(home, { recursive: true, force: true });
});

test('the game\'s rows show their values, advantages and drawbacks', async (t) => {
  if (skip) return t.skip(skip);
  await page.goto(`${own.base}/#/checks`);
  await page.waitForSelector('[data-test="check-bf6:GstRender.VSyncMode"]');
  assert.equal(await page.getAttribute('[data-test="game-bf6"]', 'aria-pressed'), 'true');
  const vsync = '[data-test="check-bf6:GstRender.VSyncMode"]';
  assert.match(await page.textContent(`${vsync} .check-values`), /Activado\s*→ Apagado/);
  assert.deepEqual(await page.$$eval(`${vsync} .tag.pro`, (els) => els.map((e) => e.textContent)), ['↓ input lag']);
  assert.deepEqual(await page.$$eval(`${vsync} .tag.con`, (els) => els.map((e) => e.textContent)), ['puede verse tearing sin G-SYNC/FreeSync']);
  assert.equal(await page.$('[data-test="fix-bf6:GstRender.FilmGrain"]'), null, 'a setting already as recommended offers no fix');
  await shot(page, 'checks-bf6-1280x720');
});

test('a fix writes the recommended value into the game\'s file after a dated backup', async (t) => {
  if (skip) return t.skip(skip);
  await page.click('[data-test="fix-bf6:GstRender.ShadowQuality"]');
  await page.waitForSelector('[data-test="consent"]');
  assert.match(await page.textContent('[data-test="consent"]'), /aplicar la corrección «Calidad de sombras»/);
  await acceptTerms(page);
  await page.waitForSelector('[data-test="toast-success"]');
  assert.equal(await page.textContent('[data-test="toast-success"] p'), 'Listo: cambiado en el archivo de Battlefield 6 (con respaldo).');
  // The shadow level and, with it, the preset quality (now custom) changed; nothing else did.
  assert.equal(readFileSync(profile, 'utf8'),
    'GstRender.VSyncMode 1\r\nGstRender.ShadowQuality 0\r\nGstRender.OverallGraphicsQuality 6\r\nGstRender.FilmGrain 0\r\n');
  const names = backups();
  assert.equal(names.length, 1);
  assert.match(names[0], /^bf6_PROFSAVE_profile\.\d{8}-\d{6}\.bak$/);
  assert.equal(readFileSync(join(own.data, 'respaldos_juego', names[0]), 'utf8'), PROFILE);
  const history = JSON.parse(readFileSync(join(own.data, 'historial_cambios.json'), 'utf8'));
  const ev = history.events[history.events.length - 1];
  assert.deepEqual(ev.items.map((i) => i.k), ['gamecfg']);
  await page.click('[data-test="toast-success"] .toast-close');
  await page.waitForSelector('[data-test="checks-applied"] li');
  await shot(page, 'checks-bf6-applied-1280x720');
});

test('the same fix again finds nothing to change', async (t) => {
  if (skip) return t.skip(skip);
  // The review that follows the fix reads the file again, so the row may already be green and
  // offer no button: the second run goes to the program the way the button sends it.
  const terms = JSON.parse(readFileSync(new URL('../../version.json', import.meta.url), 'utf8')).terms_version;
  const r = await fetch(`${own.base}/api/fix`, {
    method: 'POST',
    headers: { 'X-Token': await pageToken(own.base), 'Content-Type': 'application/json' },
    body: JSON.stringify({ id: 'bf6:GstRender.ShadowQuality', accept: terms }),
  });
  const reply = await r.json();
  assert.equal(reply.msg, 'Ya estaba así.', JSON.stringify(reply));
  assert.equal(backups().length, 1, 'no second backup when nothing is written');
});

test('undoing the fix puts the file back', async (t) => {
  if (skip) return t.skip(skip);
  const history = JSON.parse(readFileSync(join(own.data, 'historial_cambios.json'), 'utf8'));
  const ev = history.events.find((e) => e.items.some((i) => i.k === 'gamecfg'));
  await page.waitForSelector(`[data-test="undo-fix-${ev.id}"]`);
  await page.click(`[data-test="undo-fix-${ev.id}"]`);
  await page.waitForSelector('[data-test="consent"]');
  await acceptTerms(page);
  await page.waitForSelector('[data-test="toast-success"]');
  assert.equal(readFileSync(profile, 'utf8'), PROFILE);
});
