// The analysis of one capture on the Captures page, against the real program: a processor-limited
// capture with PC latency, programs in the background and a single memory module, written into the
// captures folder, opens with its limiter shares, its findings (input lag among them), the stutter
// explanation, the background programs and the hardware advice; the English reply of the same
// capture carries the English texts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { NO_PROGRAM, openBrowser, onPage, shot, getJson, seedCaptures } from './harness.mjs';

const ID = '20251202_210000_Analisis';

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

let browser;
let skip = NO_PROGRAM;
before(async () => {
  skip = await seedCaptures([analysisCapture()]);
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
    assert.match(await page.textContent('[data-test="deep-summary"]'), /^Cada cuadro tardó 7\.0 ms/);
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
