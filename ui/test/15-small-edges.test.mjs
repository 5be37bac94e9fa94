// Small things a player meets, against the real program, in Spanish and in English: the one-click
// plan's lists have rows of their own; the fix buttons of Checks wait while the game runs, saying
// why, and come back when it ends; the recording length is one list, the same on the live page and
// in Captures, and the program takes every entry of it; the histogram's labels tell its bins apart;
// a capture's stutter buttons and the comparison's cells stay on one line at 1366×768 and
// 1920×1080; a frame time reads with one decimal in every view; Home leaves out the sessions card
// while the program keeps none; the home score counts in its number; and no label of the pages
// counts in brackets ("carpeta(s)").
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, writeFileSync, mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { BASE, NO_PROGRAM, openBrowser, onPage, shot, until } from './harness.mjs';
import { onOwnPage, startOwnProgram, stopOwnProgram } from './own-program.mjs';
import { layoutFaults } from './layout.mjs';

const SIZES = [{ width: 1366, height: 768 }, { width: 1920, height: 1080 }];
const LANGS = ['es', 'en'];
const inLang = (page, lang) => page.addInitScript((l) => localStorage.setItem('tervalune.lang', l), lang);

// ---- the captures of the program of this file ------------------------------------------------------

const NARROW = '20251206_200000_Estrecha';
const OLD = '20251206_210000_Tirones_antes';
const NEW = '20251206_220000_Tirones_despues';
// The real recording's long frame (80.515 ms): the live event and the capture must read it alike.
const LONG_FRAME = 80.515;

// 1,200 frames within a tenth of a millisecond: the histogram's bins are 2.5 µs wide.
function narrowCapture() {
  const ft = Array.from({ length: 1200 }, (_, i) => 6.94 + (i % 5) * 0.025);
  return { id: NARROW, name: 'Estrecha', date: '2025-12-06 20:00:00', ft, stats: { version: 1 }, samples: [], events: [], context: { game: 'Black Ops 7' } };
}

// Ten minutes at 60 FPS with 40 stutters of the long frame, the last of them after 9:50.
function stutterCapture(id, name, base) {
  const ft = [];
  for (let i = 0; i < 36000; i++) ft.push(i % 900 === 899 ? LONG_FRAME : base + (i % 3) * 0.05);
  return {
    id, name, date: `${id.slice(0, 4)}-${id.slice(4, 6)}-${id.slice(6, 8)} ${id.slice(9, 11)}:00:00`, ft, cb: ft.map((v) => 0.6 * v),
    stopped_manually: true, stats: { version: 1 }, samples: [], events: [], context: { game: 'Black Ops 7', game_exe: 'cod.exe' },
  };
}

const own = { dir: '', data: '', base: '', child: null, token: '' };
before(async () => {
  if (NO_PROGRAM) return;
  await startOwnProgram(own, 'small-edges', (data) => {
    mkdirSync(join(data, 'capturas'), { recursive: true });
    // Names as long as the player may give them (60 characters): the comparison's columns carry them.
    for (const rec of [narrowCapture(), stutterCapture(OLD, 'Antes del cambio: Verdansk con gráficos altos y DLSS calidad', 16.9),
      stutterCapture(NEW, 'Después del cambio: Verdansk, gráficos bajos y DLSS rápido', 16.6)]) {
      writeFileSync(join(data, 'capturas', `${rec.id}.json`), JSON.stringify(rec));
    }
  });
});
after(async () => {
  await stopOwnProgram(own);
});

const post = async (path, body) => (await fetch(`${own.base}${path}`, {
  method: 'POST', headers: { 'X-Token': own.token, 'Content-Type': 'application/json' }, body: JSON.stringify(body),
})).json();
const getOwn = async (path) => (await fetch(`${own.base}${path}`)).json();

async function openCapture(page, id) {
  await page.goto(`${own.base}/#/captures`);
  await page.waitForSelector(`[data-test="cap-${id}"]`, { timeout: 20000 });
  await page.click(`[data-test="cap-${id}"] [data-test="cap-open"]`);
  await page.waitForSelector(`[data-test="capture-detail"][data-id="${id}"] [data-test="cap-stats"]`, { timeout: 20000 });
}

// How many lines the text of each element matched by `selector` takes: the tops of its text's
// boxes, a few pixels apart at most on one line.
function linesOf(selector) {
  return [...document.querySelectorAll(selector)].map((el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    const tops = [...range.getClientRects()].filter((r) => r.width > 0).map((r) => r.top).sort((a, b) => a - b);
    let lines = tops.length ? 1 : 0;
    for (let i = 1; i < tops.length; i++) if (tops[i] - tops[i - 1] > 3) lines++;
    return { text: el.textContent.trim(), lines };
  });
}
const wrapped = (rows) => rows.filter((r) => r.lines !== 1).map((r) => `«${r.text}» on ${r.lines} lines`);

// ---- the one-click plan ------------------------------------------------------------------------------

const PLAN = {
  profile: 'competitivo', framegen: [], keep_fg: false,
  profile_info: { name: 'Máximo FPS competitivo', desc: 'Latencia más baja posible.' },
  steps: [{ kind: 'fix', id: 'hags', name: 'HAGS', from: 'Apagado', to: 'Encendido', detail: null, status: 'yellow', reboot: true, cat: 'Gráficos y pantalla' },
    { kind: 'fix', id: 'game_mode', name: 'Modo de juego', from: 'Apagado', to: 'Encendido', detail: null, status: 'red', reboot: false, cat: 'Windows' }],
  game_changes: [], game_file: '', game_blocked: false, nv: null, manual: [], nothing: false,
  windows: [{ id: 'svc:DiagTrack', name: 'DiagTrack', group: 'telemetry', group_name: 'Telemetría y diagnóstico', what: 'Telemetría.', kind: 'svc', desc: 'Telemetría.' }],
  ready_counts: { game: 0, drv: 0, win: 0, net: 0 }, rwc: { has: false, file: null, game: null }, hw_suggestions: [], game_running: false,
};

for (const lang of LANGS) {
  test(`the one-click plan's lists are rows with their tick boxes, not bullets (${lang})`, async (t) => {
    if (NO_PROGRAM) return t.skip(NO_PROGRAM);
    const browser = await openBrowser(SIZES[0]);
    try {
      await onPage(browser.context, null, async (page) => {
        await inLang(page, lang);
        await page.route('**/api/optimize/preview*', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(PLAN) }));
        await page.goto(`${BASE}/#/optimize`);
        await page.waitForSelector('[data-test="optimize-steps"] li');
        const lists = await page.$$eval('.opt-list', (els) => els.map((ul) => {
          const s = getComputedStyle(ul);
          const box = ul.getBoundingClientRect();
          return {
            bullets: s.listStyleType,
            indent: s.paddingLeft,
            rows: [...ul.children].map((li, i) => {
              const tick = li.querySelector('input[type="checkbox"]').getBoundingClientRect();
              const text = li.querySelector('.opt-line').getBoundingClientRect();
              return {
                display: getComputedStyle(li).display,
                boxAtTheEdge: Math.abs(tick.left - box.left) <= 1,
                textBesideTheBox: text.left >= tick.right && Math.abs(text.top - tick.top) < 6,
                ruled: i === ul.children.length - 1 || getComputedStyle(li).borderBottomStyle === 'solid',
              };
            }),
            tint: getComputedStyle(ul.querySelector('input')).accentColor,
          };
        }));
        assert.equal(lists.length, 2, 'the steps and the Windows items');
        for (const l of lists) {
          assert.equal(l.bullets, 'none', 'no bullet beside a tick box');
          assert.equal(l.indent, '0px');
          assert.equal(l.tint, 'rgb(56, 225, 176)', 'the tick boxes in the app\'s accent');
          for (const r of l.rows) assert.deepEqual(r, { display: 'list-item', boxAtTheEdge: true, textBesideTheBox: true, ruled: true });
        }
        assert.deepEqual(await page.evaluate(layoutFaults, []), []);
        await shot(page, `small-edges-optimize-${lang}`);
      });
    } finally {
      await browser.close();
    }
  });
}

// ---- the fix buttons while the game runs ---------------------------------------------------------------

const row = (id, status, name, action) => ({ id, cat: 'Windows y modo juego', name, status, value: 'Apagado', rec: 'Encendido', detail: '', action });
const REVIEW = {
  checks: [
    row('hags', 'red', 'Programación de GPU acelerada por hardware', { type: 'fix', label: 'Activar', confirm: '¿Activar HAGS?' }),
    row('mpo', 'yellow', 'MPO (Multiplane Overlay)', { type: 'multi', items: [{ id: 'mpo_off', label: 'Apagar MPO', confirm: '¿Apagar MPO?' }, { id: 'mpo_on', label: 'Encender MPO (de fábrica)', confirm: '' }] }),
    row('dlss_preset', 'yellow', 'Preset de DLSS', { type: 'select', items: [{ id: 'dlss_k', label: 'Preset K', sel: true, confirm: '' }, { id: 'dlss_j', label: 'Preset J', confirm: '¿Usar el preset J?' }] }),
    row('nv_lowlat', 'manual', 'Modo de baja latencia', { type: 'open', label: 'Abrir NVIDIA App', target: 'nvidia' }),
  ],
  info: {}, categories: ['Windows y modo juego'], opt_game: { id: 'bo7', name: 'Black Ops 7', bf6: false }, time: Math.floor(Date.now() / 1000) - 60,
};
const LOCK = {
  es: { line: 'El juego está abierto: las correcciones se aplican con el juego cerrado. Ciérralo y vuelve a pulsar.', title: 'Cierra el juego para aplicar esta corrección' },
  en: { line: 'The game is running: fixes are applied with the game closed. Close it and press again.', title: 'Close the game to apply this fix' },
};

for (const lang of LANGS) {
  test(`the fix buttons wait while the game runs, say why, and come back when it ends (${lang})`, async (t) => {
    if (NO_PROGRAM) return t.skip(NO_PROGRAM);
    const browser = await openBrowser(SIZES[0]);
    try {
      await onPage(browser.context, null, async (page, w) => {
        await inLang(page, lang);
        let playing = true;
        await page.route('**/api/checks*', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(REVIEW) }));
        // The program's own snapshot, with the game as this test says it is.
        await page.route('**/api/metrics*', async (r) => {
          const real = await (await fetch(r.request().url())).json();
          const game = playing ? { running: true, name: 'cod.exe', title: 'Black Ops 7' } : { running: false };
          return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ...real, game }) });
        });
        await page.goto(`${BASE}/#/checks`);
        await page.waitForSelector('[data-test="check-hags"]');
        const fixes = '[data-test="fix-hags"], [data-test="fix-mpo_off"], [data-test="fix-mpo_on"], [data-test="select-apply-dlss_preset"]';
        const state = () => page.$$eval(fixes, (els) => els.map((b) => ({ id: b.dataset.test, disabled: b.disabled, title: b.title })));
        const lockShown = () => page.isVisible('[data-test="checks-game-lock"]');
        await until(async () => (await state()).every((b) => b.disabled), 'the fix buttons to wait for the game');
        assert.deepEqual(await state(), ['fix-hags', 'fix-mpo_off', 'fix-mpo_on', 'select-apply-dlss_preset'].map((id) => ({ id, disabled: true, title: LOCK[lang].title })));
        assert.ok(await lockShown(), 'the reason is on screen');
        assert.equal((await page.textContent('[data-test="checks-game-lock"]')).trim(), LOCK[lang].line);
        // What is no fix stays live: the link to the driver's app and the ignore switch.
        assert.equal(await page.isDisabled('[data-test="open-nv_lowlat"]'), false);
        assert.equal(await page.isDisabled('[data-test="ignore-hags"]'), false);
        await page.click('[data-test="fix-hags"]', { force: true });
        assert.equal(await page.$('[data-test="consent"]'), null, 'no terms for a fix that cannot run');
        await shot(page, `small-edges-checks-locked-${lang}`);

        playing = false;
        await until(async () => !(await state())[0].disabled, 'the fix buttons back once the game ended', 15000);
        assert.deepEqual(await state(), [
          { id: 'fix-hags', disabled: false, title: '¿Activar HAGS?' },
          { id: 'fix-mpo_off', disabled: false, title: '¿Apagar MPO?' },
          { id: 'fix-mpo_on', disabled: false, title: '' },
          // The preset in force needs no applying; another one does.
          { id: 'select-apply-dlss_preset', disabled: true, title: '' },
        ]);
        assert.equal(await lockShown(), false);
        await page.selectOption('[data-test="select-dlss_preset"]', 'dlss_j');
        assert.equal(await page.isDisabled('[data-test="select-apply-dlss_preset"]'), false);
        assert.equal(w.posts.filter((p) => p.url.endsWith('/api/fix')).length, 0, 'nothing was sent');
        assert.deepEqual(await page.evaluate(layoutFaults, []), []);
      });
    } finally {
      await browser.close();
    }
  });
}

// ---- the recording length ------------------------------------------------------------------------------

const LENGTHS = {
  es: ['Hasta que la detengas', '30 s', '1 min', '2 min', '5 min', '10 min', '30 min'],
  en: ['Until you stop it', '30 s', '1 min', '2 min', '5 min', '10 min', '30 min'],
};

for (const lang of LANGS) {
  test(`the recording length is one list on the live page and in Captures (${lang})`, async (t) => {
    if (NO_PROGRAM) return t.skip(NO_PROGRAM);
    // The stored length is one of the list's, so the live page adds no choice of its own.
    await post('/api/prefs', { rec_duration: 30 });
    const browser = await openBrowser(SIZES[0]);
    try {
      await onOwnPage(own, browser.context, async (page) => {
        await inLang(page, lang);
        const options = (sel) => page.$$eval(`${sel} option`, (els) => els.map((o) => [o.value, o.textContent]));
        await page.goto(`${own.base}/#/live`);
        await page.waitForFunction(() => document.querySelector('[data-test="pref-duration"]')?.options.length > 0);
        const live = await options('[data-test="pref-duration"]');
        await page.goto(`${own.base}/#/captures`);
        await page.waitForSelector('[data-test="rec-duration"]');
        const captures = await options('[data-test="rec-duration"]');
        assert.deepEqual(captures, live, 'the same entries, values and words in both places');
        assert.deepEqual(live.map(([, text]) => text), LENGTHS[lang]);
      });
    } finally {
      await browser.close();
    }
  });
}

// ---- a capture: the histogram, the stutter list and the comparison -------------------------------------

for (const lang of LANGS) {
  test(`the histogram's labels tell its bins apart (${lang})`, async (t) => {
    if (NO_PROGRAM) return t.skip(NO_PROGRAM);
    const browser = await openBrowser(SIZES[0]);
    try {
      await onOwnPage(own, browser.context, async (page) => {
        await inLang(page, lang);
        await openCapture(page, NARROW);
        await page.waitForSelector('[data-test="cap-hist-x"] span');
        const labels = await page.$$eval('[data-test="cap-hist-x"] span', (els) => els.map((e) => e.textContent));
        assert.equal(labels.length, 3);
        assert.equal(new Set(labels).size, 3, `three bins, three labels: ${labels.join(' | ')}`);
        for (const l of labels) assert.match(l, /^\d+\.\d+ ms$/);
        const tips = await page.$$eval('[data-test="cap-hist"] > div', (els) => els.map((e) => e.title.split(' · ')[0]));
        assert.equal(tips.length, 40);
        assert.equal(new Set(tips).size, 40, 'each bar says its own range');
        assert.deepEqual(await page.evaluate(layoutFaults, []), []);
      });
    } finally {
      await browser.close();
    }
  });
}

for (const size of SIZES) {
  for (const lang of LANGS) {
    const at = `${size.width}x${size.height}-${lang}`;
    test(`a capture's stutter buttons stay on one line (${at})`, async (t) => {
      if (NO_PROGRAM) return t.skip(NO_PROGRAM);
      const browser = await openBrowser(size);
      try {
        await onOwnPage(own, browser.context, async (page) => {
          await inLang(page, lang);
          await openCapture(page, NEW);
          await page.waitForSelector('[data-test="cap-stutter"]');
          assert.equal(await page.$$eval('[data-test="cap-stutter"]', (els) => els.length), 30, 'the first thirty before «show all»');
          await page.click('[data-test="cap-stutter-all"]');
          assert.equal(await page.$$eval('[data-test="cap-stutter"]', (els) => els.length), 40);
          const spans = await page.evaluate(linesOf, '[data-test="cap-stutter"] > span');
          assert.deepEqual(wrapped(spans), [], 'every stutter button on one line');
          const sameLine = await page.$$eval('[data-test="cap-stutter"]', (els) => els.every((b) => {
            const [a, c] = [...b.children].map((s) => s.getBoundingClientRect());
            return Math.abs(a.top - c.top) < 3;
          }));
          assert.ok(sameLine, 'a stutter\'s moment and its length side by side');
          assert.deepEqual(await page.evaluate(layoutFaults, ['cap-ft-chart']), []);
          await page.locator('[data-test="card-stutter-list"]').scrollIntoViewIfNeeded();
          await shot(page, `small-edges-stutters-${at}`);
        });
      } finally {
        await browser.close();
      }
    });

    test(`the comparison's figures and differences stay on one line (${at})`, async (t) => {
      if (NO_PROGRAM) return t.skip(NO_PROGRAM);
      const browser = await openBrowser(size);
      try {
        await onOwnPage(own, browser.context, async (page) => {
          await inLang(page, lang);
          await openCapture(page, NEW);
          await page.click('[data-test="cap-compare-prev"]');
          await page.waitForSelector(`[data-test="cmp-result"][data-a="${OLD}"] [data-test="cmp-table"]`);
          const cells = await page.evaluate(linesOf, '[data-test="cmp-table"] td.num');
          assert.equal(cells.length, 33, 'the eleven rows\' figures and differences');
          assert.deepEqual(wrapped(cells), [], 'every figure and difference on one line');
          assert.deepEqual(await page.evaluate(layoutFaults, ['cap-ft-chart']), []);
          await page.locator('[data-test="cmp-table"]').scrollIntoViewIfNeeded();
          await shot(page, `small-edges-compare-${at}`);
        });
      } finally {
        await browser.close();
      }
    });
  }
}

// One frame, one reading: the long frame is 80.5 ms in the stutter list, at the top percentile
// and in the comparison, as the program's live event says it (C++: the frame store's test).
for (const lang of LANGS) {
  test(`a capture writes its frame times with one decimal (${lang})`, async (t) => {
    if (NO_PROGRAM) return t.skip(NO_PROGRAM);
    const browser = await openBrowser(SIZES[0]);
    try {
      await onOwnPage(own, browser.context, async (page) => {
        await inLang(page, lang);
        await openCapture(page, NEW);
        await page.waitForSelector('[data-test="cap-stutter"]');
        const lengths = await page.$$eval('[data-test="cap-stutter"] > span.muted', (els) => [...new Set(els.map((e) => e.textContent))]);
        assert.deepEqual(lengths, ['80.5 ms']);
        const top = await page.$$eval('[data-test="cap-pct"] tbody tr:last-child td', (els) => els.map((e) => e.textContent));
        assert.equal(top[1], '80.5 ms', 'P99.9');
        await page.click('[data-test="cap-compare-prev"]');
        await page.waitForSelector(`[data-test="cmp-result"][data-a="${OLD}"] [data-test="cmp-table"]`);
        const p999 = await page.$$eval('[data-test="cmp-row-ft_p999"] td', (els) => els.map((e) => e.textContent));
        assert.deepEqual(p999.slice(1, 3), ['80.5 ms', '80.5 ms']);
      });
    } finally {
      await browser.close();
    }
  });
}

// ---- the live page's frame time ------------------------------------------------------------------------

for (const lang of LANGS) {
  test(`the live page writes a frame time as the capture does (${lang})`, async (t) => {
    if (NO_PROGRAM) return t.skip(NO_PROGRAM);
    const browser = await openBrowser(SIZES[0]);
    try {
      await onPage(browser.context, null, async (page) => {
        await inLang(page, lang);
        await page.route('**/api/metrics*', async (r) => {
          const real = await (await fetch(r.request().url())).json();
          const fps = { active: true, now: 60, avg10: 60, low1: 45, ft_med: LONG_FRAME };
          return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ...real, game: { running: true, name: 'cod.exe', title: 'Black Ops 7' }, fps }) });
        });
        await page.goto(`${BASE}/#/live`);
        const tile = page.locator('.stat', { has: page.locator('.stat-label', { hasText: lang === 'es' ? /^Tiempo de fotograma$/ : /^Frame time$/ }) });
        await until(async () => (await tile.count()) === 1 && /ms$/.test((await tile.locator('.stat-value').textContent()).trim()), 'the median frame time tile');
        assert.equal((await tile.locator('.stat-value').textContent()).trim(), '80.5 ms');
      });
    } finally {
      await browser.close();
    }
  });
}

// ---- Home -------------------------------------------------------------------------------------------------

for (const lang of LANGS) {
  test(`Home shows the sessions card only while the program keeps sessions (${lang})`, async (t) => {
    if (NO_PROGRAM) return t.skip(NO_PROGRAM);
    const file = join(own.data, 'sesiones.json');
    rmSync(file, { force: true });
    const browser = await openBrowser(SIZES[0]);
    try {
      await onOwnPage(own, browser.context, async (page) => {
        await inLang(page, lang);
        const answered = page.waitForResponse((r) => r.url().endsWith('/api/sessions'));
        await page.goto(`${own.base}/#/home`);
        assert.deepEqual(await (await answered).json(), []);
        await page.waitForSelector('[data-test="home-score"], [data-test="home-pending"]', { timeout: 20000 });
        // The sessions list was answered empty: no card waits to be filled.
        assert.equal(await page.isVisible('[data-test="card-sessions"]'), false);
        assert.equal(await page.isVisible('[data-test="home-sessions"]'), false);
        assert.deepEqual(await page.evaluate(layoutFaults, []), []);

        writeFileSync(file, JSON.stringify([{ start: 1765880000, minutes: 42, game: 'KQ' }]));
        await page.reload();
        await page.waitForSelector('[data-test="card-sessions"] [data-test="session"]');
        assert.equal(await page.locator('[data-test="session"]').count(), 1);
      });
    } finally {
      rmSync(file, { force: true });
      await browser.close();
    }
  });
}

const SCORE = {
  es: { one: '1 mejora de hardware o a mano', many: '2 mejoras de hardware o a mano' },
  en: { one: '1 hardware upgrade or change to make by hand', many: '2 hardware upgrades or changes to make by hand' },
};

for (const lang of LANGS) {
  test(`the home score counts the hand-work in its number (${lang})`, async (t) => {
    if (NO_PROGRAM) return t.skip(NO_PROGRAM);
    const browser = await openBrowser(SIZES[0]);
    try {
      for (const [n, want] of [[1, SCORE[lang].one], [2, SCORE[lang].many]]) {
        await onPage(browser.context, null, async (page) => {
          await inLang(page, lang);
          await page.route('**/api/home', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ score: { score: 70, level: 'yellow', label: 'Bien', ready: 8, total: 10, hw_notes: n } }) }));
          await page.goto(`${BASE}/#/home`);
          await page.waitForSelector('[data-test="home-score"]');
          const facts = (await page.textContent('[data-test="home-score"] .score-text p')).split(' · ');
          assert.ok(facts.includes(want), facts.join(' | '));
        });
      }
    } finally {
      await browser.close();
    }
  });
}

// ---- the pages' own labels --------------------------------------------------------------------------------

// Every text literal of the pages' sources, in both languages: none counts in brackets.
test('no text of the pages counts in brackets', () => {
  const root = new URL('../src/', import.meta.url);
  const files = readdirSync(root, { recursive: true }).filter((f) => f.endsWith('.js')).map((f) => [f, readFileSync(new URL(f, root), 'utf8')]);
  assert.ok(files.length > 40, `the pages' sources (${files.length})`);
  const found = [];
  for (const [file, src] of files) {
    for (const [, text] of src.matchAll(/'((?:[^'\\\n]|\\.)*)'/g)) {
      if (/\p{L}\((?:s|es)\)/u.test(text)) found.push(`${file}: ${text}`);
    }
  }
  assert.deepEqual(found, []);
});

// Last, since the recordings it starts and stops may add captures to the list.
test('the program takes every recording length of the list, as a preference and for a recording', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  const browser = await openBrowser(SIZES[0]);
  let values = [];
  try {
    await onOwnPage(own, browser.context, async (page) => {
      await page.goto(`${own.base}/#/captures`);
      await page.waitForSelector('[data-test="rec-duration"]');
      values = await page.$$eval('[data-test="rec-duration"] option', (els) => els.map((o) => Number(o.value)));
    });
  } finally {
    await browser.close();
  }
  for (const v of values) {
    const pref = await post('/api/prefs', { rec_duration: v });
    assert.equal(pref.prefs.rec_duration, v, `the preference keeps ${v} s`);
    // A recording asked for from the page: a length it does not send when it records until stopped.
    const start = await post('/api/record/start', { name: '', delay: 600, ...(v > 0 ? { duration: v } : {}) });
    assert.equal(start.ok, true, start.msg);
    let rec = null;
    await until(async () => {
      rec = (await getOwn('/api/metrics?tab=captures')).rec;
      return rec && rec.recording === true;
    }, `the recording of ${v} s`);
    assert.equal(rec.duration, v > 0 ? v : null, `the recording keeps ${v} s`);
    await post('/api/record/stop', {});
    // The next snapshot no longer holds this recording.
    await until(async () => (await getOwn('/api/metrics?tab=captures')).rec?.recording === false, 'the recording to end');
  }
  assert.equal(values.length, LENGTHS.es.length, 'the whole list was tried');
  await post('/api/prefs', { rec_duration: 30 });
});
