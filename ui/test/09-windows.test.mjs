// The Windows slimming card: the program's own page state (built from the service, task and
// registry stand-ins of this build), then a page state of a known PC drawn as groups with their
// items, states and advice, the startup apps, the cleaning sizes and the pausable services, and the
// actions it offers (presets, one item, the answers, cleaning), against the real router.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, NO_PROGRAM, openBrowser, onPage, shot, getJson, until, acceptTerms } from './harness.mjs';

let browser;
before(async () => {
  if (!NO_PROGRAM) browser = await openBrowser();
});
after(async () => {
  if (browser) await browser.close();
});

test('the program reads the slimming state of this PC', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  let view = await getJson('/api/slim');
  await until(async () => {
    if (view.pending !== true) return true;
    view = await getJson('/api/slim');
    return false;
  }, 'the first build', 60000);
  assert.deepEqual(Object.keys(view), ['items', 'clean', 'pausable', 'uses', 'use_names', 'groups', 'subgroups', 'not_cleaned', 'time',
    'game_running', 'paused_now', 'pause_on', 'close_on', 'pause_mode', 'presets']);
  const count = (kind) => view.items.filter((i) => i.kind === kind).length;
  assert.equal(count('svc'), 61, 'every catalogue service of the stand-in');
  assert.equal(count('task'), 29);
  assert.equal(count('reg'), 14);
  assert.equal(view.clean.length, 8);
  assert.equal(view.pausable.length, 35);
  assert.ok(view.pausable.every((p) => p.on === true && p.exists === true));
  assert.deepEqual(Object.keys(view.presets), ['recomendado', 'maximo', 'restaurar']);
  assert.ok(view.presets.maximo > view.presets.recomendado);
  // "refresh=true" is served from the cache: the build time stays.
  const again = await getJson('/api/slim?refresh=true');
  assert.equal(again.time, view.time);
});

const item = (id, kind, group, sub, name, state, rec, level, extra = {}) => ({ id, kind, group, sub, name, tech: id.slice(id.indexOf(':') + 1), desc: `Qué hace ${name}.`, level, uses: null, state, rec, changed: false, used: false, ...extra });
const page = {
  items: [
    item('svc:DiagTrack', 'svc', 'telemetry', 'telemetry', 'Telemetría', 'on', 'off', 'safe', { running: true }),
    item('svc:Spooler', 'svc', 'features', 'print', 'Cola de impresión', 'on', 'off', 'safe', { uses: 'printer', used: true }),
    item('svc:SysMain', 'svc', 'perf', 'misc', 'SysMain', 'off', 'off', 'moderate', { changed: true }),
    item('task:\\Microsoft\\Windows\\Maps\\MapsUpdateTask', 'task', 'telemetry', 'tasks', 'MapsUpdateTask', 'on', 'off', 'safe'),
    item('reg:widgets', 'reg', 'privacy', null, 'Widgets y noticias', 'on', 'off', 'info'),
    item('run:HKCU:Run:Discord', 'run', 'startup', null, 'Discord', 'on', 'optional', 'moderate', { tech: 'C:\\Discord\\Update.exe --processStart Discord.exe', scope: 'Usuario' }),
    item('svc3:GoogleUpdaterService', 'svc3', 'updaters', null, 'Google Updater', 'on', 'off', 'safe', { path: 'C:\\G\\u.exe' }),
  ],
  clean: [
    { id: 'tmp_user', name: 'Temporales de tu usuario', desc: 'Archivos que las apps dejan.', level: 'safe', bytes: 1073741824 },
    { id: 'logs', name: 'Registros de instalación antiguos', desc: 'Historial.', level: 'safe', bytes: 268435456 },
    { id: 'recycle', name: 'Papelera de reciclaje', desc: 'Borra definitivamente.', level: 'moderate', bytes: 0 },
  ],
  pausable: [
    { tech: 'wuauserv', name: 'Windows Update', desc: 'Evita actualizaciones a mitad de partida.', on: true, exists: true, disabled: false },
    { tech: 'Fax', name: 'Fax', desc: 'x', on: true, exists: false, disabled: false },
  ],
  uses: { xboxpad: true, printer: true },
  use_names: { printer: 'Impresora', xboxpad: 'Control de Xbox' },
  groups: [
    { id: 'startup', name: 'Apps al iniciar Windows', desc: 'Programas que se abren solos.' },
    { id: 'telemetry', name: 'Telemetría y diagnóstico', desc: 'Servicios y tareas.' },
    { id: 'privacy', name: 'Privacidad, anuncios y sugerencias', desc: 'Ajustes.' },
    { id: 'features', name: 'Funciones de Windows que no usas', desc: 'Servicios de funciones.' },
    { id: 'perf', name: 'Trabajo en segundo plano', desc: 'Leen el disco.' },
    { id: 'updaters', name: 'Actualizadores de otras apps', desc: 'Buscan actualizaciones.' },
    { id: 'thirdparty', name: 'Otros servicios de terceros', desc: 'Programas instalados.' },
  ],
  subgroups: { telemetry: 'Telemetría', print: 'Impresión y escaneo', misc: 'Otros' },
  not_cleaned: 'No se borran a propósito: las cachés de sombreadores.',
  time: 1765900000.5,
  game_running: false,
  paused_now: [],
  pause_on: true,
  close_on: true,
  pause_mode: 'standard',
  presets: { recomendado: 3, maximo: 4, restaurar: 1 },
};

test('groups, states, startup apps, cleaning sizes and the actions', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, null, async (pg, w) => {
    let gets = 0;
    await pg.route('**/api/slim*', (r) => {
      if (r.request().method() !== 'GET') return r.continue();
      gets += 1;
      // The first answer says another build runs: the card asks again by itself.
      const body = gets === 1 ? { pending: true } : page;
      return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
    });
    const applied = { ...page, ok: true, msg: 'Listo: 3 elementos apagados.', done: [], errors: [],
      items: page.items.map((i) => (i.id === 'svc:DiagTrack' ? { ...i, state: 'off', changed: true } : i)) };
    await pg.route('**/api/slim/apply', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(applied) }));
    await pg.goto(`${BASE}/#/windows`);
    await pg.waitForSelector('[data-test="slim"]', { timeout: 15000 });
    assert.ok(gets >= 2, 'asked again after the pending answer');

    assert.match(await pg.textContent('[data-test="slim-n"]'), /7/);
    assert.match(await pg.textContent('[data-test="slim-off"]'), /1/);
    assert.match(await pg.textContent('[data-test="slim-preset-recomendado"]'), /Recomendado \(3\)/);
    assert.match(await pg.textContent('[data-test="slim-preset-restaurar"]'), /\(1\)/);

    const groups = await pg.$$eval('[data-test="slim-groups"] details', (ds) => ds.map((d) => [d.dataset.group, d.querySelectorAll('li.slim-item').length]));
    assert.deepEqual(groups, [['startup', 1], ['telemetry', 2], ['privacy', 1], ['features', 1], ['perf', 1], ['updaters', 1], ['thirdparty', 0]]);
    // Sub-group headings in the page's order, the scheduled tasks after the services.
    const heads = await pg.$$eval('[data-group="telemetry"] h4', (hs) => hs.map((x) => x.textContent));
    assert.deepEqual(heads, ['Telemetría', 'Tareas programadas']);
    const states = await pg.$$eval('li.slim-item', (ls) => ls.map((l) => [l.dataset.id, l.dataset.state]));
    assert.deepEqual(states.find(([id]) => id === 'svc:SysMain'), ['svc:SysMain', 'off']);
    const sysmain = await pg.textContent('li[data-id="svc:SysMain"]');
    assert.match(sysmain, /Apagado/);
    assert.match(sysmain, /Cambiado por Tervalune/);
    assert.match(await pg.textContent('li[data-id="svc:Spooler"]'), /Lo usas/);
    const discord = await pg.textContent('li[data-id="run:HKCU:Run:Discord"]');
    assert.match(discord, /Tú decides/);
    assert.match(discord, /Usuario/);
    assert.match(discord, /C:\\Discord\\Update\.exe --processStart Discord\.exe/);
    // The informational privacy row has no switch.
    assert.equal(await pg.$$eval('li[data-id="reg:widgets"] [data-test="slim-switch"]', (s) => s.length), 0);

    const clean = await pg.$$eval('[data-test="slim-clean"] tr', (trs) => trs.map((r) => [r.dataset.id, r.querySelector('input').checked, r.querySelector('[data-test="slim-bytes"]').textContent, r.querySelector('.slim-bar').style.width]));
    assert.deepEqual(clean, [['tmp_user', true, '1.0 GB', '100%'], ['logs', true, '256 MB', '25%'], ['recycle', false, '0 B', '0%']]);
    const pausable = await pg.$$eval('[data-test="slim-pausable"] li', (ls) => ls.map((l) => [l.dataset.tech, l.querySelector('.pill').textContent]));
    assert.deepEqual(pausable, [['wuauserv', 'Se pausa'], ['Fax', 'No instalado']]);
    assert.equal(await pg.isChecked('[data-test="slim-use-printer"] input'), true);
    // Only the startup apps start open; the groups the player opens stay open when the card redraws.
    assert.deepEqual(await pg.$$eval('[data-test="slim-groups"] details[open]', (ds) => ds.map((d) => d.dataset.group)), ['startup']);
    for (const g of ['telemetry', 'features']) await pg.click(`[data-group="${g}"] summary`);
    await pg.locator('[data-group="telemetry"]').scrollIntoViewIfNeeded();
    await shot(pg, 'windows-slim-1280x720');

    // A preset: the terms first, then the program gets the preset and the card shows the reply.
    await pg.click('[data-test="slim-preset-recomendado"]');
    await acceptTerms(pg);
    await until(async () => w.posts.some((p) => p.url.endsWith('/api/slim/apply')), 'the preset posted');
    const sent = JSON.parse(w.posts.find((p) => p.url.endsWith('/api/slim/apply')).body);
    assert.equal(sent.preset, 'recomendado');
    assert.equal(typeof sent.accept, 'string');
    await pg.waitForSelector('li[data-id="svc:DiagTrack"][data-state="off"]');

    // One item: its own switch sends just that item.
    await pg.click('li[data-id="svc:Spooler"] [data-test="slim-switch"] input');
    await acceptTerms(pg);
    await until(async () => w.posts.filter((p) => p.url.endsWith('/api/slim/apply')).length === 2, 'the item posted');
    assert.deepEqual(JSON.parse(w.posts.filter((p) => p.url.endsWith('/api/slim/apply'))[1].body).set, { 'svc:Spooler': 'off' });

    // Cleaning: the chosen targets go to the program, whose answer shows as a notice.
    await pg.click('[data-test="slim-clean-go"]');
    await acceptTerms(pg);
    await until(async () => w.posts.some((p) => p.url.endsWith('/api/slim/clean')), 'the cleaning posted');
    assert.deepEqual(JSON.parse(w.posts.find((p) => p.url.endsWith('/api/slim/clean')).body).ids, ['tmp_user', 'logs']);
    await pg.waitForSelector('[data-test^="toast"]');

    // Refresh asks the program to read Windows again.
    const before = gets;
    await pg.click('[data-test="slim-refresh"]');
    await until(async () => gets > before, 'read again');
  });
});

test('a failed reading shows the program\'s reason', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, null, async (pg) => {
    await pg.route('**/api/slim*', (r) => r.fulfill({ status: 200, contentType: 'application/json',
      body: JSON.stringify({ error: 'no se pudo leer el estado de Windows', uses: { xboxpad: true }, game_running: false, paused_now: [], pause_on: true, close_on: true, pause_mode: 'standard' }) }));
    await pg.goto(`${BASE}/#/windows`);
    await pg.waitForSelector('[data-test="slim-error"]');
    assert.match(await pg.textContent('[data-test="slim-error"]'), /no se pudo leer el estado de Windows/);
  });
});

test('the restore point and the shader caches', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, null, async (pg, w) => {
    let restore = { running: false, last: { when: '2026-12-01 10:00', age_min: 100, desc: 'Tervalune - antes de optimizar', at: 1 }, age_min: 130, recent: false, msg: '' };
    let restoreGets = 0;
    await pg.route('**/api/restorepoint', (r) => {
      if (r.request().method() === 'POST') {
        restore = { ...restore, running: true, msg: '' };
        return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: true, running: true, msg: 'Creando el punto de restauración… (tarda de 20 segundos a un par de minutos)' }) });
      }
      restoreGets += 1;
      const body = restore;
      // The creation ends after the card asked once while it ran.
      if (restore.running) restore = { running: false, last: { ...restore.last, age_min: 0, when: '2026-12-02 11:00' }, age_min: 0, recent: true, msg: 'Punto de restauración creado.' };
      return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
    });
    let shader = { dirs: [{ name: 'NVIDIA (DirectX)', mb: 512.0 }, { name: 'Windows (DirectX)', mb: 2.0 }], total_mb: 514.0 };
    await pg.route('**/api/shadercache', (r) => {
      if (r.request().method() === 'POST') {
        shader = { dirs: [{ name: 'NVIDIA (DirectX)', mb: 0.0 }, { name: 'Windows (DirectX)', mb: 0.0 }], total_mb: 0.0 };
        return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: true, msg: 'Caché de sombreadores limpiada: 513 MB liberados. La primera partida puede ir peor mientras el juego y el driver la reconstruyen.' }) });
      }
      return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(shader) });
    });
    await pg.goto(`${BASE}/#/windows`);
    await pg.waitForSelector('[data-test="restore"]');
    assert.match(await pg.textContent('[data-test="restore-age"]'), /hace 2 h/);
    assert.match(await pg.textContent('[data-test="restore-age"]'), /Tervalune - antes de optimizar/);
    await pg.waitForSelector('[data-test="shader"]');
    assert.match(await pg.textContent('[data-test="shader-total"]'), /514 MB/);
    const bars = await pg.$$eval('[data-test="shader-dirs"] li', (ls) => ls.map((l) => [l.dataset.name, l.querySelector('.shader-bar').style.width]));
    assert.deepEqual(bars, [['NVIDIA (DirectX)', '100%'], ['Windows (DirectX)', '0.4%']]);
    await pg.locator('[data-test="shader"]').scrollIntoViewIfNeeded();
    await shot(pg, 'windows-restore-shader-1280x720');

    await pg.click('[data-test="restore-create"]');
    await pg.waitForSelector('[data-test="restore-running"]');
    await pg.waitForSelector('[data-test="restore-msg"]', { timeout: 15000 });
    assert.match(await pg.textContent('[data-test="restore-msg"]'), /Punto de restauración creado\./);
    assert.match(await pg.textContent('[data-test="restore-age"]'), /hace 0 min/);
    assert.ok(restoreGets >= 3, 'asked again while Windows created it');
    assert.equal(w.posts.filter((p) => p.url.endsWith('/api/restorepoint')).length, 1);

    await pg.click('[data-test="shader-clear"]');
    await until(async () => /0 MB/.test(await pg.textContent('[data-test="shader-total"]')), 'the caches read again');
    await until(async () => (await pg.$$eval('[data-test^="toast"]', (ts) => ts.map((x) => x.textContent))).some((x) => /513 MB liberados/.test(x)), 'the clean announced');
  });
});

test('the real program answers the restore point and the shader caches', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  const restore = await getJson('/api/restorepoint');
  assert.deepEqual(Object.keys(restore), ['running', 'last', 'age_min', 'recent', 'msg']);
  const shader = await getJson('/api/shadercache');
  assert.deepEqual(Object.keys(shader), ['dirs', 'total_mb']);
  assert.ok(Array.isArray(shader.dirs));
});
