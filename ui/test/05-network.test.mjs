// The network area against the real program: the game server from the snapshot with its ping,
// place and route verdict (a new trace is asked of the program itself), and the connection test:
// the program's own idle state, then a test whose progress and result are given to the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, NO_PROGRAM, openBrowser, onPage, shot, getJson } from './harness.mjs';

let browser;
let skip = NO_PROGRAM;
before(async () => {
  if (skip) return;
  const idle = await getJson('/api/nettest').catch(() => null);
  if (!idle || idle.pending === true) skip = 'GET /api/nettest is not served by this build yet';
  else browser = await openBrowser();
});
after(async () => {
  if (browser) await browser.close();
});

const serverView = {
  status: 'En partida',
  error: null,
  server: {
    ip: '203.0.113.9',
    port: 3074,
    since: 120.5,
    pps_in: 60,
    pps_out: 30,
    kbps: 250.4,
    ping: { mode: 'direct', hop: null, last: 41, avg: 40.2, min: 38, jitter: 6.2, loss: 0, series: [38, 41, 40, null, 41] },
    geo: { city: 'Miami', cc: 'US', country: 'Estados Unidos', org: 'AS64500 Juegos' },
    me: { city: 'Lima', lat: -12.05, lon: -77.04 },
    distance_km: 4213.2,
    min_ping: 42.132,
    route: {
      level: 'yellow', label: 'Regular', excess: 5.1, expected: 71.2, base: 76.3, where: 'ruta',
      advice: 'El retraso aparece al pasar de tu proveedor a una red intermedia (saltos 3→4, +38 ms). Ese tramo no lo controla tu PC: una ruta alternativa (servicios tipo ExitLag o un túnel a un servidor cercano al del juego) sí puede bajar el ping o la pérdida.',
      optimizer: true, detour: null, local_ms: 1.2, lossy_from: null, time: 1700000000, busy: false,
      hops: [
        { n: 1, ip: '192.168.1.1', rtt: 1.2, loss: 0, private: true, kind: 'local', eff: 1.2 },
        { n: 3, ip: '198.51.100.3', rtt: 9.5, loss: 0, private: false, org: 'AS100 Mi Proveedor', city: 'Lima', kind: 'isp', eff: 9.5 },
        { n: 4, ip: '198.51.100.4', rtt: 47.5, loss: 0, private: false, org: 'AS200 Tránsito', city: 'Miami', kind: 'transit', eff: 47.5 },
      ],
      jumps: [{ n: 4, ip: '198.51.100.4', ms: 38, from: 3, kind: 'transit', prev_kind: 'isp', org: 'AS200 Tránsito', city: 'Miami', prev_org: 'AS100 Mi Proveedor', prev_city: 'Lima' }],
      recent: { dc: 'Miami · US · Juegos', n: 5, bad: 1, regular: 2 },
    },
  },
  history: [{ ip: '198.51.100.7', port: 3074, when: '2026-12-15 21:04', minutes: 32.5, city: 'Miami', ping: 44.1, mode: 'direct' }],
  traffic: { down_kbps: 180.5, up_kbps: 70.1, up_src: 'captura', pps_in: 60, pps_out: 30, down: [170, 180.5], up: [70, 70.1], total_mb: 12.4 },
  dl: { last_b: 2500000, mbs: 2.31, series: [2.4, 2.31], session_mb: 40.2, peak_mbs: 2.4, heavy: true, hosts: [] },
};

const metrics = (server) => (r) =>
  r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ net: { inet: { host: '1.1.1.1', last: 12 } }, server, cpu: {}, gpu: {}, ram: {} }) });

test('the match server with its route verdict; a new trace is asked of the program', async (t) => {
  if (skip) return t.skip(skip);
  await onPage(browser.context, null, async (page, w) => {
    await page.route('**/api/metrics*', metrics(serverView));
    await page.goto(`${BASE}/#/network`);
    await page.waitForSelector('[data-test="route-advice"]');
    assert.match(await page.textContent('[data-test="net-server"]'), /203\.0\.113\.9:3074 · Miami · Estados Unidos/);
    assert.match(await page.textContent('[data-test="server-stats"]'), /41/);
    assert.match(await page.textContent('[data-test="route"]'), /Regular/);
    assert.match(await page.textContent('[data-test="route-jumps"]'), /3→4: \+38 ms/);
    assert.match(await page.textContent('[data-test="route-recent"]'), /Miami · US · Juegos: 5 \(malas 1, regulares 2\)/);
    assert.match(await page.textContent('[data-test="heavy-download"]'), /2\.3 MB\/s/);
    await page.waitForSelector('[data-test="chart-server-ping"]');
    await shot(page, 'network-server-1280x720');
    await page.click('[data-test="route-refresh"]');
    await page.waitForSelector('[data-test="toast-info"]');
    const sent = w.posts.filter((p) => p.url.endsWith('/api/route/refresh'));
    assert.equal(sent.length, 1);
  });
});

test('while the route is traced for the first time the page says so', async (t) => {
  if (skip) return t.skip(skip);
  const busy = { ...serverView, server: { ...serverView.server, route: { busy: true, level: null } } };
  await onPage(browser.context, null, async (page) => {
    await page.route('**/api/metrics*', metrics(busy));
    await page.goto(`${BASE}/#/network`);
    await page.waitForSelector('[data-test="route"]');
    assert.match(await page.textContent('[data-test="route"]'), /Analizando la ruta/);
  });
});

test('the connection test: idle from the program, then progress and the graded result', async (t) => {
  if (skip) return t.skip(skip);
  await onPage(browser.context, null, async (page, w) => {
    await page.goto(`${BASE}/#/network`);
    await page.waitForSelector('[data-test="test-start"]');
    assert.match(await page.textContent('[data-test="net-test"]'), /Mide bajada, subida/);

    let state = { running: true, phase: 'Midiendo bajada (y el ping mientras baja)…', progress: 30 };
    await page.route('**/api/nettest/start', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: '{"ok":true}' }));
    await page.route('**/api/nettest', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(state) }));
    await page.click('[data-test="test-start"]');
    await page.waitForSelector('[data-test="test-progress"]');
    assert.match(await page.textContent('[data-test="test-phase"]'), /Midiendo bajada/);
    assert.equal(await page.$eval('[data-test="test-progress"]', (e) => e.style.width), '30%');

    state = {
      running: false, done: true, progress: 100, phase: 'Listo',
      result: { idle_ms: 12, down_ms: 48, up_ms: 20, down_mbps: 312.4, up_mbps: 5.2, bloat_ms: 36, grade: 'B',
        tips: ['Algo de bufferbloat: con descargas grandes en casa notarás picos de ping.', 'Para transmitir usa como máximo ~4 Mbps de bitrate (75 % de tu subida).'], t: '21:30' },
    };
    await page.waitForSelector('[data-test="test-result"]', { timeout: 5000 });
    assert.match(await page.textContent('[data-test="net-test"]'), /Bufferbloat B/);
    assert.match(await page.textContent('[data-test="test-result"]'), /312\.4 Mbps/);
    assert.equal((await page.$$('[data-test="test-tips"] li')).length, 2);
    await shot(page, 'network-test-result-1280x720');
    assert.equal(w.posts.filter((p) => p.url.endsWith('/api/nettest/start')).length, 1);
  });
});

test('a failed test shows why', async (t) => {
  if (skip) return t.skip(skip);
  await onPage(browser.context, null, async (page) => {
    await page.addInitScript(() => localStorage.setItem('tervalune.lang', 'en'));
    await page.route('**/api/nettest', (r) => r.fulfill({
      status: 200,
      contentType: 'application/json',
      body: JSON.stringify({ running: false, done: true, error: 'Could not connect to the test servers (HTTP 500). Check that the antivirus or the firewall is not blocking Tervalune.' }),
    }));
    await page.goto(`${BASE}/#/network`);
    await page.waitForSelector('[data-test="test-error"]');
    assert.match(await page.textContent('[data-test="test-error"]'), /HTTP 500/);
    assert.equal((await page.textContent('[data-test="test-start"]')).trim(), 'Run the test again');
  });
});
