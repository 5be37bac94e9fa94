// A page of another site (here a small server on another port of this machine) that puts the
// program's pages in frames gets them refused: the framed app never runs, so it can neither show
// itself under the foreign page nor send its own requests with the session token.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { BASE, NO_PROGRAM, openBrowser, watch } from './harness.mjs';

const PAGES = ['/', '/index.html', '/overlay', '/manual', '/report'];

let browser;
let foreign;
let foreignBase = '';
before(async () => {
  if (NO_PROGRAM) return;
  browser = await openBrowser();
  // The foreign site: one page framing each program page, and one framing a page of its own.
  foreign = createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html; charset=utf-8');
    if (req.url === '/own') return res.end('<!doctype html><title>own</title><p id="own">framed fine</p>');
    const target = new URL(req.url, 'http://x').searchParams.get('src') || '/';
    res.end(`<!doctype html><title>foreign</title>
<iframe id="control" src="/own"></iframe>
<iframe id="app" src="${BASE}${target}" width="800" height="600"></iframe>`);
  });
  await new Promise((resolve) => foreign.listen(0, '127.0.0.1', resolve));
  foreignBase = `http://127.0.0.1:${foreign.address().port}`;
});
after(async () => {
  if (browser) await browser.close();
  if (foreign) await new Promise((resolve) => foreign.close(resolve));
});

test('the pages come with the headers that refuse every frame', { skip: NO_PROGRAM }, async () => {
  for (const path of PAGES) {
    const r = await fetch(`${BASE}${path}`);
    assert.equal(r.status, 200, path);
    assert.equal(r.headers.get('x-frame-options'), 'DENY', path);
    assert.equal(r.headers.get('content-security-policy'), "frame-ancestors 'none'", path);
    assert.equal(r.headers.get('x-content-type-options'), 'nosniff', path);
    assert.equal(r.headers.get('referrer-policy'), 'no-referrer', path);
  }
  const api = await fetch(`${BASE}/api/version`);
  assert.equal(api.headers.get('x-content-type-options'), 'nosniff');
  assert.equal(api.headers.get('referrer-policy'), 'no-referrer');
});

test('a page of another origin cannot frame the program', { skip: NO_PROGRAM }, async () => {
  for (const path of PAGES) {
    const page = await browser.context.newPage();
    const w = watch(page);
    const refusals = [];
    page.on('console', (m) => {
      if (/frame/i.test(m.text()) && /(X-Frame-Options|frame-ancestors)/.test(m.text())) refusals.push(m.text());
    });
    try {
      await page.goto(`${foreignBase}/frame?src=${encodeURIComponent(path)}`, { waitUntil: 'load' });
      // The foreign page's own frame loads: frames as such work in this browser.
      const control = page.frames().find((f) => f.url() === `${foreignBase}/own`);
      assert.ok(control, `${path}: the control frame is there`);
      assert.equal(await control.textContent('#own'), 'framed fine');
      // Time for the app to start polling, were it running.
      await page.waitForTimeout(2500);
      const app = page.frames().find((f) => f !== page.mainFrame() && f !== control);
      assert.ok(app, `${path}: the app frame element is there`);
      assert.ok(!app.url().startsWith(BASE), `${path}: the frame holds no program page (${app.url()})`);
      const fromFrame = w.requests.filter((r) => r.url.startsWith(`${BASE}/api/`));
      assert.deepEqual(fromFrame.map((r) => r.url), [], `${path}: the framed page sent nothing to the API`);
      assert.ok(refusals.length > 0, `${path}: the browser says it refused the frame`);
    } finally {
      await page.close();
    }
  }
});

test('the app still runs as a page of its own under its policy', { skip: NO_PROGRAM }, async () => {
  const page = await browser.context.newPage();
  const w = watch(page);
  try {
    await page.goto(`${BASE}/`, { waitUntil: 'load' });
    await page.waitForSelector('[data-test="version"]');
    await page.waitForTimeout(1500);
    assert.ok(w.requests.some((r) => r.url.startsWith(`${BASE}/api/metrics`)), 'the app polls its metrics');
    assert.deepEqual(w.errors.filter((e) => /Content Security Policy|X-Frame-Options/.test(e)), []);
  } finally {
    await page.close();
  }
});
