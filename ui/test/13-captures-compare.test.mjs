// Captures read as a player reads them, against the real program: three captures of two games in
// the captures folder. A capture compared with the previous one of the same game shows both
// frame-time plots on one time axis and the figures side by side, each difference marked better
// or worse; every plot carries a time axis and units; each stutter count says what it counts; the
// stutters are listed with their moment and a click marks one on the plot; rename and delete ask
// in the page's own dialogs, never the browser's.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, NO_PROGRAM, openBrowser, onPage, shot, getJson, seedCaptures } from './harness.mjs';

const OLD = '20251203_200000_Cmp_antes';
const OTHER = '20251204_200000_Cmp_otro_juego';
const NEW = '20251205_200000_Cmp_despues';

// `n` frames of `base` ms with a `spike` ms frame every `every` frames, recorded in `game`.
function capture(id, name, game, base, every, spike = 60, n = 1200) {
  const ft = [];
  for (let i = 0; i < n; i++) ft.push(i % every === every - 1 ? spike : base + (i % 5) * 0.05);
  return {
    id, name, date: `${id.slice(0, 4)}-${id.slice(4, 6)}-${id.slice(6, 8)} 20:00:00`, duration: ft.reduce((a, v) => a + v, 0) / 1000,
    stopped_manually: true, ft, gb: ft.map((v) => v * 0.9), cb: ft.map((v) => v * 0.5),
    stats: { version: 1 }, samples: [], events: [], context: { game, game_exe: `${game}.exe` },
  };
}

let browser;
let skip = NO_PROGRAM;
before(async () => {
  skip = await seedCaptures([
    capture(OLD, 'Antes del cambio', 'Black Ops 7', 8, 30),
    capture(OTHER, 'Otro juego', 'Modern Warfare 4', 5, 200),
    capture(NEW, 'Después del cambio', 'Black Ops 7', 6, 300),
  ]);
  if (!skip) browser = await openBrowser({ width: 1366, height: 900 });
});
after(async () => {
  if (browser) await browser.close();
});

// Every browser dialog (prompt, confirm, alert) the page opens.
function browserDialogs(page) {
  const seen = [];
  page.on('dialog', (d) => {
    seen.push(d.type());
    d.dismiss().catch(() => {});
  });
  return seen;
}

async function openCapture(page, id) {
  await page.waitForSelector(`[data-test="cap-${id}"]`);
  await page.click(`[data-test="cap-${id}"] [data-test="cap-open"]`);
  await page.waitForSelector(`[data-test="capture-detail"][data-id="${id}"] [data-test="cap-stats"]`);
}

test('a capture compared with the previous one of its game: one time axis, figures side by side', async (t) => {
  if (skip) return t.skip(skip);
  await onPage(browser.context, '/#/captures', async (page, w) => {
    await openCapture(page, NEW);
    await page.click('[data-test="cap-compare-prev"]');
    await page.waitForSelector('[data-test="cmp-table"]');
    // The previous capture of the same game, not the other game's capture in between.
    assert.equal(await page.getAttribute('[data-test="cmp-result"]', 'data-a'), OLD);
    assert.equal(await page.getAttribute('[data-test="cmp-result"]', 'data-b'), NEW);
    assert.match(await page.textContent('[data-test="cmp-name-a"]'), /Antes del cambio/);
    // Both read through the capture route; nothing is written.
    const gets = w.requests.filter((r) => r.method === 'GET' && r.url.includes('/api/capture?id='));
    assert.ok(gets.some((r) => r.url.endsWith(OLD)), 'the older capture is read');
    assert.deepEqual(w.posts.filter((p) => p.url.includes('/api/capture')), []);

    // Faster frames and fewer stutters: better; the figures are the program's own.
    const [a, b] = await Promise.all([getJson(`/api/capture?id=${OLD}`), getJson(`/api/capture?id=${NEW}`)]);
    const verdict = (key) => page.getAttribute(`[data-test="cmp-row-${key}"]`, 'data-verdict');
    for (const key of ['fps_avg', 'fps_low1', 'ft_p50', 'ft_p99', 'stutters', 'stutter_time_pct']) {
      assert.equal(await verdict(key), 'better', key);
    }
    const cells = await page.$$eval('[data-test="cmp-row-stutters"] td', (els) => els.map((e) => e.textContent));
    assert.equal(cells[1], String(a.stats.stutters));
    assert.equal(cells[2], String(b.stats.stutters));
    assert.equal(cells[3], `\u2212${a.stats.stutters - b.stats.stutters} (\u2212${Math.round((100 * (a.stats.stutters - b.stats.stutters)) / a.stats.stutters)} %)`);
    const avg = await page.$$eval('[data-test="cmp-row-fps_avg"] td', (els) => els.map((e) => e.textContent));
    assert.match(avg[3], /^\+\d+\.\d FPS \(\+\d+ %\)$/, avg[3]);
    assert.equal(await page.$eval('[data-test="cmp-row-fps_avg"] [data-test="cmp-diff"]', (e) => e.style.color), 'var(--accent)');

    // Both plots on one axis of seconds, frame times in ms.
    await page.waitForSelector('[data-test="cmp-chart"] canvas');
    await page.waitForFunction(() => document.querySelector('[data-test="cmp-chart"]')?.dataset.xTicks);
    assert.equal(await page.getAttribute('[data-test="cmp-chart"]', 'data-x'), 'secs');
    assert.match(await page.getAttribute('[data-test="cmp-chart"]', 'data-x-ticks'), /^0(\.0)? s\|\d+(\.\d)? s/);
    assert.equal(await page.getAttribute('[data-test="cmp-chart"]', 'data-y-label'), 'Tiempo de fotograma (ms)');
    const legend = await page.$$eval('[data-test="cmp-chart"] .u-legend .u-label', (els) => els.map((e) => e.textContent));
    assert.deepEqual(legend.slice(1), ['Antes del cambio', 'Después del cambio']);
    await shot(page, 'captures-compare-1366');

    // Two captures picked by hand: the other game against the newer one, the worse figure in red.
    await page.selectOption('[data-test="cmp-a"]', NEW);
    await page.selectOption('[data-test="cmp-b"]', OLD);
    await page.click('[data-test="cmp-run"]');
    await page.waitForSelector(`[data-test="cmp-result"][data-a="${NEW}"]`);
    assert.equal(await verdict('stutters'), 'worse');
    assert.equal(await page.$eval('[data-test="cmp-row-stutters"] [data-test="cmp-diff"]', (e) => e.style.color), 'var(--bad)');
  });
});

test('every plot has a time axis and units; the histogram has its share axis', async (t) => {
  if (skip) return t.skip(skip);
  await onPage(browser.context, '/#/captures', async (page) => {
    await openCapture(page, NEW);
    await page.waitForFunction(() => document.querySelector('[data-test="cap-ft-chart"]')?.dataset.xTicks);
    assert.match(await page.getAttribute('[data-test="cap-ft-chart"]', 'data-x-ticks'), /^0(\.0)? s\|\d+(\.\d)? s/);
    assert.equal(await page.getAttribute('[data-test="cap-ft-chart"]', 'data-x-label'), 'Tiempo (s)');
    assert.equal(await page.getAttribute('[data-test="cap-ft-chart"]', 'data-y-label'), 'Tiempo de fotograma (ms)');
    const ticks = await page.$$eval('[data-test="cap-hist-ytick"]', (els) => els.map((e) => e.textContent));
    assert.equal(ticks.length, 3);
    assert.ok(ticks.every((s) => / %$/.test(s)), ticks.join(' '));
    assert.equal(ticks[2], '0 %');
    assert.equal(await page.textContent('[data-test="cap-hist-ylabel"]'), '% de los fotogramas');
  });
  // The ping plot: the clock time of each sample, the ping in ms.
  await onPage(browser.context, '/#/network', async (page) => {
    await page.waitForSelector('[data-test="chart-ping"] canvas');
    await page.waitForFunction(() => document.querySelector('[data-test="chart-ping"]')?.dataset.xTicks, null, { timeout: 15000 });
    assert.equal(await page.getAttribute('[data-test="chart-ping"]', 'data-x'), 'clock');
    assert.match(await page.getAttribute('[data-test="chart-ping"]', 'data-x-ticks'), /^\d\d:\d\d:\d\d(\|\d\d:\d\d:\d\d)*$/);
    assert.equal(await page.getAttribute('[data-test="chart-ping"]', 'data-y-label'), 'ms');
  });
  // The live frame-time plot: clock time too.
  await onPage(browser.context, '/#/live', async (page) => {
    await page.waitForSelector('[data-test="chart-frametimes"]');
    assert.equal(await page.getAttribute('[data-test="chart-frametimes"]', 'data-x'), 'clock');
    assert.equal(await page.getAttribute('[data-test="chart-frametimes"]', 'data-y-label'), 'ms');
  });
});

test('each stutter count says what it counts; the stutter list marks its frame on the plot', async (t) => {
  if (skip) return t.skip(skip);
  await onPage(browser.context, '/#/captures', async (page) => {
    await openCapture(page, OLD);
    const rec = await getJson(`/api/capture?id=${OLD}`);
    // 8 ms frames: the statistics count frames over 2.5 × 8.1 = 20.25 ms.
    assert.equal(await page.textContent('[data-test="cap-stutters"] .stat-value'), String(rec.stats.stutters));
    assert.match(await page.textContent('[data-test="cap-stutters-rule"]'), /^Cuadros de más de 20\.[23] ms \(2\.5× la mediana y 8 ms más\)$/);
    assert.match(await page.textContent('[data-test="deep-stutter-rule"]'), /^Un episodio es una racha de tirones contada una vez: .* Aquí un cuadro es lento si dura más de 2\.5 veces la media de los \d+ anteriores\.$/);
    assert.match(await page.textContent('[data-test="finding-stutter-rule"]'), /^Cuenta cuadros de 50\.0 ms o más \(4× la mediana y al menos 50 ms\)/);
    // The noticeable stutters have their own tile and rule, and the verdict names both counts,
    // each with its rule.
    assert.equal(await page.textContent('[data-test="cap-hitches"] .stat-value'), String(rec.stats.hitches));
    assert.match(await page.textContent('[data-test="cap-hitches-rule"]'), /^Cuadros de 50\.0 ms o más \(4× la mediana y al menos 50 ms\)/);
    assert.match(await page.textContent('[data-test="cap-verdict"]'),
      new RegExp(`Tirones: ${rec.stats.stutters} cuadros de más de 20\\.[23] ms, (todos notorios|${rec.stats.hitches} de ellos notorios?) \\(50\\.0 ms o más\\)\\.`));

    // One entry per counted frame, at its moment in the capture.
    const items = await page.$$('[data-test="cap-stutter"]');
    assert.equal(items.length, Math.min(30, rec.stats.stutters));
    await page.click('[data-test="cap-stutter-all"]');
    const times = await page.$$eval('[data-test="cap-stutter"]', (els) => els.map((e) => Number(e.dataset.t)));
    assert.equal(times.length, rec.stats.stutters);
    let at = 0;
    const expected = [];
    rec.ft.forEach((v) => {
      at += v / 1000;
      if (v === 60) expected.push(Math.round(at * 100) / 100);
    });
    assert.deepEqual(times, expected);
    assert.match(await page.textContent('[data-test="cap-stutter"] >> nth=1'), /^2\. 0:00\.\d\s*60\.0 ms$/);

    await page.click('[data-test="cap-stutter"] >> nth=1');
    await page.waitForSelector('[data-test="cap-ft-chart"][data-mark]');
    assert.equal(Number(await page.getAttribute('[data-test="cap-ft-chart"]', 'data-mark')), expected[1]);
    assert.equal(await page.getAttribute('[data-test="cap-stutter"] >> nth=1', 'aria-pressed'), 'true');
    await shot(page, 'captures-stutters-1366');
  });
});

test('rename and delete ask in the page\'s own dialogs', async (t) => {
  if (skip) return t.skip(skip);
  await onPage(browser.context, '/#/captures', async (page, w) => {
    const dialogs = browserDialogs(page);
    await page.waitForSelector(`[data-test="cap-${OTHER}"]`);
    await page.click(`[data-test="cap-${OTHER}"] [data-test="cap-rename"]`);
    await page.waitForSelector('[data-test="ask-text"]');
    assert.equal(await page.inputValue('[data-test="ask-text-input"]'), 'Otro juego');
    // Cancel changes nothing.
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-test="ask-text"]', { state: 'detached' });
    assert.equal(w.posts.filter((p) => p.url.endsWith('/api/capture/rename')).length, 0);

    await page.click(`[data-test="cap-${OTHER}"] [data-test="cap-rename"]`);
    await page.fill('[data-test="ask-text-input"]', 'Warzone del jueves');
    await page.keyboard.press('Enter');
    await page.waitForFunction((id) => document.querySelector(`[data-test="cap-${id}"] [data-test="cap-open"]`)?.textContent === 'Warzone del jueves', OTHER);

    await page.click(`[data-test="cap-${OTHER}"] [data-test="cap-delete"]`);
    await page.waitForSelector('[data-test="confirm"]');
    assert.match(await page.textContent('[data-test="confirm"]'), /¿Borrar la captura «Warzone del jueves»\?/);
    await page.click('[data-test="confirm-ok"]');
    await page.waitForSelector(`[data-test="cap-${OTHER}"]`, { state: 'detached' });
    assert.ok(!(await getJson('/api/captures')).some((e) => e.id === OTHER));
    assert.deepEqual(dialogs, [], 'no browser dialog');
  });
});

test('the English page compares in English', async (t) => {
  if (skip) return t.skip(skip);
  await onPage(browser.context, null, async (page) => {
    await page.goto(`${BASE}/#/captures`);
    await page.evaluate(() => localStorage.setItem('tervalune.lang', 'en'));
    await page.reload();
    await openCapture(page, NEW);
    await page.click('[data-test="cap-compare-prev"]');
    await page.waitForSelector('[data-test="cmp-table"]');
    assert.match(await page.textContent('[data-test="cmp-row-fps_avg"]'), /^Average FPS/);
    assert.match(await page.textContent('[data-test="cmp-row-fps_avg"] [data-test="cmp-diff"]'), /^\+\d+\.\d FPS/);
    assert.match(await page.textContent('[data-test="cap-stutters-rule"]'), /^Frames over \d+\.\d ms/);
    assert.equal(await page.getAttribute('[data-test="cmp-chart"]', 'data-x-label'), 'Time (s)');
    await page.evaluate(() => localStorage.removeItem('tervalune.lang'));
  });
});
