// Three figures the player reads, against a program of its own on this machine's stand-ins, in
// both languages: the Windows page lists an installed program's automatic service under
// "C:\Program Files" among the third-party services; the technical report lists a settings file
// reached through the OneDrive variable and through the profile's own folder once; and "What
// Tervalune costs" on the live page shows the memory the program's processes hold (never more
// than they have resident), its app window (Debian's Chromium) as the window part.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { NO_PROGRAM, openBrowser, watch, shot, until } from './harness.mjs';
import { startOwnProgram, stopOwnProgram } from './own-program.mjs';

const own = { dir: '', data: '', base: '', child: null, token: '' };
// Black Ops 7's settings file, the game the review evaluates by default.
const FILE = 's.1.0.cod25.txt';
before(async () => {
  if (NO_PROGRAM) return;
  // Given to the program when it starts, once its folder is known.
  const env = {};
  await startOwnProgram(own, 'plain-results', (data) => {
    // Two services of installed programs beside the ones the stand-in seeds: one under Program
    // Files, one elsewhere.
    const service = (name, display, path) => ({ name, display, pid: 0, path, start_mode: 'Auto', state: 'Running' });
    writeFileSync(join(data, 'servicios_locales.json'), JSON.stringify({
      services: [service('AcmeSync', 'Acme Sync', '"C:\\Program Files\\Acme\\sync.exe" --service'),
        service('AcmeAgent', 'Acme Agent', 'D:\\Apps\\Acme\\agent.exe')],
      start_apps: [], calls: [],
    }));
    // The user's profile, whose OneDrive folder holds the game's settings file; the variable is
    // written with "/", the profile's own listing joins with "\".
    const profile = join(data, '..', '..', 'up');
    const players = join(profile, 'OneDrive', 'Documents', 'Call of Duty', 'players');
    mkdirSync(players, { recursive: true });
    writeFileSync(join(players, FILE), 'RendererWorkerCount = 6\n');
    env.USERPROFILE = profile;
    env.OneDrive = `${profile}/OneDrive`;
  }, env, { window: true });
}, { timeout: 60000 });
after(async () => {
  await stopOwnProgram(own);
});

async function withPage(lang, size, body) {
  const browser = await openBrowser(size);
  try {
    const page = await browser.context.newPage();
    const w = watch(page);
    await page.addInitScript((l) => localStorage.setItem('tervalune.lang', l), lang);
    await body(page);
    assert.deepEqual(w.errors, [], 'no console errors');
  } finally {
    await browser.close();
  }
}

const SIZES = { es: { width: 1366, height: 768 }, en: { width: 1920, height: 1080 } };

test('the Windows page lists the automatic service of a program under Program Files', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  for (const lang of ['es', 'en']) {
    await withPage(lang, SIZES[lang], async (page) => {
      await page.goto(`${own.base}/#/windows`);
      const group = page.locator('details.slim-group[data-group="thirdparty"]');
      await group.waitFor({ timeout: 90000 });
      await group.evaluate((d) => { d.open = true; });
      const techs = await group.locator('li.slim-item').evaluateAll((els) => els.map((e) => e.dataset.id));
      assert.ok(techs.includes('svc3:AcmeSync'), `${lang}: ${techs.join(', ')}`);
      assert.ok(techs.includes('svc3:AcmeAgent'), `${lang}: ${techs.join(', ')}`);
      assert.match(await group.locator('li.slim-item[data-id="svc3:AcmeSync"] [data-test="slim-tech"]').textContent(), /^AcmeSync$/);
      await group.locator('li.slim-item[data-id="svc3:AcmeSync"]').scrollIntoViewIfNeeded();
      await shot(page, `plain-thirdparty-${lang}-${SIZES[lang].width}x${SIZES[lang].height}`);
    });
  }
});

// The program's processes as the machine holds them: the resident memory of each process whose
// executable lies in this test's folder (the program, its stand-ins, the pretend window), in MB.
function residentMb() {
  let kb = 0;
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (!readlinkSync(`/proc/${entry}/exe`).startsWith(`${own.dir}/`)) continue;
      kb += Number(readFileSync(`/proc/${entry}/status`, 'utf8').match(/^VmRSS:\s+(\d+)/m)?.[1] || 0);
    } catch {
      // Ended meanwhile.
    }
  }
  return kb / 1024;
}

test('what Tervalune costs: the memory it holds, its window as the window part', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  for (const [lang, window] of [['es', 'Ventana (Edge)'], ['en', 'Window (Edge)']]) {
    await withPage(lang, SIZES[lang], async (page) => {
      await page.goto(`${own.base}/#/live`);
      const row = page.locator('[data-test="live-suite"] tr.suite-app[data-app="Tervalune"]');
      await row.waitFor({ timeout: 30000 });
      const shown = Number((await row.locator('td').nth(2).textContent()).replace(/[^\d]/g, ''));
      const resident = residentMb();
      assert.ok(shown >= 1, `${lang}: ${shown} MB`);
      assert.ok(shown <= resident * 1.25 + 5, `${lang}: ${shown} MB shown, ${resident.toFixed(1)} MB resident`);
      // The window part appears once the footprint's window scan has seen the pretend window.
      await until(async () => (await page.locator('[data-test="live-suite"] tr.suite-part td:first-child').allTextContents())
        .some((p) => p.startsWith(window)), `the window part in ${lang}`, 60000);
      const parts = await page.locator('[data-test="live-suite"] tr.suite-part td:first-child').allTextContents();
      assert.ok(!parts.some((p) => /chromium/i.test(p)), `${lang}: ${parts.join(' | ')}`);
      await page.locator('[data-test="live-suite"]').scrollIntoViewIfNeeded();
      await shot(page, `plain-footprint-${lang}-${SIZES[lang].width}x${SIZES[lang].height}`);
    });
  }
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The check list of a review of this machine, once it has run.
async function settledChecks() {
  await fetch(`${own.base}/api/checks?refresh=1`);
  const deadline = Date.now() + 120000;
  for (;;) {
    const r = await (await fetch(`${own.base}/api/checks`)).json();
    if ((!r.pending && !r.bg && !r.never) || Date.now() > deadline) return r;
    await sleep(250);
  }
}

test('the technical report lists the settings file once', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  const checks = await settledChecks();
  assert.equal(checks.info?.gamecfg?.files?.length, 1, JSON.stringify(checks.info?.gamecfg?.files));
  for (const lang of ['es', 'en']) {
    await withPage(lang, SIZES[lang], async (page) => {
      await page.goto(`${own.base}/report?lang=${lang}`, { timeout: 120000 });
      await page.waitForSelector('footer.ftr', { timeout: 120000 });
      const found = (await page.$$eval('.kvt tr', (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent))))
        // The files detected, by their names (the row of the path read names its folder too).
        .filter((cells) => cells.length === 2 && cells[1].includes(FILE) && !cells[1].includes('players'));
      assert.equal(found.length, 1, `${lang}: ${JSON.stringify(found)}`);
      assert.equal(found[0][1].split(FILE).length - 1, 1, `${lang}: the file is listed once: ${found[0][1]}`);
      await shot(page, `plain-report-files-${lang}`);
    });
  }
});
