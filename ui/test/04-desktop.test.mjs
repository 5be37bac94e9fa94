// The desktop links against the real program: the product's links open through the program (in
// the default browser, which the Linux stand-in writes to its log), and the overlay window button
// reports what the program answered.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { NO_PROGRAM, DATA, openBrowser, onPage, shot } from './harness.mjs';

let browser;
before(async () => {
  if (!NO_PROGRAM) browser = await openBrowser();
});
after(async () => {
  if (browser) await browser.close();
});

test('a product link is opened by the program, with the token', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, '/#/settings', async (page, w) => {
    await page.waitForSelector('[data-test="about-links"]');
    const labels = await page.$$eval('[data-test="about-links"] button', (bs) => bs.map((b) => b.textContent.trim()));
    assert.deepEqual(labels, ['Ayuda', 'Novedades', 'Descargas', 'Contacto', 'Apoyar el proyecto']);
    await page.click('[data-test="link-news"]');
    await page.waitForSelector('[data-test="toast-success"]');
    const sent = w.posts.filter((p) => p.url.endsWith('/api/open'));
    assert.equal(sent.length, 1);
    assert.deepEqual(JSON.parse(sent[0].body), { what: 'news' });
    if (DATA) {
      const log = readFileSync(join(DATA, 'tervalune.log'), 'utf8');
      assert.match(log, /se abriría: https:\/\/\S+\/changelog\.html/, 'the program opened the release notes');
    }
    await shot(page, 'settings-links');
  });
});

test('the overlay window button says when no window could be opened', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  // The program's answer is faked here: a real answer would start a browser window on this machine.
  for (const [ok, kind] of [[true, 'success'], [false, 'error']]) {
    await onPage(browser.context, null, async (page, w) => {
      await page.route('**/api/overlay/window', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok }) }));
      await page.goto(`${process.env.TERVALUNE_URL}/#/overlay`);
      await page.click('[data-test="ov-window"]');
      await page.waitForSelector(`[data-test="toast-${kind}"]`);
      if (!ok) assert.match(await page.textContent('[data-test="toast-error"]'), /No se pudo abrir la ventana del overlay/);
      assert.equal(w.posts.filter((p) => p.url.endsWith('/api/overlay/window')).length, 1);
    });
  }
});
