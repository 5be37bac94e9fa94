// The Overlay area against the real program: the switch, the looks form, nudges and the corner,
// the hotkey, and the live preview that draws the overlay window's own picture.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { NO_PROGRAM, openBrowser, onPage, shot, getJson } from './harness.mjs';

let browser;
before(async () => {
  if (!NO_PROGRAM) browser = await openBrowser({ width: 1280, height: 900 });
});
after(async () => {
  if (browser) await browser.close();
});

// The toast that answers the last click, closed again.
async function outcome(page) {
  await page.waitForSelector('[data-test^="toast-"]');
  const kind = await page.getAttribute('[data-test^="toast-"]', 'data-test');
  const text = (await page.textContent('[data-test^="toast-"] .toast-body')).trim();
  await page.click('[data-test^="toast-"] .toast-close');
  await page.waitForSelector('[data-test^="toast-"]', { state: 'detached' });
  return { kind, text };
}

const sentTo = (w) => w.posts.filter((p) => p.url.endsWith('/api/overlay')).map((p) => JSON.parse(p.body));

test('the overlay switches on and off and the preview shows its picture', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, '/#/overlay', async (page, w) => {
    await page.waitForSelector('[data-test="ov-switch"]');
    assert.equal((await page.textContent('[data-test="ov-status"]')).trim(), 'Overlay apagado');
    await page.click('[data-test="ov-switch"]');
    let r = await outcome(page);
    assert.equal(r.kind, 'toast-success');
    assert.match(r.text, /^Overlay encendido · Ctrl\+Shift\+L para apagarlo\./);
    assert.equal((await getJson('/api/overlay')).on, true);
    assert.equal((await page.textContent('[data-test="ov-status"]')).trim(), 'Overlay encendido');

    // The preview draws the frames the overlay window paints for the page.
    await page.waitForFunction(() => Number(document.querySelector('[data-test="ov-preview"]').dataset.frame) >= 1, null, { timeout: 10000 });
    const size = await page.$eval('[data-test="ov-canvas"]', (c) => [c.width, c.height]);
    assert.ok(size[0] > 50 && size[1] > 50, `a real picture (${size})`);
    // The panel's dark background, opaque: the page gets straight (not premultiplied) pixels.
    const share = await page.$eval('[data-test="ov-canvas"]', (c) => {
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let panel = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i] === 0x12 && d[i + 1] === 0x12 && d[i + 2] === 0x12 && d[i + 3] === 255) panel++;
      return panel / (d.length / 4);
    });
    assert.ok(share > 0.1, `the panel background shows in the picture (${share})`);
    assert.ok(w.requests.some((q) => q.url.includes('/api/overlay/frame?n=')), 'the preview polls the frame route');
    await shot(page, 'overlay-area-on');

    await page.click('[data-test="ov-switch"]');
    r = await outcome(page);
    assert.equal(r.text, 'Overlay apagado.');
    assert.equal((await getJson('/api/overlay')).on, false);
    assert.deepEqual(sentTo(w), [{ action: 'on' }, { action: 'off' }]);
    const metrics = await getJson('/api/metrics');
    assert.deepEqual(Object.keys(metrics.overlay || {}), ['on', 'hotkey', 'err'], 'the snapshot carries the status');
  });
});

test('the looks form saves corner, size, opacity and items; nudges move and the corner resets', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, '/#/overlay', async (page, w) => {
    await page.waitForSelector('[data-test="ov-item-ping"]');
    const catalogue = await getJson('/api/overlay');
    assert.equal(await page.$$eval('[data-test^="ov-group-"]', (g) => g.length), 7);
    assert.equal(await page.$$eval('[data-test^="ov-item-"]', (i) => i.length), catalogue.items.length, 'a box for every line');

    await page.click('[data-test="ov-pos-br"]');
    assert.equal((await outcome(page)).text, 'Overlay: configuración guardada.');
    await page.click('[data-test="ov-size-l"]');
    await outcome(page);
    await page.$eval('[data-test="ov-opacity"]', (r) => {
      r.value = '40';
      r.dispatchEvent(new Event('input'));
      r.dispatchEvent(new Event('change'));
    });
    await outcome(page);
    const pingOn = await page.isChecked('[data-test="ov-item-ping"]');
    await page.click('[data-test="ov-item-ping"]');
    await outcome(page);
    let cfg = (await getJson('/api/overlay')).cfg;
    assert.equal(cfg.pos, 'br');
    assert.equal(cfg.size, 'l');
    assert.equal(cfg.opacity, 40);
    assert.equal(cfg.items.includes('ping'), !pingOn);
    assert.equal((await page.textContent('[data-test="ov-opacity-value"]')).trim(), '40 %');

    await page.click('[data-test="ov-nudge-right"]');
    await outcome(page);
    await page.click('[data-test="ov-nudge-up"]');
    await outcome(page);
    assert.equal((await page.textContent('[data-test="ov-offset"]')).trim(), '10, -10 px');
    cfg = (await getJson('/api/overlay')).cfg;
    assert.deepEqual([cfg.dx, cfg.dy], [10, -10]);
    await page.click('[data-test="ov-reset"]');
    assert.equal((await outcome(page)).text, 'Overlay de vuelta en su esquina.');
    assert.equal((await page.textContent('[data-test="ov-offset"]')).trim(), '0, 0 px');

    await page.click('[data-test="ov-move"]');
    assert.match((await outcome(page)).text, /^Arrastra el overlay/);
    assert.equal((await getJson('/api/overlay')).moving, true);
    await page.click('[data-test="ov-move"]');
    assert.equal((await outcome(page)).text, 'Posición guardada.');
    assert.equal((await getJson('/api/overlay')).moving, false);

    const sent = sentTo(w);
    assert.deepEqual(sent.slice(0, 3), [{ cfg: { pos: 'br' } }, { cfg: { size: 'l' } }, { cfg: { opacity: 40 } }]);
    assert.deepEqual(sent.slice(4), [{ nudge: [10, 0] }, { nudge: [0, -10] }, { reset_offset: true }, { move: true }, { move: false }]);
    await shot(page, 'overlay-area-looks');
    // Back to the defaults for the other tests.
    await page.click('[data-test="ov-pos-tl"]');
    await outcome(page);
  });
});

test('a bad overlay hotkey is refused and the old one stays', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, '/#/overlay', async (page) => {
    const field = '[data-test="ov-hotkey-input"]';
    await page.waitForSelector(field);
    const before = (await page.textContent('[data-test="ov-hotkey-current"]')).trim();
    await page.fill(field, 'Ctrl+L+K');
    await page.press(field, 'Enter');
    const r = await outcome(page);
    assert.equal(r.kind, 'toast-error');
    assert.match(r.text, /'Ctrl\+L\+K' no es una tecla válida\./);
    assert.equal((await page.textContent('[data-test="ov-hotkey-current"]')).trim(), before);
    assert.ok(await page.isVisible('[data-test="ov-hotkey-bad"]'), 'the page says the hotkey is not registered');
    await page.click('[data-test="ov-hotkey-pause"]');
    assert.equal((await outcome(page)).kind, 'toast-success');
  });
});
