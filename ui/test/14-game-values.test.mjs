// The game file's values where the player decides, against a program of its own whose user folder
// holds a Call of Duty settings file written the way the game writes it ("Enabled", "true",
// "0.950000", "TEXTURE_FILTER_ANISO16X", "60.000000", "Both"): the checks list, the one-click
// preview, the game settings page, Home and the technical report say each value and its
// recommendation in words and plain numbers, in Spanish and in English, and never as the file
// writes it; the rows are not cut at 1366×768 nor at 1920×1080.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ownProgramPages } from './own-program.mjs';
import { NO_PROGRAM, shot } from './harness.mjs';

const own = { dir: '', data: '', base: '', child: null, token: '' };
let page;
let local = '';
const skip = NO_PROGRAM;

const SETTINGS = [
  'RendererWorkerCount = 2 // 0 to 16',
  'VSync = Enabled',
  'DLSSFrameGeneration = true',
  'VideoMemoryScale = 0.950000 // 0.5 to 1.0',
  'TextureFilter = TEXTURE_FILTER_ANISO16X',
  'RefreshRate = 60.000000',
  'DepthOfField = Both',
  'ShowBrass = true',
  '',
].join('\n');
// The file's own spellings, none of which may reach a row.
const RAW = ['Enabled', 'true', 'false', '0.950000', '0.800000', '0.70–0.90', 'TEXTURE_FILTER_ANISO16X', '60.000000', 'Both', 'disabled'];

before(() => {
  if (skip) return;
  local = mkdtempSync(join(tmpdir(), 'tervalune-values-local-'));
  const players = join(local, 'Activision', 'Call of Duty', 'players');
  mkdirSync(players, { recursive: true });
  writeFileSync(join(players, 's.1.0.cod25.txt0'), SETTINGS);
});
ownProgramPages(own, 'values', () => {}, {
  env: () => ({ LOCALAPPDATA: local }),
  ready: (s) => ({ page } = s),
});
after(() => {
  if (local) rmSync(local, { recursive: true, force: true });
});

const WANT = {
  es: {
    checks: {
      cfg_VSync: 'Activado → Desactivado',
      cfg_DLSSFrameGeneration: 'Activado → Desactivado',
      cfg_VideoMemoryScale: '95 % → 70–90 %',
      cfg_DepthOfField: 'Ambos → Desactivado',
      cfg_ShowBrass: 'Activado → Desactivado',
      cfg_TextureFilter: 'Anisotrópico 16x → Anisotrópico 8x–16x',
      cfg_RefreshRate: '60 → La máxima del monitor',
    },
    plan: ['Generación de cuadros: Activado → Desactivado', 'V-Sync: Activado → Desactivado',
      'Objetivo de uso de VRAM: 95 % → 80 %', 'Casquillos de bala expulsados: Activado → Desactivado'],
    rated: { cfg_DepthOfField: ' · tienes Ambos · recomendado Desactivado' },
    report: ['95 %', 'Anisotrópico 16x', 'Ambos'],
  },
  en: {
    checks: {
      cfg_VSync: 'On → Off',
      cfg_DLSSFrameGeneration: 'On → Off',
      cfg_VideoMemoryScale: '95 % → 70–90 %',
      cfg_DepthOfField: 'Both → Off',
      cfg_ShowBrass: 'On → Off',
      cfg_TextureFilter: 'Anisotropic 16x → Anisotropic 8x–16x',
      cfg_RefreshRate: '60 → The monitor\'s maximum',
    },
    plan: ['Frame generation: On → Off', 'V-Sync: On → Off', 'VRAM usage target: 95 % → 80 %',
      'Ejected bullet casings: On → Off'],
    rated: { cfg_DepthOfField: ' · you have Both · recommended Off' },
    report: ['95 %', 'Anisotropic 16x'],
  },
};

// The file's spellings a text shows: a word of it, or a number or token spelled as in the file.
// "Both" is also the English word for "Ambos", so in English it is no raw value.
function rawIn(lang, text) {
  const words = text.split(/[\s→·:]+/).filter(Boolean);
  return RAW.filter((r) => !(lang === 'en' && r === 'Both'))
    .filter((r) => words.includes(r) || (/[\d_]/.test(r) && text.includes(r)));
}

async function setLang(lang) {
  await page.evaluate((l) => localStorage.setItem('tervalune.lang', l), lang);
}

// A page of the program read fresh, in the language last set.
async function open(hash) {
  await page.goto(`${own.base}/${hash}`);
  await page.reload();
}

// Nothing of the row is cut: each part is as wide as its text.
async function uncut(selector) {
  return page.$$eval(selector, (els) => els.filter((e) => e.scrollWidth > e.clientWidth + 1).map((e) => e.textContent));
}

test('a review of the PC reads the game file', async (t) => {
  if (skip) return t.skip(skip);
  await page.goto(`${own.base}/#/checks`);
  await page.waitForSelector('[data-test="checks-run"], [data-test="check-cfg_VSync"]', { timeout: 30000 });
  if (await page.$('[data-test="checks-run"]')) await page.click('[data-test="checks-run"]');
  await page.waitForSelector('[data-test="check-cfg_VSync"]', { timeout: 120000 });
});

for (const lang of ['es', 'en']) {
  test(`the checks list says the file's values in words (${lang})`, async (t) => {
    if (skip) return t.skip(skip);
    await setLang(lang);
    for (const size of [{ width: 1366, height: 768 }, { width: 1920, height: 1080 }]) {
      await page.setViewportSize(size);
      await open('#/checks');
      await page.waitForSelector('[data-test="check-cfg_VSync"]', { timeout: 30000 });
      for (const [id, want] of Object.entries(WANT[lang].checks)) {
        assert.equal((await page.textContent(`[data-test="check-${id}"] .check-values`)).trim(), want, `${id} in ${lang}`);
      }
      const shown = await page.$$eval('[data-test^="check-cfg_"] .check-values', (els) => els.map((e) => e.textContent));
      for (const text of shown) assert.deepEqual(rawIn(lang, text), [], `no raw value in «${text}»`);
      assert.deepEqual(await uncut('[data-test^="check-cfg_"] .check-values span'), [], 'no value cut');
      await page.$eval('[data-test="check-cfg_VSync"]', (e) => e.scrollIntoView({ block: 'center' }));
      await shot(page, `values-checks-${lang}-${size.width}x${size.height}`);
    }
  });

  test(`the one-click preview says what changes in words (${lang})`, async (t) => {
    if (skip) return t.skip(skip);
    await setLang(lang);
    for (const size of [{ width: 1366, height: 768 }, { width: 1920, height: 1080 }]) {
      await page.setViewportSize(size);
      await open('#/optimize');
      await page.waitForSelector('[data-test="optimize-game"]', { timeout: 30000 });
      const lines = await page.$$eval('[data-test="optimize-game"] li', (els) => els.map((e) => e.textContent));
      for (const want of WANT[lang].plan) assert.ok(lines.some((l) => l.includes(want)), `«${want}» in ${lines.join(' | ')}`);
      for (const line of lines) assert.deepEqual(rawIn(lang, line), [], `no raw value in «${line}»`);
      assert.deepEqual(await uncut('[data-test="optimize-game"] li'), [], 'no line cut');
      await page.$eval('[data-test="optimize-game"]', (e) => e.scrollIntoView({ block: 'center' }));
      await shot(page, `values-preview-${lang}-${size.width}x${size.height}`);
    }
  });

  test(`the game settings page and Home show the same words (${lang})`, async (t) => {
    if (skip) return t.skip(skip);
    await setLang(lang);
    await page.setViewportSize({ width: 1366, height: 768 });
    await open('#/game');
    await page.waitForSelector('[data-test="game-rated"]', { timeout: 30000 });
    for (const [id, want] of Object.entries(WANT[lang].rated)) {
      assert.equal(await page.textContent(`[data-test="rated-${id}"] [data-test="rated-values"]`), want);
    }
    const rated = await page.$$eval('[data-test="game-rated"] [data-test="rated-values"]', (els) => els.map((e) => e.textContent));
    for (const text of rated) assert.deepEqual(rawIn(lang, text), [], `no raw value in «${text}»`);
    await open('#/home');
    await page.waitForSelector('[data-test="home-actions"]', { timeout: 30000 });
    const home = await page.$$eval('[data-test="home-action-values"]', (els) => els.map((e) => e.textContent));
    for (const text of home) assert.deepEqual(rawIn(lang, text), [], `no raw value in «${text}»`);
  });

  test(`the technical report says the file's values in words (${lang})`, async (t) => {
    if (skip) return t.skip(skip);
    const html = await (await fetch(`${own.base}/report?lang=${lang}`)).text();
    // The values' cells of the audit and of the file's list.
    const cells = [...html.matchAll(/<td class="mono">(?:<b>)?([^<]*)(?:<\/b>)?<\/td>/g)].map((m) => m[1]);
    for (const want of WANT[lang].report) assert.ok(cells.includes(want), `«${want}» in the report`);
    for (const raw of ['0.950000', 'TEXTURE_FILTER_ANISO16X', '60.000000', 'Enabled']) {
      assert.ok(!cells.includes(raw), `no «${raw}» in the report's values`);
    }
  });
}

test('back to the page\'s own language', async (t) => {
  if (skip) return t.skip(skip);
  await page.evaluate(() => localStorage.removeItem('tervalune.lang'));
});
