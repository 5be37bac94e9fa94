// The services paused while a game runs, on the Windows page of a program of its own with a
// pretend game: during the game a paused service reads as paused (in both languages), not as one
// switched off, and no count takes it for one; once the game closes and the services run again,
// the page reads them as on, whatever it had read during the game.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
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
async function readPage(lang, name) {
  const browser = await openBrowser({ width: 1366, height: 768 });
  try {
    const page = await browser.context.newPage();
    const w = watch(page);
    await page.addInitScript((l) => localStorage.setItem('tervalune.lang', l), lang);
    await page.goto(`${own.base}/#/windows`);
    await page.waitForSelector('[data-test="slim-off"]', { timeout: 60000 });
    const row = page.locator('[data-test="slim"] li.slim-item[data-id="svc:Spooler"]');
    await page.evaluate(() => { for (const d of document.querySelectorAll('details.slim-group')) d.open = true; });
    await row.scrollIntoViewIfNeeded();
    await shot(page, `slim-paused-${name}-${lang}-1366x768`);
    const shown = {
      state: await row.getAttribute('data-state'),
      pills: await row.locator('.pill').allTextContents(),
      switches: await row.locator('[data-test="slim-switch"]').count(),
      off: Number((await page.textContent('[data-test="slim-off"] .stat-value')).trim()),
      offSub: await page.locator('[data-test="slim-off"] .stat-sub').allTextContents(),
      rec: Number((await page.textContent('[data-test="slim-rec"] .stat-value')).trim()),
      restore: await page.textContent('[data-test="slim-preset-restaurar"]'),
    };
    assert.deepEqual(w.errors, [], 'no console errors');
    return shown;
  } finally {
    await browser.close();
  }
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

  // The game closes: the services run again.
  const pid = gamePid();
  assert.ok(pid > 0, 'the pretend game is running');
  process.kill(pid, 'SIGTERM');
  await until(async () => paused(await slim()).length === 0, 'the services given back', 60000);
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
