// Where Tervalune runs from, on the settings page: the shared program (a folder only its owner may
// change), a program of its own started elevated (as root) from a folder every account may write,
// whose page says what that costs, why the start with Windows runs without elevation and which
// record found in its data folder it left unapplied, and one started elevated from a protected
// folder whose helper is not this release's and whose install left files out, whose page names
// both with what to do; in both languages, laid out at 1366×768 and 1920×1080.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { startOwnProgram, stopOwnProgram } from './own-program.mjs';
import { NO_PROGRAM, openBrowser, onPage, shot, watch, getJson } from './harness.mjs';
import { layoutFaults } from './layout.mjs';

const ROOT = typeof process.getuid === 'function' && process.getuid() === 0;

const WANT = {
  es: {
    limited: 'Tervalune corre como administrador desde una carpeta que otras cuentas de este equipo podrían cambiar, así que no ejecuta nada de ella con esos permisos. Eso cuesta:',
    costs: [
      'No hay FPS: PresentMon no se inicia.',
      'No hay sensores de LibreHardwareMonitor (temperaturas y consumo).',
      'No se lanza el juego con el comando personalizado ni con el Battle.net que indica config.json.',
      'No se renuevan los accesos directos.',
      'Las actualizaciones no se instalan desde aquí: descárgalas del sitio.',
      'Al iniciar Windows, Tervalune se abre sin permisos de administrador y los pide al abrirse.',
    ],
    reason: (folder) => `Por qué: otra cuenta de este equipo puede cambiar ${folder}`,
    autostart: (folder) => `Al iniciar Windows, Tervalune se abre sin permisos de administrador y los pide al abrirse, porque su carpeta no está protegida: otra cuenta de este equipo puede cambiar ${folder}.`,
    records: 'No se aplica lo que ya había en la carpeta de datos, porque otras cuentas de este equipo podían cambiarla: windows_ligero.json. Se dejó como estaba.',
  },
  en: {
    limited: 'Tervalune runs as administrator from a folder that other accounts of this PC could change, so it runs nothing of it with those rights. That costs:',
    costs: [
      'No FPS: PresentMon does not start.',
      'No sensors from LibreHardwareMonitor (temperatures and power).',
      'The game is not launched with the custom command nor with the Battle.net that config.json names.',
      'The shortcuts are not renewed.',
      'Updates are not installed from here: download them from the website.',
      'When Windows starts, Tervalune opens without administrator rights and asks for them as it opens.',
    ],
    reason: (folder) => `Why: another account of this computer may change ${folder}`,
    autostart: (folder) => `When Windows starts, Tervalune opens without administrator rights and asks for them as it opens, because its folder is not protected: another account of this computer may change ${folder}.`,
    records: 'What was already in the data folder is not applied, because other accounts of this computer could change it: windows_ligero.json. It was left as it was.',
  },
};

const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent.trim()));

test('the shared program runs from a folder no other account may change, or unelevated: nothing is left out', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  const view = await getJson('/api/program_folder');
  assert.equal(view.limited, false);
  assert.deepEqual(view.costs, []);
  const browser = await openBrowser({ width: 1366, height: 768 });
  try {
    await onPage(browser.context, '/#/settings', async (page) => {
      await page.waitForSelector('[data-test="program-folder-path"]');
      assert.equal((await page.textContent('[data-test="program-folder-path"]')).trim(), view.folder);
      assert.equal(await page.$('[data-test="program-folder-limited"]'), null);
      assert.equal(await page.$('[data-test="program-folder-costs"]'), null);
      const state = (await page.textContent('[data-test="program-folder-state"]')).trim();
      assert.equal(await page.$('[data-test="program-folder-records"]'), null, 'nothing was left unapplied');
      assert.equal(state, ROOT ? 'Solo los administradores pueden cambiar esta carpeta: Tervalune usa sus herramientas con permisos de administrador.'
        : 'Tervalune corre sin permisos de administrador: lo que hay en su carpeta corre con tus permisos.');
    });
  } finally {
    await browser.close();
  }
});

test('elevated from a folder every account may write, the page says where it runs from and what that costs, in both languages', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  if (!ROOT) return t.skip('the program runs elevated here only when the tests run as root');
  const own = { dir: '', data: '', base: '', child: null, token: '' };
  let browser;
  try {
    // The program folder open to every account, as one unpacked where others may write, with a
    // record of services paused for play planted in its data folder before its first start.
    await startOwnProgram(own, 'program-folder', (data) => {
      chmodSync(dirname(data), 0o777);
      writeFileSync(join(data, 'windows_ligero.json'), '{"paused_now":["Spooler"]}');
    });
    const program = dirname(own.data);
    const view = await (await fetch(`${own.base}/api/program_folder`)).json();
    assert.equal(view.folder, program);
    assert.equal(view.limited, true);
    assert.equal(view.autostart_limited, true);
    assert.deepEqual(view.records_left, ['windows_ligero.json']);
    browser = await openBrowser({ width: 1366, height: 768 });
    for (const lang of ['es', 'en']) {
      const want = WANT[lang];
      const page = await browser.context.newPage();
      const w = watch(page);
      await page.addInitScript((l) => localStorage.setItem('tervalune.lang', l), lang);
      await page.goto(`${own.base}/#/settings`);
      await page.waitForSelector('[data-test="program-folder-costs"]');
      assert.equal((await page.textContent('[data-test="program-folder-path"]')).trim(), program, `the folder as it is named (${lang})`);
      assert.equal((await page.textContent('[data-test="program-folder-limited"]')).trim(), want.limited, lang);
      assert.deepEqual(await texts(page, '[data-test="program-folder-costs"] li'), want.costs, lang);
      assert.equal((await page.textContent('[data-test="program-folder-reason"]')).trim(), want.reason(program), lang);
      await page.waitForSelector('[data-test="autostart-limited"]');
      assert.equal((await page.textContent('[data-test="autostart-limited"]')).trim(), want.autostart(program), lang);
      assert.equal((await page.textContent('[data-test="program-folder-records"]')).trim(), want.records, lang);
      for (const size of [{ width: 1366, height: 768 }, { width: 1920, height: 1080 }]) {
        await page.setViewportSize(size);
        assert.deepEqual(await page.evaluate(layoutFaults, []), [], `the settings at ${size.width}×${size.height} (${lang})`);
        await shot(page, `settings-program-folder-${size.width}x${size.height}-${lang}`);
      }
      assert.deepEqual(w.errors, [], 'no console errors');
      await page.close();
    }
  } finally {
    if (browser) await browser.close();
    await stopOwnProgram(own);
  }
});

const VOUCH = {
  es: {
    helpers: 'Lo que no se inicia con permisos de administrador:',
    helper: 'PresentMon (los FPS) no se inicia: tools/presentmon.exe no es el de esta versión de Tervalune. Descarga Tervalune de nuevo.',
    left: 'Lo que Tervalune dejó fuera de su carpeta:',
    leftOut: [
      'No se copió tools/presentmon.real: no es un archivo de esta versión de Tervalune.',
      'No se llevó config.json: custom_command: de config.json solo se llevan los ajustes sencillos, sin comandos, programas, rutas ni direcciones.',
    ],
  },
  en: {
    helpers: 'What does not start with administrator rights:',
    helper: 'PresentMon (the FPS) does not start: tools/presentmon.exe is not the one of this version of Tervalune. Download Tervalune again.',
    left: 'What Tervalune left out of its folder:',
    leftOut: [
      'tools/presentmon.real was not copied: it is not a file of this version of Tervalune.',
      'config.json: custom_command was not taken along: of config.json only the plain settings are taken, without commands, programs, paths or addresses.',
    ],
  },
};

test('elevated from a protected folder, a helper that is not this release\'s and what the install left out are named, in both languages', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  if (!ROOT) return t.skip('the program runs elevated here only when the tests run as root');
  const own = { dir: '', data: '', base: '', child: null, token: '' };
  let browser;
  try {
    await startOwnProgram(own, 'program-vouch', (data) => {
      const program = dirname(data);
      // A helper swapped for a script of another's, and the record the install that made this copy left.
      const helper = join(program, 'tools', 'presentmon.exe');
      rmSync(helper, { force: true });
      writeFileSync(helper, '#!/bin/sh\nid -u\n', { mode: 0o755 });
      writeFileSync(join(data, 'instalacion_omitidos.json'), JSON.stringify({
        omitidos: [{ archivo: 'tools/presentmon.real', motivo: 'ajeno' }, { archivo: 'config.json: custom_command', motivo: 'ajuste' }],
      }));
    });
    const view = await (await fetch(`${own.base}/api/program_folder`)).json();
    assert.equal(view.protected, true);
    assert.equal(view.limited, false);
    assert.deepEqual(view.helpers, [VOUCH.es.helper]);
    assert.deepEqual(view.left_out, VOUCH.es.leftOut);
    browser = await openBrowser({ width: 1366, height: 768 });
    for (const lang of ['es', 'en']) {
      const want = VOUCH[lang];
      const page = await browser.context.newPage();
      const w = watch(page);
      await page.addInitScript((l) => localStorage.setItem('tervalune.lang', l), lang);
      await page.goto(`${own.base}/#/settings`);
      await page.waitForSelector('[data-test="program-folder-helpers"]');
      assert.deepEqual(await texts(page, '[data-test="program-folder-helpers"] li'), [want.helper], lang);
      assert.deepEqual(await texts(page, '[data-test="program-folder-left-out"] li'), want.leftOut, lang);
      const notes = await texts(page, '[data-test="program-folder"] p.small');
      assert.ok(notes.includes(want.helpers) && notes.includes(want.left), `${lang}: ${JSON.stringify(notes)}`);
      for (const size of [{ width: 1366, height: 768 }, { width: 1920, height: 1080 }]) {
        await page.setViewportSize(size);
        assert.deepEqual(await page.evaluate(layoutFaults, []), [], `the settings at ${size.width}×${size.height} (${lang})`);
        await shot(page, `settings-program-vouch-${size.width}x${size.height}-${lang}`);
      }
      assert.deepEqual(w.errors, [], 'no console errors');
      await page.close();
    }
  } finally {
    if (browser) await browser.close();
    await stopOwnProgram(own);
  }
});
