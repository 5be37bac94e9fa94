// The Updates area against a program of its own whose update site is a local server. The data
// folder holds a stored newer manifest (shown, with the notes the program renders from its
// markdown) and the result of an install; the site answers late and unsigned, so a check the
// page starts is followed while it runs and ends in the signature error.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ownProgramPages } from './own-program.mjs';
import { NO_PROGRAM, shot, until } from './harness.mjs';

const MANIFEST = {
  version: '9.1.0',
  url: 'http://127.0.0.1:9/Tervalune_v9.1.0.zip',
  page: 'https://tervalune.app/notas/9.1.0',
  signed: false,
  changes: [
    { version: '9.1.0', date: '2026-12-01', md: '## Novedades\n- Menos *tirones*\n  - al grabar\n- <script>alert(1)</script>\n> Nota **importante**', notes_html: '<script>stored()</script>' },
  ],
};

let requests = 0;
const site = createServer((req, res) => {
  requests += 1;
  setTimeout(() => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ manifest: MANIFEST }));
  }, 3000);
});
// Listening before the program starts, which reads the address from its environment.
await new Promise((r) => site.listen(0, '127.0.0.1', r));
const siteUrl = `http://127.0.0.1:${site.address().port}/version.json`;
after(() => site.close());

const own = { dir: '', data: '', base: '', child: null, token: '' };
let page;
let w;
const skip = NO_PROGRAM;
ownProgramPages(own, 'updates', (data) => {
  mkdirSync(join(data, 'actualizacion'), { recursive: true });
  writeFileSync(join(data, 'actualizacion', 'estado.json'), JSON.stringify({ last_check: Date.now() / 1000, latest: MANIFEST, dismissed: null }));
  writeFileSync(join(data, 'actualizacion', 'resultado.json'), JSON.stringify({ ok: true, version: '2.3.114', from: '2.3.100', time: 1, files: 3, clean: true }));
}, { ready: (s) => ({ page, w } = s), env: () => ({ KQ_UPDATE_URL: siteUrl }) });

const api = async () => (await fetch(`${own.base}/api/update`)).json();

test('the area shows the newer version with the notes the program rendered and the last install\'s result', async (t) => {
  if (skip) return t.skip(skip);
  await page.goto(`${own.base}/#/updates`);
  await page.waitForSelector('[data-test="release-notes"]');
  assert.equal(requests, 0, 'a recent check: none at start');
  assert.equal(await page.textContent('[data-test="release-notes"] h2#novedades'), 'Novedades');
  assert.equal(await page.textContent('[data-test="release-notes"] ul > li > ul > li'), 'al grabar');
  assert.equal(await page.textContent('[data-test="release-notes"] li i'), 'tirones');
  assert.match(await page.textContent('[data-test="release-notes"]'), /<script>alert\(1\)<\/script>/, 'markup is text');
  assert.equal(await page.$('[data-test="release-notes"] script'), null, 'the stored HTML is never served');
  assert.equal(await page.textContent('[data-test="release-notes"] .mnote b'), 'importante');
  assert.match(await page.textContent('[data-test="update-result"]'), /2\.3\.114/);
  assert.equal(await page.$('[data-test="update-install"]'), null, 'unsigned: no install from the app');
  await shot(page, 'updates-available-1280x720');
});

test('a check is followed while it runs; the last install\'s result is shown once', async (t) => {
  if (skip) return t.skip(skip);
  await page.click('[data-test="update-check"]');
  await until(async () => /Buscando actualizaciones/.test(await page.textContent('[data-test="update-phase"]')), 'the running check');
  await until(async () => /firma/.test(await page.textContent('[data-test="update-phase"]')), 'the end of the check', 30000);
  assert.equal(requests, 1);
  assert.equal((await api()).phase, 'error');
  assert.ok(await page.$('[data-test="release-notes"]'), 'the stored version is still shown');
  await page.goto(`${own.base}/#/manual`);
  await page.goto(`${own.base}/#/updates`);
  await page.waitForSelector('[data-test="release-notes"]');
  assert.equal(await page.$('[data-test="update-result"]'), null, 'shown once');
});
