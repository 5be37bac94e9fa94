// The play-time cards of the Optimisation area: live boost (switches, states, figures, purge now)
// and the apps table while playing (rows, switches, removal, uncovered programs, adding, rescans),
// plus the session-rule switches of the background-apps area.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, NO_PROGRAM, openBrowser, onPage, shot, getJson, until } from './harness.mjs';

let browser;
before(async () => {
  if (!NO_PROGRAM) browser = await openBrowser();
});
after(async () => {
  if (browser) await browser.close();
});

const json = (body) => ({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });

test('the program answers the live-boost and apps-table views with their keys in order', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  const lb = await getJson('/api/liveboost');
  assert.deepEqual(Object.keys(lb), ['timer', 'timer_state', 'timer_active', 'timer_ms', 'standby', 'standby_mode',
    'standby_state', 'standby_min_mb', 'free_mb', 'standby_mb', 'purges', 'freed_mb', 'dpc_pct']);
  assert.equal(lb.timer_state, lb.timer ? 'standby' : 'off');
  const pa = await getJson('/api/playapps');
  assert.deepEqual(Object.keys(pa), ['ok', 'hybrid', 'e_cores', 'p_cores', 'game_open', 'pinned_now', 'apps', 'open_exes']);
  assert.equal(pa.game_open, false);
  assert.equal(pa.pinned_now, 0);
});

test('purging now on this system shows why it could not', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, null, async (page) => {
    await page.goto(`${BASE}/#/optimize`);
    await page.waitForSelector('[data-test="lb-view"]');
    await page.click('[data-test="lb-purge"]');
    await until(async () => /No se pudo limpiar Standby RAM: ntdll no disponible/.test(await page.textContent('body')), 'the refusal shown');
  }, { allow: /status of 200|ntdll/ });
});

const boost = {
  timer: true, timer_state: 'standby', timer_active: false, timer_ms: 15.63, standby: true, standby_mode: '15m',
  standby_state: 'standby', standby_min_mb: 2048, free_mb: 3000, standby_mb: 1000, purges: 2, freed_mb: 1900, dpc_pct: 1.4,
};
const row = (id, name, flags, procs) => ({ id, name, exes: [`${id}.exe`], dir: '', group: 'companion', category: 'Transmisión', affinity: false, priority: false, close: false, custom: false, ...flags, running: procs > 0, procs });
const apps = (list, extra = {}) => ({
  ok: true, hybrid: true, e_cores: 8, p_cores: 16, game_open: true, pinned_now: 3,
  apps: list, open_exes: [{ exe: 'exitlag.exe', name: 'ExitLag' }], ...extra,
});

test('live boost and the apps table: states, switches, adding, removing and rescanning', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, null, async (page) => {
    const posts = [];
    let table = [row('obs64', 'OBS Studio', { affinity: true }, 2), row('discord', 'Discord', { close: true }, 0)];
    await page.route('**/api/liveboost', (r) => {
      if (r.request().method() === 'POST') posts.push(['lb', r.request().postDataJSON()]);
      return r.fulfill(json(r.request().method() === 'POST' ? { ...boost, timer: false, timer_state: 'off', ok: true } : boost));
    });
    await page.route('**/api/playapps*', (r) => {
      if (r.request().method() !== 'POST') return r.fulfill(json(apps(table)));
      const body = r.request().postDataJSON();
      posts.push(['pa', body]);
      if (body.action === 'add' && body.exe === 'svchost.exe') {
        return r.fulfill(json({ ok: false, msg: 'Ese proceso pertenece a Windows, al juego o a la Norvane y está protegido.' }));
      }
      if (body.action === 'remove') table = table.filter((a) => a.id !== body.id);
      if (body.action === 'add') table = [...table, row('exitlag_exe', 'ExitLag', { affinity: body.affinity }, 0)];
      const msg = { remove: 'Aplicación quitada de la tabla. Usa «Reescanear PC» si deseas recuperarla.', add: 'Aplicación agregada a la tabla.', rescan: 'Aplicaciones reescaneadas en tu PC (se recuperaron las ocultas sin perder tus ajustes).' }[body.action];
      return r.fulfill(json(msg ? { ...apps(table), msg } : apps(table)));
    });
    await page.goto(`${BASE}/#/optimize`);
    await page.waitForSelector('[data-test="lb-view"]');
    assert.match(await page.textContent('[data-test="lb-timer-state"]'), /en espera del juego/);
    assert.match(await page.textContent('[data-test="lb-timer-ms"]'), /15\.63 ms/);
    assert.match(await page.textContent('[data-test="lb-purges"]'), /2.*1[.,]?900 MB/);
    assert.match(await page.textContent('[data-test="lb-dpc"]'), /1\.4 %/);
    assert.equal(await page.inputValue('[data-test="lb-mode"]'), '15m');
    const widths = await page.$$eval('[data-test="lb-memory"] > div', (els) => els.map((e) => e.style.width));
    assert.deepEqual(widths, ['75%', '25%']);
    await page.click('[data-test="lb-timer"] input');
    await until(() => posts.some(([k, b]) => k === 'lb' && b.timer === false), 'the timer switched off');
    await page.selectOption('[data-test="lb-mode"]', '45m');
    await until(() => posts.some(([k, b]) => k === 'lb' && b.standby_mode === '45m'), 'the mode saved');

    await page.waitForSelector('[data-test="pa-apps"]');
    assert.match(await page.textContent('[data-test="pa-cores"]'), /8 \+ 16/);
    assert.match(await page.textContent('[data-test="pa-pinned"]'), /3/);
    const rows = await page.$$eval('[data-test="pa-apps"] tr[data-id]', (trs) => trs.map((r) => [r.dataset.id, r.children[1].textContent.trim()]));
    assert.deepEqual(rows, [['obs64', 'Abierta (2)'], ['discord', '—']]);
    assert.match(await page.textContent('[data-test="pa-apps"] tr[data-id="discord"]'), /Se cerrará al iniciar el juego/);
    await shot(page, 'optimize-play-1280x720');

    // Turning the close mark off.
    await page.click('[data-test="pa-apps"] tr[data-id="discord"] [data-test="pa-close"] input');
    await until(() => posts.some(([k, b]) => k === 'pa' && b.action === 'update' && b.id === 'discord' && b.close === false), 'close switched off');
    // Removing.
    await page.click('[data-test="pa-apps"] tr[data-id="discord"] [data-test="pa-remove"]');
    await until(async () => (await page.$$('[data-test="pa-apps"] tr[data-id="discord"]')).length === 0, 'the row gone');
    // Adding an uncovered program with one click.
    await page.click('[data-test="pa-open"] [data-test="pa-open-add"]');
    await until(async () => (await page.$$('[data-test="pa-apps"] tr[data-id="exitlag_exe"]')).length === 1, 'the row added');
    assert.deepEqual(posts.find(([k, b]) => k === 'pa' && b.action === 'add')[1], { action: 'add', exe: 'exitlag.exe', name: 'ExitLag', affinity: true });
    // A protected name is refused with the program's message.
    await page.fill('[data-test="pa-add-exe"]', 'svchost.exe');
    await page.click('[data-test="pa-add"]');
    await until(async () => /está protegido/.test(await page.textContent('body')), 'the refusal shown');
    await page.click('[data-test="pa-rescan"]');
    await until(() => posts.some(([k, b]) => k === 'pa' && b.action === 'rescan' && b.reset_defaults === undefined), 'rescanned');
  }, { allow: /protegido/ });
});

test('the session rules switch and category switches save through the program', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, null, async (page) => {
    const posts = [];
    await page.route('**/api/gsession', (r) => {
      if (r.request().method() !== 'POST') return r.continue();
      posts.push(r.request().postDataJSON());
      return r.continue();
    });
    await page.goto(`${BASE}/#/gsession`);
    await page.waitForSelector('[data-test="gs-on"]');
    await page.click('[data-test="gs-on"] input');
    await until(() => posts.some((b) => b.on === false), 'rules switched off');
    await until(async () => /Reglas desactivadas/.test(await page.textContent('[data-test="gs-status"]')), 'shown off', 30000);
    await page.click('[data-test="gs-cats"] tr[data-id="media"] [data-test="gs-cat-priority"] input');
    await until(() => posts.some((b) => b.cat_update && b.cat_update.id === 'media' && b.cat_update.priority === true), 'media on');
    await until(async () => /Frenar/.test(await page.textContent('[data-test="gs-cats"] tr[data-id="media"] td:nth-child(2)')), 'media shown on', 30000);
    // Back to how it was.
    await page.click('[data-test="gs-on"] input');
    await until(() => posts.some((b) => b.on === true), 'rules on again');
  });
});
