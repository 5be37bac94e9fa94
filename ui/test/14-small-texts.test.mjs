// Small texts where a figure or a name read wrong, in Spanish and in English: the difference of two
// shares is in percentage points, a whole minute has no "0 s", a Windows switch's terms say what the
// item becomes, and the hardware page says a part was not detected instead of "— —".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, NO_PROGRAM, openBrowser, onPage, seedCaptures, shot } from './harness.mjs';

const OLD = '20251110_200000_Pp_antes';
const NEW = '20251111_200000_Pp_despues';
const LANGS = ['es', 'en'];

// `n` frames of `base` ms with a `spike` ms frame every `every` frames.
function capture(id, name, base, every, spike = 60, n = 1200) {
  const ft = [];
  for (let i = 0; i < n; i++) ft.push(i % every === every - 1 ? spike : base + (i % 5) * 0.05);
  return {
    id, name, date: `${id.slice(0, 4)}-${id.slice(4, 6)}-${id.slice(6, 8)} 20:00:00`, duration: ft.reduce((a, v) => a + v, 0) / 1000,
    stopped_manually: true, ft, gb: ft.map((v) => v * 0.9), cb: ft.map((v) => v * 0.5),
    stats: { version: 1 }, samples: [], events: [], context: { game: 'Juego de puntos', game_exe: 'puntos.exe' },
  };
}

let browser;
let skip = NO_PROGRAM;
before(async () => {
  skip = await seedCaptures([capture(OLD, 'Antes', 8, 20), capture(NEW, 'Después', 6, 300)]);
  if (!skip) browser = await openBrowser({ width: 1366, height: 768 });
});
after(async () => {
  if (browser) await browser.close();
});

const json = (body) => ({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
const inLang = (page, lang) => page.addInitScript((l) => localStorage.setItem('tervalune.lang', l), lang);

for (const lang of LANGS) {
  test(`the time in stutters of two captures differs in percentage points (${lang})`, async (t) => {
    if (skip) return t.skip(skip);
    await onPage(browser.context, null, async (page) => {
      await inLang(page, lang);
      await page.goto(`${BASE}/#/captures`);
      await page.waitForSelector(`[data-test="cap-${NEW}"]`);
      await page.click(`[data-test="cap-${NEW}"] [data-test="cap-open"]`);
      await page.waitForSelector(`[data-test="capture-detail"][data-id="${NEW}"] [data-test="cap-stats"]`);
      await page.click('[data-test="cap-compare-prev"]');
      await page.waitForSelector('[data-test="cmp-row-stutter_time_pct"]');
      const diff = await page.textContent('[data-test="cmp-row-stutter_time_pct"] [data-test="cmp-diff"]');
      assert.match(diff, lang === 'es' ? /^\u2212\d+\.\d p\. p\.$/ : /^\u2212\d+\.\d pp$/, diff);
      // A figure in percent keeps its unit beside it, with the one rounding the capture's tile gives it.
      const cells = await page.$$eval('[data-test="cmp-row-stutter_time_pct"] td', (els) => els.map((e) => e.textContent));
      assert.match(cells[1], /^\d+\.\d %$/, cells[1]);
      await shot(page, `small-texts-points-${lang}-1366x768`);
    });
  });

  test(`a whole minute reads "1 min" (${lang})`, async (t) => {
    if (skip) return t.skip(skip);
    await onPage(browser.context, null, async (page) => {
      await inLang(page, lang);
      await page.goto(`${BASE}/#/captures`);
      await page.waitForSelector('[data-test="rec-duration"]');
      const options = await page.$$eval('[data-test="rec-duration"] option', (els) => els.map((e) => e.textContent));
      assert.ok(options.includes('1 min'), options.join(' | '));
      for (const o of options) assert.ok(!/\b0 s$|\b0 min$/.test(o), `no zero part in «${o}»`);
    });
  });

  test(`a Windows switch's terms say what the item becomes (${lang})`, async (t) => {
    if (NO_PROGRAM) return t.skip(NO_PROGRAM);
    const item = (id, name, state) => ({ id, kind: 'svc', group: 'telemetry', sub: null, name, tech: name, desc: 'Qué hace.', level: 'safe', uses: null, state, rec: 'off', changed: false, used: false });
    const view = {
      items: [item('svc:DiagTrack', 'DiagTrack', 'on'), item('svc:WerSvc', 'WerSvc', 'off')], clean: [], pausable: [], uses: {}, use_names: {},
      groups: [{ id: 'telemetry', name: 'Telemetría y diagnóstico', desc: 'Servicios.' }], subgroups: {}, not_cleaned: '', time: 1765900000,
      game_running: false, paused_now: [], pause_on: true, close_on: true, pause_mode: 'standard', presets: { recomendado: 1, maximo: 1, restaurar: 1 },
    };
    const want = {
      es: { off: 'Vas a: apagar «DiagTrack»', on: 'Vas a: volver a activar «WerSvc»' },
      en: { off: 'You are about to: turn off "DiagTrack"', on: 'You are about to: turn "WerSvc" back on' },
    };
    await onPage(browser.context, null, async (page, w) => {
      await inLang(page, lang);
      await page.route('**/api/slim*', (r) => (r.request().method() === 'GET' ? r.fulfill(json(view)) : r.continue()));
      await page.goto(`${BASE}/#/windows`);
      await page.waitForSelector('[data-test="slim"]', { timeout: 15000 });
      await page.click('[data-group="telemetry"] summary');
      for (const [id, which] of [['svc:DiagTrack', 'off'], ['svc:WerSvc', 'on']]) {
        await page.click(`li[data-id="${id}"] [data-test="slim-switch"] input`);
        await page.waitForSelector('[data-test="consent"]');
        const text = await page.textContent('[data-test="consent"]');
        assert.ok(text.includes(want[lang][which]), `«${want[lang][which]}» in ${text}`);
        await page.click('[data-test="consent-cancel"]');
        await page.waitForSelector('[data-test="consent"]', { state: 'detached' });
      }
      assert.deepEqual(w.posts.filter((p) => p.url.includes('/api/slim/apply')), [], 'nothing sent without the terms');
    });
  });

  test(`the hardware page says a part was not detected (${lang})`, async (t) => {
    if (NO_PROGRAM) return t.skip(NO_PROGRAM);
    const inv = {
      pc: { name: 'PC-PRUEBA' }, os: {}, cpu: { name: 'CPU de prueba', score: null }, gpu: {}, ram: { gb: 16, modules: [] },
      board: {}, disks: [], monitors: [], net: [], cod: [], time: 1796000000,
    };
    const want = { es: ['No se detectó', 'Sin puntuación'], en: ['Not detected', 'No score'] };
    await onPage(browser.context, null, async (page) => {
      await inLang(page, lang);
      await page.route('**/api/sysinfo*', (r) => r.fulfill(json(inv)));
      await page.goto(`${BASE}/#/hardware`);
      await page.waitForSelector('[data-test="hw-gpu"]');
      const gpu = await page.textContent('[data-test="hw-gpu"]');
      assert.ok(!gpu.includes('—'), gpu);
      assert.equal(await page.textContent('[data-test="hw-gpu-none"]'), want[lang][0]);
      assert.equal(await page.textContent('[data-test="hw-cpu-score"]'), want[lang][1]);
      await shot(page, `small-texts-hardware-${lang}-1366x768`);
    });
  });
}
