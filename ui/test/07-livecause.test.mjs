// The live monitor's explanations against the real program: the engine's own alert list reaches
// the page (a green "all good" or the problems it found), and the probable causes of recent
// hitches and the measurement view are drawn from the snapshot, warnings coloured by level.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, NO_PROGRAM, openBrowser, onPage, shot } from './harness.mjs';

let browser;
let skip = NO_PROGRAM;
before(async () => {
  if (skip) return;
  const r = await fetch(`${BASE}/api/metrics`, { headers: { 'X-Tab': 'live' } }).catch(() => null);
  if (!r || !r.ok) skip = 'GET /api/metrics is not served by this build yet';
  else browser = await openBrowser();
});
after(async () => {
  if (browser) await browser.close();
});

test('the engine publishes its live alerts and the page lists them', async (t) => {
  if (skip) return t.skip(skip);
  await onPage(browser.context, null, async (page) => {
    await page.addInitScript(() => localStorage.setItem('tervalune.lang', 'es'));
    await page.goto(`${BASE}/#/live`);
    // The page's polls wake the engine; its first full tick carries `alerts`.
    await page.waitForSelector('[data-test="live-alerts"] li', { timeout: 20000 });
    const items = await page.$$eval('[data-test="live-alerts"] li', (els) => els.map((e) => e.textContent));
    assert.ok(items.length >= 1);
    const r = await fetch(`${BASE}/api/metrics`);
    const snap = await r.json();
    if (Array.isArray(snap.alerts)) {
      assert.ok(snap.alerts.every((a) => ['red', 'yellow', 'info', 'green'].includes(a.level)));
      if (snap.alerts.length === 1 && snap.alerts[0].level === 'green') {
        assert.ok(items.some((x) => x.includes('Todo en orden. Sin problemas detectados en este momento.')));
      }
    }
    assert.match(await page.textContent('[data-test="live-causes"]'), /Sin tirones notorios en los últimos 10 minutos\./);
  });
});

test('stutter causes and the measurement view come from the snapshot', async (t) => {
  if (skip) return t.skip(skip);
  const snap = {
    fps: { active: true, now: 120, avg10: 118 }, cpu: {}, gpu: {}, ram: {},
    alerts: [{ level: 'red', text: 'VRAM al 96%: baja \'Objetivo de uso de VRAM\' o calidad de texturas para evitar tirones.' }],
    stutter_causes: { n: 5, list: [
      { key: 'vram', n: 4, cause: 'memoria de la tarjeta gráfica llena (96 %)', tip: 'Baja «Objetivo de uso de VRAM» o la calidad de texturas en Gráficos del juego.' },
      { key: 'disk', n: 1, cause: 'el juego estaba leyendo del disco (55 MB/s: cargando una zona o texturas)', tip: 'Normal al entrar a zonas nuevas.' },
    ] },
    measure: {
      process: 'cod25-cod.exe (PID 4242)', kind: 'game', game_gpu: 'RTX 4070', stats_gpu: 'RTX 4070',
      monitor: 'DISPLAY2 · 2560×1440 · 165 Hz', monitor_primary: true, monitor_adapter: 'AMD Radeon(TM) Graphics', monitors: 2,
      mode: 'Composed: Flip', swapchains: 2,
      warns: [
        { level: 'red', text: 'El monitor del juego está conectado a AMD Radeon(TM) Graphics, pero el juego corre en RTX 4070.' },
        { level: 'info', text: 'El juego tiene 2 superficies de dibujo; se mide la que más cuadros presenta (la del juego).' },
      ],
    },
  };
  await onPage(browser.context, null, async (page) => {
    await page.addInitScript(() => localStorage.setItem('tervalune.lang', 'es'));
    await page.route('**/api/metrics*', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(snap) }));
    await page.goto(`${BASE}/#/live`);
    await page.waitForSelector('[data-test="live-causes"] li');
    const causes = await page.$$eval('[data-test="live-causes"] li', (els) => els.map((e) => [
      e.dataset.key, e.querySelector('.cause-n').textContent, e.querySelector('.cause-text').textContent,
      e.querySelector('.bar-fill').style.width]));
    assert.deepEqual(causes, [
      ['vram', '4×', 'memoria de la tarjeta gráfica llena (96 %)', '100%'],
      ['disk', '1×', 'el juego estaba leyendo del disco (55 MB/s: cargando una zona o texturas)', '25%'],
    ]);
    assert.match(await page.textContent('[data-test="live-causes"]'), /5 tirones notorios analizados en los últimos 10 minutos/);
    const measure = await page.textContent('[data-test="live-measure"]');
    assert.match(measure, /cod25-cod\.exe \(PID 4242\)/);
    assert.match(measure, /DISPLAY2 · 2560×1440 · 165 Hz \(principal\)/);
    assert.match(measure, /Composed: Flip/);
    assert.deepEqual(await page.$$eval('[data-test="live-measure"] .banner', (els) => els.map((e) => e.dataset.level)), ['red', 'info']);
    assert.equal(await page.$$eval('[data-test="live-alerts"] li', (els) => els.length), 1);
    await shot(page, 'live-causes-1280x720');

  });
});

test('the pieces speak English when asked', async (t) => {
  if (skip) return t.skip(skip);
  await onPage(browser.context, null, async (page) => {
    await page.addInitScript(() => localStorage.setItem('tervalune.lang', 'en'));
    await page.route('**/api/metrics*', (r) => r.fulfill({ status: 200, contentType: 'application/json',
      body: JSON.stringify({ fps: { active: false }, cpu: {}, gpu: {}, ram: {}, stutter_causes: { n: 0, list: [] }, measure: null }) }));
    await page.goto(`${BASE}/#/live`);
    await page.waitForSelector('[data-test="live-causes"] p');
    assert.equal((await page.textContent('[data-test="live-causes"]')).trim(), 'No noticeable stutters in the last 10 minutes.');
    assert.equal((await page.textContent('[data-test="live-measure"]')).trim(), 'Nothing to measure: open a game or an app that draws frames.');
  });
});
