// What the player reads instead of raw values: no "null" after an empty list, level words shown as
// their label and colour, numbers and dates in the page's language, "—" for what was not measured,
// an offline network said as such, a refusal said before the terms, and the terms dialog keeping
// the keyboard while it is open.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, NO_PROGRAM, openBrowser, onPage, shot } from './harness.mjs';

let browser;
let usBrowser;
before(async () => {
  if (NO_PROGRAM) return;
  browser = await openBrowser();
});
after(async () => {
  if (browser) await browser.close();
  if (usBrowser) await usBrowser.close();
});

const json = (body) => ({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
const spanish = (page) => page.addInitScript(() => localStorage.setItem('tervalune.lang', 'es'));

test('the live diagnosis ends with its last finding, never with "null"', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  const snap = {
    fps: { active: true, now: 140, avg10: 138 }, cpu: {}, gpu: {}, ram: {},
    interf: { summary: { level: 'green', text: 'Cuadros parejos.' }, clean: true, items: [], worst: 'green', suite: [], bg_cpu: null },
  };
  await onPage(browser.context, null, async (page) => {
    await spanish(page);
    await page.route('**/api/metrics*', (r) => r.fulfill(json(snap)));
    await page.goto(`${BASE}/#/live`);
    await page.waitForSelector('[data-test="diag-summary"]');
    const text = await page.textContent('[data-test="live-diag"]');
    assert.ok(!/null|undefined/.test(text), text);
    assert.match(text, /Cuadros parejos\./);
  });
});

const plan = {
  profile: 'competitivo', framegen: [], keep_fg: false, profile_info: { name: 'Máximo FPS competitivo', desc: '' },
  steps: [{ kind: 'fix', id: 'hags', name: 'HAGS', from: 'Apagado', to: 'Encendido', detail: null, status: 'yellow', reboot: true, cat: 'Gráficos' }],
  game_changes: [], game_file: null, game_blocked: false, nv: null, manual: [], nothing: false, windows: [],
  ready_counts: { game: 0, drv: 0, win: 0, net: 0 }, rwc: { has: false, file: null, game: null },
  hw_suggestions: [
    { id: 'xmp', cat: 'Memoria', name: 'Perfil XMP', value: 'Apagado', rec: 'Encendido', detail: null, status: 'red', action: null },
    { id: 'rebar', cat: 'Placa', name: 'Resizable BAR', value: 'Apagado', rec: 'Encendido', detail: null, status: 'yellow', action: null },
  ],
  game_running: false,
};

test('level words show as their label in their colour', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, null, async (page) => {
    await spanish(page);
    await page.route('**/api/optimize/preview*', (r) => r.fulfill(json(plan)));
    await page.goto(`${BASE}/#/optimize`);
    await page.waitForSelector('[data-test="optimize-hw"] .pill');
    const pills = await page.$$eval('[data-test="optimize-hw"] .pill', (els) => els.map((e) => [e.textContent, e.className]));
    assert.deepEqual(pills, [['Problema', 'pill lv-red'], ['Revisar', 'pill lv-yellow']]);
  });
});

test('free and standby memory read "—" until they are measured', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  const boost = { timer: false, standby: false, standby_mode: 'game', standby_min_mb: 1536, timer_state: 'off', standby_state: 'off',
    timer_ms: 15.625, free_mb: 0, standby_mb: 0, purges: 0, freed_mb: 0, dpc_pct: null };
  await onPage(browser.context, null, async (page) => {
    await spanish(page);
    await page.route('**/api/liveboost', (r) => r.fulfill(json(boost)));
    await page.goto(`${BASE}/#/optimize`);
    await page.waitForSelector('[data-test="lb-free"]');
    assert.equal(await page.textContent('[data-test="lb-free"] .stat-value'), '—');
    assert.equal(await page.textContent('[data-test="lb-standby-mb"] .stat-value'), '—');
    // 15.625 is an exact half: to the even digit, as the program's own texts round it.
    assert.equal(await page.textContent('[data-test="lb-timer-ms"] .stat-value'), '15.62 ms');
  });
});

test('offline, the network page says there is no internet connection and shows no jitter', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  const lost = Array.from({ length: 30 }, () => null);
  const snap = {
    fps: {}, cpu: {}, gpu: {}, ram: {}, game: { running: false },
    net: { inet: { host: '1.1.1.1', last: null, avg: null, min: null, max: null, jitter: 0.0, loss: 100.0, series: lost },
      gw: { host: '192.168.1.1', last: 1, avg: 1.0, min: 1, max: 1, jitter: 0.0, loss: 0.0, series: [1, 1] } },
    alerts: [{ level: 'red', text: 'Sin conexión a Internet: ningún ping a Internet tuvo respuesta.' }],
  };
  await onPage(browser.context, null, async (page) => {
    await spanish(page);
    await page.route('**/api/metrics*', (r) => r.fulfill(json(snap)));
    await page.goto(`${BASE}/#/network`);
    await page.waitForSelector('[data-test="net-offline"]');
    assert.match(await page.textContent('[data-test="net-offline"]'), /Sin conexión a Internet/);
    const stats = await page.$$eval('[data-test="net-stats"] .stat', (els) => els.map((e) => e.textContent));
    assert.ok(stats.some((s) => /Jitter/.test(s) && /—/.test(s)), stats.join(' | '));
    assert.ok(!/0\.0 ms/.test(stats[1]), stats[1]);
    assert.ok(!/proveedor/.test(await page.textContent('#view')));
  });
});

test('the hardware page writes its date and scores in Spanish whatever the browser locale', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  // A browser set to US English, as the app window of a Windows in English would be.
  usBrowser = await openBrowser(undefined, { locale: 'en-US' });
  const ctx = usBrowser.context;
  const inv = {
    pc: { name: 'PC-PRUEBA' }, os: {}, cpu: { name: 'CPU de prueba', score: 2.5, tier: 'Entrada' }, gpu: [], ram: { gb: 15.5, modules: [] },
    board: {}, disks: [], monitors: [], net: [], cod: [], time: 1796000000.5,
  };
  await onPage(ctx, null, async (page) => {
    await spanish(page);
    await page.route('**/api/sysinfo*', (r) => r.fulfill(json(inv)));
    await page.goto(`${BASE}/#/hardware`);
    await page.waitForSelector('[data-test="hw-time"]');
    await page.waitForFunction(() => /\d/.test(document.querySelector('[data-test="hw-time"]').textContent));
    const time = await page.textContent('[data-test="hw-time"]');
    assert.ok(!/[AP]M/.test(time), time);
    assert.ok(!/\d{1,2}\/\d{1,2}\/\d{4}/.test(time) || /^\D*(\d{2})\/(\d{2})/.test(time), time);
    const score = await page.textContent('[data-test="hw-cpu-score"]');
    assert.match(score, /2\.5 \/ 10/);
  });
});

test('with a game running, an action the program refuses says so before the terms and sends nothing', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  const snap = { fps: { active: true, now: 140 }, cpu: {}, gpu: {}, ram: {}, game: { running: true, name: 'kq.exe', title: 'KQ' } };
  await onPage(browser.context, null, async (page, w) => {
    await spanish(page);
    await page.route('**/api/metrics*', (r) => r.fulfill(json(snap)));
    await page.route('**/api/optimize/preview*', (r) => r.fulfill(json({ ...plan, game_running: true })));
    await page.goto(`${BASE}/#/optimize`);
    await page.waitForSelector('[data-test="chip-game"].good');
    await page.click('[data-test="optimize-apply"]');
    await page.waitForSelector('[data-test="toast-error"]');
    assert.match(await page.textContent('[data-test="toast-error"]'), /juego está abierto/);
    assert.equal(await page.$('[data-test="consent"]'), null, 'no terms dialog');
    assert.ok(!w.posts.some((p) => p.url.includes('/api/optimize/apply')), 'nothing sent');
  });
});

test('the terms dialog keeps the keyboard: Tab and Shift+Tab stay inside it', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, null, async (page) => {
    await spanish(page);
    await page.route('**/api/optimize/preview*', (r) => r.fulfill(json(plan)));
    await page.goto(`${BASE}/#/optimize`);
    await page.click('[data-test="optimize-apply"]');
    await page.waitForSelector('[data-test="consent"]');
    const inside = () => page.evaluate(() => document.querySelector('[data-test="consent"]').contains(document.activeElement));
    for (let i = 0; i < 6; i++) {
      await page.keyboard.press('Tab');
      assert.ok(await inside(), `after ${i + 1} Tab the focus is in the dialog`);
    }
    await page.check('#consent-check');
    for (let i = 0; i < 6; i++) {
      await page.keyboard.press('Shift+Tab');
      assert.ok(await inside(), `after ${i + 1} Shift+Tab the focus is in the dialog`);
    }
    await shot(page, 'consent-focus-1280x720');
    await page.keyboard.press('Escape');
  });
});

test('after "Cerrar Tervalune" the goodbye fills the window, not the sidebar column', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, null, async (page) => {
    await spanish(page);
    // The shared program must keep running: the page's quit is answered here.
    await page.route('**/api/quit', (r) => r.fulfill(json({ ok: true })));
    await page.evaluate(() => { window.close = () => {}; }).catch(() => {});
    await page.goto(`${BASE}/#/settings`);
    await page.evaluate(() => { window.close = () => {}; });
    await page.click('[data-test="quit"]');
    await page.click('[data-test="confirm-ok"]');
    await page.waitForSelector('[data-test="closed"]');
    const box = await page.locator('[data-test="closed"]').boundingBox();
    const width = page.viewportSize().width;
    assert.ok(box.width >= width * 0.9, `the goodbye is ${box.width} px wide in a ${width} px window`);
    await shot(page, 'closed-1280x720');
  });
});

test('history: the earlier-version note only for originals no change stands for, and every value of an event', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  const labels = Array.from({ length: 10 }, (_, i) => `Paso ${i + 1}: hecho`);
  const values = Array.from({ length: 106 }, (_, i) => `HKLM\\Software\\Prueba\\Valor${i + 1}`);
  const event = (id, extra) => ({ id, time: 1796000000 + id, title: 'Optimizar PC', source: 'optimizar', reverted: null, game: false, ...extra });
  const view = (earlier) => ({
    initial: { time: 1795990000 }, active: 2, current: 2, game_running: false, legacy: true, earlier,
    events: [
      event(2, { labels, n: 106, values }),
      event(1, { labels: ['Modo de juego de Windows'], n: 4, values: values.slice(0, 4) }),
    ],
  });
  for (const earlier of [false, true]) {
    await onPage(browser.context, null, async (page) => {
      await spanish(page);
      await page.route('**/api/history', (r) => r.fulfill(json(view(earlier))));
      await page.goto(`${BASE}/#/history`);
      await page.waitForSelector('[data-test="event-1"]');
      const banner = await page.$('[data-test="history"] .banner.info');
      assert.equal(!!banner, earlier, `the note shows only when earlier is ${earlier}`);
      if (earlier) return;
      // Ten labels: six shown, the other four under "y 4 más".
      assert.equal(await page.$$eval('[data-test="event-2"] [data-test="hist-labels"] li', (li) => li.length), 6);
      assert.match(await page.textContent('[data-test="event-2"] details.more summary'), /y 4 más/);
      // The values: all of them, folded until asked for.
      assert.match(await page.textContent('[data-test="event-2"] [data-test="hist-values"] summary'), /106/);
      assert.equal(await page.$$eval('[data-test="event-2"] [data-test="hist-values"] li', (li) => li.length), 106);
      await page.click('[data-test="event-1"] [data-test="hist-values"] summary');
      const shown = await page.$$eval('[data-test="event-1"] [data-test="hist-values"] li', (li) => li.map((x) => x.textContent));
      assert.deepEqual(shown, values.slice(0, 4));
      assert.match(await page.textContent('[data-test="event-1"]'), /4 cambios/);
      await shot(page, 'history-values-1280x720');
    });
  }
});

test('in English the sibling tools say what they do in English', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  // As the program answers in English: the names translated, the kinds kept as keys.
  const snap = { fps: { active: false }, cpu: {}, gpu: {}, ram: {}, suite: {},
    pollers: [{ name: 'PresentMon (other)', kind: 'medición de FPS' }, { name: 'HWiNFO', kind: 'sensores' }, { name: 'Nueva', kind: 'algo nuevo' }] };
  await onPage(browser.context, null, async (page) => {
    await page.addInitScript(() => localStorage.setItem('tervalune.lang', 'en'));
    await page.route('**/api/metrics*', (r) => r.fulfill(json(snap)));
    await page.goto(`${BASE}/#/live`);
    await page.waitForSelector('[data-test="live-pollers"] li');
    const pills = await page.$$eval('[data-test="live-pollers"] li .pill', (els) => els.map((e) => e.textContent));
    assert.deepEqual(pills, ['FPS measurement', 'sensors', 'algo nuevo']);
  });
});

test('in English a one-word action of a check reads in English', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  // As the program answers in English: the table turns sentences into English, not single words.
  const reply = { checks: [{ id: 'gamebar', cat: 'Windows', name: 'Xbox Game Bar captures', status: 'yellow', value: 'On', rec: 'Off', detail: '',
    action: { type: 'fix', label: 'Desactivar', confirm: 'Turn off Xbox Game Bar captures? (OBS is not affected)', reboot: false } }] };
  await onPage(browser.context, null, async (page) => {
    await page.addInitScript(() => localStorage.setItem('tervalune.lang', 'en'));
    await page.route('**/api/checks*', (r) => r.fulfill(json(reply)));
    await page.goto(`${BASE}/#/checks`);
    await page.waitForSelector('[data-test="check-gamebar"] .btn');
    const buttons = await page.$$eval('[data-test="check-gamebar"] .btn', (els) => els.map((e) => e.textContent.trim()));
    assert.ok(buttons.includes('Turn off'), buttons.join(' | '));
    assert.ok(!buttons.includes('Desactivar'), buttons.join(' | '));
  });
});

// The page's language for each run of a test that checks both.
const LANGS = ['es', 'en'];
const inLang = (page, lang) => page.addInitScript((l) => localStorage.setItem('tervalune.lang', l), lang);

test('game settings and home show the program\'s words for the file\'s tokens, in both languages', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  // The reply as the program sends it in each language: the file's value as written beside the
  // words the program says it in (the English reply in English words); the pages show the words.
  const cats = ['C0', 'C1', 'C2', 'C3', 'C4', 'C5', 'C6', 'Archivo del juego'];
  const row = (id, name, value, rec, words) => ({ id, cat: cats[7], name, status: 'yellow', value, rec, value_text: words[0], rec_text: words[1], detail: '', action: null });
  const replies = {
    es: [['Activado', 'Desactivado'], ['Anisotrópico 16x', 'Anisotrópico 8x–16x'], ['95 %', '70–90 %']],
    en: [['On', 'Off'], ['Anisotropic 16x', 'Anisotropic 8x–16x'], ['95 %', '70–90 %']],
  };
  const want = {
    es: { vsync: 'tienes Activado · recomendado Desactivado', texfilter: 'tienes Anisotrópico 16x · recomendado Anisotrópico 8x–16x',
      vram: 'tienes 95 % · recomendado 70–90 %', home: 'Activado → Desactivado', changed: 'Activado' },
    en: { vsync: 'you have On · recommended Off', texfilter: 'you have Anisotropic 16x · recommended Anisotropic 8x–16x',
      vram: 'you have 95 % · recommended 70–90 %', home: 'On → Off', changed: 'On' },
  };
  for (const lang of LANGS) {
    const [vsync, texfilter, vram] = replies[lang];
    const review = { categories: cats, checks: [
      row('vsync', 'V-Sync', 'enabled', 'disabled', vsync),
      row('texfilter', 'Filtrado de texturas', 'TEXTURE_FILTER_ANISO16X', 'aniso 8x–16x', texfilter),
      row('vram', 'Objetivo de uso de VRAM', '0.950000', '0.70–0.90', vram),
    ] };
    const home = {
      actions: [{ id: 'vsync', name: 'V-Sync', value: 'enabled', rec: 'disabled', value_text: vsync[0], rec_text: vsync[1], status: 'yellow', impact: 'alto', action: null }],
      changed: [{ id: 'vsync', name: 'V-Sync', value: 'enabled', value_text: vsync[0] }],
    };
    await onPage(browser.context, null, async (page) => {
      await inLang(page, lang);
      await page.route('**/api/checks*', (r) => r.fulfill(json(review)));
      await page.route('**/api/home', (r) => r.fulfill(json(home)));
      await page.goto(`${BASE}/#/game`);
      await page.waitForSelector('[data-test="game-rated"]');
      for (const id of ['vsync', 'texfilter', 'vram']) {
        assert.equal(await page.textContent(`[data-test="rated-${id}"] [data-test="rated-values"]`), ` · ${want[lang][id]}`, `${id} in ${lang}`);
      }
      await shot(page, `game-values-${lang}-1280x720`);
      await page.goto(`${BASE}/#/home`);
      await page.waitForSelector('[data-test="home-action-vsync"]');
      assert.equal(await page.textContent('[data-test="home-action-vsync"] [data-test="home-action-values"]'), want[lang].home);
      assert.equal(await page.textContent('[data-test="home-changed"] li .muted'), want[lang].changed);
    });
  }
});

test('the GPU power card names the maker in words and offers the factory value only for a card that has one', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  const none = { current: null, default: null, max: null, min: null, extra_pct: null, can_raise: false, on: false, applied: false };
  const cases = [
    { vendor: 'other', es: 'Otra marca (no NVIDIA)', en: 'Another maker (not NVIDIA)' },
    { vendor: 'amd', es: 'AMD', en: 'AMD' },
    { vendor: '', es: 'Tarjeta desconocida', en: 'Unknown card' },
  ];
  for (const lang of LANGS) {
    for (const c of cases) {
      await onPage(browser.context, null, async (page) => {
        await inLang(page, lang);
        await page.route('**/api/gpuoc', (r) => r.fulfill(json({ vendor: c.vendor, level: 'none', text: 'Sin análisis.', warn: null, power: none, max_clock: null, max_mem_clock: null })));
        await page.goto(`${BASE}/#/game`);
        await page.waitForSelector('[data-test="gpuoc"]');
        assert.equal(await page.textContent('[data-test="gpuoc-vendor"]'), c[lang], `${c.vendor} in ${lang}`);
        assert.equal(await page.$('[data-test="gpuoc-reset"]'), null, 'no factory value to go back to without a card');
      });
    }
  }
});

test('hardware: the memory modules are told only when counted, the slots only when known', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  const inv = (ram) => ({ pc: { name: 'PC-PRUEBA' }, os: {}, cpu: { name: 'CPU' }, gpu: [], ram: { gb: 16, speed: 3200, modules: [], ...ram },
    board: {}, disks: [], monitors: [], net: [], cod: [], time: 1796000000 });
  const cases = [
    { ram: { modules: 0, slots: null }, es: '', en: '' },
    { ram: { modules: 2, slots: null }, es: '2 módulos', en: '2 modules' },
    { ram: { modules: 2, slots: 4 }, es: '2 módulos de 4 ranuras', en: '2 modules in 4 slots' },
  ];
  for (const lang of LANGS) {
    for (const c of cases) {
      await onPage(browser.context, null, async (page) => {
        await inLang(page, lang);
        await page.route('**/api/sysinfo*', (r) => r.fulfill(json(inv(c.ram))));
        await page.goto(`${BASE}/#/hardware`);
        await page.waitForSelector('[data-test="hw-ram"]');
        const sub = await page.$eval('[data-test="hw-ram"]', (e) => e.parentElement.querySelector(':scope > .muted.small').textContent);
        assert.equal(sub, c[lang], `${JSON.stringify(c.ram)} in ${lang}`);
        assert.ok(!/\?/.test(sub), sub);
      });
    }
  }
});

test('optimisation: each ready tile says what it counts, and four zeros give one line instead', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  const words = {
    es: { none: /Ningún ajuste del juego, del driver, de Windows ni de la red está en su punto/, many: 'ajustes ya en su punto', one: 'ajuste ya en su punto' },
    en: { none: /No game, driver, Windows or network setting is right yet/, many: 'settings already right', one: 'setting already right' },
  };
  for (const lang of LANGS) {
    await onPage(browser.context, null, async (page) => {
      await inLang(page, lang);
      let counts = { game: 0, drv: 0, win: 0, net: 0 };
      await page.route('**/api/optimize/preview*', (r) => r.fulfill(json({ ...plan, ready_counts: counts })));
      await page.goto(`${BASE}/#/optimize`);
      await page.waitForSelector('[data-test="ready-none"]');
      assert.match(await page.textContent('[data-test="ready-none"]'), words[lang].none);
      assert.equal(await page.$('[data-test="ready-game"]'), null, 'no tile of zeros');
      counts = { game: 2, drv: 1, win: 0, net: 0 };
      await page.reload();
      await page.waitForSelector('[data-test="ready-game"]');
      const tiles = await page.$$eval('[data-test="ready-tiles"] .stat', (els) => els.map((e) => [e.querySelector('.stat-value').textContent, e.querySelector('.stat-sub').textContent]));
      assert.deepEqual(tiles, [['2', words[lang].many], ['1', words[lang].one], ['0', words[lang].many], ['0', words[lang].many]]);
    });
  }
});

test('home: no "Jugar" while the game runs, in both languages', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  const snap = (running) => ({ fps: { active: running, avg10: 140 }, cpu: {}, gpu: {}, ram: {}, game: running ? { running: true, name: 'cod.exe', title: 'KQ' } : { running: false } });
  const note = { es: 'El juego ya está abierto.', en: 'The game is already open.' };
  for (const lang of LANGS) {
    await onPage(browser.context, null, async (page) => {
      await inLang(page, lang);
      let running = true;
      await page.route('**/api/metrics*', (r) => r.fulfill(json(snap(running))));
      await page.goto(`${BASE}/#/home`);
      await page.waitForSelector('[data-test="home-playing"]', { state: 'visible' });
      assert.equal(await page.textContent('[data-test="home-playing"]'), note[lang]);
      assert.equal(await page.isVisible('[data-test="home-play"]'), false, 'no play button while the game runs');
      running = false;
      await page.waitForSelector('[data-test="home-play"]', { state: 'visible' });
      assert.equal(await page.isVisible('[data-test="home-playing"]'), false);
    });
  }
});
