// The crosshair form of the Overlay area against the real program: the switch, the style and the
// sliders with their live preview, the recommended values and the hotkey.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { NO_PROGRAM, openBrowser, onPage, shot, getJson } from './harness.mjs';

let browser;
before(async () => {
  if (!NO_PROGRAM) browser = await openBrowser({ width: 1280, height: 1400 });
});
after(async () => {
  if (browser) await browser.close();
});

async function outcome(page) {
  await page.waitForSelector('[data-test^="toast-"]');
  const kind = await page.getAttribute('[data-test^="toast-"]', 'data-test');
  const text = (await page.textContent('[data-test^="toast-"] .toast-body')).trim();
  await page.click('[data-test^="toast-"] .toast-close');
  await page.waitForSelector('[data-test^="toast-"]', { state: 'detached' });
  return { kind, text };
}

// Pixels of the preview close to the given colour.
const colourPixels = (page, [r, g, b]) => page.$eval('[data-test="ch-preview"]', (c, want) => {
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let n = 0;
  for (let i = 0; i < d.length; i += 4) {
    if (Math.abs(d[i] - want[0]) < 40 && Math.abs(d[i + 1] - want[1]) < 40 && Math.abs(d[i + 2] - want[2]) < 40) n++;
  }
  return n;
}, [r, g, b]);

const sentTo = (w) => w.posts.filter((p) => p.url.endsWith('/api/crosshair')).map((p) => JSON.parse(p.body));

async function setRange(page, key, value) {
  await page.$eval(`[data-test="ch-${key}"]`, (r, v) => {
    r.value = String(v);
    r.dispatchEvent(new Event('input'));
  }, value);
}

test('the crosshair switches on, its looks are saved and the preview follows the form', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, '/#/overlay', async (page, w) => {
    await page.waitForSelector('[data-test="ch-switch"]');
    assert.equal((await page.textContent('[data-test="ch-status"]')).trim(), 'Mira apagada');
    assert.equal(await page.$$eval('[data-test="ch-style"] option', (o) => o.length), 14);
    assert.equal(await page.inputValue('[data-test="ch-style"]'), 'cross_dot');
    const green = await colourPixels(page, [0, 255, 102]);
    assert.ok(green > 20, `the default crosshair is drawn in green (${green})`);

    await page.click('[data-test="ch-switch"]');
    assert.equal((await outcome(page)).text, 'Mira encendida.');
    assert.equal((await getJson('/api/crosshair')).on, true);
    assert.equal((await page.textContent('[data-test="ch-status"]')).trim(), 'Mira encendida');

    // The preview redraws while a slider moves, before anything is saved.
    const posts = sentTo(w).length;
    await setRange(page, 'size', 70);
    const bigger = await colourPixels(page, [0, 255, 102]);
    assert.ok(bigger > green, `a larger crosshair covers more pixels (${green} → ${bigger})`);
    assert.equal((await page.textContent('[data-test="ch-size-value"]')).trim(), '70 px');
    assert.equal(sentTo(w).length, posts, 'moving the slider alone saves nothing');
    await page.$eval('[data-test="ch-size"]', (r) => r.dispatchEvent(new Event('change')));
    assert.equal((await outcome(page)).kind, 'toast-success');

    await page.selectOption('[data-test="ch-style"]', 'sniper');
    await outcome(page);
    assert.equal(await page.$eval('[data-test="ch-preview"]', (c) => c.dataset.style), 'sniper');
    await page.$eval('[data-test="ch-color"]', (c) => {
      c.value = '#ff0000';
      c.dispatchEvent(new Event('input'));
      c.dispatchEvent(new Event('change'));
    });
    await outcome(page);
    assert.ok(await colourPixels(page, [255, 0, 0]) > 20, 'the preview takes the new colour');
    await page.click('[data-test="ch-center_dot"]');
    await outcome(page);
    const cfg = (await getJson('/api/crosshair')).cfg;
    assert.deepEqual([cfg.size, cfg.style, cfg.color, cfg.center_dot], [70, 'sniper', '#FF0000', true]);
    await shot(page, 'overlay-crosshair');

    await page.click('[data-test="ch-reset"]');
    assert.equal((await outcome(page)).text, 'Mira restablecida a valores recomendados.');
    const reset = (await getJson('/api/crosshair')).cfg;
    assert.deepEqual([reset.enabled, reset.size, reset.style, reset.color], [true, 22, 'cross_dot', '#00FF66']);
    assert.equal(await page.inputValue('[data-test="ch-style"]'), 'cross_dot');

    assert.deepEqual(sentTo(w).slice(0, 5), [{ action: 'on' }, { cfg: { size: 70 } }, { cfg: { style: 'sniper' } },
      { cfg: { color: '#ff0000' } }, { cfg: { center_dot: true } }]);
    await page.click('[data-test="ch-switch"]');
    assert.equal((await outcome(page)).text, 'Mira apagada.');
  });
});

test('the crosshair hotkey is cleared and saved again', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, '/#/overlay', async (page) => {
    const field = '[data-test="ch-hotkey-input"]';
    await page.waitForSelector(field);
    await page.fill(field, '   ');
    await page.press(field, 'Enter');
    assert.equal((await outcome(page)).text, 'Atajo de mira desactivado.');
    assert.equal((await getJson('/api/crosshair')).cfg.hotkey, '');
    assert.equal((await page.textContent('[data-test="ch-hotkey-current"]')).trim(), 'Sin atajo');
    await page.fill(field, 'ctrl+shift+x');
    await page.click('[data-test="ch-hotkey-save"]');
    assert.equal((await outcome(page)).text, 'Atajo de mira guardado: Ctrl+Shift+X');
    assert.equal((await getJson('/api/crosshair')).cfg.hotkey, 'Ctrl+Shift+X');
  });
});
