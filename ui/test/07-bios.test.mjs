// The board's BIOS on the Checks area, against a program of its own whose data folder holds a
// saved review of an MSI board on an AMD processor with UEFI: the BIOS card shows the version,
// its date, the status against the maker's newest and opens the board's BIOS page; the guide a
// check row opens shows the answer for that board (menu paths, values, the warning,
// the manual search) and offers the restart into the firmware setup after a question.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ownProgramPages } from './own-program.mjs';
import { NO_PROGRAM, shot } from './harness.mjs';

const BIOS_URL = 'https://www.msi.com/Motherboard/MAG-B550-TOMAHAWK/support#bios';
const WIN = 'Requisitos de KQ (Ricochet)';
const SAVED = {
  checks: [
    { id: 'bios_ver', cat: WIN, name: 'Versión de la BIOS', status: 'yellow', value: '1.90 (2023-05-10)', rec: 'Actualizar a 7C91v1A', detail: '', action: { type: 'open', label: 'Ver BIOS de tu placa', target: BIOS_URL } },
    { id: 'tpm', cat: WIN, name: 'TPM 2.0', status: 'red', value: 'Apagado', rec: 'Activado', detail: '', action: { type: 'guide', label: 'Ver instrucciones', topic: 'tpm' } },
  ],
  info: {
    cpu: 'AMD Ryzen 5 5600X 6-Core Processor',
    ddr: 'DDR4',
    firmware: 'UEFI',
    disk_style: 'GPT',
    board: { Manufacturer: 'Micro-Star International Co., Ltd.', Product: 'MAG B550 TOMAHAWK (MS-7C91)', Version: '1.0' },
    bios: { Manufacturer: 'American Megatrends International, LLC.', SMBIOSBIOSVersion: '1.90', Date: '2023-05-10' },
    bios_check: {
      status: 'yellow', value: '1.90 (2023-05-10)', url: BIOS_URL, latest: { version: '7C91v1A', date: '2024-03-02' },
      rec: 'Actualizar a 7C91v1A', detail: 'Hay una BIOS más nueva: 7C91v1A (02/03/2024).',
    },
  },
  categories: [WIN],
  opt_game: { id: 'bo7', name: 'Black Ops 7', bf6: false },
  profile: 'competitivo',
  admin: false,
  time: Math.floor(Date.now() / 1000) - 3600,
};

const own = { dir: '', data: '', base: '', child: null, token: '' };

let page;
let w;
const skip = NO_PROGRAM;
ownProgramPages(own, 'bios', (data) => writeFileSync(join(data, 'analisis_guardado.json'), JSON.stringify(SAVED)), { ready: (s) => ({ page, w } = s) });

// The program reviews this machine as soon as it starts, and this machine names no board, so the
// guide it would give for the saved review's board (MSI, AMD, UEFI; checked step by step by the
// program's own tests) is given in its place: the page part is what this file checks.
const GUIDE = {
  topic: 'tpm', title: 'Activar TPM 2.0', board: 'MSI MAG B550 TOMAHAWK (MS-7C91)',
  manual_url: 'https://www.bing.com/search?q=MAG+B550+TOMAHAWK+%28MS-7C91%29+manual+BIOS+site%3Amsi.com',
  platform: 'AMD', ddr: 'DDR4', found: true, brand: 'MSI', tabs: ['SETTINGS', 'OC', 'M-FLASH'],
  steps: [
    { text: 'Entra a la BIOS: reinicia y pulsa Supr (Del) repetidamente al encender, o usa el botón «Reiniciar a la BIOS» de abajo.', path: [], value: null },
    { text: 'Pulsa F7 para pasar al modo avanzado.', path: [], value: null },
    { text: 'Activa el soporte del dispositivo de seguridad.', path: ['SETTINGS', 'Security', 'Trusted Computing', 'Security Device Support'], value: 'Enable' },
    { text: 'Elige el TPM del procesador.', path: ['SETTINGS', 'Security', 'Trusted Computing', 'TPM Device Selection'], value: 'AMD fTPM' },
    { text: 'Guarda y reinicia.', path: ['Save & Exit', 'Save Changes and Reboot'], value: 'Yes' },
  ],
  warnings: ['Si usas BitLocker, ten a mano tu clave de recuperación antes de cambiar el TPM.'],
  note: '', can_reboot_fw: true,
};

const opened = () => w.posts.filter((p) => p.url.endsWith('/api/open')).map((p) => JSON.parse(p.body).target);

test('the BIOS card shows the version, its date and the status, and opens the board\'s BIOS page', async (t) => {
  if (skip) return t.skip(skip);
  // The review this visit starts would replace the saved one with this machine's own list (no
  // board here): the page keeps being answered with the program's first reply, the saved review.
  let first = null;
  await page.route('**/api/checks*', async (route) => {
    // Given as a settled list, so the page does not poll and redraw the open guide under the test.
    if (!first) {
      const { bg, slow, ...settled } = await (await route.fetch()).json();
      first = settled;
    }
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(first) });
  });
  await page.goto(`${own.base}/#/checks`);
  await page.waitForSelector('[data-test="bios-card"]');
  assert.equal(await page.getAttribute('[data-test="bios-card"]', 'data-status'), 'yellow');
  assert.equal(await page.textContent('[data-test="bios-version"] .stat-value'), '1.90');
  assert.equal(await page.textContent('[data-test="bios-date"] .stat-value'), '10/05/2023');
  assert.equal(await page.textContent('[data-test="bios-latest"] .stat-value'), '7C91v1A');
  assert.equal(await page.textContent('[data-test="bios-latest"] .stat-sub'), '02/03/2024');
  assert.match(await page.textContent('[data-test="bios-rec"]'), /Actualizar a 7C91v1A/);
  assert.match(await page.textContent('[data-test="bios-board"]'), /MAG B550 TOMAHAWK/);
  assert.equal(await page.$('[data-test="bios-legacy"]'), null, 'UEFI: the restart is offered');
  await shot(page, 'bios-card-1280x720');
  await page.click('[data-test="bios-link"]');
  await page.waitForFunction(() => !document.querySelector('[data-test="bios-link"]').disabled);
  assert.deepEqual(opened(), [BIOS_URL], 'the allowed maker link goes to the program');
});

test('the guide for the board shows its menu paths and values, the manual search and the restart into the BIOS', async (t) => {
  if (skip) return t.skip(skip);
  await page.route('**/api/guide*', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(GUIDE) }));
  await page.click('[data-test="how-tpm"]');
  await page.waitForSelector('[data-test="bios-guide"]');
  assert.equal(await page.getAttribute('[data-test="bios-guide"]', 'data-found'), 'true');
  assert.equal(await page.textContent('[data-test="guide-title"]'), 'Activar TPM 2.0');
  assert.match(await page.textContent('[data-test="guide-board"]'), /MSI MAG B550 TOMAHAWK \(MS-7C91\).*AMD/);
  const steps = await page.$$eval('[data-test="guide-steps"] > li', (els) => els.map((e) => e.textContent));
  assert.equal(steps.length, 5, 'entry, mode, the two TPM steps, save');
  assert.match(steps[0], /pulsa Supr \(Del\) repetidamente/);
  const paths = await page.$$eval('[data-test="guide-path"]', (els) => els.map((e) => e.textContent));
  assert.deepEqual(paths.slice(0, 2), [
    'SETTINGS › Security › Trusted Computing › Security Device Support',
    'SETTINGS › Security › Trusted Computing › TPM Device Selection',
  ]);
  assert.match(steps[3], /Elige: AMD fTPM/);
  assert.match(await page.textContent('[data-test="guide-warning"]'), /BitLocker/);
  await shot(page, 'bios-guide-1280x720');

  await page.click('[data-test="guide-manual"]');
  await page.waitForFunction(() => !document.querySelector('[data-test="guide-manual"]').disabled);
  assert.equal(opened().at(-1), 'https://www.bing.com/search?q=MAG+B550+TOMAHAWK+%28MS-7C91%29+manual+BIOS+site%3Amsi.com');

  // The restart asks first; cancelling sends nothing.
  await page.click('[data-test="bios-guide"] [data-test="bios-reboot"]');
  await page.click('[data-test="confirm-cancel"]');
  assert.equal(opened().length, 2);
  await page.click('[data-test="bios-guide"] [data-test="bios-reboot"]');
  await page.click('[data-test="confirm-ok"]');
  // This build cannot restart into the firmware: the program says so and the page shows it.
  await page.waitForSelector('[data-test="toast-error"]');
  assert.equal(opened().at(-1), 'uefi');
  assert.match(await page.textContent('[data-test="toast-error"]'), /No se pudo/);
});
