// Shared parts of the browser tests: Debian's chromium through playwright-core with a fresh
// profile, a page watcher (console errors, every POST with its headers), screenshots, and the
// program's own token and routes.
import { chromium } from 'playwright-core';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';

export const BASE = process.env.TERVALUNE_URL || '';
export const DATA = process.env.TERVALUNE_DATA || '';
export const SHOTS = process.env.TERVALUNE_SHOTS || '';
export const NO_PROGRAM = BASE ? false : 'needs the running program: run tools/test-pages.sh';

const ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

export async function openBrowser(viewport = { width: 1280, height: 720 }, { locale = 'es-ES' } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'tervalune-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ARGS,
    viewport,
    locale,
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Watches a page: console errors, uncaught exceptions and every POST it sends.
export function watch(page) {
  const w = { errors: [], posts: [], requests: [] };
  page.on('console', (m) => {
    if (m.type() === 'error') w.errors.push(m.text());
  });
  page.on('pageerror', (e) => w.errors.push(String(e)));
  page.on('request', (r) => {
    const entry = { method: r.method(), url: r.url(), headers: r.headers(), body: r.postData() };
    w.requests.push(entry);
    if (entry.method === 'POST') w.posts.push(entry);
  });
  return w;
}

export async function shot(page, name) {
  if (!SHOTS) return;
  await page.screenshot({ path: join(SHOTS, `${name}.png`), fullPage: false });
}

let tokenCache = '';
export async function pageToken() {
  if (!tokenCache) {
    const html = await (await fetch(`${BASE}/`)).text();
    const m = html.match(/name="tervalune-token" content="([0-9a-f]{32})"/);
    tokenCache = m ? m[1] : '';
  }
  return tokenCache;
}

export async function assertPostsCarryToken(w) {
  const token = await pageToken();
  assert.match(token, /^[0-9a-f]{32}$/, 'the served page carries a token');
  for (const p of w.posts) {
    assert.equal(p.headers['x-token'], token, `POST ${p.url} carries the page's token`);
  }
}

// Whether the program serves a GET view (the router answers `pending` with the path otherwise).
export async function served(path) {
  const r = await fetch(`${BASE}${path}`);
  if (r.status !== 200) return false;
  const j = await r.json().catch(() => null);
  return !(j && j.pending === true && typeof j.path === 'string');
}

// Writes captures ({id, …} records, as plain ".json" files) into the program's captures folder;
// gives the reason to skip when the program or its capture routes are not there, else false.
export async function seedCaptures(records) {
  if (NO_PROGRAM) return NO_PROGRAM;
  if (!(await served('/api/captures'))) return 'GET /api/captures is not served by this build yet';
  const folder = join(DATA, 'capturas');
  mkdirSync(folder, { recursive: true });
  for (const r of records) writeFileSync(join(folder, `${r.id}.json`), JSON.stringify(r));
  return false;
}

export async function getJson(path, headers = {}) {
  const r = await fetch(`${BASE}${path}`, { headers });
  return r.json();
}

// Opens a page (at `path` when given), runs `body(page, w)`, then checks what every page must
// hold: no console errors and nothing reported to the program's log (but those `allow` matches),
// and the page's token on every POST. The page is closed whatever happens.
// Waits until `cond()` (sync or async) holds, checking every 50 ms; throws naming `what` after `ms`.
export async function until(cond, what, ms = 10000) {
  const deadline = Date.now() + ms;
  while (!(await cond())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export async function onPage(context, path, body, { allow = null } = {}) {
  const page = await context.newPage();
  const w = watch(page);
  try {
    if (path !== null) await page.goto(`${BASE}${path}`);
    await body(page, w);
    assert.deepEqual(allow ? w.errors.filter((e) => !allow.test(e)) : w.errors, [], 'no console errors');
    // The pages send what goes wrong in them to the program's log: a page that works sends nothing.
    const reported = w.posts.filter((p) => p.url.endsWith('/api/clientlog')).map((p) => p.body);
    assert.deepEqual(allow ? reported.filter((b) => !allow.test(b)) : reported, [], 'nothing reported to the program\'s log');
    await assertPostsCarryToken(w);
  } finally {
    await page.close();
  }
}

// The terms dialog is up: tick the box and accept.
export async function acceptTerms(page) {
  await page.waitForSelector('[data-test="consent"]');
  await page.check('#consent-check');
  await page.click('[data-test="consent-accept"]');
}

export async function gotoArea(page, id) {
  await page.click(`[data-test="nav-${id}"]`);
  await page.waitForFunction((a) => location.hash === `#/${a}`, id);
  await page.waitForSelector('[data-test="loading"]', { state: 'detached', timeout: 10000 }).catch(() => {});
}
