// Settings, a fix and the overlay page against the real program: the autostart switch and a fix
// behind the terms, the quit question, and an overlay page that only reads.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, NO_PROGRAM, openBrowser, onPage, acceptTerms, shot, served, getJson } from './harness.mjs';

let browser;
before(async () => {
  if (!NO_PROGRAM) browser = await openBrowser();
});
after(async () => {
  if (browser) await browser.close();
});

test('the autostart switch asks for the terms and round-trips on and off', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  if (!(await served('/api/autostart'))) return t.skip('GET /api/autostart is not served by this build yet');
  const start = await getJson('/api/autostart');
  await onPage(browser.context, '/#/settings', async (page, w) => {
    const sw = '[data-test="autostart-switch"] input';
    await page.waitForSelector(sw);
    assert.equal(await page.isChecked(sw), start.enabled === true);
    for (const want of [!start.enabled, !!start.enabled]) {
      await page.click('[data-test="autostart-switch"]');
      await acceptTerms(page);
      await page.waitForSelector('[data-test^="toast-"]');
      const toastKind = await page.getAttribute('[data-test^="toast-"]', 'data-test');
      const now = await getJson('/api/autostart');
      assert.equal(await page.isChecked(sw), now.enabled === true, 'the switch shows what the program reports');
      if (toastKind === 'toast-success') assert.equal(now.enabled, want);
      else assert.ok((await page.textContent('[data-test="toast-error"]')).trim().length > 0, 'a refusal is explained');
      await page.click('[data-test^="toast-"] .toast-close');
    }
    const sent = w.posts.filter((p) => p.url.endsWith('/api/autostart'));
    assert.equal(sent.length, 2);
    for (const p of sent) assert.equal(JSON.parse(p.body).accept, '2026-12-03');
    await shot(page, 'settings-1280x720');
  });
});

test('quitting asks first; saying no sends nothing', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, '/#/settings', async (page, w) => {
    await page.click('[data-test="quit"]');
    await page.waitForSelector('[data-test="confirm"]');
    await page.click('[data-test="confirm-cancel"]');
    await page.waitForSelector('[data-test="confirm"]', { state: 'detached' });
    assert.deepEqual(w.posts.filter((p) => p.url.endsWith('/api/quit')), []);
  });
});

test('the overlay page only reads and shows no errors', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, '/overlay?win=1', async (page, w) => {
    await page.waitForTimeout(1500);
    assert.equal(await page.title(), 'Tervalune overlay');
    assert.deepEqual(w.posts, [], 'the overlay page sends no POST');
    assert.ok(w.requests.some((r) => r.url.includes('/api/obs')), 'it polls the overlay feed');
    assert.ok((await page.textContent('#overlay')).trim().length > 0, 'the window says what it shows');
    await shot(page, 'overlay-window');
  });
});

test('a fix from the check list asks for the terms and sends accept with the token', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  // The check list as a review would give it; the fix itself goes to the real program.
  const review = {
    checks: [{ id: 'game_mode', cat: 'Windows', name: 'Modo de juego', value: 'Desactivado', rec: 'Activado', status: 'yellow', action: { type: 'fix', label: 'Activar' } }],
  };
  await onPage(browser.context, null, async (page, w) => {
    await page.route('**/api/checks', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(review) }));
    await page.goto(`${BASE}/#/checks`);
    await page.click('.check-row button');
    await page.waitForSelector('[data-test="consent"]');
    assert.match(await page.textContent('[data-test="consent"]'), /aplicar la corrección «Modo de juego»/);
    assert.deepEqual(w.posts, [], 'nothing is sent before the player agrees');
    await acceptTerms(page);
    await page.waitForSelector('[data-test^="toast-"]');
    const sent = w.posts.filter((p) => p.url.endsWith('/api/fix'));
    assert.equal(sent.length, 1);
    assert.deepEqual(JSON.parse(sent[0].body), { id: 'game_mode', accept: '2026-12-03' });
    assert.ok((await page.textContent('[data-test^="toast-"]')).trim().length > 0, 'the outcome is told in words');
  });
});

test('the recording hotkey changes, refuses a bad combination and pauses', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, '/#/settings', async (page, w) => {
    const field = '[data-test="rec-hotkey-input"]';
    const current = '[data-test="rec-hotkey-current"]';
    const outcome = async () => {
      await page.waitForSelector('[data-test^="toast-"]');
      const kind = await page.getAttribute('[data-test^="toast-"]', 'data-test');
      const text = (await page.textContent('[data-test^="toast-"]')).trim();
      await page.click('[data-test^="toast-"] .toast-close');
      await page.waitForSelector('[data-test^="toast-"]', { state: 'detached' });
      return { kind, text };
    };
    await page.waitForSelector(field);
    await page.fill(field, '  shift + ctrl + r ');
    await page.click('[data-test="rec-hotkey-save"]');
    let r = await outcome();
    if (r.kind !== 'toast-success') return t.skip(`the machine refused the combination: ${r.text}`);
    assert.match(r.text, /Ctrl\+Shift\+R/);
    assert.equal((await page.textContent(current)).trim(), 'Ctrl+Shift+R');

    await page.fill(field, 'Ctrl+L+K');
    await page.press(field, 'Enter');
    r = await outcome();
    assert.equal(r.kind, 'toast-error');
    assert.match(r.text, /'Ctrl\+L\+K' no es una tecla válida\./);
    assert.equal((await page.textContent(current)).trim(), 'Ctrl+Shift+R', 'the previous combination is back');

    await page.click('[data-test="rec-hotkey-pause"]');
    assert.equal((await outcome()).kind, 'toast-success');
    await page.click('[data-test="rec-hotkey-resume"]');
    assert.equal((await outcome()).kind, 'toast-success');
    const sent = w.posts.filter((p) => p.url.endsWith('/api/hotkey')).map((p) => JSON.parse(p.body));
    assert.deepEqual(sent, [{ hotkey: '  shift + ctrl + r ' }, { hotkey: 'Ctrl+L+K' }, { action: 'pause' }, { action: 'resume' }]);
    await shot(page, 'settings-hotkey');
  });
});
