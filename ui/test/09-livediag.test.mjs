// The live diagnosis and the streaming guide against the real program: every full tick publishes
// `interf` and the live page draws it (summary, findings coloured by level with their advice, the
// sibling tools, the other programs' CPU share); the streaming page asks the program for its
// guide and lays out one row per platform with the encoder coloured by hardware or processor.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, NO_PROGRAM, openBrowser, onPage, shot, until, getJson } from './harness.mjs';

let browser;
let skip = NO_PROGRAM;
before(async () => {
  if (skip) return;
  browser = await openBrowser();
});
after(async () => {
  if (browser) await browser.close();
});

test('a full tick publishes the live diagnosis and the page shows its summary', async (t) => {
  if (skip) return t.skip(skip);
  await onPage(browser.context, null, async (page) => {
    await page.addInitScript(() => localStorage.setItem('tervalune.lang', 'es'));
    await page.goto(`${BASE}/#/live`);
    // The page's polls wake the engine; its full ticks carry `interf`.
    let snap = null;
    await until(async () => {
      snap = await getJson('/api/metrics', { 'X-Tab': 'live' });
      return snap && snap.interf && typeof snap.interf === 'object' && 'summary' in snap.interf;
    }, 'a snapshot with the live diagnosis', 30000);
    assert.deepEqual(Object.keys(snap.interf), ['summary', 'clean', 'items', 'worst', 'suite', 'bg_cpu']);
    assert.deepEqual(Object.keys(snap.interf.summary), ['level', 'text']);
    assert.ok(['red', 'yellow', 'green', 'gray'].includes(snap.interf.worst));
    assert.equal(snap.interf.clean, snap.interf.items.length === 0);
    await page.waitForSelector('[data-test="diag-summary"]', { timeout: 30000 });
    const summary = await page.textContent('[data-test="diag-summary"]');
    assert.ok(['Esperando a que el juego dibuje cuadros.', 'Midiendo…', 'Pantalla de carga o menú.'].some((x) => summary.includes(x))
      || /Cuello de botella|FPS|parejos/.test(summary), summary);
  });
});

test('findings are listed by level with their advice, then the sibling tools', async (t) => {
  if (skip) return t.skip(skip);
  const snap = {
    fps: { active: true, now: 140, avg10: 138 }, cpu: {}, gpu: {}, ram: { pct: 91 },
    interf: {
      summary: { level: 'yellow', text: 'Cuello de botella: el procesador. La tarjeta gráfica espera; bajar gráficos casi no sube FPS. Otros programas usan 9% del CPU.' },
      clean: false,
      items: [
        { level: 'red', app: 'RAM', short: 'RAM al 91%', text: 'La RAM del sistema está al 91%: Windows empieza a usar el disco y aparecen tirones.', advice: 'Cierra programas que no uses mientras juegas.' },
        { level: 'red', app: 'Google Chrome', score: 8, short: 'Google Chrome · 8% CPU', text: 'Google Chrome (navegador) usa 8% del procesador mientras juegas.', advice: 'Cierra las pestañas con video o desactiva la aceleración por hardware del navegador.' },
        { level: 'yellow', app: 'OBS Studio', score: 24, short: 'OBS Studio · 20% GPU', text: 'OBS Studio (transmisión) usa 20% de la tarjeta gráfica mientras juegas.', advice: 'Si estás transmitiendo es normal; revisa en «Streaming» que codifique con la GPU (NVENC / AMF) y no con el procesador.' },
      ],
      worst: 'red',
      suite: [{ level: 'green', app: 'Sonmira', short: 'Sonmira activo', text: 'Sonmira activo · parte de la Norvane (3% CPU, 2% GPU).' }],
      bg_cpu: 9.4,
    },
  };
  await onPage(browser.context, null, async (page) => {
    await page.addInitScript(() => localStorage.setItem('tervalune.lang', 'es'));
    await page.route('**/api/metrics*', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(snap) }));
    await page.goto(`${BASE}/#/live`);
    await page.waitForSelector('[data-test="diag-items"] li');
    const items = await page.$$eval('[data-test="diag-items"] li', (els) => els.map((e) => [
      e.dataset.level, e.dataset.app, e.querySelector('.diag-short').textContent, e.querySelector('.diag-advice').textContent,
      getComputedStyle(e).borderLeftColor]));
    assert.deepEqual(items.map((i) => i.slice(0, 3)), [
      ['red', 'RAM', 'RAM al 91%'],
      ['red', 'Google Chrome', 'Google Chrome · 8% CPU'],
      ['yellow', 'OBS Studio', 'OBS Studio · 20% GPU'],
    ]);
    assert.match(items[2][3], /NVENC \/ AMF/);
    // Red and yellow findings carry different edge colours.
    assert.equal(items[0][4], items[1][4]);
    assert.notEqual(items[0][4], items[2][4]);
    assert.equal(await page.getAttribute('[data-test="diag-summary"]', 'data-level'), 'yellow');
    assert.match(await page.textContent('[data-test="diag-summary"]'), /Hay que actuar.*Cuello de botella: el procesador/);
    assert.equal(await page.textContent('[data-test="diag-bg"]'), 'Otros programas usan 9.4% del CPU.');
    assert.equal(await page.textContent('[data-test="diag-suite"]'), '✓Sonmira activo · parte de la Norvane (3% CPU, 2% GPU).');
    await page.$eval('[data-test="live-diag"]', (e) => e.scrollIntoView());
    await shot(page, 'live-diag-1280x720');

    // A clean diagnosis says so.
    snap.interf = { summary: { level: 'green', text: 'Cuello de botella: la tarjeta gráfica (lo ideal: da todo lo que puede).' }, clean: true, items: [], worst: 'green', suite: [], bg_cpu: 0 };
    await page.waitForSelector('[data-test="diag-clean"]', { timeout: 10000 });
    assert.equal(await page.$('[data-test="diag-suite"]'), null);
  });
});

test('the streaming guide answers one row per platform for the typed upload', async (t) => {
  if (skip) return t.skip(skip);
  await onPage(browser.context, null, async (page) => {
    await page.addInitScript(() => localStorage.setItem('tervalune.lang', 'es'));
    await page.goto(`${BASE}/#/stream`);
    await page.fill('[data-test="stream-upload"]', '10');
    const replied = page.waitForResponse((r) => r.url().endsWith('/api/stream/suggest'));
    await page.click('[data-test="stream-ask"]');
    const guide = await (await replied).json();
    assert.deepEqual(Object.keys(guide), ['summary', 'platforms', 'general', 'tips', 'upload_mbps', 'caps', 'igpu']);
    assert.equal(guide.upload_mbps, 10);
    await page.waitForSelector('[data-test="stream-platforms"] tr[data-platform]');
    const rows = await page.$$eval('[data-test="stream-platforms"] tr[data-platform]', (els) => els.map((e) => [
      e.dataset.platform, e.querySelector('td:nth-child(2)').textContent, e.querySelector('.pill').className]));
    assert.deepEqual(rows.map((r) => r[0]), ['youtube', 'twitch', 'kick', 'tiktok', 'facebook']);
    guide.platforms.forEach((p, i) => {
      assert.equal(rows[i][1], p.codec);
      assert.match(rows[i][2], p.hw ? /lv-green/ : /lv-yellow/);
    });
    const table = await page.textContent('[data-test="stream-platforms"]');
    assert.match(table, /Ajustado a tu subida \(10 Mbps, dejando 25 % de margen\)\./);
    assert.equal(await page.textContent('[data-test="stream-summary"]'), guide.summary);
    await shot(page, 'stream-guide-measured-1280x720');
  });
});

test('a low upload asks for 720p on the platforms it cannot serve', async (t) => {
  if (skip) return t.skip(skip);
  await onPage(browser.context, null, async (page) => {
    await page.addInitScript(() => localStorage.setItem('tervalune.lang', 'es'));
    await page.goto(`${BASE}/#/stream`);
    await page.fill('[data-test="stream-upload"]', '3');
    await page.press('[data-test="stream-upload"]', 'Enter');
    await page.waitForSelector('[data-test="stream-platforms"] tr[data-platform="twitch"]');
    assert.match(await page.textContent('[data-test="stream-platforms"]'),
      /Tu subida \(3 Mbps\) no alcanza el mínimo recomendado \(3\.5 Mbps\): baja a 720p60\./);
    const twitch = await page.$$eval('[data-test="stream-platforms"] tr[data-platform="twitch"] td', (els) => els.map((e) => e.textContent));
    assert.equal(twitch[3], '1280×720 a 60 FPS');
    assert.match(twitch[4], /2[.,]?500/);
  });
});
