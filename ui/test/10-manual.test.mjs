// The built-in manual: the Manual area lists its chapters and sections from GET /api/manual, and
// the printable page /manual is the whole document with its cover, contents and print button.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, NO_PROGRAM, openBrowser, onPage, shot } from './harness.mjs';

const CHAPTERS_ES = ['Seguridad y juego limpio', 'Primeros pasos', 'La ventana principal', 'Inicio', 'Optimizar', 'En vivo',
  'Analizador', 'Ayuda', 'Qué hacer si quiero desinstalar Tervalune', 'Solución de problemas', 'Seguridad y privacidad',
  'Licencia y uso comercial', 'Contacto y créditos'];

let browser;
before(async () => { if (!NO_PROGRAM) browser = await openBrowser(); });
after(async () => { if (browser) await browser.close(); });

test('the Manual area lists the chapters and sections of the built-in manual', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, '/#/manual', async (page) => {
    await page.waitForSelector('ol.toc');
    const chapters = await page.$$eval('ol.toc > li > a', (as) => as.map((a) => a.textContent));
    assert.deepEqual(chapters, CHAPTERS_ES);
    assert.equal(await page.$$eval('ol.toc > li > ul > li', (li) => li.length), 27); // no section for a mode that no longer exists
    assert.match(await page.textContent('.view-box p.muted'), /2\.3\.114 · 10 de diciembre de 2026/);
    const href = await page.getAttribute('ol.toc > li:nth-child(2) > a', 'href');
    assert.equal(href, '/manual?lang=es#primeros-pasos');
    await shot(page, 'manual-area-1280x720');
  });
});

test('the printable page holds the cover, the contents and the manual, and its links stay in the document', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, '/manual?lang=en', async (page) => {
    await page.waitForSelector('article.doc');
    assert.equal(await page.textContent('.screen-bar button'), 'PDF / Print');
    assert.equal(await page.textContent('.cover h1'), 'USER MANUAL');
    assert.equal(await page.$$eval('nav.toc > ol > li', (li) => li.length), 13);
    assert.equal(await page.$$eval('nav.toc > ol > li > ol > li', (li) => li.length), 27);
    assert.equal(await page.$$eval('article.doc table', (x) => x.length), 8);
    assert.equal(await page.$$eval('article.doc .mnote', (x) => x.length), 6);
    assert.equal(await page.textContent('nav.toc a[href="#your-graphics-card-s-headroom-overclock"]'), 'Your graphics card\'s headroom (overclock)');
    // Every in-document link has its target, and the level-1 heading is left to the cover.
    const missing = await page.$$eval('a[href^="#"]', (as) => as.map((a) => a.getAttribute('href').slice(1)).filter((id) => !document.getElementById(id)));
    assert.deepEqual(missing, []);
    assert.equal(await page.$eval('article.doc h1', (h) => getComputedStyle(h).display), 'none');
    assert.equal(await page.getAttribute('.endsign a[href^="mailto:"]', 'href'), 'mailto:contacto@brantel.dev');
    await page.click('nav.toc a[href="#analyzer"]');
    await page.waitForFunction(() => location.hash === '#analyzer');
    await shot(page, 'manual-page-1280x720');
  });
});
