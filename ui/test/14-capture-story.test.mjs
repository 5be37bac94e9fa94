// What the capture page says about its stutters, against the real program, in Spanish and in
// English at 1366×768 and 1920×1080. The 52-frame loop of the repository's real PresentMon
// recording (Presenter.exe in test_case_0.csv, from its 45th frame) is written as two captures,
// 1,781 frames from its row 29 and 35 whole loops: its peaks of 31.3 and 71.9 ms get one story in
// both, quoting frames the capture has and calling each peak a stutter or not by the tile's own
// rule. A capture with 60 stutters of 45 ms, none of them noticeable, gets both counts named by
// the verdict and shown on their own tiles, each with its rule; nothing on the page is cut. A
// capture of 20 runs of three stutters tells one story of its three counts: 60 stutters, 40 of
// them noticeable, 20 episodes (a run counted once), with one share of time in them. A capture on
// its game's 60 FPS limit whose stalls pull the average to 40 FPS is told the limit is in force and
// what pulls the average down, as a finding and not as something that goes well.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { BASE, NO_PROGRAM, openBrowser, onPage, shot, getJson, seedCaptures } from './harness.mjs';
import { layoutFaults } from './layout.mjs';

const FROM_29 = '20251204_200000_Bucle';
const WHOLE = '20251204_200100_Bucle';
const MILD = '20251204_200200_Leves';
const RUNS = '20251204_200300_Rachas';
const CAPPED = '20251204_200400_Tope';

// The game's frames of the real recording, each with its busy times.
function presenterFrames() {
  const csv = readFileSync(new URL('../../apps/tervalune/tests/data/presentmon/test_case_0.csv', import.meta.url), 'utf8');
  const lines = csv.replace(/^\uFEFF/, '').split(/\r?\n/).filter(Boolean);
  const header = lines[0].split(',');
  const col = (name) => header.indexOf(name);
  const value = (v) => (v === 'NA' || v === '' ? null : Number(v));
  return lines.slice(1).map((l) => l.split(',')).filter((f) => f[0] === 'Presenter.exe').map((f) => ({
    ft: Number(f[col('MsBetweenPresents')]), gb: value(f[col('MsGPUBusy')]), cb: value(f[col('MsCPUBusy')]), cw: value(f[col('MsCPUWait')]),
  }));
}

function loopCapture(id, from, frames) {
  const game = presenterFrames();
  assert.equal(game.length, 160);
  const loop = game.slice(44, 96);
  const rec = { id, name: 'Bucle', date: '2025-12-04 20:00:00', ft: [], gb: [], cb: [], cw: [], stats: { version: 1 }, sensors: [], events: [], context: { max_hz: 144 } };
  for (let k = 0; k < frames; k++) {
    const f = loop[(from + k) % loop.length];
    for (const key of ['ft', 'gb', 'cb', 'cw']) rec[key].push(f[key]);
  }
  return rec;
}

// 60 s near 64 FPS with 60 stutters of 45 ms at uneven gaps: over the tile's 39.0 ms, under the
// 62.5 ms of a noticeable one.
function mildCapture() {
  const ft = [];
  let seed = 5;
  const next = () => {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    return (seed >>> 16) & 0x7fff;
  };
  for (let k = 0; k < 60; k++) {
    const normal = 30 + (next() % 60);
    for (let j = 0; j < normal; j++) ft.push(15.6 + 0.02 * (j % 3));
    ft.push(45);
  }
  while (ft.length < 3840) ft.push(15.6);
  return {
    id: MILD, name: 'Leves', date: '2025-12-04 20:02:00', ft, cb: ft.map((v) => 0.95 * v), stats: { version: 1 },
    sensors: [], events: [], context: { max_hz: 144 },
  };
}

// 60 s at 60 FPS with 20 runs of three stutters at uneven gaps of 1.7–3 s: 80 ms, 45 ms and 80 ms
// frames within 0.25 s of each other. All three pass the tile's 41.8 ms; the two of 80 ms pass the
// 66.8 ms of a noticeable one; the analysis counts each run once.
function runsCapture() {
  const ft = [];
  let seed = 11;
  const next = () => {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    return (seed >>> 16) & 0x7fff;
  };
  for (let k = 0; k < 20; k++) {
    const normal = 100 + (next() % 80);
    for (let j = 0; j < normal; j++) ft.push(16.7);
    ft.push(80, 16.7, 16.7, 45, 16.7, 16.7, 80);
  }
  while (ft.length < 3600) ft.push(16.7);
  return {
    id: RUNS, name: 'Rachas', date: '2025-12-04 20:03:00', ft, cb: ft.map((v) => 0.95 * v), stats: { version: 1 },
    sensors: [], events: [], context: { max_hz: 144 },
  };
}

// 60 s on a 60 FPS limit set in the game: 16.7 ms frames and a stall of 99.7 ms every tenth frame,
// a median of 16.7 ms and an average of 40 FPS.
function cappedCapture() {
  const ft = [];
  for (let k = 0; k < 2400; k++) ft.push(k % 10 === 9 ? 99.7 : 16.7);
  return {
    id: CAPPED, name: 'Tope', date: '2025-12-04 20:04:00', ft, cb: ft.map((v) => Math.min(v, 9)), stats: { version: 1 },
    sensors: [], events: [], context: { max_hz: 144, fps_caps: { game: 60 } },
  };
}

const CAP = {
  es: {
    title: 'El límite de 60 FPS está en vigor, pero los tirones bajan el promedio a 40 FPS',
    detail: 'La mayoría de los cuadros salen al ritmo del límite (mediana 16.7 ms, 60 FPS), así que el límite manda: lo que baja el promedio a 40 FPS son los tirones y los cuadros lentos, no la potencia del equipo.',
    notGood: /^Hay un límite de 60 FPS/,
    blamed: ['Limita el procesador / el juego', 'FPS por debajo de los 144 Hz del monitor'],
  },
  en: {
    title: 'The 60 FPS cap is in force, but the stutters pull the average down to 40 FPS',
    detail: "Most frames come at the cap's pace (median 16.7 ms, 60 FPS), so the cap is in force: what pulls the average down to 40 FPS is the stutters and the slow frames, not what the PC can do.",
    notGood: /^There's a 60 FPS cap/,
    blamed: ['The processor / the game sets the pace', "FPS below the monitor's 144 Hz"],
  },
};

const L = {
  es: {
    peaks: 'Picos que se repiten cada ',
    range: 'Cuadros de 31.3–71.9 ms cuando lo normal es 15.6 ms: los que pasan de 39.0 ms son tirones y los demás son chicos, y ',
    quoted: /(\d+\.\d)(?=–| ms cuando)/g,
    mild: 'Tirones: 60 cuadros de más de 39.0 ms, ninguno notorio (62.5 ms o más).',
    mildFinding: /^60 tirones \(/,
    loopCounts: (m) => `Tirones: ${m} cuadros de más de 39.0 ms, todos notorios (62.5 ms o más).`,
    stutterRule: 'Cuadros de más de 39.0 ms (2.5× la mediana y 8 ms más)',
    hitchRule: 'Cuadros de 62.5 ms o más (4× la mediana y al menos 50 ms), sin las pausas de carga',
    share: (pct) => `${pct} % del tiempo`,
    ofThose: 'de esos 60 tirones',
    episodes: 'Episodios de tirones',
    episodeRule: 'Un episodio es una racha de tirones contada una vez: los cuadros lentos a menos de 0.5 s uno de otro cuentan como uno. Aquí un cuadro es lento si dura más de 2.5 veces la media de los ',
    grouped: '20 episodios de tirones (',
    anotherShare: /suman el|Tiempo en/,
  },
  en: {
    peaks: 'Spikes that repeat every ',
    range: 'Frames of 31.3–71.9 ms when normal is 15.6 ms: those over 39.0 ms are stutters and the others are small, and ',
    quoted: /(\d+\.\d)(?=–| ms when)/g,
    mild: 'Stutters: 60 frames over 39.0 ms, none of them noticeable (62.5 ms or more).',
    mildFinding: /^60 stutters \(/,
    loopCounts: (m) => `Stutters: ${m} frames over 39.0 ms, all of them noticeable (62.5 ms or more).`,
    stutterRule: 'Frames over 39.0 ms (2.5× the median and 8 ms more)',
    hitchRule: 'Frames of 62.5 ms or more (4× the median and at least 50 ms), loading pauses left out',
    share: (pct) => `${pct} % of the time`,
    ofThose: 'of those 60 stutters',
    episodes: 'Stutter episodes',
    episodeRule: 'An episode is a run of stutters counted once: slow frames less than 0.5 s apart count as one. Here a frame is slow when it lasts over 2.5 times the average of the ',
    grouped: '20 stutter episodes (',
    anotherShare: /add up to|Time in/,
  },
};
const SIZES = [{ width: 1366, height: 768 }, { width: 1920, height: 1080 }];

let skip = NO_PROGRAM;
const captures = {};
before(async () => {
  captures[FROM_29] = loopCapture(FROM_29, 29, 1781);
  captures[WHOLE] = loopCapture(WHOLE, 0, 35 * 52);
  captures[MILD] = mildCapture();
  captures[RUNS] = runsCapture();
  captures[CAPPED] = cappedCapture();
  skip = await seedCaptures(Object.values(captures));
});

async function openCapture(page, lang, id) {
  await page.addInitScript((l) => localStorage.setItem('tervalune.lang', l), lang);
  await page.goto(`${BASE}/#/captures`);
  await page.waitForSelector(`[data-test="cap-${id}"]`);
  await page.click(`[data-test="cap-${id}"] [data-test="cap-open"]`);
  await page.waitForSelector('[data-test="cap-analysis"]');
}

// The tiles' counts and rules, and the verdict's text, as the page shows them.
async function counts(page) {
  return {
    stutters: (await page.textContent('[data-test="cap-stutters"] .stat-value')).trim(),
    stutterRule: (await page.textContent('[data-test="cap-stutters-rule"]')).trim(),
    hitches: (await page.textContent('[data-test="cap-hitches"] .stat-value')).trim(),
    hitchRule: (await page.textContent('[data-test="cap-hitches-rule"]')).trim(),
    verdict: await page.textContent('[data-test="cap-verdict"]'),
  };
}

for (const size of SIZES) {
  for (const lang of ['es', 'en']) {
    const at = `${size.width}x${size.height}-${lang}`;

    test(`the loop's repeating peaks tell one story from either starting frame (${at})`, async (t) => {
      if (skip) return t.skip(skip);
      const browser = await openBrowser(size);
      try {
        const stories = [];
        for (const id of [FROM_29, WHOLE]) {
          await onPage(browser.context, null, async (page) => {
            await openCapture(page, lang, id);
            const peaks = page.locator('[data-test="cap-finding"]', { has: page.locator('[data-test="finding-title"]', { hasText: L[lang].peaks }) });
            assert.equal(await peaks.count(), 1, `${id}: one finding about the repeating peaks`);
            const title = (await peaks.locator('[data-test="finding-title"]').textContent()).trim();
            const detail = (await peaks.locator('p').first().textContent()).trim();
            assert.ok(detail.startsWith(L[lang].range), `${id}: ${detail}`);
            // Every frame length it quotes is one of the capture's frames.
            const lengths = new Set(captures[id].ft.map((v) => v.toFixed(1)));
            const quoted = [...detail.matchAll(L[lang].quoted)].map((m) => m[1]);
            assert.deepEqual(quoted, ['31.3', '71.9']);
            for (const q of quoted) assert.ok(lengths.has(q), `${q} ms is a frame of ${id}`);

            // The tiles and the verdict: each count with its own name, number and rule.
            const rec = await getJson(`/api/capture?id=${id}`);
            const c = await counts(page);
            assert.equal(c.stutters, String(rec.stats.stutters));
            assert.equal(c.hitches, String(rec.stats.hitches));
            assert.equal(c.stutterRule, L[lang].stutterRule);
            assert.equal(c.hitchRule, L[lang].hitchRule);
            assert.equal(rec.stats.stutters, rec.stats.hitches, 'every stutter of the loop is a 71.9 ms one');
            assert.ok(c.verdict.includes(L[lang].loopCounts(rec.stats.stutters)), c.verdict);
            assert.equal(await page.$$eval('[data-test="cap-verdict-rule"]', (els) => els.length), 0, 'no rule of another count under the verdict');
            assert.deepEqual(await page.evaluate(layoutFaults, ['cap-ft-chart']), [], `layout of ${id}`);
            await shot(page, `capture-story-${id.slice(-5)}-${at}`);
            stories.push(`${title} | ${detail}`);
          });
        }
        assert.equal(stories[0], stories[1]);
      } finally {
        await browser.close();
      }
    });

    test(`stutters that are none of them noticeable are named by the verdict and on their tiles (${at})`, async (t) => {
      if (skip) return t.skip(skip);
      const browser = await openBrowser(size);
      try {
        await onPage(browser.context, null, async (page) => {
          await openCapture(page, lang, MILD);
          const c = await counts(page);
          assert.deepEqual({ stutters: c.stutters, hitches: c.hitches }, { stutters: '60', hitches: '0' });
          assert.equal(c.stutterRule, L[lang].stutterRule);
          assert.equal(c.hitchRule, L[lang].hitchRule);
          assert.ok(c.verdict.includes(L[lang].mild), c.verdict);
          const titles = await page.$$eval('[data-test="finding-title"]', (els) => els.map((e) => e.textContent));
          assert.ok(titles.some((x) => L[lang].mildFinding.test(x)), titles.join(' | '));
          assert.deepEqual(await page.evaluate(layoutFaults, ['cap-ft-chart']), [], 'layout');
          await shot(page, `capture-mild-${at}`);
        });
      } finally {
        await browser.close();
      }
    });

    test(`the three stutter counts tell one story with one share of time (${at})`, async (t) => {
      if (skip) return t.skip(skip);
      const browser = await openBrowser(size);
      try {
        await onPage(browser.context, null, async (page) => {
          await openCapture(page, lang, RUNS);
          const rec = await getJson(`/api/capture?id=${RUNS}`);
          assert.deepEqual([rec.stats.stutters, rec.stats.hitches, rec.deep.stutter.events], [60, 40, 20]);
          // The stutters with the page's one share of time; the noticeable ones say they are some of those.
          assert.equal((await page.textContent('[data-test="cap-stutters"] .stat-value')).trim(), '60');
          assert.equal((await page.textContent('[data-test="cap-stutters"] .stat-sub')).trim(), L[lang].share(rec.stats.stutter_time_pct.toFixed(1)));
          assert.equal((await page.textContent('[data-test="cap-hitches"] .stat-value')).trim(), '40');
          assert.equal((await page.textContent('[data-test="cap-hitches"] .stat-sub')).trim(), L[lang].ofThose);
          assert.ok(await page.$eval('[data-test="cap-hitches"] .stat-sub', (e) => e.scrollHeight <= e.clientHeight + 1), 'the relation is not cut');
          await page.locator('[data-test="cap-stats"]').scrollIntoViewIfNeeded();
          await shot(page, `capture-runs-tiles-${at}`);
          // The episodes: a run of stutters counted once, by the analysis' own rule, with no share
          // of time of their own beside the tile's.
          const deep = page.locator('[data-test="deep-stutter"]');
          const stats = deep.locator('.stat');
          assert.equal(await stats.count(), 2);
          assert.equal((await stats.first().locator('.stat-label').textContent()).trim(), L[lang].episodes);
          assert.equal((await stats.first().locator('.stat-value').textContent()).trim(), '20');
          const rule = (await page.textContent('[data-test="deep-stutter-rule"]')).trim();
          assert.ok(rule.startsWith(L[lang].episodeRule), rule);
          const explain = await page.$$eval('[data-test="deep-stutter-explain"] li', (els) => els.map((e) => e.textContent));
          assert.ok(explain[0].startsWith(L[lang].grouped), explain[0]);
          const detail = await page.textContent('[data-test="capture-detail"]');
          assert.ok(!L[lang].anotherShare.test(detail), 'one share of time on the page');
          assert.deepEqual(await page.evaluate(layoutFaults, ['cap-ft-chart']), [], 'layout');
          await page.locator('[data-test="card-deep-stutter"]').scrollIntoViewIfNeeded();
          await shot(page, `capture-runs-${at}`);
        });
      } finally {
        await browser.close();
      }
    });

    test(`a capture on its FPS limit whose stalls pull the average down is told the limit is in force (${at})`, async (t) => {
      if (skip) return t.skip(skip);
      const browser = await openBrowser(size);
      try {
        await onPage(browser.context, null, async (page) => {
          await openCapture(page, lang, CAPPED);
          const finding = page.locator('[data-test="cap-finding"]', { has: page.locator('[data-test="finding-title"]', { hasText: CAP[lang].title }) });
          assert.equal(await finding.count(), 1);
          assert.equal((await finding.locator('p').first().textContent()).trim(), CAP[lang].detail);
          assert.equal(await finding.getAttribute('data-area'), lang === 'es' ? 'Fluidez' : 'Smoothness');
          const good = await page.$$eval('[data-test="cap-good"] li', (els) => els.map((e) => e.textContent));
          for (const g of good) assert.ok(!CAP[lang].notGood.test(g.replace(/^✓/, '')), g);
          const titles = await page.$$eval('[data-test="finding-title"]', (els) => els.map((e) => e.textContent));
          for (const b of CAP[lang].blamed) assert.ok(!titles.includes(b), titles.join(' | '));
          assert.deepEqual(await page.evaluate(layoutFaults, ['cap-ft-chart']), [], 'layout');
          await finding.scrollIntoViewIfNeeded();
          await shot(page, `capture-capped-${at}`);
        });
      } finally {
        await browser.close();
      }
    });
  }
}
