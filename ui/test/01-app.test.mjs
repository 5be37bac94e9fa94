// The app page against the real program: first load, every area, readable errors, and no POST
// from a page without the token.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, NO_PROGRAM, openBrowser, onPage, shot, gotoArea, getJson, until } from './harness.mjs';

const AREAS = ['home', 'live', 'stream', 'network', 'captures', 'matches', 'overlay', 'game', 'optimize', 'gsession', 'windows',
  'hardware', 'checks', 'devices', 'report', 'manual', 'history', 'settings', 'updates'];

let browser;
before(async () => {
  if (!NO_PROGRAM) browser = await openBrowser();
});
after(async () => {
  if (browser) await browser.close();
});

const noOverflow = (page) => page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth <= 0);

test('the served page is titled Tervalune and keeps its token and version', { skip: NO_PROGRAM }, async () => {
  const html = await (await fetch(`${BASE}/`)).text();
  assert.match(html, /<title>Tervalune[^<]*<\/title>/);
  assert.match(html, /name="tervalune-token" content="[0-9a-f]{32}"/);
  assert.ok(!html.includes('__TOKEN__') && !html.includes('__VERSION__'), 'both placeholders are filled');
  const overlay = await (await fetch(`${BASE}/overlay`)).text();
  assert.ok(!/tervalune-token/.test(overlay), 'the overlay page has no token');
});

test('loading / shows Tervalune and the version without console errors', { skip: NO_PROGRAM }, async () => {
  const { version } = await getJson('/api/version');
  await onPage(browser.context, '/', async (page) => {
    assert.equal(await page.title(), 'Tervalune');
    await page.waitForSelector('[data-test="version"]');
    assert.equal(await page.textContent('.brand-name'), 'Tervalune');
    assert.equal(await page.textContent('[data-test="version"]'), `Versión ${version}`);
    assert.equal(await page.textContent('[data-test="area-title"]'), 'Inicio');
    await page.waitForTimeout(1500); // a metrics poll or two
    await shot(page, 'home-1280x720');
  });
});

test('every area opens from the navigation with a readable state and no raw JSON', { skip: NO_PROGRAM }, async () => {
  await onPage(browser.context, '/', async (page, w) => {
    for (const id of AREAS) {
      await gotoArea(page, id);
      const title = await page.textContent('[data-test="area-title"]');
      const navLabel = await page.textContent(`[data-test="nav-${id}"]`);
      assert.equal(title.trim(), navLabel.trim(), `${id}: the title names the area`);
      assert.equal(await page.getAttribute(`[data-test="nav-${id}"]`, 'aria-current'), 'page');
      await page.waitForTimeout(250);
      const text = await page.textContent('#view');
      assert.ok(text.trim().length > 0, `${id}: the area shows something`);
      assert.ok(!/[{[]\s*"[a-z_]+"\s*:/.test(text), `${id}: no raw JSON on screen`);
      await shot(page, `area-${id}-1280x720`);
      const polled = () => w.requests.some((r) => r.method === 'GET' && r.url.endsWith(`/api/metrics?tab=${id}`));
      await until(polled, `${id}: the metrics poll naming the area`);
    }
    // Every entry of the sidebar has room for its label and nothing spills sideways.
    for (const id of AREAS) {
      const box = await page.locator(`[data-test="nav-${id}"]`).boundingBox();
      assert.ok(box && box.width > 100, `${id}: the entry has room for its label`);
    }
    assert.ok(await noOverflow(page), 'no horizontal overflow at 1280×720');
  });
});

test('the layout holds at 1920×1080', { skip: NO_PROGRAM }, async () => {
  const big = await openBrowser({ width: 1920, height: 1080 });
  try {
    await onPage(big.context, '/', async (page) => {
      for (const id of ['home', 'live', 'history', 'settings']) {
        await gotoArea(page, id);
        await page.waitForTimeout(600);
        assert.ok(await noOverflow(page), `${id}: no horizontal overflow`);
        await shot(page, `area-${id}-1920x1080`);
      }
    });
  } finally {
    await big.close();
  }
});

test('error replies are shown as readable messages', { skip: NO_PROGRAM }, async () => {
  // A broken reply, an unreachable program and a refused token, as the page would meet them.
  // Failed loads are reported by the browser itself; the page adds no errors of its own.
  await onPage(browser.context, null, async (page) => {
    await page.route('**/api/captures', (r) => r.fulfill({ status: 500, contentType: 'text/plain', body: 'Internal error' }));
    await page.route('**/api/matches', (r) => r.abort('connectionrefused'));
    await page.route('**/api/history', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: '{"events": "oops"' }));
    await page.route('**/api/quit', (r) => r.fulfill({ status: 403, contentType: 'application/json', body: '{"ok":false,"msg":"token inválido"}' }));
    await page.goto(`${BASE}/#/captures`);
    await page.waitForSelector('[data-test="error"]');
    assert.match(await page.textContent('[data-test="error"]'), /Tervalune respondió con un error \(500\)/);
    await gotoArea(page, 'matches');
    await page.waitForSelector('[data-test="error"]');
    assert.match(await page.textContent('[data-test="error"]'), /No se pudo conectar con Tervalune/);
    await gotoArea(page, 'history');
    await page.waitForSelector('[data-test="error"]');
    assert.match(await page.textContent('[data-test="error"]'), /no se pudo leer/);
    await gotoArea(page, 'settings');
    await page.click('[data-test="quit"]');
    await page.click('[data-test="confirm-ok"]');
    // Another area's poll may have left its own error notice; the refused token adds this one.
    const refused = await page.waitForSelector('[data-test="toast-error"]:has-text("sesión de esta ventana caducó")');
    assert.match(await refused.textContent(), /sesión de esta ventana caducó/);
    await shot(page, 'error-token-1280x720');
  }, { allow: /Failed to load resource|ERR_CONNECTION_REFUSED/ });
});

test('a page without the token sends no POST and says why', { skip: NO_PROGRAM }, async () => {
  await onPage(browser.context, null, async (page, w) => {
    await page.route(`${BASE}/`, async (route) => {
      const res = await route.fetch();
      const body = (await res.text()).replace(/(name="tervalune-token" content=")[0-9a-f]{32}/, '$1');
      await route.fulfill({ response: res, body });
    });
    await page.goto(`${BASE}/#/settings`);
    await page.click('[data-test="quit"]');
    await page.click('[data-test="confirm-ok"]');
    await page.waitForSelector('[data-test="toast-error"]');
    assert.match(await page.textContent('[data-test="toast-error"]'), /no tiene la llave de sesión/);
    assert.deepEqual(w.posts, [], 'no POST left the page');
  });
});

test('a program page this build does not serve is explained, not shown as JSON', { skip: NO_PROGRAM }, async () => {
  await onPage(browser.context, null, async (page) => {
    await page.route('**/report?*', (r) => r.fulfill({
      status: 200, contentType: 'application/json; charset=utf-8',
      body: JSON.stringify({ ok: false, pending: true, msg: 'Todavía no está en Tervalune 2 (versión de prueba).', path: '/report' }),
    }));
    await page.goto(`${BASE}/#/report`);
    const before = browser.context.pages().length;
    await page.click('[data-test="report-open"]');
    await page.waitForSelector('[data-test="toast-error"]');
    assert.match(await page.textContent('[data-test="toast-error"]'), /Esta página todavía no está/);
    await page.waitForTimeout(300);
    assert.equal(browser.context.pages().length, before, 'the extra window was closed again');
  });
});
