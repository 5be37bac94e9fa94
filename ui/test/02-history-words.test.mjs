// The history in the player's words, against a copy of the program whose history file is the one a
// walkthrough left: fixes applied from the saved check list while a new review ran were stored
// titled by their ids, the USB fix came after the power plan's fix had already turned USB suspend
// off, the power plan's fix kept the plan it found, and MMCSS and the pointer values did not exist
// before. In both languages: every title names the fix, every value reads in words with the
// Windows default it stood at, a value that already read as the one written (the plan kept, the
// GPU priority at Windows's 8) and the fix that changed nothing say so and count nothing, the
// count in force is what the list shows, and the screen fits at 1366×768 and 1920×1080.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { NO_PROGRAM, openBrowser, watch, shot } from './harness.mjs';
import { startOwnProgram, stopOwnProgram } from './own-program.mjs';

const BALANCED = '381b4222-f694-41f0-9685-ff5bb260df2e';
const USB = { sub: '2a737441-1930-4402-8d77-b2bebba308a3', key: '48e6b7a6-50f5-4782-a5d4-53bb8f07e226' };
const PROFILE = 'SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile';
const GAMES = `${PROFILE}\\Tasks\\Games`;
const MOUSE = 'Control Panel\\Mouse';
const created = (hive, path, name) => ({ k: 'reg', hive, path, name, existed: false, value: null, type: null });

function walkthroughHistory() {
  const t0 = Math.floor(Date.now() / 1000) - 3600;
  const event = (id, title, items, labels) => ({ id, time: t0 + id * 60, title, source: 'correccion', items, labels });
  return {
    initial: { time: t0 },
    events: [
      event(1, 'Corrección: power_plan', [
        { k: 'power_scheme', guid: BALANCED, to: BALANCED },
        { k: 'power_value', scheme: BALANCED, sub: USB.sub, key: USB.key, ac: 1 },
      ], ['power_plan']),
      event(2, 'Corrección: Suspensión selectiva de USB', [{ k: 'power_value', scheme: BALANCED, sub: USB.sub, key: USB.key, ac: 0 }],
        ['Suspensión selectiva de USB: Activada → Desactivada']),
      event(3, 'Corrección: mmcss', [
        created('HKLM', PROFILE, 'SystemResponsiveness'), created('HKLM', PROFILE, 'NetworkThrottlingIndex'),
        created('HKLM', GAMES, 'GPU Priority'), created('HKLM', GAMES, 'Priority'),
        created('HKLM', GAMES, 'Scheduling Category'), created('HKLM', GAMES, 'SFIO Priority'),
      ], ['mmcss']),
      event(4, 'Corrección: Aceleración del puntero de Windows (movimiento 1:1)', [
        created('HKCU', MOUSE, 'MouseSpeed'),
        { k: 'reg', hive: 'HKCU', path: MOUSE, name: 'MouseThreshold1', existed: true, value: '6', type: 1 },
        { k: 'reg', hive: 'HKCU', path: MOUSE, name: 'MouseThreshold2', existed: true, value: '10', type: 1 },
      ], ['Aceleración del puntero de Windows (movimiento 1:1): Con aceleración → Desactivada (1:1)']),
    ],
    next: 5,
  };
}

const WANT = {
  es: {
    titles: ['Corrección: Aceleración del puntero de Windows (movimiento 1:1)', 'Corrección: Perfil «Games» de Windows (MMCSS)',
      'Corrección: Suspensión selectiva de USB', 'Corrección: Plan de energía'],
    counts: ['3 cambios', '5 cambios', 'Sin cambios', '1 cambio'],
    active: '9 cambios en vigor',
    lines: {
      3: ['Reserva del procesador para segundo plano (MMCSS): 20 % (predeterminado de Windows) → 10 %',
        'Estrangulamiento de red (MMCSS): Limitado a 10 paquetes por ms (predeterminado de Windows) → Desactivado',
        'Prioridad de procesador del perfil «Games» (MMCSS): 2 (predeterminado de Windows) → 6',
        'Categoría de planificación del perfil «Games» (MMCSS): Media (predeterminado de Windows) → Alta',
        'Prioridad de disco del perfil «Games» (MMCSS): Normal (predeterminado de Windows) → Alta'],
      4: ['Aceleración del puntero: Activada (predeterminado de Windows) → Desactivada',
        'Primer umbral de aceleración del puntero: 6 → 0', 'Segundo umbral de aceleración del puntero: 10 → 0'],
      1: ['Suspensión selectiva de USB: Activada → Desactivada'],
    },
    labels: { 1: ['Plan de energía'], 3: ['Perfil «Games» de Windows (MMCSS)'] },
    same: {
      1: ['Plan de energía: ya estaba así (Equilibrado), no cambió'],
      2: ['Suspensión selectiva de USB: ya estaba así (Desactivada), no cambió'],
      3: ['Prioridad de GPU del perfil «Games» (MMCSS): ya estaba así (8), no cambió'],
    },
    raw: /sin valor|power_plan|mmcss|4294967295|4,294,967,295/,
  },
  en: {
    titles: ['Fix: Windows pointer acceleration (1:1 movement)', 'Fix: Windows "Games" profile (MMCSS)',
      'Fix: USB selective suspend', 'Fix: Power plan'],
    counts: ['3 changes', '5 changes', 'No changes', '1 change'],
    active: '9 changes in force',
    lines: {
      3: ['Processor reserve for background tasks (MMCSS): 20 % (Windows default) → 10 %',
        'Network throttling (MMCSS): Limited to 10 packets per ms (Windows default) → Off',
        'Processor priority of the "Games" profile (MMCSS): 2 (Windows default) → 6',
        'Scheduling category of the "Games" profile (MMCSS): Medium (Windows default) → High',
        'Disk priority of the "Games" profile (MMCSS): Normal (Windows default) → High'],
      4: ['Pointer acceleration: On (Windows default) → Off',
        'First pointer acceleration threshold: 6 → 0', 'Second pointer acceleration threshold: 10 → 0'],
      1: ['USB selective suspend: On → Off'],
    },
    labels: { 1: ['Power plan'], 3: ['Windows "Games" profile (MMCSS)'] },
    same: {
      1: ['Power plan: it was already so (Balanced), unchanged'],
      2: ['USB selective suspend: it was already so (Off), unchanged'],
      3: ['GPU priority of the "Games" profile (MMCSS): it was already so (8), unchanged'],
    },
    raw: /no value|power_plan|mmcss|4294967295|4,294,967,295|Corrección|Fix: [a-z_]+$/m,
  },
};

// What of the history sticks out of its card or is cut, one line per fault.
function cardFaults() {
  const faults = [];
  for (const card of document.querySelectorAll('[data-test="history"] .card')) {
    const box = card.getBoundingClientRect();
    for (const el of card.querySelectorAll('*')) {
      const r = el.getBoundingClientRect();
      if (!r.width || !r.height || el.closest('svg')) continue;
      if (r.right > box.right + 1 || r.left < box.left - 1) faults.push(`«${el.textContent.trim().slice(0, 50)}» sticks out`);
      const s = getComputedStyle(el);
      if ((s.overflow === 'hidden' || s.textOverflow === 'ellipsis') && el.scrollWidth > el.clientWidth + 1 && !el.title) faults.push(`«${el.textContent.trim().slice(0, 50)}» is cut`);
    }
  }
  if (document.documentElement.scrollWidth > window.innerWidth + 1) faults.push('the page scrolls sideways');
  return faults;
}

test('the history of a walkthrough reads in the player\'s words, in both languages', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  const own = { dir: '', data: '', base: '', child: null, token: '' };
  let browser;
  try {
    await startOwnProgram(own, 'history-words', (data) => writeFileSync(join(data, 'historial_cambios.json'), JSON.stringify(walkthroughHistory(), null, 2)));
    browser = await openBrowser({ width: 1366, height: 768 });
    for (const lang of ['es', 'en']) {
      const want = WANT[lang];
      const page = await browser.context.newPage();
      const w = watch(page);
      await page.addInitScript((l) => localStorage.setItem('tervalune.lang', l), lang);
      await page.goto(`${own.base}/#/history`);
      await page.waitForSelector('[data-test="event-4"]');
      const row = (id) => `[data-test="event-${id}"]`;
      assert.deepEqual(await page.$$eval('.tl-item:not(.initial) .tl-title', (els) => els.map((e) => e.textContent)), want.titles, `titles (${lang})`);
      assert.deepEqual(await page.$$eval('[data-test="hist-count"]', (els) => els.map((e) => e.textContent)), want.counts, `counts (${lang})`);
      for (const [id, lines] of Object.entries(want.lines)) {
        await page.click(`${row(id)} [data-test="hist-values"] summary`);
        assert.deepEqual(await page.$$eval(`${row(id)} [data-test="hist-values"] li`, (els) => els.map((e) => e.textContent)), lines, `values of event ${id} (${lang})`);
      }
      for (const [id, labels] of Object.entries(want.labels)) {
        assert.deepEqual(await page.$$eval(`${row(id)} [data-test="hist-labels"] li`, (els) => els.map((e) => e.textContent)), labels, `labels of event ${id} (${lang})`);
      }
      // The USB fix found its value already off: no "On → Off" above it, nothing counted.
      assert.equal(await page.$(`${row(2)} [data-test="hist-labels"]`), null, `no label on the fix that changed nothing (${lang})`);
      assert.equal(await page.$(`${row(2)} [data-test="hist-values"]`), null);
      for (const [id, lines] of Object.entries(want.same)) {
        assert.deepEqual(await page.$$eval(`${row(id)} [data-test="hist-same"] li`, (els) => els.map((e) => e.textContent)), lines, `what stood already in event ${id} (${lang})`);
      }
      // The count in force is the number of value lines the list shows.
      const shown = await page.$$eval('[data-test="hist-values"] li', (els) => els.length);
      assert.equal(shown, 9);
      assert.equal(await page.textContent('[data-test="hist-active"]'), want.active);
      assert.doesNotMatch(await page.textContent('[data-test="history"]'), want.raw, `nothing raw on screen (${lang})`);
      for (const size of [{ width: 1366, height: 768 }, { width: 1920, height: 1080 }]) {
        await page.setViewportSize(size);
        assert.deepEqual(await page.evaluate(cardFaults), [], `the history at ${size.width}×${size.height} (${lang})`);
        await shot(page, `history-words-${size.width}x${size.height}-${lang}`);
      }
      await page.setViewportSize({ width: 1366, height: 768 });
      assert.deepEqual(w.errors, [], 'no console errors');
      await page.close();
    }
  } finally {
    if (browser) await browser.close();
    await stopOwnProgram(own);
  }
});
