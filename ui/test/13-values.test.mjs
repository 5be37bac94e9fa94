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
    assert.equal(await page.textContent('[data-test="lb-timer-ms"] .stat-value'), '15.63 ms');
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
