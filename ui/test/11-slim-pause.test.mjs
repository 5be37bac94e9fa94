// Pausing while playing on the Windows page, against the real program: the services switch, the
// close-apps switch, the mode, the notifications switch and the chosen services each reach the
// program (POST /api/slim/pause, /api/play/notif), the card shows the program's answer, and the
// program's own views read the new settings back.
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

// The slimming view once its first build is done.
async function slimView() {
  let view = await getJson('/api/slim');
  await until(async () => {
    if (view.pending !== true) return true;
    view = await getJson('/api/slim');
    return false;
  }, 'the slimming view', 60000);
  return view;
}

const lastPost = (w, path) => {
  const p = w.posts.filter((x) => x.url.endsWith(path));
  return p.length ? JSON.parse(p[p.length - 1].body) : null;
};

async function msgIs(pg, text) {
  await until(async () => (await pg.textContent('[data-test="slim-pause-msg"]')) === text, `the message "${text}"`);
}

test('the play-time switches, the mode and the chosen services reach the program', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  const start = await slimView();
  assert.equal(start.pause_on, true);
  assert.equal(start.close_on, true);
  const techs = start.pausable.map((p) => p.tech);
  assert.ok(techs.includes('wuauserv') && techs.includes('Spooler'), 'the pause table of the stand-in');
  await onPage(browser.context, null, async (pg, w) => {
    await pg.goto(`${BASE}/#/windows`);
    await pg.waitForSelector('[data-test="slim-pause"]', { timeout: 60000 });
    assert.equal(await pg.isChecked('[data-test="slim-pause-on"] input'), true);
    assert.equal(await pg.isChecked('[data-test="slim-close-on"] input'), true);
    assert.equal(await pg.getAttribute('[data-test="slim-pause-mode-standard"]', 'aria-pressed'), 'true');
    // The notifications switch follows the program's live status.
    await until(async () => (await getJson('/api/metrics?tab=windows')).play?.notif?.on === true, 'notifications on');
    await until(() => pg.isChecked('[data-test="play-notif"] input'), 'the notifications switch on');

    // Services paused while playing: off.
    await pg.click('[data-test="slim-pause-on"] input');
    await msgIs(pg, 'Pausar servicios mientras juegas: desactivado.');
    assert.deepEqual(lastPost(w, '/api/slim/pause'), { on: false });
    assert.equal(await pg.isChecked('[data-test="slim-pause-on"] input'), false);
    assert.equal((await slimView()).pause_on, false);

    // The mode: aggressive, as the program stores it.
    await pg.click('[data-test="slim-pause-mode-aggressive"]');
    await until(async () => /^Modo agresivo: /.test(await pg.textContent('[data-test="slim-pause-msg"]')), 'the aggressive mode answer');
    assert.deepEqual(lastPost(w, '/api/slim/pause'), { mode: 'aggressive' });
    await until(async () => (await pg.getAttribute('[data-test="slim-pause-mode-aggressive"]', 'aria-pressed')) === 'true', 'the mode shown');
    assert.equal((await slimView()).pause_mode, 'aggressive');

    // Closing apps while playing: off.
    await pg.click('[data-test="slim-close-on"] input');
    await msgIs(pg, 'Cerrar apps mientras juegas: desactivado.');
    assert.deepEqual(lastPost(w, '/api/slim/pause'), { close_on: false });
    assert.equal((await slimView()).close_on, false);

    // Notifications while playing: off, and the live status keeps the switch off.
    await pg.click('[data-test="play-notif"] input');
    await msgIs(pg, 'Silenciar notificaciones mientras juegas: desactivado.');
    assert.deepEqual(lastPost(w, '/api/play/notif'), { on: false });
    await until(async () => (await getJson('/api/metrics?tab=windows')).play?.notif?.on === false, 'notifications off in the status');
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(await pg.isChecked('[data-test="play-notif"] input'), false);

    // The chosen services: two of the list, in the page's order.
    await pg.click('[data-test="slim-pause-none"]');
    await pg.check('[data-test="slim-pausable"] li[data-tech="Spooler"] input');
    await pg.check('[data-test="slim-pausable"] li[data-tech="wuauserv"] input');
    await pg.evaluate(() => document.querySelector('[data-test="slim-pause"]').scrollIntoView({ block: 'start' }));
    await shot(pg, 'windows-pause-1280x720');
    await pg.click('[data-test="slim-pause-save"]');
    await msgIs(pg, 'Se pausarán 2 servicios mientras juegas.');
    const order = techs.filter((x) => x === 'wuauserv' || x === 'Spooler');
    assert.deepEqual(lastPost(w, '/api/slim/pause'), { pause: order });
    const chosen = (await slimView()).pausable.filter((p) => p.on === true).map((p) => p.tech);
    assert.deepEqual(chosen, order);
    assert.match(await pg.textContent('li[data-tech="wuauserv"] .pill'), /Se pausa/);
    assert.match(await pg.textContent('li[data-tech="BITS"] .pill'), /No se pausa/);

    // Everything back as it was, through the page.
    await pg.click('[data-test="slim-pause-all"]');
    await pg.click('[data-test="slim-pause-save"]');
    await msgIs(pg, `Se pausarán ${techs.length} servicios mientras juegas.`);
    await pg.click('[data-test="slim-pause-on"] input');
    await msgIs(pg, 'Pausar servicios mientras juegas: activado.');
    await pg.click('[data-test="slim-close-on"] input');
    await msgIs(pg, 'Cerrar apps mientras juegas: activado.');
    await pg.click('[data-test="slim-pause-mode-standard"]');
    await until(async () => /^Modo estándar: /.test(await pg.textContent('[data-test="slim-pause-msg"]')), 'the standard mode answer');
    await pg.click('[data-test="play-notif"] input');
    await msgIs(pg, 'Silenciar notificaciones mientras juegas: activado.');
  });
  const end = await slimView();
  assert.deepEqual([end.pause_on, end.close_on, end.pause_mode], [true, true, 'standard']);
  assert.ok(end.pausable.every((p) => p.on === true));
});

test('a failed answer puts the switch back and says why', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, null, async (pg) => {
    await pg.route('**/api/play/notif', (r) => r.fulfill({ status: 200, contentType: 'application/json',
      body: JSON.stringify({ ok: false, msg: 'No se pudo cambiar el interruptor de notificaciones.' }) }));
    await pg.goto(`${BASE}/#/windows`);
    await pg.waitForSelector('[data-test="slim-pause"]', { timeout: 60000 });
    await until(() => pg.isChecked('[data-test="play-notif"] input'), 'the notifications switch on');
    await pg.click('[data-test="play-notif"] input');
    await msgIs(pg, 'No se pudo cambiar el interruptor de notificaciones.');
    await until(() => pg.isChecked('[data-test="play-notif"] input'), 'the switch back on');
  });
});
