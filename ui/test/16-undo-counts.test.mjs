// What the player reads of a fix's changes, in both languages, against a program of its own: on a
// Windows as it comes, the MMCSS row counts the five values its fix changes (Windows's own GPU
// priority of 8 is already what the fix writes), History then counts five changes in force, and
// undoing everything says five values were restored, as many as History counted.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ownProgramPages } from './own-program.mjs';
import { NO_PROGRAM, acceptTerms, shot } from './harness.mjs';

const own = { dir: '', data: '', base: '', child: null, token: '' };
let page;
ownProgramPages(own, 'undo-counts', () => {}, { ready: (s) => ({ page } = s) });

const WORDS = {
  es: { row: 'De fábrica (5 ajustes por mejorar)', active: '5 cambios en vigor',
    undone: 'Listo: volviste al estado inicial (1 punto deshecho, 5 valores restaurados).' },
  en: { row: 'Default (5 settings to improve)', active: '5 changes in force',
    undone: 'Done: you went back to the initial state (1 point undone, 5 values restored).' },
};

async function open(lang, area) {
  if (!page.url().startsWith(own.base)) await page.goto(`${own.base}/`);
  await page.evaluate((l) => localStorage.setItem('tervalune.lang', l), lang);
  await page.goto(`${own.base}/#/${area}`);
  await page.reload();
}

async function toastSays(kind) {
  await page.waitForSelector(`[data-test="toast-${kind}"]`, { timeout: 30000 });
  const text = await page.textContent(`[data-test="toast-${kind}"] p`);
  await page.click(`[data-test="toast-${kind}"] .toast-close`);
  return text;
}

for (const lang of ['es', 'en']) {
  test(`${lang}: the MMCSS row, History and the undo count the same five values`, async (t) => {
    if (NO_PROGRAM) return t.skip(NO_PROGRAM);
    await page.setViewportSize(lang === 'es' ? { width: 1366, height: 768 } : { width: 1920, height: 1080 });
    await open(lang, 'checks');
    // The review of this machine's stand-ins: a fresh registry holds no multimedia profile values.
    await page.waitForSelector('[data-test="check-mmcss"] [data-test="fix-mmcss"]', { timeout: 90000 });
    assert.ok((await page.textContent('[data-test="check-mmcss"]')).includes(WORDS[lang].row),
      await page.textContent('[data-test="check-mmcss"]'));
    await page.$eval('[data-test="check-mmcss"]', (e) => e.scrollIntoView({ block: 'center' }));
    await shot(page, `undo-counts-mmcss-${lang}`);
    await page.click('[data-test="fix-mmcss"]');
    await acceptTerms(page);
    await toastSays('success');

    await open(lang, 'history');
    await page.waitForSelector('[data-test="hist-active"]');
    assert.equal(await page.textContent('[data-test="hist-active"]'), WORDS[lang].active);
    await shot(page, `undo-counts-history-${lang}`);
    await page.click('[data-test="undo-all"]');
    await acceptTerms(page);
    assert.equal(await toastSays('success'), WORDS[lang].undone);
    await page.waitForFunction(() => /^(Ningún cambio en vigor|No changes in force)$/.test(document.querySelector('[data-test="hist-active"]')?.textContent || ''));
  });
}
