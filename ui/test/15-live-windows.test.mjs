// The live monitor's stutter counts, in Spanish and in English at 1366×768 and 1920×1080: each
// names what it counts (stutters, noticeable stutters, spikes) and its window the one same way ("en
// el último minuto", "en los últimos 10 minutos", "en los últimos 20 segundos", "en esta partida"),
// and a count of one reads in its number. The snapshot is the page's own, served in place of the
// engine's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, NO_PROGRAM, openBrowser, onPage, shot } from './harness.mjs';
import { layoutFaults } from './layout.mjs';

const SIZES = [{ width: 1366, height: 768 }, { width: 1920, height: 1080 }];

const snapshot = (analysed) => ({
  fps: { active: true, now: 120, avg10: 118, low1: 80, ft_med: 8.3 }, cpu: {}, gpu: {}, ram: {}, alerts: [],
  stutter_causes: { n: analysed, list: [{ key: 'vram', n: analysed, cause: 'memoria de la tarjeta gráfica llena (96 %)', tip: 'Baja «Objetivo de uso de VRAM».' }] },
  micro: { n: 42, dur: 20.0, per_10s: 21.0, side: 'cpu' },
  hitch_match: { n: 12, rate: 1.2 },
});

const L = {
  es: {
    causes: { 35: '35 tirones notorios analizados en los últimos 10 minutos', 1: '1 tirón notorio analizado en los últimos 10 minutos' },
    micro: 'Picos: 42 en los últimos 20 segundos · 21.0 cada 10 s · los causa la CPU',
    match: 'Tirones notorios en esta partida',
    matchTile: 'Tirones notorios',
    window: /\ben (?:el último minuto|los últimos \d+ (?:minutos|segundos)|esta partida)\b/,
  },
  en: {
    causes: { 35: '35 noticeable stutters analysed in the last 10 minutes', 1: '1 noticeable stutter analysed in the last 10 minutes' },
    micro: 'Spikes: 42 in the last 20 seconds · 21.0 every 10 s · caused by the CPU',
    match: 'Noticeable stutters in this match',
    matchTile: 'Noticeable stutters',
    window: /\bin (?:the last minute|the last \d+ (?:minutes|seconds)|this match)\b/,
  },
};

for (const size of SIZES) {
  for (const lang of ['es', 'en']) {
    const at = `${size.width}x${size.height}-${lang}`;
    test(`the live counts name what they count and their windows the same way (${at})`, async (t) => {
      if (NO_PROGRAM) return t.skip(NO_PROGRAM);
      const browser = await openBrowser(size);
      try {
        for (const analysed of [35, 1]) {
          await onPage(browser.context, null, async (page) => {
            await page.addInitScript((l) => localStorage.setItem('tervalune.lang', l), lang);
            await page.route('**/api/metrics*', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(snapshot(analysed)) }));
            await page.goto(`${BASE}/#/live`);
            await page.waitForSelector('[data-test="live-causes-total"]');
            const causes = (await page.textContent('[data-test="live-causes-total"]')).trim();
            assert.equal(causes, L[lang].causes[analysed]);
            const micro = (await page.textContent('[data-test="live-micro"]')).trim();
            assert.equal(micro, L[lang].micro);
            const matchCard = page.locator('.card', { has: page.locator('[data-test="live-match"]') });
            assert.equal((await matchCard.locator('h2, h3, .card-title').first().textContent()).trim(), L[lang].match);
            assert.equal((await page.textContent('[data-test="match-hitches"] .stat-label')).trim(), L[lang].matchTile);
            for (const text of [causes, micro, L[lang].match]) assert.match(text, L[lang].window, text);
            assert.deepEqual(await page.evaluate(layoutFaults, []), [], 'layout');
            if (analysed === 35) {
              await page.locator('[data-test="live-causes"]').scrollIntoViewIfNeeded();
              await shot(page, `live-windows-${at}`);
            }
          });
        }
      } finally {
        await browser.close();
      }
    });
  }
}
