// A fresh copy of the program under test with a data folder of its own, for page tests whose
// data must not touch the shared program's: `seed` gets the data folder before the start.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, cpSync, mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { DATA, NO_PROGRAM, openBrowser, watch } from './harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Starts the program with a process list of its own (the script says how).
const OWN_PROCESSES = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'tools', 'own-processes.sh');

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Fills `own` with {dir, data, base, child, token} once the program answers; `env` is added to the
// program's environment. With `game` (a catalogue game's file name, "cod.exe") a pretend game (a
// copy of sleep under that name) runs beside the program, inside its process list; `also` names
// more pretend programs started the same way (a tool the program recognises, "CapFrameX.exe"). In a
// process list of its own the first would get pid 3, which the program reads as a system process
// as it does on Windows; `ordinaryPid` starts a few short-lived processes first so it gets an
// ordinary one. With `endable` the pretend programs are left to the list's first process, which
// collects them when a test ends one: the program's own children would stay listed once ended.
// With `window` a pretend app window runs too: a copy of sleep named as Debian's Chromium, whose
// command line names the program's own app-window profile folder, as the real window's does.
export async function startOwnProgram(own, name, seed, env = {}, { game = null, also = [], ordinaryPid = false, endable = false, window = false } = {}) {
  own.dir = mkdtempSync(join(tmpdir(), `tervalune-${name}-`));
  const program = join(own.dir, 'program');
  cpSync(dirname(DATA), program, { recursive: true, filter: (src) => src !== DATA });
  own.data = join(program, 'data');
  mkdirSync(own.data, { recursive: true });
  seed(own.data);
  const port = await freePort();
  const args = [join(program, 'tervalune'), '--no-elevate', '--no-window', '--no-tray', '--port', String(port)];
  const pretend = [game, ...also].filter(Boolean).map((exe) => join(own.dir, exe));
  if (pretend.length || window) {
    for (const exe of pretend) copyFileSync('/bin/sleep', exe);
    const before = ordinaryPid ? 'for i in 1 2 3 4; do /bin/true; done; ' : '';
    let starts = pretend.map((exe) => (endable ? `( "${exe}" 3600 & ) ; ` : `"${exe}" 3600 & `)).join('');
    if (window) {
      const browser = join(own.dir, 'chromium');
      copyFileSync('/bin/sleep', browser);
      const line = `chromium --user-data-dir="${join(own.data, 'ventana_chromium')}" --app=http://127.0.0.1:${port}/`;
      starts += `( exec -a '${line}' "${browser}" 3600 ) & `;
    }
    args.unshift('/bin/bash', '-c', `${before}${starts}exec "$@"`, 'own-game');
  }
  own.child = spawn(OWN_PROCESSES, args, { stdio: 'ignore', env: { ...process.env, ...env } });
  own.base = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + 30000;
  while (Date.now() < deadline) {
    if (own.child.exitCode !== null) throw new Error('the program ended');
    try {
      if ((await fetch(`${own.base}/api/version`)).ok) break;
    } catch {
      // Not listening yet.
    }
    await sleep(100);
  }
  const html = await (await fetch(`${own.base}/`)).text();
  own.token = (html.match(/name="tervalune-token" content="([0-9a-f]{32})"/) || [])[1] || '';
}

// Stops it the way the page does (killed after 10 s) and removes its folder.
export async function stopOwnProgram(own) {
  if (own.child && own.child.exitCode === null) {
    const exited = new Promise((r) => own.child.once('exit', r));
    await fetch(`${own.base}/api/quit`, { method: 'POST', headers: { 'X-Token': own.token }, body: '{}' }).catch(() => {});
    await Promise.race([exited, sleep(10000)]);
    if (own.child.exitCode === null) own.child.kill('SIGKILL');
  }
  if (own.dir) rmSync(own.dir, { recursive: true, force: true });
}

// The hooks of a test file that drives a program of its own: before its tests the program starts
// (`seed` fills its data folder; `env()` adds to its environment) and a watched browser page opens,
// handed to `ready({ page, w })`; after them the page must have logged no console error and sent
// every POST with the page's token, and the browser and the program are stopped.
export function ownProgramPages(own, name, seed, { ready = () => {}, env = () => ({}) } = {}) {
  let browser;
  let page;
  let w;
  before(async () => {
    if (NO_PROGRAM) return;
    await startOwnProgram(own, name, seed, env());
    browser = await openBrowser();
    page = await browser.context.newPage();
    w = watch(page);
    ready({ page, w });
  });
  after(async () => {
    if (page) {
      assert.deepEqual(w.errors, [], 'no console errors');
      for (const p of w.posts) assert.equal(p.headers['x-token'], own.token, `POST ${p.url} carries the page's token`);
    }
    if (browser) await browser.close();
    await stopOwnProgram(own);
  });
}

// A page of a test file's own program: after `body`, no console error, nothing reported to the
// program's log, and the page's token on every POST.
export async function onOwnPage(own, context, body) {
  const page = await context.newPage();
  const w = watch(page);
  try {
    await body(page, w);
    assert.deepEqual(w.errors, [], 'no console errors');
    assert.deepEqual(w.posts.filter((p) => p.url.endsWith('/api/clientlog')).map((p) => p.body), [], 'nothing reported to the program\'s log');
    for (const p of w.posts) assert.equal(p.headers['x-token'], own.token, `POST ${p.url} carries the page's token`);
  } finally {
    await page.close();
  }
}
