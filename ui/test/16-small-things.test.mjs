// Small things a player reads or meets, in Spanish and in English: a capture's findings say where
// micro-spikes come from with a subject, give each measured rate its verb, quote the spike-cause
// test's real length and name the Optimisation page as it names itself; each language quotes one
// way; the game-file save has its own tag in History and a revert counts what it left alone in its
// number; disabled fix buttons look disabled; the overlay preview shows its last row, the comparison
// pickers whole capture names and the speed test's notice leaves its button in sight at 1366×768
// and 1920×1080; a disk with no name reads as one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, NO_PROGRAM, openBrowser, onPage, watch, seedCaptures, shot, until, acceptTerms } from './harness.mjs';
import { onOwnPage, startOwnProgram, stopOwnProgram } from './own-program.mjs';
import { layoutFaults } from './layout.mjs';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const SIZES = [{ width: 1366, height: 768 }, { width: 1920, height: 1080 }];
const LANGS = ['es', 'en'];
const inLang = (page, lang) => page.addInitScript((l) => localStorage.setItem('tervalune.lang', l), lang);
const json = (body) => ({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
const at = (size, lang) => `${size.width}x${size.height}-${lang}`;

// ---- a capture's findings ---------------------------------------------------------------------------

// 30 s at 100 FPS held by the processor (the card works a quarter of a millisecond a frame), with a
// 20 ms frame every 1.25 s on which the processor's busy time rises: micro-spikes from the game.
const SPIKY = '20251220_200000_Micro_picos';
const SPIKY_NAME = 'Micro-picos en el campo de tiro';
function spikyCapture() {
  const ft = [];
  const cb = [];
  const gb = [];
  let t = 0;
  let next = 1250;
  while (t < 30000) {
    const spike = t + 20 >= next;
    const f = spike ? 20 : 10 + (ft.length % 5) * 0.02;
    ft.push(f);
    cb.push(spike ? 19.5 : 9.5);
    gb.push(0.25);
    t += f;
    if (spike) next += 1250;
  }
  return {
    id: SPIKY, name: SPIKY_NAME, date: '2025-12-20 20:00:00', ft, cb, gb, stopped_manually: true, stats: { version: 1 },
    samples: [], events: [], kq_active: { overlay: false, light: false }, context: { game: 'Black Ops 7', game_exe: 'cod.exe' },
  };
}

let skipCaptures = NO_PROGRAM;
before(async () => {
  skipCaptures = await seedCaptures([spikyCapture()]);
});

const WANT = {
  es: {
    micro: 'Micro-picos que se repiten cada 1.25 s',
    side: 'Los picos vienen del juego: tardó más en preparar esos cuadros porque algo le quitó el procesador un instante.',
    length: 'pulsa «Iniciar prueba»: en unos 85 s pausa por partes',
    balance: 'Limita el procesador',
    rate: 'Con lo medido, el CPU/juego alcanzaría ~',
    page: 'hilos de render del juego bien puestos (Optimización)',
    gone: ['Del lado', 'en 1 minuto', '(Optimizar)'],
  },
  en: {
    micro: 'Micro-spikes that repeat every 1.25 s',
    side: 'The spikes come from the game: it took longer to prepare those frames because something took the processor away from it for an instant.',
    length: 'press "Start test": in about 85 s it pauses',
    balance: 'The processor / the game sets the pace',
    rate: 'Going by what was measured, the CPU/game could manage about ',
    page: 'the game\'s render threads set right (Optimisation)',
    gone: ['Side:', 'in 1 minute', '(Optimize)'],
  },
};

for (const lang of LANGS) {
  test(`a capture's findings read whole and name the page as it names itself (${lang})`, async (t) => {
    if (skipCaptures) return t.skip(skipCaptures);
    const browser = await openBrowser(SIZES[0]);
    try {
      await onPage(browser.context, null, async (page) => {
        await inLang(page, lang);
        await page.goto(`${BASE}/#/captures`);
        await page.waitForSelector(`[data-test="cap-${SPIKY}"]`, { timeout: 20000 });
        await page.click(`[data-test="cap-${SPIKY}"] [data-test="cap-open"]`);
        await page.waitForSelector(`[data-test="capture-detail"][data-id="${SPIKY}"] [data-test="cap-findings"]`, { timeout: 30000 });
        const want = WANT[lang];
        const findings = await page.$$eval('[data-test="cap-finding"]', (els) => els.map((e) => ({
          title: e.querySelector('[data-test="finding-title"]').textContent, text: e.innerText,
        })));
        const micro = findings.find((f) => f.title === want.micro);
        assert.ok(micro, findings.map((f) => f.title).join(' | '));
        assert.ok(micro.text.includes(want.side), micro.text);
        assert.ok(micro.text.includes(want.length), micro.text);
        const balance = findings.find((f) => f.title.startsWith(want.balance));
        assert.ok(balance, findings.map((f) => f.title).join(' | '));
        assert.match(balance.text, new RegExp(`${want.rate.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')}\\d+ FPS\\.`));
        const causes = await page.textContent('[data-test="deep-causes"]');
        assert.ok(causes.includes(want.page), causes);
        const shown = await page.innerText('#view');
        for (const g of want.gone) assert.ok(!shown.includes(g), `no «${g}» on the capture`);
        // One kind of quotation marks per language: «» in Spanish, straight ones in English.
        const quotes = lang === 'es' ? /["“”]/ : /[«»“”]/;
        const quoted = shown.split('\n').filter((l) => quotes.test(l));
        assert.deepEqual(quoted, [], 'lines quoting the other way');
        await page.locator('[data-test="card-findings"]').scrollIntoViewIfNeeded();
        await shot(page, `small-things-findings-${lang}`);
      });
    } finally {
      await browser.close();
    }
  });
}

// Every label of the pages quotes its language's way.
test('the pages\' labels quote one way per language', () => {
  const root = new URL('../src/app/', import.meta.url);
  const files = readdirSync(root, { recursive: true }).filter((f) => f.endsWith('.js'));
  const wrong = [];
  let rows = 0;
  for (const f of files) {
    const src = readFileSync(new URL(f, root), 'utf8');
    for (const [, es, en] of src.matchAll(/\[\s*'((?:[^'\\\n]|\\.)*)',\s*'((?:[^'\\\n]|\\.)*)'\s*\]/g)) {
      rows++;
      if (/["“”]/.test(es)) wrong.push(`${f}: ${es}`);
      if (/[«»“”]/.test(en)) wrong.push(`${f}: ${en}`);
    }
  }
  assert.ok(rows > 500, `the labels' rows (${rows})`);
  assert.deepEqual(wrong, []);
});

// ---- History: the game-file save's tag, and what a revert left alone ----------------------------------

const TAG = { es: 'Archivo del juego', en: 'Game file' };
for (const lang of LANGS) {
  test(`the game-file save is tagged as what it is in History (${lang})`, async (t) => {
    if (NO_PROGRAM) return t.skip(NO_PROGRAM);
    const now = Math.floor(Date.now() / 1000);
    const view = {
      initial: { time: now - 7200 }, active: 1, current: 1, game_running: false, legacy: false,
      events: [{ id: 1, time: now - 3600, title: 'Hilos de render → 6', source: 'juego', labels: ['Juego · RendererWorkerCount → 6 (s.1.0.cod25.txt0)'], n: 1, game: true }],
    };
    const browser = await openBrowser(SIZES[0]);
    try {
      await onPage(browser.context, null, async (page) => {
        await inLang(page, lang);
        await page.route('**/api/history', (r) => (r.request().method() === 'GET' ? r.fulfill(json(view)) : r.continue()));
        await page.goto(`${BASE}/#/history`);
        await page.waitForSelector('[data-test="event-1"]');
        const tags = await page.$$eval('[data-test="event-1"] .tl-meta .tag', (els) => els.map((e) => e.textContent));
        assert.equal(tags[0], TAG[lang], tags.join(' | '));
        assert.ok(!tags.includes('juego') && !tags.includes(lang === 'es' ? 'Corrección' : 'Fix'), tags.join(' | '));
      });
    } finally {
      await browser.close();
    }
  });
}

// Two values another program wrote into a recorded change: the revert leaves both alone.
const PLANTED = (name) => ({ hive: 'HKLM', path: 'SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run', name, existed: true, value: 'C:\\x.exe', type: 1, k: 'reg' });
const LEFT_ALONE = {
  es: 'Listo: volviste al estado inicial (1 punto deshecho, 0 valores restaurados). 2 no aplicados: cambiados fuera de Tervalune.',
  en: 'Done: you went back to the initial state (1 point undone, 0 values restored). 2 not applied: changed outside Tervalune.',
};
for (const lang of LANGS) {
  test(`a revert counts what it left alone in its number (${lang})`, async (t) => {
    if (NO_PROGRAM) return t.skip(NO_PROGRAM);
    const own = { dir: '', data: '', base: '', child: null, token: '' };
    const t1 = Math.floor(Date.now() / 1000) - 3600;
    await startOwnProgram(own, `left-alone-${lang}`, (data) => writeFileSync(join(data, 'historial_cambios.json'), JSON.stringify({
      initial: { time: t1 }, next: 2,
      events: [{ id: 1, time: t1, title: 'Corrección: Inicio de Windows', source: 'correccion', items: [PLANTED('Uno'), PLANTED('Dos')], labels: [] }],
    })));
    const browser = await openBrowser(SIZES[0]);
    try {
      const page = await browser.context.newPage();
      const w = watch(page);
      await inLang(page, lang);
      await page.goto(`${own.base}/#/history`);
      await page.waitForSelector('[data-test="undo-all"]');
      await page.click('[data-test="undo-all"]');
      await acceptTerms(page);
      await page.waitForSelector('[data-test="toast-success"], [data-test="toast-error"]');
      assert.equal((await page.textContent('[data-test^="toast-"] p')).trim(), LEFT_ALONE[lang]);
      await page.waitForSelector('[data-test="not-applied-1"] li');
      assert.equal(await page.$$eval('[data-test="not-applied-1"] li', (els) => els.length), 2);
      assert.deepEqual(w.errors, [], 'no console errors');
    } finally {
      await browser.close();
      await stopOwnProgram(own);
    }
  });
}

// ---- the fix buttons while the game runs ----------------------------------------------------------------

const row = (id, status, name, action) => ({ id, cat: 'Windows y modo juego', name, status, value: 'Apagado', rec: 'Encendido', detail: '', action });
const REVIEW = {
  checks: [
    row('hags', 'red', 'Programación de GPU acelerada por hardware', { type: 'fix', label: 'Activar', confirm: '¿Activar HAGS?' }),
    row('mpo', 'yellow', 'MPO (Multiplane Overlay)', { type: 'multi', items: [{ id: 'mpo_off', label: 'Apagar MPO', confirm: '¿Apagar MPO?' }, { id: 'mpo_on', label: 'Encender MPO (de fábrica)', confirm: '' }] }),
  ],
  info: {}, categories: ['Windows y modo juego'], opt_game: { id: 'bo7', name: 'Black Ops 7', bf6: false }, time: Math.floor(Date.now() / 1000) - 60,
};
const FIXES = ['fix-hags', 'fix-mpo_off', 'fix-mpo_on'];
const LOCKED_TITLE = { es: 'Cierra el juego para aplicar esta corrección', en: 'Close the game to apply this fix' };

// How a button looks: its fill, text colour and pointer, and how far its fill is from grey.
function looks(sel) {
  return [...document.querySelectorAll(sel)].map((b) => {
    const s = getComputedStyle(b);
    const rgb = (s.backgroundColor.match(/\d+(\.\d+)?/g) || []).slice(0, 3).map(Number);
    return { id: b.dataset.test, disabled: b.disabled, title: b.title, background: s.backgroundColor, cursor: s.cursor, colour: Math.max(...rgb) - Math.min(...rgb) };
  });
}

for (const lang of LANGS) {
  test(`a fix button that waits for the game looks disabled and says why (${lang})`, async (t) => {
    if (NO_PROGRAM) return t.skip(NO_PROGRAM);
    const browser = await openBrowser(SIZES[0]);
    try {
      await onPage(browser.context, null, async (page) => {
        await inLang(page, lang);
        let playing = true;
        await page.route('**/api/checks*', (r) => r.fulfill(json(REVIEW)));
        await page.route('**/api/metrics*', async (r) => {
          const real = await (await fetch(r.request().url())).json();
          return r.fulfill(json({ ...real, game: playing ? { running: true, name: 'cod.exe', title: 'Black Ops 7' } : { running: false } }));
        });
        await page.goto(`${BASE}/#/checks`);
        await page.waitForSelector('[data-test="check-hags"]');
        const sel = FIXES.map((id) => `[data-test="${id}"]`).join(', ');
        await until(async () => (await page.$$eval(sel, (els) => els.every((b) => b.disabled))), 'the fix buttons to wait for the game');
        await page.hover('[data-test="fix-hags"]', { force: true });
        // Past the buttons' colour transition.
        await page.waitForTimeout(400);
        const locked = await page.evaluate(looks, sel);
        for (const b of locked) {
          assert.equal(b.title, LOCKED_TITLE[lang], `${b.id} says why`);
          assert.equal(b.cursor, 'not-allowed', `${b.id}: the pointer says it cannot be pressed`);
          assert.ok(b.colour < 40, `${b.id} is grey, not the accent (${b.background})`);
        }
        assert.equal(new Set(locked.map((b) => b.background)).size, 1, 'the one under the pointer looks like the others');
        await page.locator('[data-test="check-hags"]').scrollIntoViewIfNeeded();
        await shot(page, `small-things-fix-locked-${lang}`);

        playing = false;
        await until(async () => (await page.$$eval(sel, (els) => els.every((b) => !b.disabled))), 'the fix buttons back once the game ended', 15000);
        await page.mouse.move(0, 0);
        await page.waitForTimeout(400);
        for (const b of await page.evaluate(looks, sel)) {
          assert.equal(b.background, 'rgb(56, 225, 176)', `${b.id} in the accent again`);
          assert.equal(b.cursor, 'pointer');
        }
      });
    } finally {
      await browser.close();
    }
  });
}

// ---- the overlay preview --------------------------------------------------------------------------------

for (const size of SIZES) {
  for (const lang of LANGS) {
    test(`the overlay preview shows the whole picture (${at(size, lang)})`, async (t) => {
      if (NO_PROGRAM) return t.skip(NO_PROGRAM);
      const browser = await openBrowser(size);
      try {
        await onPage(browser.context, null, async (page) => {
          await inLang(page, lang);
          await page.goto(`${BASE}/#/overlay`);
          await page.waitForFunction(() => Number(document.querySelector('[data-test="ov-preview"]')?.dataset.frame) >= 1, null, { timeout: 15000 });
          await page.$eval('[data-test="ov-canvas"]', (c) => c.scrollIntoView({ block: 'nearest' }));
          const m = await page.$eval('[data-test="ov-canvas"]', (c) => {
            const r = c.getBoundingClientRect();
            const stage = c.parentElement;
            const s = stage.getBoundingClientRect();
            const view = document.querySelector('#view').getBoundingClientRect();
            return {
              ratio: r.width / r.height, picture: c.width / c.height, rows: c.height,
              inStage: r.top >= s.top - 0.5 && r.bottom <= s.bottom + 0.5 && r.left >= s.left - 0.5 && r.right <= s.right + 0.5,
              stageScrolls: stage.scrollHeight > stage.clientHeight + 1 || stage.scrollWidth > stage.clientWidth + 1,
              onScreen: r.top >= view.top - 0.5 && r.bottom <= window.innerHeight + 0.5,
            };
          });
          assert.ok(m.rows > 50, `a real picture (${m.rows} rows)`);
          assert.ok(Math.abs(m.ratio / m.picture - 1) < 0.02, `the picture keeps its proportions (${m.ratio} vs ${m.picture})`);
          assert.deepEqual({ inStage: m.inStage, stageScrolls: m.stageScrolls, onScreen: m.onScreen }, { inStage: true, stageScrolls: false, onScreen: true });
          assert.deepEqual(await page.evaluate(layoutFaults, []), []);
          await shot(page, `small-things-overlay-${at(size, lang)}`);
        });
      } finally {
        await browser.close();
      }
    });
  }
}

// ---- the disks ------------------------------------------------------------------------------------------

const DISK_NAMES = { es: ['Samsung SSD 990 PRO 2TB', 'Disco 2', 'WDC WD10EZEX'], en: ['Samsung SSD 990 PRO 2TB', 'Disk 2', 'WDC WD10EZEX'] };
for (const lang of LANGS) {
  test(`a disk with no name reads as one (${lang})`, async (t) => {
    if (NO_PROGRAM) return t.skip(NO_PROGRAM);
    const disk = (name, model, bus) => ({ id: '0', name, model, media: 'SSD', bus, size: 512110190592, health: null, fw: null, temp: null, wear: null, hours: null, bench: null, vols: [], score: 7, note: '' });
    const inv = {
      pc: { name: 'PC-PRUEBA' }, os: {}, cpu: { name: 'CPU de prueba', score: null }, gpu: {}, ram: { gb: 16, modules: [] }, board: {},
      disks: [disk('Samsung SSD 990 PRO 2TB', null, 'NVMe'), disk('', null, 'SATA'), disk(' ', 'WDC WD10EZEX', 'SATA')],
      monitors: [], net: [], cod: [], time: 1796000000,
    };
    const browser = await openBrowser(SIZES[0]);
    try {
      await onPage(browser.context, null, async (page) => {
        await inLang(page, lang);
        await page.route('**/api/sysinfo*', (r) => r.fulfill(json(inv)));
        await page.goto(`${BASE}/#/hardware`);
        await page.waitForSelector('[data-test="hw-disk"]');
        assert.deepEqual(await page.$$eval('[data-test="hw-disk-name"]', (els) => els.map((e) => e.textContent)), DISK_NAMES[lang]);
        assert.ok(!(await page.textContent('[data-test="hw-disks"]')).includes('—'));
      });
    } finally {
      await browser.close();
    }
  });
}

// ---- the program of this file: captures with long names, and the connection test -------------------------

const OLD = '20251221_200000_Antes';
const NEW = '20251221_210000_Despues';
const flat = (id, name, base) => {
  const ft = Array.from({ length: 1800 }, (_, i) => base + (i % 3) * 0.05);
  return { id, name, date: `2025-12-21 ${id.slice(9, 11)}:00:00`, ft, stopped_manually: true, stats: { version: 1 }, samples: [], events: [], context: { game: 'Black Ops 7', game_exe: 'cod.exe' } };
};
const own = { dir: '', data: '', base: '', child: null, token: '' };
before(async () => {
  if (NO_PROGRAM) return;
  await startOwnProgram(own, 'small-things', (data) => {
    mkdirSync(join(data, 'capturas'), { recursive: true });
    // Names as long as the player may give them (60 characters).
    for (const rec of [flat(OLD, 'Antes del cambio: Verdansk con gráficos altos y DLSS calidad', 16.9),
      flat(NEW, 'Después del cambio: Verdansk, gráficos bajos y DLSS rápido', 16.6)]) {
      writeFileSync(join(data, 'capturas', `${rec.id}.json`), JSON.stringify(rec));
    }
  });
});
after(async () => {
  await stopOwnProgram(own);
});

// What each picker shows: its chosen capture's words, the room its box has for them, its tooltip.
function pickers() {
  return [...document.querySelectorAll('[data-test="cmp-a"], [data-test="cmp-b"]')].map((s) => {
    const text = s.options[s.selectedIndex].textContent;
    const st = getComputedStyle(s);
    const ctx = document.createElement('canvas').getContext('2d');
    ctx.font = `${st.fontStyle} ${st.fontWeight} ${st.fontSize} ${st.fontFamily}`;
    const need = ctx.measureText(text).width;
    // Chromium keeps the arrow's room at the end of the box.
    const room = s.clientWidth - parseFloat(st.paddingLeft) - parseFloat(st.paddingRight) - 16;
    return { text, title: s.title, fits: need <= room + 0.5, need: Math.round(need), room: Math.round(room) };
  });
}

for (const size of SIZES) {
  for (const lang of LANGS) {
    test(`the comparison pickers show whole capture names (${at(size, lang)})`, async (t) => {
      if (NO_PROGRAM) return t.skip(NO_PROGRAM);
      const browser = await openBrowser(size);
      try {
        await onOwnPage(own, browser.context, async (page) => {
          await inLang(page, lang);
          await page.goto(`${own.base}/#/captures`);
          await page.waitForFunction(() => document.querySelector('[data-test="cmp-b"]')?.options.length >= 2, null, { timeout: 20000 });
          await page.locator('[data-test="cmp-run"]').scrollIntoViewIfNeeded();
          for (const p of await page.evaluate(pickers)) {
            assert.ok(p.fits, `«${p.text}» fits its picker (${p.need} > ${p.room} px)`);
            assert.equal(p.title, p.text, 'the tooltip says the chosen capture whole');
          }
          // Another choice, another tooltip.
          await page.selectOption('[data-test="cmp-a"]', NEW);
          const [a] = await page.evaluate(pickers);
          assert.ok(a.text.startsWith('Después del cambio: Verdansk, gráficos bajos y DLSS rápido'), a.text);
          assert.equal(a.title, a.text);
          assert.deepEqual(await page.evaluate(layoutFaults, []), []);
          await shot(page, `small-things-pickers-${at(size, lang)}`);
        });
      } finally {
        await browser.close();
      }
    });
  }
}

const TEST_ERROR = {
  es: 'No se pudo conectar con los servidores de prueba (error de red 12007). Revisa que el antivirus o el firewall no bloqueen a Tervalune.',
  en: 'Could not connect to the test servers (network error 12007). Check that the antivirus or the firewall is not blocking Tervalune.',
};
const REFUSED = { es: 'Cierra el juego antes: la prueba llena tu conexión unos segundos.', en: 'Close the game first: the test fills your connection for a few seconds.' };

for (const size of SIZES) {
  for (const lang of LANGS) {
    test(`the speed test's notices leave its button in sight (${at(size, lang)})`, async (t) => {
      if (NO_PROGRAM) return t.skip(NO_PROGRAM);
      const browser = await openBrowser(size);
      try {
        await onOwnPage(own, browser.context, async (page) => {
          await inLang(page, lang);
          // A test that fails after a second, as it does without internet; then one the program refuses.
          let state = { running: false };
          let refuse = false;
          await page.route('**/api/nettest/start', (r) => {
            if (refuse) return r.fulfill(json({ ok: false, msg: REFUSED[lang] }));
            state = { running: true, phase: lang === 'es' ? 'Midiendo ping en reposo…' : 'Measuring idle ping…', progress: 5 };
            setTimeout(() => { state = { running: false, done: true, error: TEST_ERROR[lang] }; }, 1000);
            return r.fulfill(json({ ok: true }));
          });
          await page.route('**/api/nettest', (r) => r.fulfill(json(state)));
          await page.goto(`${own.base}/#/network`);
          await page.waitForSelector('[data-test="test-start"]');
          // Scrolled just far enough to see the button: it sits at the bottom of the screen, where
          // the notices come up.
          const toTheButton = () => page.$eval('[data-test="test-start"]', (e) => e.scrollIntoView({ block: 'end' }));
          await toTheButton();
          const covered = async () => page.evaluate(() => {
            const b = document.querySelector('[data-test="test-start"]');
            const box = document.querySelector('[data-test="net-test"]').getBoundingClientRect();
            const r = b ? b.getBoundingClientRect() : null;
            return [...document.querySelectorAll('.toast')].map((e) => e.getBoundingClientRect())
              .map((q) => ({ button: !!r && Math.min(r.right, q.right) > Math.max(r.left, q.left) && Math.min(r.bottom, q.bottom) > Math.max(r.top, q.top),
                card: Math.min(box.right, q.right) > Math.max(box.left, q.left) && Math.min(box.bottom, q.bottom) > Math.max(box.top, q.top) }));
          });
          const onScreen = () => page.$eval('[data-test="test-start"]', (e) => {
            const r = e.getBoundingClientRect();
            return r.top >= 0 && r.bottom <= window.innerHeight && r.left >= 0 && r.right <= window.innerWidth;
          });
          await page.click('[data-test="test-start"]');
          await page.waitForSelector('[data-test="toast-info"]');
          assert.deepEqual(await covered(), [{ button: false, card: false }], 'the notice leaves the test\'s card in sight');
          // The test ended while the notice is up: the button to run it again is there, on screen
          // once the player scrolls to it, and uncovered.
          await page.waitForSelector('[data-test="test-error"]', { timeout: 5000 });
          await toTheButton();
          await page.waitForSelector('[data-test="toast-info"]');
          assert.ok(await onScreen(), 'the button is on screen');
          assert.ok((await covered()).every((c) => !c.button), 'the button to run it again is in sight');
          await shot(page, `small-things-nettest-${at(size, lang)}`);
          await page.click('[data-test="toast-info"] .toast-close');

          refuse = true;
          await toTheButton();
          await page.click('[data-test="test-start"]');
          await page.waitForSelector('[data-test="toast-error"]');
          assert.equal((await page.textContent('[data-test="toast-error"] p')).trim(), REFUSED[lang]);
          assert.ok(await onScreen(), 'the button is on screen');
          assert.ok((await covered()).every((c) => !c.button), 'the refusal leaves the button in sight');
        });
      } finally {
        await browser.close();
      }
    });
  }
}
