// The play button, the game sessions list, the home notices and the open targets against the real
// program: the launch and the pages to open go to the Linux stand-in of the default browser, which
// writes them to the program's log; the sessions file and the notice dismissals land in the data
// folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { NO_PROGRAM, DATA, BASE, openBrowser, onPage, shot } from './harness.mjs';

let browser;
before(async () => {
  if (!NO_PROGRAM) browser = await openBrowser();
});
after(async () => {
  if (browser) await browser.close();
});

const log = () => (DATA ? readFileSync(join(DATA, 'tervalune.log'), 'utf8') : '');

test('the play button starts the game through Battle.net', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, '/#/home', async (page, w) => {
    await page.click('[data-test="home-play"]');
    await page.waitForSelector('[data-test="toast-success"]');
    assert.match(await page.textContent('[data-test="toast-success"]'), /Abriendo KQ en Battle\.net…/);
    assert.equal(w.posts.filter((p) => p.url.endsWith('/api/launch')).length, 1);
    if (DATA) assert.match(log(), /se abriría: battlenet:\/\/Auks/);
    await shot(page, 'home-play');
  });
});

test('game sessions are listed, deleted one by one and all at once', async (t) => {
  if (NO_PROGRAM || !DATA) return t.skip(NO_PROGRAM || 'needs the data folder');
  const file = join(DATA, 'sesiones.json');
  writeFileSync(file, JSON.stringify([
    { start: 1765880000, minutes: 42, game: 'KQ' },
    { start: 1765890000, minutes: 15 },
    null,
  ]));
  await onPage(browser.context, '/#/home', async (page) => {
    await page.waitForSelector('[data-test="sessions-list"]');
    assert.equal(await page.locator('[data-test="session"]').count(), 3);
    assert.deepEqual(await page.$$eval('[data-test="session"] .mini-title', (s) => s.map((e) => e.textContent)),
      ['KQ', 'Sesión de juego', 'Sesión de juego']);
    await page.locator('[data-test="sessions-list"]').scrollIntoViewIfNeeded();
    await shot(page, 'home-sessions');
    await page.click('[data-test="session-delete-1765880000|42"]');
    await page.waitForSelector('[data-test="toast-success"]');
    assert.match(await page.textContent('[data-test="toast-success"]'), /Se eliminaron 1 sesión\(es\)\./);
    await page.waitForFunction(() => document.querySelectorAll('[data-test="session"]').length === 2);
    const kept = JSON.parse(readFileSync(file, 'utf8'));
    assert.deepEqual(kept.map((s) => s.id), ['1765890000|15', 'None|None']);

    await page.click('[data-test="sessions-clear"]');
    await page.click('[data-test="confirm-ok"]');
    await page.waitForSelector('[data-test="sessions-none"]');
    assert.equal(readFileSync(file, 'utf8'), '[]');
  });
});

test('a home notice closed by the player is remembered by the program', async (t) => {
  if (NO_PROGRAM || !DATA) return t.skip(NO_PROGRAM || 'needs the data folder');
  await onPage(browser.context, null, async (page, w) => {
    // The notices come with the home view, which the review module serves; its answer is given here.
    await page.route('**/api/home', (r) => r.fulfill({
      status: 200,
      contentType: 'application/json',
      body: JSON.stringify({ score: 80, notices: [{ kind: 'driver', key: '572.16', title: 'Driver de video nuevo (566.14 → 572.16)', text: 'El juego compilará los shaders otra vez.' }] }),
    }));
    await page.goto(`${BASE}/#/home`);
    await page.waitForSelector('[data-test="notice-driver"]');
    assert.match(await page.textContent('[data-test="notice-driver"]'), /566\.14 → 572\.16/);
    await shot(page, 'home-notice');
    await page.click('[data-test="dismiss-driver"]');
    await page.waitForSelector('[data-test="notice-driver"]', { state: 'detached' });
    const sent = w.posts.filter((p) => p.url.endsWith('/api/home/dismiss'));
    assert.deepEqual(sent.map((p) => JSON.parse(p.body)), [{ kind: 'driver', key: '572.16' }]);
    const doc = JSON.parse(readFileSync(join(DATA, 'optimizacion.json'), 'utf8'));
    assert.equal(doc.seen.driver, '572.16');
    assert.equal(doc.dismiss_driver, '572.16');
  });
});

test('the settings open Windows pages and tools, and say what could not be found', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, '/#/settings', async (page, w) => {
    await page.waitForSelector('[data-test="open-targets"]');
    await page.click('[data-test="open-display"]');
    await page.waitForSelector('[data-test="toast-success"]');
    if (DATA) assert.match(log(), /se abriría: ms-settings:display-advanced/);
    await page.click('[data-test="open-cfgdir"]');
    await page.waitForSelector('[data-test="toast-error"]');
    assert.match(await page.textContent('[data-test="toast-error"]'), /No se encontró el archivo de configuración\./);
    assert.deepEqual(w.posts.filter((p) => p.url.endsWith('/api/open')).map((p) => JSON.parse(p.body)),
      [{ target: 'display' }, { target: 'cfgdir' }]);
    // The firmware restart asks first; cancelling sends nothing.
    await page.click('[data-test="open-uefi"]');
    await page.click('[data-test="confirm-cancel"]');
    assert.equal(w.posts.filter((p) => p.url.endsWith('/api/open')).length, 2);
    assert.equal(await page.textContent('[data-test="uninstall-command"]'), 'tervalune.exe --uninstall');
    await page.locator('[data-test="open-targets"]').scrollIntoViewIfNeeded();
    await shot(page, 'settings-tools');
  });
});
