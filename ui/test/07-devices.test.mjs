// The Devices area: monitors with their VRR range and panel choice, and the controller scan,
// polling-rate test and choice, against the real program's routes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, NO_PROGRAM, openBrowser, onPage, shot, getJson, until } from './harness.mjs';

let browser;
before(async () => {
  if (!NO_PROGRAM) browser = await openBrowser();
});
after(async () => {
  if (browser) await browser.close();
});

test('the program answers the monitors view and a fresh controller state', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  const info = await getJson('/api/devices');
  assert.deepEqual(Object.keys(info), ['items', 'windows_vrr']);
  assert.ok(Array.isArray(info.items));
  const pad = await getJson('/api/pad');
  assert.equal(pad.running, false);
  assert.ok('last' in pad && 'selected' in pad);
});

const monitors = {
  items: [{
    device: '\\\\.\\DISPLAY1', primary: true, name: 'LG ULTRAGEAR', vmin: 48, vmax: 165, hdr: true, hdr_on: true, vrr: true,
    vrr_range: '48–165 Hz', tips: ['Soporta frecuencia variable (48–165 Hz): actívala.', 'El HDR de Windows está activado.'],
  }],
  windows_vrr: true,
};
const padState = {
  last: {
    devices: [
      { key: 'HID:054c:0ce6:', name: 'DualSense', method: 'HID', conn: 'usb', hz: 1000, measured_hz: 1000, status: 'green', note: 'Muestreo excelente.' },
      { key: 'XInput:045e:0b13:0', name: 'Xbox', method: 'XInput', conn: 'bt', hz: 125, status: 'red', note: 'Muestreo bajo.' },
    ],
    date: '2026-12-16 15:30', t: 1, selected: 'HID:054c:0ce6:',
  },
  running: false,
  selected: 'HID:054c:0ce6:',
  detected: [
    { name: 'DualSense', brand: 'Sony', method: 'HID', conn: 'usb', key: 'HID:054c:0ce6:', connected: true },
    { key: 'XInput:045e:0b13:0', name: 'Xbox', brand: 'Microsoft', method: 'XInput', conn: 'bt', slot: 0, connected: false },
  ],
};

test('monitors with their range and panel choice, controllers with rating and choice', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, null, async (page, w) => {
    const posts = [];
    await page.route('**/api/devices', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(monitors) }));
    await page.route('**/api/pad?scan=1', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(padState) }));
    await page.route('**/api/pad/select', (r) => {
      posts.push(['select', r.request().postDataJSON()]);
      return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: true, selected: 'XInput:045e:0b13:0', msg: 'Input lag con Xbox (125 Hz).' }) });
    });
    await page.route('**/api/pad/test', (r) => {
      posts.push(['test', r.request().postDataJSON()]);
      return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: false, msg: 'No se detectó ningún control conectado.', last: null }) });
    });
    await page.goto(`${BASE}/#/devices`);
    await page.waitForSelector('[data-test="monitor"]');
    const monitor = await page.textContent('[data-test="monitor"]');
    assert.match(monitor, /LG ULTRAGEAR/);
    assert.match(monitor, /48–165 Hz/);
    assert.match(monitor, /HDR de Windows activado/);
    assert.match(await page.textContent('[data-test="windows-vrr"]'), /activada/);

    // The panel choice goes to the real program and its answer is shown.
    await page.selectOption('[data-test="panel-type"]', 'oled');
    await until(async () => /OLED · ~/.test(await page.textContent('[data-test="panel-msg"]')), 'panel message');
    assert.match(await page.textContent('[data-test="panel-msg"]'), /^LG ULTRAGEAR: OLED · ~\d+\.\d ms del monitor\.$/);
    await page.selectOption('[data-test="panel-type"]', '');
    await until(async () => /IPS/.test(await page.textContent('[data-test="panel-msg"]')), 'automatic again');

    await page.waitForSelector('[data-test="pad-rows"] tr[data-key]');
    const rows = await page.$$eval('[data-test="pad-rows"] tr[data-key]', (trs) => trs.map((r) => [r.dataset.key, r.children[2].textContent.trim(), r.children[3].textContent.trim()]));
    assert.deepEqual(rows, [['HID:054c:0ce6:', '1000 Hz', 'Muestreo excelente.'], ['XInput:045e:0b13:0', '125 Hz', 'Muestreo bajo.']]);
    assert.match(await page.textContent('[data-test="pad-rows"] tr[data-key="XInput:045e:0b13:0"]'), /no conectado/);
    assert.match(await page.textContent('[data-test="pad-rows"] tr[data-key="HID:054c:0ce6:"]'), /Elegido/);
    await shot(page, 'devices-1280x720');

    await page.click('[data-test="pad-rows"] tr[data-key="XInput:045e:0b13:0"] [data-test="pad-choose"]');
    await until(async () => /Input lag con Xbox/.test(await page.textContent('[data-test="pad-msg"]')), 'choice message');
    await page.click('[data-test="pad-test"]');
    await until(async () => /No se detectó/.test(await page.textContent('[data-test="pad-msg"]')), 'test message');
    assert.deepEqual(posts, [['select', { key: 'XInput:045e:0b13:0' }], ['test', {}]]);
    assert.ok(w.posts.length >= 4, 'the panel posts reached the program too');
  });
});
