// Home on a first start, against a fresh copy of the program with an empty data folder in each
// language: the score Home promises while the run's first review runs does appear, without the
// player opening the checks, and the screen fits at 1366×768 and 1920×1080. A review that ended
// without a list is said to have failed, and the player can ask for the next one from Home.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { NO_PROGRAM, openBrowser, watch, shot } from './harness.mjs';
import { startOwnProgram, stopOwnProgram } from './own-program.mjs';

const PENDING = { es: /Analizando tu PC…/, en: /Analysing your PC…/ };
const FAILED = { es: /La revisión de tu PC no pudo terminar \(falló la revisión\)/, en: /The review of your PC could not finish \(the review failed\)/ };
const SIZES = [{ width: 1366, height: 768 }, { width: 1920, height: 1080 }];

// What of the score card sticks out of it or is cut, one line per fault.
function cardFaults() {
  const card = document.querySelector('[data-test="home-score"], [data-test="home-pending"]')?.closest('.card');
  if (!card) return ['no score card'];
  const box = card.getBoundingClientRect();
  const faults = [];
  for (const el of card.querySelectorAll('*')) {
    const r = el.getBoundingClientRect();
    if (!r.width || !r.height || el.closest('svg')) continue;
    if (r.right > box.right + 1 || r.left < box.left - 1) faults.push(`«${el.textContent.trim().slice(0, 40)}» sticks out`);
    const s = getComputedStyle(el);
    if ((s.overflow === 'hidden' || s.textOverflow === 'ellipsis') && el.scrollWidth > el.clientWidth + 1 && !el.title) faults.push(`«${el.textContent.trim().slice(0, 40)}» is cut`);
  }
  if (document.documentElement.scrollWidth > window.innerWidth + 1) faults.push('the page scrolls sideways');
  return faults;
}

for (const lang of ['es', 'en']) {
  test(`a first start shows the score on Home without a visit to the checks (${lang})`, async (t) => {
    if (NO_PROGRAM) return t.skip(NO_PROGRAM);
    const own = { dir: '', data: '', base: '', child: null, token: '' };
    let browser;
    try {
      await startOwnProgram(own, `home-first-${lang}`, () => {});
      browser = await openBrowser(SIZES[0]);
      const page = await browser.context.newPage();
      const w = watch(page);
      await page.addInitScript((l) => localStorage.setItem('tervalune.lang', l), lang);
      await page.goto(`${own.base}/#/home`);
      // The review may already have ended by the time the page looks; while it runs, Home says so.
      await page.waitForSelector('[data-test="home-pending"], [data-test="home-score"]');
      if (await page.$('[data-test="home-pending"]')) {
        assert.match(await page.textContent('[data-test="home-pending"]'), PENDING[lang]);
        for (const size of SIZES) {
          await page.setViewportSize(size);
          assert.deepEqual(await page.evaluate(cardFaults), [], `the pending card at ${size.width}×${size.height}`);
        }
        await shot(page, `home-first-review-pending-${lang}`);
      }
      await page.waitForSelector('[data-test="home-score"]', { timeout: 120000 });
      assert.match(await page.textContent('[data-test="score-value"]'), /^\d+$/);
      assert.equal(await page.$('[data-test="home-pending"]'), null, 'the promise is gone');
      for (const size of SIZES) {
        await page.setViewportSize(size);
        assert.deepEqual(await page.evaluate(cardFaults), [], `the score card at ${size.width}×${size.height}`);
        await shot(page, `home-first-review-${size.width}x${size.height}-${lang}`);
      }
      assert.ok(!w.requests.some((r) => r.url.includes('/api/checks')), 'the checks were never asked for');
      assert.equal(await page.evaluate(() => location.hash), '#/home');
      assert.deepEqual(w.errors, [], 'no console errors');
    } finally {
      if (browser) await browser.close();
      await stopOwnProgram(own);
    }
  });
}

test('a review that ended without a list says so on Home and the next one starts from there', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  const own = { dir: '', data: '', base: '', child: null, token: '' };
  let browser;
  try {
    await startOwnProgram(own, 'home-failed', () => {});
    browser = await openBrowser(SIZES[0]);
    for (const lang of ['es', 'en']) {
      const page = await browser.context.newPage();
      const w = watch(page);
      await page.addInitScript((l) => localStorage.setItem('tervalune.lang', l), lang);
      // The program's answer after a pass that failed, in the language the page asks for.
      const error = lang === 'en' ? 'the review failed' : 'falló la revisión';
      let refreshed = false;
      await page.route('**/api/home', (r) => r.fulfill({
        status: 200, contentType: 'application/json',
        body: JSON.stringify(refreshed ? { pending: true, saved: null, optimized_at: null, review: 'running' }
          : { pending: true, saved: null, optimized_at: null, review: 'failed', error }),
      }));
      await page.route('**/api/checks?refresh=1', (r) => {
        refreshed = true;
        return r.fulfill({ status: 200, contentType: 'application/json', body: '{"pending":true}' });
      });
      await page.goto(`${own.base}/#/home`);
      await page.waitForSelector('[data-test="home-review-failed"]');
      assert.match(await page.textContent('[data-test="home-review-failed"]'), FAILED[lang]);
      assert.doesNotMatch(await page.textContent('[data-test="home-pending"]'), PENDING[lang], 'no promise of a score');
      for (const size of SIZES) {
        await page.setViewportSize(size);
        assert.deepEqual(await page.evaluate(cardFaults), [], `the failed card at ${size.width}×${size.height}`);
      }
      await shot(page, `home-review-failed-${lang}`);
      await page.click('[data-test="home-review-again"]');
      await page.waitForSelector('[data-test="home-pending"][data-review="running"]');
      assert.match(await page.textContent('[data-test="home-pending"]'), PENDING[lang]);
      assert.ok(refreshed, 'a new review was asked for');
      assert.deepEqual(w.errors, [], 'no console errors');
      await page.close();
    }
  } finally {
    if (browser) await browser.close();
    await stopOwnProgram(own);
  }
});
