// The Windows tools on the Windows page, against the real program and its Linux stand-ins: the
// optional settings switched on and back to the Windows default (hibernation through the powercfg
// stand-in, the update deferral, file extensions), the Store apps of the list found installed in
// the PowerShell stand-in and removed, a repair job started with its log growing as the card asks
// again; then the answers the real program cannot give here (a game running, a job already
// running, a removal that partly fails), each shown as the program words it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { BASE, DATA, NO_PROGRAM, openBrowser, onPage, shot, getJson, until } from './harness.mjs';

let browser;
before(async () => {
  if (!NO_PROGRAM) browser = await openBrowser();
});
after(async () => {
  if (browser) await browser.close();
});

const lastPost = (w, path) => {
  const p = w.posts.filter((x) => x.url.endsWith(path));
  return p.length ? JSON.parse(p[p.length - 1].body) : null;
};

async function textIs(pg, sel, want) {
  await until(async () => (await pg.textContent(sel)) === want, `${sel} saying "${want}"`);
}

test('the optional settings, the Store apps and a repair job through the page', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  const start = await getJson('/api/wintools/state');
  assert.deepEqual(Object.keys(start.tweaks), ['hibernate_off', 'sticky_keys_off', 'recall_off', 'classic_menu', 'show_ext']);
  // No hibernation value and no hiberfil.sys on Linux: hibernation counts as off.
  assert.equal(start.tweaks.hibernate_off, true);
  // The PowerShell stand-in holds three installed packages, two of them in the list.
  await getJson('/api/wintools/bloat');
  const psFile = join(DATA, 'powershell_estado.json');
  const ps = JSON.parse(readFileSync(psFile, 'utf8'));
  ps.store_packages = ['Microsoft.BingNews', 'microsoft.zunemusic', 'Contoso.Other'];
  writeFileSync(psFile, JSON.stringify(ps));

  await onPage(browser.context, null, async (pg, w) => {
    await pg.goto(`${BASE}/#/windows`);
    await pg.waitForSelector('[data-test="wintools"]', { timeout: 30000 });
    const ids = await pg.$$eval('[data-test="wt-list"] > li', (ls) => ls.map((l) => [l.dataset.id, l.dataset.on || l.dataset.days]));
    assert.deepEqual(ids, [['hibernate_off', 'true'], ['sticky_keys_off', 'false'], ['recall_off', 'false'],
      ['classic_menu', 'false'], ['show_ext', 'false'], ['wu_defer', '0']]);

    // Hibernation back on through powercfg, then off again.
    await pg.click('[data-test="wt-hibernate_off"] input');
    await textIs(pg, '[data-test="wintools-msg"]', 'Hibernación reactivada.');
    assert.deepEqual(lastPost(w, '/api/wintools/apply'), { id: 'hibernate_off', on: false });
    await pg.waitForSelector('[data-test="wt-list"] li[data-id="hibernate_off"][data-on="false"]');
    assert.equal((await getJson('/api/wintools/state')).tweaks.hibernate_off, false);
    await pg.click('[data-test="wt-hibernate_off"] input');
    await textIs(pg, '[data-test="wintools-msg"]', 'Hibernación desactivada (se liberó el espacio de hiberfil.sys). El plan de energía Equilibrado no se modificó.');
    await pg.waitForSelector('[data-test="wt-list"] li[data-id="hibernate_off"][data-on="true"]');

    // File extensions shown, then the Windows default again.
    await pg.click('[data-test="wt-show_ext"] input');
    await textIs(pg, '[data-test="wintools-msg"]', 'Extensiones de archivos visibles en el Explorador.');
    await pg.waitForSelector('li[data-id="show_ext"][data-on="true"]');
    await pg.click('[data-test="wt-show_ext"] input');
    await textIs(pg, '[data-test="wintools-msg"]', 'Extensiones de archivos ocultas (valor por defecto de Windows).');

    // The update deferral: a month, then none.
    await pg.click('[data-test="wt-defer-30"]');
    await textIs(pg, '[data-test="wintools-msg"]', 'Actualizaciones grandes de Windows aplazadas por 1 mes (30 días). Los parches de seguridad siguen llegando normalmente.');
    assert.deepEqual(lastPost(w, '/api/wintools/apply'), { id: 'wu_defer', days: 30 });
    await pg.waitForSelector('li[data-id="wu_defer"][data-days="30"]');
    assert.equal(await pg.getAttribute('[data-test="wt-defer-30"]', 'aria-pressed'), 'true');
    assert.equal((await getJson('/api/wintools/state')).wu_defer_days, 30);
    await pg.click('[data-test="wt-defer-0"]');
    await textIs(pg, '[data-test="wintools-msg"]', 'Aplazamiento desactivado: Windows Update volvió a su comportamiento normal.');
    await pg.waitForSelector('li[data-id="wu_defer"][data-days="0"]');

    // The Store apps of the list, grouped; the removal asks first.
    await pg.waitForSelector('[data-test="bloat"] li[data-pkg]');
    const listed = await pg.$$eval('[data-test="bloat"] [data-cat]', (gs) => gs.map((g) => [g.dataset.cat, [...g.querySelectorAll('li')].map((l) => l.dataset.pkg)]));
    assert.deepEqual(listed, [['Noticias y clima', ['Microsoft.BingNews']], ['Entretenimiento', ['Microsoft.ZuneMusic']]]);
    assert.match(await pg.textContent('[data-test="bloat-count"]'), /2/);
    await pg.locator('[data-test="bloat"]').scrollIntoViewIfNeeded();
    await shot(pg, 'windows-tools-1280x720');
    await pg.check('li[data-pkg="Microsoft.BingNews"] input');
    await pg.click('[data-test="bloat-remove"]');
    await pg.waitForSelector('[data-test="confirm"]');
    await pg.click('[data-test="confirm-ok"]');
    await textIs(pg, '[data-test="bloat-msg"]', 'Se desinstaló 1 aplicación correctamente.');
    assert.deepEqual(lastPost(w, '/api/wintools/bloat/remove'), { packages: ['Microsoft.BingNews'] });
    await until(async () => (await pg.$$eval('[data-test="bloat"] li[data-pkg]', (ls) => ls.map((l) => l.dataset.pkg))).join() === 'Microsoft.ZuneMusic', 'the list read again');
    assert.deepEqual(JSON.parse(readFileSync(psFile, 'utf8')).store_packages, ['microsoft.zunemusic', 'Contoso.Other']);

    // A network reset: started at once, its log grows until it ends.
    await pg.click('[data-test="repair-net_reset"]');
    await until(async () => /\[Inicio\] Reset completo de red \(DNS \+ Winsock \+ TCP\/IP\)/.test(await pg.textContent('[data-test="repair-log"]')), 'the job started');
    assert.deepEqual(lastPost(w, '/api/wintools/repair'), { action: 'net_reset' });
    await textIs(pg, '[data-test="repair-summary"]', 'Reset de red completado. Reinicia la PC para aplicar por completo Winsock y TCP/IP.');
    const log = await pg.textContent('[data-test="repair-log"]');
    assert.deepEqual(log.split('\n').filter((l) => l.startsWith('→ ')), ['→ Vaciar caché DNS…', '→ Restablecer catálogo Winsock…', '→ Restablecer pila TCP/IP…']);
    assert.equal(log, (await getJson('/api/wintools/repair')).log);
    assert.equal(await pg.isDisabled('[data-test="repair-sys_repair"]'), false);
  });
});

test('refusals and partial failures are shown in the program\'s words', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, null, async (pg, w) => {
    const state = { ok: true, laptop: true, wu_defer_days: 0, hiberfil_gb: 6.4, tweaks: { hibernate_off: false, sticky_keys_off: false, recall_off: false, classic_menu: false, show_ext: false } };
    await pg.route('**/api/wintools/state', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(state) }));
    await pg.route('**/api/wintools/apply', (r) => r.fulfill({ status: 200, contentType: 'application/json',
      body: JSON.stringify({ ok: false, msg: 'Cierra el juego antes de aplicar ajustes opcionales de Windows.' }) }));
    const apps = [
      { pkg: 'Microsoft.BingNews', name: 'Microsoft News (Noticias)', desc: 'App de noticias.', cat: 'Noticias y clima' },
      { pkg: 'Microsoft.SkypeApp', name: 'Skype', desc: 'App preinstalada de Skype.', cat: 'Utilidades' },
    ];
    await pg.route('**/api/wintools/bloat', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: true, installed_count: 2, items: apps }) }));
    await pg.route('**/api/wintools/bloat/remove', (r) => r.fulfill({ status: 200, contentType: 'application/json',
      body: JSON.stringify({ ok: false, installed_count: 1, items: [apps[1]], removed: ['Microsoft.BingNews'], failed: ['Microsoft.SkypeApp'], msg: 'Se desinstalaron 1, pero 1 no se pudieron quitar (pueden estar en uso).' }) }));
    // A job already runs: the card follows it, its log growing on each answer, until it ends.
    let gets = 0;
    const lines = ['[Inicio] Reparación de Windows (DISM + SFC)', '→ DISM /RestoreHealth (puede tardar 5-15 min)…', '  DISM (código 0): ', '→ SFC /scannow (puede tardar 5-15 min)…'];
    await pg.route('**/api/wintools/repair', (r) => {
      if (r.request().method() === 'POST') {
        return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: false, msg: 'Ya hay una reparación en curso: Reparación de Windows (DISM + SFC).' }) });
      }
      gets += 1;
      const done = gets > 3;
      const body = { ok: true, running: !done, action: 'sys_repair', label: 'Reparación de Windows (DISM + SFC)', result_ok: done ? true : null,
        summary: done ? 'Reparación terminada.' : 'Ejecutando Reparación de Windows (DISM + SFC)…', log: lines.slice(0, Math.min(gets + 1, lines.length)).join('\n'), started_at: 1797479189 };
      return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
    });
    await pg.goto(`${BASE}/#/windows`);
    await pg.waitForSelector('[data-test="wintools"]');
    assert.match(await pg.textContent('[data-test="wt-kind"]'), /Portátil/);
    assert.match(await pg.textContent('[data-test="wt-hiberfil-gb"]'), /6\.4 GB/);
    assert.match(await pg.textContent('[data-test="wt-hiberfil"]'), /6\.4 GB/);
    await pg.waitForSelector('[data-test="wt-laptop"]');

    // While a game runs nothing changes and the switch goes back.
    await pg.click('[data-test="wt-recall_off"] input');
    await textIs(pg, '[data-test="wintools-msg"]', 'Cierra el juego antes de aplicar ajustes opcionales de Windows.');
    await until(async () => !(await pg.isChecked('[data-test="wt-recall_off"] input')), 'the switch back off');

    // The running job: buttons off, the log growing, then the end.
    await textIs(pg, '[data-test="repair-summary"]', 'Ejecutando Reparación de Windows (DISM + SFC)…');
    assert.equal(await pg.isDisabled('[data-test="repair-net_reset"]'), true);
    await textIs(pg, '[data-test="repair-summary"]', 'Reparación terminada.');
    assert.equal(await pg.textContent('[data-test="repair-log"]'), lines.join('\n'));
    assert.equal(await pg.isDisabled('[data-test="repair-net_reset"]'), false);
    await pg.click('[data-test="repair-wu_reset"]');
    await textIs(pg, '[data-test="repair-msg"]', 'Ya hay una reparación en curso: Reparación de Windows (DISM + SFC).');

    // Nothing ticked: the page says so without asking the program.
    await pg.click('[data-test="bloat-remove"]');
    await textIs(pg, '[data-test="bloat-msg"]', 'Marca al menos una aplicación de la lista para desinstalar.');
    assert.equal(lastPost(w, '/api/wintools/bloat/remove'), null);
    // Cancelling the question sends nothing either.
    await pg.check('li[data-pkg="Microsoft.BingNews"] input');
    await pg.check('li[data-pkg="Microsoft.SkypeApp"] input');
    await pg.click('[data-test="bloat-remove"]');
    await pg.click('[data-test="confirm-cancel"]');
    assert.equal(lastPost(w, '/api/wintools/bloat/remove'), null);
    await pg.click('[data-test="bloat-remove"]');
    await pg.click('[data-test="confirm-ok"]');
    await textIs(pg, '[data-test="bloat-msg"]', 'Se desinstalaron 1, pero 1 no se pudieron quitar (pueden estar en uso).');
    assert.deepEqual(lastPost(w, '/api/wintools/bloat/remove'), { packages: ['Microsoft.BingNews', 'Microsoft.SkypeApp'] });
    assert.deepEqual(await pg.$$eval('[data-test="bloat"] li[data-pkg]', (ls) => ls.map((l) => l.dataset.pkg)), ['Microsoft.SkypeApp']);
  });
});
