// The background-apps area: the session's status, the expected effect, the categories with what
// they catch now, the groups left out and the programs open now, against the real program's views.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, NO_PROGRAM, openBrowser, onPage, shot, getJson, until } from './harness.mjs';

let browser;
before(async () => {
  if (!NO_PROGRAM) browser = await openBrowser();
});
after(async () => {
  if (browser) await browser.close();
});

test('the program answers both session views with their keys in order', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  const view = await getJson('/api/gsession');
  assert.deepEqual(Object.keys(view), ['cfg', 'level', 'text', 'cpu', 'hw', 'excl_groups', 'cats', 'status']);
  assert.equal(view.cats.length, 10);
  assert.equal(view.excl_groups.length, 7);
  assert.ok(['bajo', 'medio', 'alto'].includes(view.level));
  assert.deepEqual(Object.keys(view.status), ['active', 'n', 'apps', 'ecores', 'trimmed_mb']);
  assert.equal(view.status.active, false);
  const procs = await getJson('/api/gsession/procs');
  assert.deepEqual(Object.keys(procs), ['procs', 'keep']);
  assert.ok(Array.isArray(procs.procs) && Array.isArray(procs.keep));
});

const cat = (id, name, priority, affinity, now) => ({ id, name, exes: [], why: `Por qué ${name}`, priority, affinity, on: priority || affinity, now });
const plan = {
  cfg: { on: true },
  level: 'medio',
  text: 'En este equipo puede ayudar un poco: con 12 hilos, una actualización o una página pesada en segundo plano puede bajar el 1% low.',
  cpu: { hybrid: true, e: 8, p: 12 },
  hw: { ram_gb: 32.0, threads: 12, vram_gb: 8.0 },
  excl_groups: [
    { id: 'voice', name: 'Chat de voz', desc: 'Discord, TeamSpeak y Mumble.', on: true },
    { id: 'stream', name: 'Transmisión y grabación', desc: 'OBS.', on: false },
  ],
  cats: [
    cat('browser', 'Navegadores', true, true, { n: 14, ram_mb: 1843.2, cpu: 3.4 }),
    cat('launcher', 'Launchers y tiendas', true, false, { n: 3, ram_mb: 460.8, cpu: 0.2 }),
    cat('chat', 'Chat y voz', false, false, null),
  ],
  status: { active: true, n: 17, apps: ['chrome.exe', 'steam.exe'], ecores: 14, trimmed_mb: 512.0 },
};
const procs = {
  procs: [
    { exe: 'chrome.exe', n: 14, ram_mb: 1843.0, cat: 'Navegadores', keep: false },
    { exe: 'discord.exe', n: 4, ram_mb: 620.0, cat: null, keep: true },
  ],
  keep: ['discord.exe'],
};

test('status, effect, category bars, groups and open programs', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, null, async (page) => {
    let planGets = 0;
    await page.route('**/api/gsession', (r) => {
      planGets += 1;
      return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(plan) });
    });
    await page.route('**/api/gsession/procs', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(procs) }));
    await page.goto(`${BASE}/#/gsession`);
    await page.waitForSelector('[data-test="gs-status"]');
    const status = await page.textContent('[data-test="gs-status"]');
    assert.match(status, /Sesión activa/);
    assert.match(status, /Efecto esperado: medio/);
    assert.match(await page.textContent('[data-test="gs-text"]'), /^En este equipo puede ayudar un poco/);
    assert.match(await page.textContent('[data-test="gs-n"]'), /17/);
    assert.match(await page.textContent('[data-test="gs-trimmed"]'), /512 MB/);
    assert.match(await page.textContent('[data-test="gs-cores"]'), /8 \+ 12de eficiencia \+ de rendimiento/);
    assert.match(await page.textContent('[data-test="gs-apps"]'), /chrome\.exe, steam\.exe/);

    const cats = await page.$$eval('[data-test="gs-cats"] tr[data-id]', (trs) => trs.map((r) => [r.dataset.id, r.children[1].textContent.trim(), r.children[2].textContent.trim()]));
    assert.deepEqual(cats, [
      ['browser', 'Frenar + Núcleos de eficiencia', '14'],
      ['launcher', 'Frenar', '3'],
      ['chat', 'Sin regla', '—'],
    ]);
    // The bars compare the categories' memory: the browsers fill theirs, the launchers a quarter.
    const widths = await page.$$eval('[data-test="gs-cat-ram"] > div > div', (els) => els.map((e) => e.style.width));
    assert.deepEqual(widths, ['100%', '25%']);

    await page.waitForSelector('[data-test="gs-procs"]');
    const rows = await page.$$eval('[data-test="gs-procs"] tr[data-exe]', (trs) => trs.map((r) => [r.dataset.exe, r.children[3].textContent.trim(), r.children[4].textContent.trim()]));
    assert.deepEqual(rows, [['chrome.exe', 'Navegadores', '—'], ['discord.exe', '—', 'Se respeta']]);
    const groups = await page.$$eval('[data-test="gs-groups"] li', (lis) => lis.map((l) => [l.dataset.id, l.textContent.startsWith('Fuera')]));
    assert.deepEqual(groups, [['voice', true], ['stream', false]]);
    await shot(page, 'gsession-1280x720');

    await page.click('[data-test="gs-refresh"]');
    await until(async () => planGets >= 2, 'measured again');
  });
});
