// The history view against the real program, with the seeded registry changes: the terms come
// first, cancelling changes nothing, undoing to a point puts the registry back and updates the
// view, and in English both the page and the server's reply are English.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, DATA, NO_PROGRAM, openBrowser, onPage, acceptTerms, shot, served, getJson } from './harness.mjs';
import { MODE, PRIO, PLANTED, readRegistryValue } from './fixtures.mjs';

let browser;
let skip = NO_PROGRAM;
before(async () => {
  if (skip) return;
  if (!(await served('/api/history'))) skip = 'GET /api/history is not served by this build yet';
  else browser = await openBrowser();
});
after(async () => {
  if (browser) await browser.close();
});

// Registry checks run only when the registry stand-in's state can be read.
function assertRegistry(name, want, msg) {
  const got = readRegistryValue(DATA, name);
  if (got !== undefined) assert.equal(got, want, msg);
}

test('the seeded changes are listed newest first, both in force', async (t) => {
  if (skip) return t.skip(skip);
  await onPage(browser.context, '/#/history', async (page) => {
    await page.waitForSelector('[data-test="event-2"]');
    const ids = await page.$$eval('[data-test^="event-"]', (els) => els.map((e) => e.dataset.test));
    assert.deepEqual(ids, ['event-2', 'event-1']);
    for (const id of [1, 2]) assert.equal(await page.getAttribute(`[data-test="event-${id}"]`, 'data-reverted'), 'false');
    assert.match(await page.textContent('[data-test="event-1"]'), /Corrección: Modo de juego de Windows/);
    assert.match(await page.textContent('[data-test="event-2"]'), /Prioridad del juego: alta/);
    assert.equal(await page.textContent('[data-test="hist-active"]'), '3 cambios en vigor');
    assertRegistry(MODE.name, MODE.after, 'the first change is in the registry');
    assertRegistry(PRIO.name, PRIO.after, 'the second change is in the registry');
    await shot(page, 'history-before-1280x720');
  });
});

// Each value an event changed, named in words from the program's own tables with its value before
// and after; a value no table knows keeps its registry name. In both languages.
test('the changed values are named in words with their old and new value, in both languages', async (t) => {
  if (skip) return t.skip(skip);
  const cases = [
    { lang: 'es', one: ['Modo de juego: 7 → Activado', `${PLANTED.hive}\\${PLANTED.path}\\${PLANTED.name}`], two: ['Modo de juego automático: Desactivado → Activado'], summary: 'Valores cambiados (2)' },
    { lang: 'en', one: ['Game Mode: 7 → On', `${PLANTED.hive}\\${PLANTED.path}\\${PLANTED.name}`], two: ['Automatic Game Mode: Off → On'], summary: 'Values changed (2)' },
  ];
  for (const c of cases) {
    await onPage(browser.context, null, async (page) => {
      await page.addInitScript((lang) => localStorage.setItem('tervalune.lang', lang), c.lang);
      await page.goto(`${BASE}/#/history`);
      await page.waitForSelector('[data-test="event-2"] [data-test="hist-values"]');
      for (const [id, want] of [[1, c.one], [2, c.two]]) {
        const fold = `[data-test="event-${id}"] [data-test="hist-values"]`;
        await page.click(`${fold} summary`);
        const lines = await page.$$eval(`${fold} li`, (els) => els.map((e) => e.textContent));
        assert.deepEqual(lines, want, `event ${id} in ${c.lang}`);
        assert.ok(!lines.some((l) => /powercfg|SUB_|[0-9a-f]{8}-[0-9a-f]{4}/.test(l)), lines.join(' | '));
      }
      assert.equal(await page.textContent('[data-test="event-1"] [data-test="hist-values"] summary'), c.summary);
      await shot(page, `history-values-${c.lang}-1280x720`);
      // The profile keeps the choice: the other tests start in Spanish.
      await page.evaluate(() => localStorage.removeItem('tervalune.lang'));
    });
  }
});

test('undo shows the terms first; cancelling sends nothing', async (t) => {
  if (skip) return t.skip(skip);
  await onPage(browser.context, '/#/history', async (page, w) => {
    await page.click('[data-test="undo-2"]');
    await page.waitForSelector('[data-test="consent"]');
    assert.match(await page.textContent('[data-test="consent"]'), /2026-12-03/);
    assert.match(await page.textContent('[data-test="consent"]'), /deshacer «Optimizar PC»/);
    assert.equal(await page.isDisabled('[data-test="consent-accept"]'), true, 'accept waits for the tick');
    await shot(page, 'consent-1280x720');
    await page.click('[data-test="consent-cancel"]');
    await page.waitForSelector('[data-test="consent"]', { state: 'detached' });
    await page.waitForSelector('[data-test="toast-info"]');
    assert.deepEqual(w.posts.filter((p) => p.url.includes('revert')), [], 'no revert was sent');
    assert.equal(await page.getAttribute('[data-test="event-2"]', 'data-reverted'), 'false');
  });
});

test('undoing back to a point restores the registry and updates the view', async (t) => {
  if (skip) return t.skip(skip);
  await onPage(browser.context, '/#/history', async (page, w) => {
    await page.click('[data-test="undo-2"]');
    await acceptTerms(page);
    await page.waitForSelector('[data-test="event-2"][data-reverted="true"]');
    await page.waitForSelector('[data-test="toast-success"]');
    assert.equal(await page.textContent('[data-test="toast-success"] p'),
      'Listo: volviste al punto elegido (1 punto deshecho, 1 valor restaurado).');
    assert.equal(await page.getAttribute('[data-test="event-1"]', 'data-reverted'), 'false', 'the older change stays');
    assert.equal(await page.textContent('[data-test="hist-active"]'), '2 cambios en vigor');
    const sent = w.posts.filter((p) => p.url.endsWith('/api/history/revert'));
    assert.equal(sent.length, 1);
    assert.deepEqual(JSON.parse(sent[0].body), { point: 1, accept: '2026-12-03' });
    assertRegistry(PRIO.name, PRIO.before, 'the value before the change is back');
    assertRegistry(MODE.name, MODE.after, 'the older change is still in the registry');
    assert.equal((await getJson('/api/history')).current, 1);
    await shot(page, 'history-after-point-1280x720');
  });
});

test('in English, going back to the start is English on the page and from the server', async (t) => {
  if (skip) return t.skip(skip);
  await onPage(browser.context, '/#/history', async (page, w) => {
    await page.click('[data-test="lang-en"]');
    await page.waitForFunction(() => document.querySelector('[data-test="area-title"]').textContent === 'History');
    assert.equal(await page.textContent('[data-test="nav-settings"]'), 'Settings');
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    await page.waitForSelector('[data-test="hist-active"]');
    assert.equal(await page.textContent('[data-test="hist-active"]'), '2 changes in force');
    await page.click('[data-test="undo-all"]');
    await page.waitForSelector('[data-test="consent"]');
    assert.match(await page.textContent('[data-test="consent"]'), /undo every change Tervalune made/);
    await acceptTerms(page);
    await page.waitForSelector('[data-test="event-1"][data-reverted="true"]');
    await page.waitForSelector('[data-test="toast-success"]');
    assert.equal(await page.textContent('[data-test="toast-success"] p'),
      'Done: you went back to the initial state (1 point undone, 1 value restored). 1 not applied: changed outside Tervalune.');
    // The planted item beside the change is named, not applied.
    await page.waitForSelector('[data-test="not-applied-1"]');
    assert.equal(await page.textContent('[data-test="not-applied-1"]'),
      'HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\PlantedRunValue — not applied: changed outside Tervalune');
    assert.equal(await page.textContent('[data-test="hist-active"]'), 'No changes in force');
    const api = w.requests.filter((r) => r.url.includes('/api/') && r.method === 'POST');
    assert.ok(api.length > 0 && api.every((r) => r.headers['x-lang'] === 'en'), 'requests carry X-Lang: en');
    assertRegistry(MODE.name, MODE.before, 'the first value is back');
    await shot(page, 'history-english-1280x720');
    // Back to Spanish for the other tests (the profile remembers the choice).
    await page.click('[data-test="lang-es"]');
    await page.waitForFunction(() => document.querySelector('[data-test="area-title"]').textContent === 'Historial');
  });
});
