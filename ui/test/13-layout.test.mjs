// Every area at 1366×768 and 1920×1080, in Spanish and in English, against a program whose areas
// have data (a review, a history, a capture) while a pretend game sends a steady 144 FPS stream: a
// screenshot of each, the whole navigation visible, no element wider than its card, no text cut
// off without a tooltip that shows it whole, no "null" or "undefined" on screen, no plot whose
// data fill less than half its width, and one decimal mark on each screen. The name the player
// gave the capture is shown as written in both languages, in the list and on the capture.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { NO_PROGRAM, openBrowser, shot, watch, gotoArea, until } from './harness.mjs';
import { startOwnProgram, stopOwnProgram } from './own-program.mjs';
import { seedFullState, CAPTURE } from './full-state.mjs';
import { layoutFaults } from './layout.mjs';

const own = { dir: '', data: '', base: '', child: null, token: '' };
before(async () => {
  if (NO_PROGRAM) return;
  await startOwnProgram(own, 'layout', seedFullState, {}, { game: 'cod.exe' });
  // The engine finds the game and its frames start to flow within a few seconds.
  await until(async () => {
    const snap = await (await fetch(`${own.base}/api/metrics?tab=live`)).json().catch(() => null);
    return snap && snap.fps && snap.fps.active === true;
  }, 'the pretend game\'s frames', 30000);
});
after(async () => {
  await stopOwnProgram(own);
});

const SIZES = [{ width: 1366, height: 768 }, { width: 1920, height: 1080 }];
const LANGS = ['es', 'en'];
// The plots that show data while the game's frames flow.
const DRAWN = { live: ['chart-frametimes'] };

let AREAS = [];
for (const size of SIZES) {
  for (const lang of LANGS) {
    test(`every area at ${size.width}×${size.height} in ${lang === 'es' ? 'Spanish' : 'English'} fits its cards`, async (t) => {
      if (NO_PROGRAM) return t.skip(NO_PROGRAM);
      const browser = await openBrowser(size);
      try {
        const page = await browser.context.newPage();
        const w = watch(page);
        await page.addInitScript((l) => localStorage.setItem('tervalune.lang', l), lang);
        await page.goto(`${own.base}/`);
        await page.waitForSelector('.nav-item');
        AREAS = await page.$$eval('.nav-item', (els) => els.map((e) => e.dataset.test.replace(/^nav-/, '')));
        assert.ok(AREAS.length >= 15, `the navigation lists the areas (${AREAS.length})`);
        const all = [];
        for (const id of AREAS) {
          await gotoArea(page, id);
          // The live areas fill from the monitor's snapshots, which start once the page asks.
          await page.waitForTimeout(['live', 'network', 'stream'].includes(id) ? 3000 : 700);
          await shot(page, `layout-${id}-${size.width}x${size.height}-${lang}`);
          for (const f of await page.evaluate(layoutFaults, DRAWN[id] || [])) all.push(`${id}: ${f}`);
        }
        // The player's words are never translated ("con tirones" is a text the table holds).
        await gotoArea(page, 'captures');
        const link = page.locator('[data-test="cap-open"]').first();
        await link.waitFor();
        const shown = { list: (await link.textContent()).trim() };
        await link.click();
        await page.waitForSelector('[data-test="cap-title"]');
        shown.title = (await page.textContent('[data-test="cap-title"]')).trim();
        assert.deepEqual(shown, { list: CAPTURE.name, title: CAPTURE.name }, `the capture's name as the player wrote it (${lang})`);
        assert.deepEqual(all, [], `layout faults at ${size.width}×${size.height} (${lang})`);
        assert.deepEqual(w.errors, [], 'no console errors');
        // A page that works reports no error of its own to the program's log.
        assert.deepEqual(w.posts.filter((p) => p.url.endsWith('/api/clientlog')).map((p) => p.body), [], 'nothing reported to the program\'s log');
      } finally {
        await browser.close();
      }
    });
  }
}
