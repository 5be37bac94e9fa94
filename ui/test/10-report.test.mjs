// The technical report against a program of its own whose data folder holds a saved inventory and
// a saved review: the Report area opens the report in a window of its own, which shows the
// machine, the summary of the checks, the hardware inventory as the program reads them and the
// sections that follow it; the English report and the print flag are asked for through the
// address.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ownProgramPages } from './own-program.mjs';
import { NO_PROGRAM, shot } from './harness.mjs';

const INVENTORY = {
  pc: { name: 'SALA-PC' },
  os: { caption: 'Microsoft Windows 11 Pro', display: '23H2', build: '22631', boot: '2026-12-01 09:00' },
  cpu: { name: 'Ryzen 7 9800X3D', cores: 8, threads: 16, base_mhz: 4700, l2_kb: 8192, l3_kb: 98304, socket: 'AM5', platform: 'AM5' },
  gpu: { name: 'NVIDIA GeForce RTX 4070', driver: '566.36', driver_date: '2024-12-05', vram_gb: 12.0, pcie: 'PCIe 4.0 x16', power_w: 200, others: [] },
  ram: { gb: 32, type: 'DDR5', speed: 6000, rated: 6000, modules: 2, slots: 4, items: [{ slot: 'DIMM_A2', gb: 16, speed: 6000, maker: 'Kingston', part: 'KF560' }] },
  board: { maker: 'ASUSTeK', product: 'ROG STRIX B650-A', bios: '1820', bios_date: '2023-11-02', board_rev: 'Rev 1.xx', firmware: 'UEFI', secure_boot: true, tpm: { spec: '2.0', on: true }, virt: true, rebar: true },
  disks: [{ id: '1', name: 'Samsung <990> PRO', media: 'SSD', bus: 'NVMe', size: 2000398934016, health: 'Healthy', temp: 41, hours: 12345.6, bench: null, vols: [{ letter: 'C', Size: 2000398934016, Free: 1099511627776 }] }],
  monitors: [{ name: 'XG27AQ', primary: true, res: '2560×1440', hz: 165, max_hz: 170, vrr: true, vrr_range: '48-170 Hz', hdr: true }],
  net: [{ name: 'Ethernet', desc: 'Realtek Gaming 2.5GbE', speed: '2.5 Gbps', note: 'Cable' }],
  cod: [],
  time: Math.floor(Date.now() / 1000) - 60,
};
const row = (id, status, name) => ({ id, cat: 'Red', name, status, value: 'x', rec: 'y', detail: '', action: null });
const REVIEW = {
  checks: [row('nagle', 'green', 'Nagle'), row('qos', 'red', 'QoS'), row('dns', 'yellow', 'DNS')],
  info: {},
  categories: ['Red'],
  opt_game: { id: 'bo7', name: 'Black Ops 7', bf6: false },
  time: Math.floor(Date.now() / 1000) - 3600,
};

const own = { dir: '', data: '', base: '', child: null, token: '' };
let page;
const skip = NO_PROGRAM;
ownProgramPages(own, 'report', (data) => {
  writeFileSync(join(data, 'equipo_guardado.json'), JSON.stringify(INVENTORY));
  writeFileSync(join(data, 'analisis_guardado.json'), JSON.stringify(REVIEW));
}, { ready: (s) => ({ page } = s) });

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const getJson = async (path) => (await fetch(`${own.base}${path}`)).json();

// The inventory the report will show: the saved one is answered first while the program reads
// the machine again; once that refresh is over the inventory stays as it is.
async function settledInventory() {
  await getJson('/api/sysinfo');
  const deadline = Date.now() + 120000;
  while (Date.now() < deadline && (await getJson('/api/sysinfo?status=1')).busy) await sleep(250);
  return getJson('/api/sysinfo');
}

// The check list once no review runs: the saved one starts a new review, whose result (or failure)
// replaces it when it ends.
async function settledChecks() {
  const deadline = Date.now() + 120000;
  for (;;) {
    const r = await getJson('/api/checks');
    if ((!r.pending && !r.bg && !r.never) || Date.now() > deadline) return r;
    await sleep(250);
  }
}

test('the Report area opens the report, which shows the machine, the checks summary and the inventory', async (t) => {
  if (skip) return t.skip(skip);
  const inv = await settledInventory();
  const machine = inv.pc?.name || 'Equipo Windows';
  const checks = await settledChecks();
  const count = (...st) => String((checks.checks || []).filter((c) => st.includes(c.status)).length);
  await page.goto(`${own.base}/#/report`);
  await page.waitForSelector('[data-test="report-open"]');
  const [report] = await Promise.all([page.waitForEvent('popup', { timeout: 120000 }), page.click('[data-test="report-open"]')]);
  await report.waitForURL(/\/report\?lang=es$/, { timeout: 120000 });
  await report.waitForSelector('footer.ftr', { timeout: 120000 });
  assert.equal(await report.title(), `Reporte Técnico Tervalune - ${machine}`);
  assert.equal(await report.getAttribute('html', 'lang'), 'es');
  assert.equal(await report.textContent('.hdr-title'), machine);
  assert.match(await report.textContent('.hdr-meta'), new RegExp(`Juego evaluado:\\s*${checks.opt_game?.name || 'Call of Duty / Warzone'}`));
  // The counts of the check list by status.
  const pills = await report.$$eval('.pills .pill', (els) => els.map((e) => e.textContent));
  assert.deepEqual(pills, [`${count('green')} óptimos`, `${count('yellow')} por mejorar`, `${count('red')} atención`,
    `${count('ignored')} conservados`, `${count('manual', 'gray')} BIOS/informativos`]);
  assert.equal(await report.$$eval('.segbar i', (els) => els.length), 20);
  const kv = (box) => report.$$eval(`${box} tr`, (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
  if (inv.cpu?.name) assert.deepEqual((await kv('.exec-box .kvt'))[0], ['CPU', inv.cpu.name]);
  const boxes = await report.$$eval('.grid2 .box h3', (els) => els.map((e) => e.textContent));
  assert.deepEqual(boxes, ['1.1 Procesador y Topología', '1.2 Tarjeta Gráfica y Driver', '1.3 Placa Base, BIOS y Seguridad', '1.4 Sistema Operativo y Sesión']);
  assert.deepEqual((await kv('.grid2 .box:nth-child(4) .kvt'))[0], ['Equipo', machine]);
  // One row per drive of the inventory, the name first.
  const subs = await report.$$eval('.sub-hd span', (els) => els.map((e) => e.textContent));
  assert.equal(subs[0], '1.5 Memoria RAM por Ranura');
  const disks = inv.disks || [];
  if (disks.length) {
    const names = await report.$$eval('.sub-hd', (hds) => {
      const hd = hds.find((h) => h.textContent.startsWith('1.6 '));
      return [...hd.nextElementSibling.querySelectorAll('tbody tr')].map((r) => r.cells[0].textContent);
    });
    assert.deepEqual(names, disks.map((d) => d.name || ''));
  }
  // Every section in its order: 4 only with slimming items, 6 only with a read configuration file.
  const numbers = await report.$$eval('.sec-hd h2', (els) => els.map((e) => e.textContent.split('.')[0]));
  assert.deepEqual(numbers.filter((n) => n !== '4' && n !== '6'), ['1', '2', '3', '5']);
  assert.match(await report.textContent('.sec:nth-of-type(3) .sub-hd span'), /^3\.1 Interruptores Globales de Modo Juego$/);
  assert.match(await report.textContent('footer.ftr'), /Tervalune v2\.3\.114 · Creado por Brantel/);
  // The print bar is on screen with its button; nothing asked for printing.
  assert.equal(await report.textContent('.noprint-bar button'), 'Imprimir / Guardar como PDF');
  assert.equal(await report.$('script'), null);
  await shot(report, 'report-page');
  await report.close();
});

test('the English report, and the print flag that adds the print trigger', async (t) => {
  if (skip) return t.skip(skip);
  const en = await page.context().newPage();
  // Nothing the report page asks for is missing (its icon included).
  const missing = [];
  en.on('response', (r) => { if (r.status() >= 400) missing.push(`${r.status()} ${r.url()}`); });
  await en.goto(`${own.base}/report?lang=EN&print=0`, { timeout: 120000 });
  await en.waitForLoadState('networkidle');
  assert.equal(await en.evaluate(() => document.querySelector('link[rel="icon"]')?.getAttribute('href')), '/img/favicon.png?v=2');
  assert.deepEqual(missing, []);
  assert.equal(await en.getAttribute('html', 'lang'), 'en');
  assert.match(await en.title(), /^Tervalune Technical Report - /);
  assert.equal(await en.textContent('.noprint-bar button'), 'Print / Save as PDF');
  assert.equal(await en.textContent('.sec-hd h2'), '1. Complete Hardware, Firmware & Peripheral Inventory');
  assert.equal(await en.$('script'), null);
  await en.close();
  const html = await (await fetch(`${own.base}/report.html?print=1`)).text();
  assert.ok(html.endsWith("<script>window.addEventListener('load',()=>setTimeout(()=>window.print(),350));</script></div></body></html>"));
});
