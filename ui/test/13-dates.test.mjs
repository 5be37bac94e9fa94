// Dates read one way on every page and in the technical report, in both languages: day/month/year
// with the 24-hour clock ("18/12/2026 15:00"), whether the program sent a moment as Unix seconds
// (History) or as the local time its modules write as text ("2026-12-18 15:00:52": Captures,
// Hardware, Checks, Matches). The replies are the program's own shapes, answered here.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, NO_PROGRAM, openBrowser, onPage } from './harness.mjs';

let browser;
before(async () => {
  if (!NO_PROGRAM) browser = await openBrowser({ width: 1366, height: 768 });
});
after(async () => {
  if (browser) await browser.close();
});

const json = (body) => ({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
const RAW = /\b\d{4}-\d{2}-\d{2}\b|\b\d{1,2} (dic|Dec)\b/;
const two = (n) => String(n).padStart(2, '0');
// A moment as the pages must write it, in the machine's own time zone (the browser's too).
const shown = (secs) => {
  const d = new Date(secs * 1000);
  return `${two(d.getDate())}/${two(d.getMonth() + 1)}/${d.getFullYear()} ${two(d.getHours())}:${two(d.getMinutes())}`;
};

const CAPTURES = [{ id: '20261218_150052', name: 'Partida de prueba', date: '2026-12-18 15:00:52', duration: 61, fps_avg: 144, low1: 101, frames: 8784 }];
const INVENTORY = {
  pc: { name: 'SALA-PC' },
  os: { caption: 'Microsoft Windows 11 Pro', display: '23H2', build: '22631', boot: '2026-12-01 09:00' },
  cpu: { name: 'Ryzen 7 9800X3D', cores: 8, threads: 16 },
  gpu: { name: 'NVIDIA GeForce RTX 4070', driver: '566.36', driver_date: '2024-12-05', vram_gb: 12.0 },
  ram: { gb: 32, type: 'DDR5', speed: 6000, modules: 2, slots: 4, items: [] },
  board: { maker: 'ASUSTeK', product: 'ROG STRIX B650-A', bios: '1820', bios_date: '2023-11-02', firmware: 'UEFI' },
  disks: [{ id: '1', name: 'Samsung 990 PRO', media: 'SSD', bus: 'NVMe', size: 2000398934016, bench: { seq_read: 7000, seq_write: 6000, rand4k: 80, iops: 20000, date: '2026-12-17 21:30' }, vols: [{ letter: 'C', Size: 2000398934016, Free: 1099511627776 }] }],
  monitors: [], net: [], cod: [],
  time: 1797600000,
};
const HISTORY = {
  initial: { time: 1797500000 }, current: 1, game_running: false, legacy: false, earlier: false,
  events: [{ id: 1, time: 1797600300, title: 'Optimizar PC', source: 'optimizar', labels: ['Paso 1: hecho'], n: 1, reverted: null, game: false, values: [], changes: [] }],
};
const row = (id, name) => ({ id, cat: 'Windows y modo juego', name, status: 'yellow', value: 'x', rec: 'y', detail: '', action: null });
const REVIEW = { checks: [row('game_mode', 'Modo de juego')], info: {}, categories: ['Windows y modo juego'], opt_game: { id: 'bo7', name: 'Black Ops 7', bf6: false }, time: 1797600000 };
const CHOICE = { ok: true, cfg_game: { sel: 'mw4', options: [{ id: 'mw4', file: 's.1.0.cod26.txt', mtime: '2026-12-18 15:00' }] } };
const MATCHES = {
  list: [{ id: 1, gid: 'mw4', start: 1797600000, when: '2026-12-18 20:00', dur_s: 1200, game: 'Modern Warfare 4', map: null, fps_avg: 150, low1: 100 }],
};

async function language(page, lang) {
  await page.addInitScript((l) => localStorage.setItem('tervalune.lang', l), lang);
}

for (const lang of ['es', 'en']) {
  test(`Captures, Hardware, Checks and History write dates day/month/year with a 24-hour clock (${lang})`, async (t) => {
    if (NO_PROGRAM) return t.skip(NO_PROGRAM);
    await onPage(browser.context, null, async (page) => {
      await language(page, lang);
      await page.route('**/api/captures', (r) => r.fulfill(json(CAPTURES)));
      await page.route('**/api/sysinfo*', (r) => r.fulfill(json(r.request().url().includes('status=1') ? { busy: false, changes: [] } : INVENTORY)));
      await page.route('**/api/history', (r) => r.fulfill(json(HISTORY)));
      await page.route('**/api/checks*', (r) => r.fulfill(json(REVIEW)));
      await page.route('**/api/cfg_game', (r) => r.fulfill(json(CHOICE)));
      await page.route('**/api/matches*', (r) => (r.request().method() === 'GET' ? r.fulfill(json(MATCHES)) : r.continue()));

      await page.goto(`${BASE}/#/captures`);
      await page.waitForSelector('[data-test="cap-20261218_150052"]');
      assert.equal(await page.textContent('[data-test="cap-20261218_150052"] td:nth-child(2)'), '18/12/2026 15:00', 'the capture list');

      await page.goto(`${BASE}/#/hardware`);
      await page.waitForSelector('[data-test="hw-inventory"]');
      const hw = await page.textContent('[data-test="hw-inventory"]');
      for (const want of ['01/12/2026 09:00', '05/12/2024', '(02/11/2023)', '17/12/2026 21:30', shown(INVENTORY.time)]) {
        assert.ok(hw.includes(want), `the inventory shows ${want} (${lang})`);
      }
      assert.doesNotMatch(hw, RAW, `no other date form on Hardware (${lang})`);

      await page.goto(`${BASE}/#/checks`);
      await page.waitForSelector('[data-test="game-mw4"]');
      await page.click('[data-test="game-mw4"]');
      await page.waitForSelector('[data-test="checks-game-note"]');
      assert.match(await page.textContent('[data-test="checks-game-note"]'), /s\.1\.0\.cod26\.txt · [a-z]+ 18\/12\/2026 15:00$/, `the game file on Checks (${lang})`);

      await page.goto(`${BASE}/#/matches`);
      await page.waitForSelector('[data-test="match-row"]');
      assert.equal(await page.textContent('[data-test="match-row"] td:first-child'), '18/12/2026 20:00', `the match list (${lang})`);

      await page.goto(`${BASE}/#/history`);
      await page.waitForSelector('[data-test="event-1"]');
      const hist = await page.textContent('[data-test="history"]');
      assert.ok(hist.includes(shown(HISTORY.events[0].time)), `the event's time on History (${lang})`);
      assert.ok(hist.includes(shown(HISTORY.initial.time)), `the initial state's time (${lang})`);
      assert.doesNotMatch(await page.textContent('#view'), RAW, `no other date form on History (${lang})`);
    });
  });
}

test('the technical report writes its dates the same way, in both languages', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  for (const lang of ['es', 'EN']) {
    const html = await (await fetch(`${BASE}/report?lang=${lang}&print=0`)).text();
    const generated = html.match(/<b>(?:Generado|Generated):<\/b> ([^<]*)</);
    assert.ok(generated, `the report says when it was made (${lang})`);
    assert.match(generated[1], /^\d{2}\/\d{2}\/\d{4} \d{2}:\d{2}$/, `the report's own date (${lang})`);
    const text = html.replace(/<style[\s\S]*?<\/style>|<script[\s\S]*?<\/script>|<[^>]+>/g, ' ');
    assert.doesNotMatch(text, /\b\d{4}-\d{2}-\d{2} \d{2}:\d{2}/, `no other date form in the report (${lang})`);
  }
});
