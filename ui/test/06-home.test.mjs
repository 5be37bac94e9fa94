// The play button, the game sessions list, the home notices and the open targets against the real
// program: the launch and the pages to open go to the Linux stand-in of the default browser, which
// writes them to the program's log; the sessions file and the notice dismissals land in the data
// folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { NO_PROGRAM, DATA, BASE, openBrowser, onPage, shot, acceptTerms } from './harness.mjs';

let browser;
before(async () => {
  if (!NO_PROGRAM) browser = await openBrowser();
});
after(async () => {
  if (browser) await browser.close();
});

const log = () => (DATA ? readFileSync(join(DATA, 'tervalune.log'), 'utf8') : '');

test('the play button starts the game through Battle.net', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, '/#/home', async (page, w) => {
    await page.click('[data-test="home-play"]');
    await page.waitForSelector('[data-test="toast-success"]');
    assert.match(await page.textContent('[data-test="toast-success"]'), /Abriendo KQ en Battle\.net…/);
    assert.equal(w.posts.filter((p) => p.url.endsWith('/api/launch')).length, 1);
    if (DATA) assert.match(log(), /se abriría: battlenet:\/\/Auks/);
    await shot(page, 'home-play');
  });
});

test('game sessions are listed, deleted one by one and all at once', async (t) => {
  if (NO_PROGRAM || !DATA) return t.skip(NO_PROGRAM || 'needs the data folder');
  const file = join(DATA, 'sesiones.json');
  writeFileSync(file, JSON.stringify([
    { start: 1765880000, minutes: 42, game: 'KQ' },
    { start: 1765890000, minutes: 15 },
    null,
  ]));
  await onPage(browser.context, '/#/home', async (page) => {
    await page.waitForSelector('[data-test="sessions-list"]');
    assert.equal(await page.locator('[data-test="session"]').count(), 3);
    assert.deepEqual(await page.$$eval('[data-test="session"] .mini-title', (s) => s.map((e) => e.textContent)),
      ['KQ', 'Sesión de juego', 'Sesión de juego']);
    await page.locator('[data-test="sessions-list"]').scrollIntoViewIfNeeded();
    await shot(page, 'home-sessions');
    await page.click('[data-test="session-delete-1765880000|42"]');
    await page.waitForSelector('[data-test="toast-success"]');
    assert.match(await page.textContent('[data-test="toast-success"]'), /Se eliminó 1 sesión\./);
    await page.waitForFunction(() => document.querySelectorAll('[data-test="session"]').length === 2);
    const kept = JSON.parse(readFileSync(file, 'utf8'));
    assert.deepEqual(kept.map((s) => s.id), ['1765890000|15', 'None|None']);

    await page.click('[data-test="sessions-clear"]');
    await page.click('[data-test="confirm-ok"]');
    // With none left the card goes: nothing fills it until the program keeps a session again.
    await page.waitForSelector('[data-test="card-sessions"]', { state: 'hidden' });
    assert.equal(readFileSync(file, 'utf8'), '[]');
  });
});

test('a home notice closed by the player is remembered by the program', async (t) => {
  if (NO_PROGRAM || !DATA) return t.skip(NO_PROGRAM || 'needs the data folder');
  await onPage(browser.context, null, async (page, w) => {
    // The notices come with the home view, which the review module serves; its answer is given here.
    await page.route('**/api/home', (r) => r.fulfill({
      status: 200,
      contentType: 'application/json',
      body: JSON.stringify({ score: 80, notices: [{ kind: 'driver', key: '572.16', title: 'Driver de video nuevo (566.14 → 572.16)', text: 'El juego compilará los shaders otra vez.' }] }),
    }));
    await page.goto(`${BASE}/#/home`);
    await page.waitForSelector('[data-test="notice-driver"]');
    assert.match(await page.textContent('[data-test="notice-driver"]'), /566\.14 → 572\.16/);
    await shot(page, 'home-notice');
    await page.click('[data-test="dismiss-driver"]');
    await page.waitForSelector('[data-test="notice-driver"]', { state: 'detached' });
    const sent = w.posts.filter((p) => p.url.endsWith('/api/home/dismiss'));
    assert.deepEqual(sent.map((p) => JSON.parse(p.body)), [{ kind: 'driver', key: '572.16' }]);
    const doc = JSON.parse(readFileSync(join(DATA, 'optimizacion.json'), 'utf8'));
    assert.equal(doc.seen.driver, '572.16');
    assert.equal(doc.dismiss_driver, '572.16');
  });
});

test('the settings open Windows pages and tools, and say what could not be found', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, '/#/settings', async (page, w) => {
    await page.waitForSelector('[data-test="open-targets"]');
    await page.click('[data-test="open-display"]');
    await page.waitForSelector('[data-test="toast-success"]');
    if (DATA) assert.match(log(), /se abriría: ms-settings:display-advanced/);
    await page.click('[data-test="open-cfgdir"]');
    await page.waitForSelector('[data-test="toast-error"]');
    assert.match(await page.textContent('[data-test="toast-error"]'), /No se encontró el archivo de configuración\./);
    assert.deepEqual(w.posts.filter((p) => p.url.endsWith('/api/open')).map((p) => JSON.parse(p.body)),
      [{ target: 'display' }, { target: 'cfgdir' }]);
    // The firmware restart asks first; cancelling sends nothing.
    await page.click('[data-test="open-uefi"]');
    await page.click('[data-test="confirm-cancel"]');
    assert.equal(w.posts.filter((p) => p.url.endsWith('/api/open')).length, 2);
    assert.equal(await page.textContent('[data-test="uninstall-command"]'), 'tervalune.exe --uninstall');
    await page.locator('[data-test="open-targets"]').scrollIntoViewIfNeeded();
    await shot(page, 'settings-tools');
  });
});

// A full home document as the program answers it once the run's review has a check list.
const fullHome = {
  score: { score: 57, ready: 23, total: 40, pending: 17, custom: 0, hw_notes: 2, req_missing: true, label: 'Mejoras de software disponibles', level: 'yellow' },
  actions: [
    { id: 'power_plan', name: 'Plan de energía', value: 'Equilibrado', rec: 'Alto rendimiento', detail: null, status: 'red', impact: 'Medio', impact_n: 2, action: { type: 'fix' }, auto: true },
    { id: 'refresh_144', name: 'Frecuencia del monitor', value: '60 Hz', rec: '144 Hz', detail: null, status: 'yellow', impact: 'Alto', impact_n: 3, action: { type: 'open', target: 'display' }, auto: false },
  ],
  changed: [{ id: 'hags', name: 'Programación de GPU acelerada por hardware', value: 'Desactivada' }],
  notices: [],
  profile: 'competitivo',
  profiles: { competitivo: { name: 'Máximo FPS competitivo', desc: '…' } },
  optimized_at: 1765880000,
  expected: { low: 195, high: 245, mid: 231, limit: 'gpu', render: '1920×1080' },
  last_session: { id: 'a', minutes: 20, stutters: 301, summary: { level: 'yellow', text: '15 tirones por minuto: graba una captura para ver la causa en el Analizador.', others: ['Ping promedio de 120 ms.'] } },
  manual: [{ id: 'xmp', name: 'Perfil XMP de la RAM', action: { type: 'guide', topic: 'xmp' }, status: 'red' }],
  hw_suggestions: [{ id: 'tpm', status: 'red' }, { id: 'smt', status: 'yellow' }],
  hardware: { cpu: 'Ryzen 7 7800X3D', gpu: 'RTX 4070', board: 'Acme X1 PRO', ram: '32 GB', ram_speed: '6000 MT/s' },
  game_running: false,
  cfg_game: {},
};

test('the home view shows the score, the expected band, the last session and the cards, and fixes from a card', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, null, async (page, w) => {
    let homes = 0;
    await page.route('**/api/home', (r) => {
      homes += 1;
      r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(fullHome) });
    });
    await page.route('**/api/fix', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: true, msg: 'Plan de energía cambiado.' }) }));
    await page.goto(`${BASE}/#/home`);
    await page.waitForSelector('[data-test="home-score"]');
    assert.equal(await page.textContent('[data-test="score-value"]'), '57');
    assert.equal(await page.textContent('[data-test="score-label"]'), 'Mejoras de software disponibles');
    assert.match(await page.textContent('[data-test="home-score"]'), /23 de 40 ajustes listos · 2 mejoras de hardware/);
    assert.ok(await page.isVisible('[data-test="score-req"]'));
    assert.equal(await page.textContent('[data-test="band-range"]'), '195–245');
    assert.match(await page.textContent('[data-test="home-band"]'), /1920×1080.*Limita la tarjeta gráfica/s);
    assert.equal(await page.textContent('[data-test="session-text"]'), fullHome.last_session.summary.text);
    assert.match(await page.textContent('[data-test="home-last-session"]'), /Ping promedio de 120 ms\./);
    assert.match(await page.textContent('[data-test="home-action-power_plan"]'), /Equilibrado → Alto rendimiento.*Impacto: Medio/s);
    assert.equal(await page.locator('[data-test="home-action-refresh_144"] a[href="#/checks"]').count(), 1, 'no fix: a way to the checks');
    assert.match(await page.textContent('[data-test="home-changed"]'), /Programación de GPU acelerada por hardware/);
    assert.equal(await page.locator('[data-test="manual-card"]').count(), 1);
    assert.equal(await page.textContent('[data-test="home-hardware"]'), 'Ryzen 7 7800X3D · RTX 4070 · Acme X1 PRO · 32 GB · 6000 MT/s');
    await shot(page, 'home-full');

    await page.click('[data-test="home-fix-power_plan"]');
    await acceptTerms(page);
    await page.waitForSelector('[data-test="toast-success"]');
    assert.match(await page.textContent('[data-test="toast-success"]'), /Plan de energía cambiado\./);
    const sent = w.posts.filter((p) => p.url.endsWith('/api/fix')).map((p) => JSON.parse(p.body).id);
    assert.deepEqual(sent, ['power_plan']);
    await page.waitForFunction(() => document.querySelector('[data-test="home-score"]'));
    assert.ok(homes >= 2, 'the view is read again after a fix');
  });
});

test('before the first review the home view shows the score of the saved analysis', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  // The program's answer while its review has no check list yet (the program here has already
  // reviewed this machine, so the answer is given in its place): three ready checks and one to
  // improve in the saved analysis, the hand-only row counted apart.
  const pending = {
    pending: true,
    saved: { score: 75, ready: 3, total: 4, pending: 1, custom: 1, hw_notes: 1, req_missing: 0,
      label: 'Mejoras de software disponibles', level: 'yellow' },
    optimized_at: null,
  };
  await onPage(browser.context, null, async (page) => {
    await page.route('**/api/home', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(pending) }));
    await page.goto(`${BASE}/#/home`);
    await page.waitForSelector('[data-test="home-pending"]');
    await page.waitForSelector('[data-test="score-value"]');
    assert.equal(await page.textContent('[data-test="score-value"]'), '75');
    assert.equal(await page.textContent('[data-test="score-label"]'), 'Mejoras de software disponibles');
    assert.match(await page.textContent('[data-test="home-pending"]'), /Puntuación del último análisis guardado/);
    await shot(page, 'home-pending');
  });
});
