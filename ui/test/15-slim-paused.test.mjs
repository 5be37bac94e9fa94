// The services paused while a game runs, on the Windows page of a program of its own with a
// pretend game: during the game a paused service reads as paused (in both languages), not as one
// switched off, and no count takes it for one; once the game closes, a service whose start takes
// its time reads as coming back (never as off) until it has started, the open page following it;
// and once the services run again the page reads them as on, whatever it had read during the game.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { NO_PROGRAM, openBrowser, watch, until, shot } from './harness.mjs';
import { startOwnProgram, stopOwnProgram } from './own-program.mjs';

const own = { dir: '', data: '', base: '', child: null, token: '' };
before(async () => {
  if (NO_PROGRAM) return;
  await startOwnProgram(own, 'slim-paused', () => {}, {}, { game: 'cod.exe', endable: true });
});
after(async () => {
  await stopOwnProgram(own);
});

const slim = async (refresh = false) => {
  for (;;) {
    const view = await (await fetch(`${own.base}/api/slim${refresh ? '?refresh=1' : ''}`)).json();
    if (view.pending !== true) return view;
    await new Promise((r) => setTimeout(r, 200));
  }
};
const paused = (view) => (Array.isArray(view.paused_now) ? view.paused_now : []);

// The pretend game this file started: the copy of sleep under the game's name in its folder.
function gamePid() {
  const exe = join(own.dir, 'cod.exe');
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0')[0] === exe) return Number(entry);
    } catch {
      // Ended meanwhile, or not ours to read.
    }
  }
  return 0;
}

// The Windows page's slimming card in a language: the Print Spooler row and the three counts.
// `more` gets the open page before it closes.
async function readPage(lang, name, more = null, size = { width: 1366, height: 768 }) {
  const browser = await openBrowser(size);
  try {
    const page = await browser.context.newPage();
    const w = watch(page);
    await page.addInitScript((l) => localStorage.setItem('tervalune.lang', l), lang);
    await page.goto(`${own.base}/#/windows`);
    await page.waitForSelector('[data-test="slim-off"]', { timeout: 60000 });
    const row = page.locator('[data-test="slim"] li.slim-item[data-id="svc:Spooler"]');
    await page.evaluate(() => { for (const d of document.querySelectorAll('details.slim-group')) d.open = true; });
    await row.scrollIntoViewIfNeeded();
    await shot(page, `slim-paused-${name}-${lang}-${size.width}x${size.height}`);
    const shown = {
      state: await row.getAttribute('data-state'),
      pills: await row.locator('.pill').allTextContents(),
      switches: await row.locator('[data-test="slim-switch"]').count(),
      note: await row.locator(':scope > span.muted').allTextContents(),
      off: Number((await page.textContent('[data-test="slim-off"] .stat-value')).trim()),
      offSub: await page.locator('[data-test="slim-off"] .stat-sub').allTextContents(),
      rec: Number((await page.textContent('[data-test="slim-rec"] .stat-value')).trim()),
      restore: await page.textContent('[data-test="slim-preset-restaurar"]'),
      pausePill: await page.locator('[data-test="slim-pausable"] li[data-tech="Spooler"] .pill').allTextContents(),
    };
    if (more) await more(page, row);
    assert.deepEqual(w.errors, [], 'no console errors');
    return shown;
  } finally {
    await browser.close();
  }
}

// Makes the stand-in's start of a service take `secs` (its table, written as the stand-in writes it).
function slowStart(name, secs) {
  const file = join(own.data, 'servicios_locales.json');
  const table = JSON.parse(readFileSync(file, 'utf8'));
  const service = table.services.find((s) => s.name === name);
  assert.ok(service, `${name} in the stand-in's table`);
  service.start_wait = secs;
  writeFileSync(`${file}.test`, JSON.stringify(table));
  renameSync(`${file}.test`, file);
}

test('a service paused for the game reads as paused, and as on again once the game closes', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  // Every chosen service runs in the stand-in: the pause has ended when it holds them all.
  await until(async () => {
    const view = await slim();
    const chosen = view.pausable.filter((p) => p.on === true && p.exists === true).length;
    return paused(view).includes('Spooler') && paused(view).length === chosen;
  }, 'the pause of the game\'s services', 60000);
  // The page read while the services stand disabled.
  const during = await slim(true);
  const spooler = during.items.find((i) => i.id === 'svc:Spooler');
  assert.equal(spooler.state, 'off', 'the pause disables it meanwhile');
  assert.equal(spooler.paused, true);
  const items = during.items.filter((i) => typeof i === 'object');
  const switchedOff = items.filter((i) => i.state === 'off' && i.paused !== true).length;
  const pausedItems = items.filter((i) => i.paused === true).length;
  assert.ok(pausedItems > 1, `several services of the page are paused (${pausedItems})`);

  for (const [lang, words] of [['es', 'En pausa mientras juegas'], ['en', 'Paused while you play']]) {
    const shown = await readPage(lang, 'during');
    assert.equal(shown.state, 'paused', lang);
    assert.ok(shown.pills.includes(words), `${lang}: ${shown.pills.join(' | ')}`);
    assert.ok(!shown.pills.includes(lang === 'es' ? 'Apagado' : 'Off'), `${lang}: not switched off`);
    assert.equal(shown.switches, 0, `${lang}: no switch while the pause holds it`);
    assert.equal(shown.off, switchedOff, `${lang}: the paused services are not counted as off`);
    assert.equal(shown.offSub.length, 1, lang);
    assert.match(shown.offSub[0], new RegExp(`${pausedItems}$`), lang);
    assert.equal(shown.rec, during.presets.recomendado, lang);
  }

  // The game closes: the services come back, the Print Spooler's start taking its time. Until it
  // has started it reads as coming back, in both languages and at both sizes, never as off.
  slowStart('Spooler', 25);
  const pid = gamePid();
  assert.ok(pid > 0, 'the pretend game is running');
  process.kill(pid, 'SIGTERM');
  let back = null;
  await until(async () => {
    back = await slim();
    return paused(back).length === 0 && Array.isArray(back.resuming) && back.resuming.includes('Spooler');
  }, 'the services being given back', 60000);
  const coming = back.items.find((i) => i.id === 'svc:Spooler');
  assert.equal(coming.paused, true, 'no read shows it off');
  assert.equal(coming.resuming, true);
  const offWhileComing = back.items.filter((i) => i.state === 'off' && i.paused !== true).length;
  const cases = [
    ['es', { width: 1366, height: 768 }, 'Volviendo', 'Apagado', 'Arrancando de nuevo ahora que cerraste el juego', /^Volviendo: [1-9]\d*$/],
    ['en', { width: 1920, height: 1080 }, 'Coming back', 'Off', 'Starting again now that the game has closed', /^Coming back: [1-9]\d*$/],
  ];
  for (const [lang, size, words, off, note, sub] of cases) {
    const shown = await readPage(lang, 'coming-back', null, size);
    assert.equal(shown.state, 'resuming', lang);
    assert.ok(shown.pills.includes(words), `${lang}: ${shown.pills.join(' | ')}`);
    assert.ok(!shown.pills.includes(off), `${lang}: not switched off`);
    assert.equal(shown.switches, 0, `${lang}: no switch while it comes back`);
    assert.deepEqual(shown.note, [note], lang);
    assert.equal(shown.off, offWhileComing, `${lang}: the services coming back are not counted as off`);
    assert.equal(shown.offSub.length, 1, lang);
    assert.match(shown.offSub[0], sub, `${lang}: the services coming back, apart from those paused`);
    assert.deepEqual(shown.pausePill, [words], `${lang}: the pause list says so too`);
  }
  // A page left open follows it: once the service has started it reads as on without a reload.
  await readPage('es', 'coming-back-followed', async (page, row) => {
    assert.equal(await row.getAttribute('data-state'), 'resuming');
    await until(async () => (await row.getAttribute('data-state')) === 'on', 'the open page reading it on', 60000);
    assert.ok((await row.locator('.pill').allTextContents()).includes('Activo'));
    assert.equal(await row.locator('[data-test="slim-switch"]').count(), 1);
  });
  await until(async () => !Array.isArray((await slim()).resuming), 'every service given back', 60000);
  await until(async () => (await slim()).items.find((i) => i.id === 'svc:Spooler').state === 'on', 'the page read again', 30000);
  const fresh = await slim();
  const shown = await readPage('es', 'after');
  assert.equal(shown.state, 'on');
  assert.ok(shown.pills.includes('Activo'), shown.pills.join(' | '));
  assert.equal(shown.switches, 1);
  assert.deepEqual(shown.offSub, []);
  assert.equal(shown.off, fresh.items.filter((i) => i.state === 'off').length);
  assert.ok(shown.rec >= during.presets.recomendado, 'the services given back count for «Recomendado» again');
  assert.equal(shown.rec, fresh.presets.recomendado);
  assert.equal(shown.restore, `Restaurar todo (${fresh.presets.restaurar})`);
});
