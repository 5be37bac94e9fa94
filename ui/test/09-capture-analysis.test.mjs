// The analysis of one capture on the Captures page, against the real program: a processor-limited
// capture with PC latency, programs in the background and a single memory module, written into the
// captures folder, opens with its limiter shares, its findings (input lag among them), the stutter
// explanation, the background programs and the hardware advice; the English reply of the same
// capture carries the English texts. A hitchy capture with a card that barely works tells one
// stutter story and gives no advice or estimate its figures make absurd, in both languages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, NO_PROGRAM, openBrowser, onPage, shot, getJson, seedCaptures } from './harness.mjs';

const ID = '20251202_210000_Analisis';
const HITCHY = '20251203_200000_Tirones';

// 1,800 frames near 7 ms whose CPU Busy fills the frame while the GPU works a third of it, with a
// stutter every 300 frames, PC latency around 50 ms and one sample a second.
function analysisCapture() {
  const ft = [];
  for (let i = 0; i < 1800; i++) ft.push(i % 300 === 299 ? 60 : 6.9 + (i % 5) * 0.04);
  const sensors = [];
  for (let s = 0; s < 13; s++) {
    sensors.push({
      t: s, cpu_util: 90, gpu_util: 40, bg_cpu: 14, ram_pct: 70, cpu_clock: 4800, cpu_temp: 80,
      bg_top: [['chrome.exe', 9, 2300], ['discord.exe', 4, 650], ['obs64.exe', 1, 300]],
    });
  }
  return {
    id: ID, name: 'Análisis', date: '2025-12-02 21:00:00', duration: 13, stopped_manually: true,
    ft, gb: ft.map((v) => v * 0.3), cb: ft.map((v) => v * 0.97), il: ft.map(() => 50),
    stats: { version: 1 }, sensors, events: [],
    context: {
      max_hz: 240, cpu: 'AMD Ryzen 5 3600', gpu: 'NVIDIA GeForce RTX 4070', gpu_vendor: 'nvidia', vram_total_gb: 12,
      ram: { gb: 16, modules: 1, speed: 3200, type: 'DDR4' }, display: { w: 2560, h: 1440 },
      game_settings: { 'NVIDIA Reflex': 'Off' },
    },
  };
}

// About 30 s of a processor-limited game at 55 FPS whose card reports only ~0.25 ms of work a
// frame, with 65 hitches of 71.9 and 80.5 ms in 32 pairs and one single at uneven gaps.
function hitchyCapture() {
  const ft = [];
  const gb = [];
  const cb = [];
  const cw = [];
  let seed = 7;
  const next = () => {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    return (seed >>> 16) & 0x7fff;
  };
  const card = [0.21, 0.22, 0.23, 0.24, 0.25, 0.30, 0.40];
  const frame = (ms) => {
    gb.push(card[ft.length % 7]);
    ft.push(ms);
    cb.push(0.96 * ms);
    cw.push(0.2);
  };
  let hitches = 0;
  const hitch = () => frame(hitches++ % 3 === 1 ? 80.5 : 71.9);
  for (let episode = 0; episode < 33; episode++) {
    const normal = 30 + (next() % 22);
    for (let k = 0; k < normal; k++) frame(15.5 + 0.2 * (k % 5));
    hitch();
    if (episode === 32) break;
    for (let k = 0; k < 6; k++) frame(15.5 + 0.2 * (k % 5));
    hitch();
  }
  for (let k = 0; k < 40; k++) frame(15.5 + 0.2 * (k % 5));
  return {
    id: HITCHY, name: 'Tirones', date: '2025-12-03 20:00:00', duration: 30, stopped_manually: true,
    ft, gb, cb, cw, sensors: [], events: [],
    context: { max_hz: 144, gpu: 'NVIDIA GeForce RTX 4070', gpu_vendor: 'nvidia', cpu: 'AMD Ryzen 5 3600' },
  };
}

let browser;
let skip = NO_PROGRAM;
before(async () => {
  skip = await seedCaptures([analysisCapture(), hitchyCapture()]);
  if (!skip) browser = await openBrowser({ width: 1280, height: 1600 });
});
after(async () => {
  if (browser) await browser.close();
});

test('a capture opens with its limiter, findings, background programs and hardware advice', async (t) => {
  if (skip) return t.skip(skip);
  await onPage(browser.context, '/#/captures', async (page) => {
    await page.waitForSelector(`[data-test="cap-${ID}"]`);
    await page.click(`[data-test="cap-${ID}"] [data-test="cap-open"]`);
    await page.waitForSelector('[data-test="cap-analysis"]');

    // The processor set the pace: its share fills the bar.
    assert.equal(await page.getAttribute('[data-test="deep-bound"]', 'data-who'), 'cpu');
    const cpuShare = await page.$eval('[data-test="share-cpu"]', (e) => parseFloat(e.style.width));
    assert.ok(cpuShare > 95, `processor share ${cpuShare}`);
    assert.match(await page.textContent('[data-test="legend-cpu"]'), /Procesador: (99\.[0-9]|100\.0) %/);
    // The sentence quotes the frame and busy times as the tiles beside it show them.
    const tiles = await page.$$eval('[data-test="deep-bound"] .stat-value', (els) => els.map((e) => e.textContent));
    const summary = await page.textContent('[data-test="deep-summary"]');
    // A frame time with one decimal, as every view writes one.
    assert.match(tiles[0], /^7\.0 ms$/);
    assert.ok(summary.startsWith(`Cada cuadro tardó ${tiles[0]}`), summary);
    assert.ok(summary.includes(`El procesador trabajó ${tiles[1]}`) && summary.includes(`la tarjeta ${tiles[2]}`), `${tiles} / ${summary}`);
    const causes = await page.$$eval('[data-test="deep-causes"] li', (els) => els.map((e) => e.textContent));
    assert.ok(causes[0].startsWith('El procesador es el que marca el ritmo'), causes[0]);
    assert.ok(causes.some((c) => c.includes('(chrome.exe, discord.exe)')), causes.join('\n'));

    // Input lag is among the findings, with its causes and what to do.
    const lag = page.locator('[data-test="cap-finding"][data-area="Input lag"]').first();
    assert.match(await lag.locator('[data-test="finding-title"]').textContent(), /^PC Latency promedio de 50\.0 ms$/);
    assert.match(await lag.locator('[data-test="finding-fixes"]').textContent(), /Reflex/);

    // The stutters explained frame by frame.
    assert.ok((await page.$$('[data-test="deep-stutter-explain"] li')).length >= 1);
    await page.waitForSelector('[data-test="deep-preset"]');

    // Programs in the background: the biggest first, and the memory they held.
    const top = await page.$$eval('[data-test="bg-top"] li', (els) => els.map((e) => e.textContent));
    assert.equal(top.length, 3);
    assert.match(top[0], /^chrome\.exe9\.0 %$/);
    assert.match(await page.textContent('[data-test="bg-ram"]'), /chrome\.exe.*2\.2 GB/);

    // Hardware: the processor holds the card back, and one memory module runs in single channel.
    const hw = await page.$$eval('[data-test="hw-item"] strong', (els) => els.map((e) => e.textContent));
    assert.ok(hw.includes('El procesador se queda corto para tu tarjeta gráfica'), hw.join(' | '));
    assert.ok(hw.includes('La RAM trabaja en canal sencillo'), hw.join(' | '));
    const upgrades = await page.$$eval('[data-test="hw-upgrade"]', (els) => els.map((e) => e.textContent));
    assert.ok(upgrades.some((u) => u.startsWith('Mejora con más impacto: ')), upgrades.join(' | '));
    await shot(page, 'captures-analysis-1280x1600');
  });
});

test('the English reply of the capture carries the English verdict', async (t) => {
  if (skip) return t.skip(skip);
  const en = await getJson(`/api/capture?id=${ID}`, { 'X-Lang': 'en' });
  const titles = en.verdict.hardware.map((i) => i.title);
  assert.ok(titles.includes('The processor falls short for your graphics card'), titles.join(' | '));
  assert.ok(en.verdict.findings.some((f) => f.title === 'Average PC Latency of 50.0 ms'));
  assert.equal(en.verdict.background.top[0][0], 'chrome.exe');
  assert.equal(en.deep.bound.who, 'cpu');
});

// What the hitchy capture's page says, per language.
const STORY = {
  es: {
    episodes: 'Episodios de tirones',
    grouped: /^33 episodios de tirones \(/,
    small: 'no cuentan como tirones',
    pacing: '1% low muy por debajo',
    floor: 'Un límite cerca del 1% low (12 FPS) quedaría por debajo de 30 FPS, donde el juego ya no es jugable: primero hay que quitar esos cuadros lentos.',
    bare: /(\d+) tirones(?! notorios)/g,
    alone: 'muy poco para estimar sus FPS',
  },
  en: {
    episodes: 'Stutter episodes',
    grouped: /^33 stutter episodes \(/,
    small: "they don't count as stutters",
    pacing: '1% low far below the average',
    floor: 'A cap near the 1% low (12 FPS) would sit below 30 FPS, where the game is no longer playable: get rid of those slow frames first.',
    bare: /(\d+) stutters/g,
    alone: 'too little to estimate its FPS',
  },
};

for (const lang of ['es', 'en']) {
  test(`a hitchy capture tells one stutter story and gives advice that holds (${lang})`, async (t) => {
    if (skip) return t.skip(skip);
    const L = STORY[lang];
    await onPage(browser.context, null, async (page) => {
      await page.addInitScript((l) => localStorage.setItem('tervalune.lang', l), lang);
      await page.goto(`${BASE}/#/captures`);
      await page.waitForSelector(`[data-test="cap-${HITCHY}"]`);
      await page.click(`[data-test="cap-${HITCHY}"] [data-test="cap-open"]`);
      await page.waitForSelector('[data-test="deep-stutter"]');

      // One headline count: the statistics' stutters on the tile; the analysis' grouped count is
      // named as episodes, and every other bare count of stutters is the headline's.
      assert.equal(await page.textContent('[data-test="cap-stutters"] .stat-value'), '65');
      const firstStat = page.locator('[data-test="deep-stutter"] .stat').first();
      assert.equal(await firstStat.locator('.stat-label').textContent(), L.episodes);
      assert.equal(await firstStat.locator('.stat-value').textContent(), '33');
      const explain = await page.$$eval('[data-test="deep-stutter-explain"] li', (els) => els.map((e) => e.textContent));
      assert.match(explain[0], L.grouped);
      const findings = await page.$$eval('[data-test="cap-finding"]', (els) => els.map((e) => e.textContent));
      const verdict = await page.textContent('[data-test="cap-verdict"]');
      for (const text of [verdict, ...findings, ...explain]) {
        for (const m of text.matchAll(L.bare)) assert.equal(m[1], '65', text);
      }
      // No finding calls the counted frames small.
      for (const text of findings) assert.ok(!text.includes(L.small), text);

      // No cap below a playable rate: the pacing finding says why instead.
      const pacing = page.locator('[data-test="cap-finding"]', { hasText: L.pacing });
      const fixes = await pacing.locator('[data-test="finding-fixes"] li').allTextContents();
      assert.equal(fixes[1], L.floor);
      // No rate from the card's quarter of a millisecond, here or in any finding or line.
      assert.equal(await page.textContent('[data-test="deep-gpu"] .stat-sub'), L.alone);
      const lines = await page.$$eval('[data-test="deep-causes"] li, [data-test="hw-item"]', (els) => els.map((e) => e.textContent));
      for (const text of [...findings, ...lines]) {
        for (const m of text.matchAll(/(\d+) FPS/g)) assert.ok(Number(m[1]) < 1000, text);
      }
      await shot(page, `captures-story-${lang}-1280x1600`);
    });
  });
}
