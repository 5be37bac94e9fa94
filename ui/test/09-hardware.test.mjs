// The Hardware area against a program of its own whose data folder holds the inventory a previous
// run saved (another processor, an old disk) and a saved review with rows the advisor acts on:
// the inventory appears at once from the saved file while the program reads the machine again,
// then the page lists what changed and shows the new inventory; the advisor ranks its items by
// benefit; "read again" asks for a fresh collection.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ownProgramPages } from './own-program.mjs';
import { NO_PROGRAM, shot } from './harness.mjs';

const SAVED_INVENTORY = {
  pc: { name: 'SALA-PC', maker: 'ASUS', model: 'System Product Name' },
  os: { caption: 'Microsoft Windows 11 Pro', display: '23H2', build: '22631', version: '10.0.22631', boot: '2026-12-01 09:00' },
  cpu: { name: 'Procesador de la partida anterior 9000X', cores: 8, threads: 16, base_mhz: 4200, l2_kb: 8192, l3_kb: 98304, socket: 'AM5', platform: 'AM5', score: 8.4, tier: 'Gama alta' },
  gpu: { name: 'NVIDIA GeForce RTX 4070', driver: '566.36', driver_date: '2024-12-05', vram_gb: 12.0, pcie: 'PCIe 4.0 x16', power_w: 200, others: [], score: 4.7, tier: 'Gama media-alta' },
  ram: { gb: 16, type: 'DDR5', speed: 4800, rated: 6000, modules: 2, slots: 4, items: [{ slot: 'DIMM_A2', gb: 8, speed: 4800, rated: 6000, maker: 'Kingston', part: 'KF560' }], score: 6.1, label: 'Aceptable', notes: [] },
  board: { maker: 'ASUSTeK COMPUTER INC.', product: 'ROG STRIX B650-A', bios: '1820', bios_date: '2023-11-02', bios_maker: 'American Megatrends Inc.', board_rev: 'Rev 1.xx', firmware: 'UEFI', secure_boot: true, tpm: { spec: '2.0', on: true }, ucode: null, virt: true, rebar: true },
  disks: [{ id: '1', name: 'Disco viejo ST1000', media: 'HDD', bus: 'SATA', size: 1000204886016, health: 'Healthy', fw: 'CC43', temp: 35, wear: null, hours: 9000, bench: null, vols: [{ letter: 'D', Size: 1000202039296, Free: 250000000000, Label: 'Juegos', FS: 'NTFS' }], score: 3.0, note: 'Disco mecánico: tirones y texturas tardías en KQ' }],
  monitors: [{ name: 'XG27AQ', device: '\\\\.\\DISPLAY1', primary: true, res: '2560×1440', hz: 165, max_hz: 170, vrr: true, vrr_range: '48-170 Hz', hdr: true, score: 9.0, note: 'Alta frecuencia: ideal para competitivo' }],
  net: [{ name: 'Ethernet', desc: 'Realtek Gaming 2.5GbE', speed: '2.5 Gbps', ndis: '802.3', score: 10.0, note: 'Ethernet' }],
  cod: [],
  time: 1796000000.5,
};

const row = (id, status, value, name) => ({ id, cat: 'Hardware', name, status, value, rec: '', detail: '', action: null });
const SAVED_REVIEW = {
  checks: [
    row('rebar', 'yellow', 'Apagado', 'Resizable BAR'),
    row('bios_ver', 'red', '1820 (2023-11-02)', 'Versión de la BIOS'),
    row('ram_speed', 'yellow', '4800 MT/s', 'Velocidad de la RAM'),
  ],
  info: { bios_check: { status: 'red', latest: { version: '3024', date: '2024-08-02' }, url: 'https://www.asus.com/' } },
  time: Math.floor(Date.now() / 1000) - 3600,
};

const own = { dir: '', data: '', base: '', child: null, token: '' };
// The system drive's disk test writes in TEMP: a folder of this test's own.
const benchTemp = mkdtempSync(join(tmpdir(), 'tervalune-bench-'));
let page;
let w;
const skip = NO_PROGRAM;
ownProgramPages(own, 'hardware', (data) => {
  writeFileSync(join(data, 'equipo_guardado.json'), JSON.stringify(SAVED_INVENTORY));
  writeFileSync(join(data, 'analisis_guardado.json'), JSON.stringify(SAVED_REVIEW));
}, { ready: (s) => ({ page, w } = s), env: () => ({ SystemDrive: 'C:', TEMP: benchTemp }) });

const sysinfoGets = () => w.requests.filter((r) => r.method === 'GET' && r.url.includes('/api/sysinfo')).map((r) => r.url.replace(own.base, ''));

test('the saved inventory shows at once, then the page reports what changed and shows the new one', async (t) => {
  if (skip) return t.skip(skip);
  await page.goto(`${own.base}/#/hardware`);
  await page.waitForSelector('[data-test="hw-inventory"]');
  // The background refresh may replace the view at any moment: the saved inventory is read from
  // the page in one go, and only when it is still the one on screen.
  const first = await page.evaluate(() => {
    const text = (test) => (document.querySelector(`[data-test="${test}"]`) || {}).textContent || '';
    const attr = (test, name) => (document.querySelector(`[data-test="${test}"]`) || { getAttribute: () => null }).getAttribute(name);
    return {
      bg: attr('hw-inventory', 'data-bg'), cpu: text('hw-cpu'), time: text('hw-time'), score: attr('hw-cpu-score', 'data-score'),
      board: text('hw-board'), check: attr('hw-bios-check', 'data-status'), monitors: text('hw-monitors'), disks: text('hw-disks'),
    };
  });
  if (first.bg === 'true') {
    assert.match(first.cpu, /Procesador de la partida anterior 9000X/);
    assert.match(first.time, /leyendo el equipo otra vez/);
    assert.equal(first.score, '8.4');
    assert.match(first.board, /ROG STRIX B650-A/);
    assert.equal(first.check, 'red');
    assert.match(first.monitors, /2560×1440 a 165 Hz \(máx\. 170 Hz\)/);
    assert.match(first.disks, /Disco viejo ST1000/);
  }
  await page.waitForSelector('[data-test="hw-changes"]', { timeout: 60000 });
  await page.waitForSelector('[data-test="hw-inventory"][data-bg="false"]');
  const changes = await page.$$eval('[data-test="hw-change"]', (els) => els.map((e) => e.textContent));
  assert.ok(changes.some((c) => /^Procesador: Procesador de la partida anterior 9000X → /.test(c)), changes.join('\n'));
  assert.ok(changes.some((c) => /^Disco Disco viejo ST1000: SATA · HDD · 1000 GB · salud Healthy → \(ya no está\)$/.test(c)), changes.join('\n'));
  // The new inventory is this machine's: the old processor and disk are gone.
  assert.doesNotMatch(await page.textContent('[data-test="hw-parts"]'), /partida anterior/);
  assert.ok(sysinfoGets().includes('/api/sysinfo?status=1'), 'the page followed the refresh');
  await shot(page, 'hardware-changes-1280x720');
});

test('the advisor ranks the saved review\'s items by benefit and cost', async (t) => {
  if (skip) return t.skip(skip);
  await page.waitForSelector('[data-test="advisor-items"]');
  const ids = await page.$$eval('[data-test="advisor-items"] > li', (els) => els.map((e) => e.getAttribute('data-test')));
  const fromChecks = ids.filter((id) => ['advice-xmp', 'advice-bios_ver', 'advice-rebar'].includes(id));
  assert.deepEqual(fromChecks, ['advice-xmp', 'advice-bios_ver', 'advice-rebar']);
  assert.equal(await page.$('[data-test="advisor-unanalyzed"]'), null);
  assert.match(await page.textContent('[data-test="advice-xmp"]'), /Tu RAM corre a 4800 MT\/s/);
  assert.match(await page.textContent('[data-test="advice-xmp"]'), /Mejora alta/);
  assert.match(await page.textContent('[data-test="advice-rebar"]'), /Gratis/);
});

test('"read again" collects anew and shows the fresh inventory without changes', async (t) => {
  if (skip) return t.skip(skip);
  await page.click('[data-test="hw-reread"]');
  await page.waitForFunction(() => document.querySelector('[data-test="hw-inventory"]') && !document.querySelector('[data-test="hw-changes"]'), null, { timeout: 60000 });
  assert.ok(sysinfoGets().includes('/api/sysinfo?refresh=1'));
  assert.match(await page.textContent('[data-test="hw-time"]'), /^Leído: /);
  // The program answers in English when the page asks for it.
  const en = await page.evaluate(async () => (await fetch('/api/asesor', { headers: { 'X-Lang': 'en' } })).json());
  assert.ok(en.items.some((i) => i.title === 'Turn on the XMP/EXPO profile in the BIOS'), JSON.stringify(en.items));
});

test('a drive\'s speed test starts from its row, is followed while it runs and shows its result as bars', async (t) => {
  if (skip) return t.skip(skip);
  await page.waitForSelector('[data-test="hw-inventory"][data-bg="false"]');
  const start = await page.$('[data-test="hw-bench-start"][data-letter="C"]');
  if (!start) return t.skip('this machine shows no volume under the letter C');
  assert.equal(await page.$('[data-test="hw-disk-bench"]'), null);
  await start.click();
  await page.waitForFunction(() => document.body.textContent.includes('Midiendo la velocidad de C: (unos 10–20 segundos)…'));
  const post = w.posts.find((p) => p.url.endsWith('/api/sysinfo/bench'));
  assert.deepEqual(JSON.parse(post.body), { letter: 'C' });
  // While the test runs no other one is offered; the page follows it to its end (512 MB each way).
  await page.waitForFunction(() => document.querySelector('[data-test="hw-disk-bench"]')
    || (document.querySelector('[data-test="hw-bench-running"]')
      && [...document.querySelectorAll('[data-test="hw-bench-start"]')].every((b) => b.disabled)), null, { timeout: 30000 });
  await page.waitForSelector('[data-test="hw-disk-bench"]', { timeout: 180000 });
  assert.equal(await page.$('[data-test="hw-bench-running"]'), null);
  const bars = await page.$$eval('[data-test="hw-bench-bar"]', (els) => els.map((e) => e.textContent));
  assert.equal(bars.length, 3, bars.join('\n'));
  assert.match(bars[0], /^Lectura.*\d+ MB\/s$/);
  assert.ok(await page.$$eval('[data-test="hw-bench-start"]', (els) => els.every((b) => !b.disabled)));
  const store = JSON.parse(readFileSync(join(own.data, 'prueba_discos.json'), 'utf8'));
  assert.deepEqual(Object.keys(store.C), ['seq_write', 'seq_read', 'iops', 'rand4k', 'date']);
  assert.deepEqual(readdirSync(benchTemp), [], 'no test file remains');
  await page.$eval('[data-test="hw-disks"]', (e) => e.scrollIntoView());
  await shot(page, 'hardware-disk-test-1280x720');
});
