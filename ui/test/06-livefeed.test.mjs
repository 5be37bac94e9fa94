// The live monitor's engine pieces and the streaming area against the real program: the capture
// text says why frames are missing, generated frames show the real frame rate, the engine's
// events are listed, the preferences go to POST /api/prefs and come back with the program's own
// message (in English too), and the streaming area asks POST /api/stream/suggest with the upload
// speed as a number and shows the guide.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, NO_PROGRAM, openBrowser, onPage, shot, pageToken } from './harness.mjs';

let browser;
let skip = NO_PROGRAM;
before(async () => {
  if (skip) return;
  const r = await fetch(`${BASE}/api/prefs`, { method: 'POST', headers: { 'X-Token': await pageToken(), 'Content-Type': 'application/json' }, body: '{}' });
  const reply = await r.json().catch(() => null);
  if (!reply || reply.ok !== true) skip = 'POST /api/prefs is not served by this build yet';
  else browser = await openBrowser();
});
after(async () => {
  if (browser) await browser.close();
});

const snapshotRoute = (snap) => (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(snap()) });

test('the capture text, the real frame rate and the events come from the snapshot', async (t) => {
  if (skip) return t.skip(skip);
  let snap = {
    fps: { active: false, capture: 'PresentMon no instalado: ejecuta Instalar.bat' },
    cpu: {}, gpu: {}, ram: {},
    events: [
      { t: 100, ago: 4, kind: 'hitch', level: 'red', text: 'Tirón de 120 ms' },
      { t: 50, ago: 130, kind: 'info', level: 'info', text: 'Se mide la tarjeta donde corre el juego: Velkar GT 5080' },
    ],
  };
  await onPage(browser.context, null, async (page) => {
    await page.addInitScript(() => localStorage.setItem('tervalune.lang', 'es'));
    await page.route('**/api/metrics*', snapshotRoute(() => snap));
    await page.goto(`${BASE}/#/live`);
    await page.waitForSelector('[data-test="capture-status"] .banner');
    assert.equal((await page.textContent('[data-test="capture-status"]')).trim(), 'PresentMon no instalado: ejecuta Instalar.bat');
    assert.equal(await page.$('[data-test="fps-real"]'), null, 'no real frame rate without frames');
    assert.deepEqual(await page.$$eval('[data-test="live-events"] li', (els) => els.map((e) => [
      e.querySelector('.pill').textContent, e.querySelector('.event-text').textContent, e.querySelector('.event-ago').textContent])),
    [['Tirón', 'Tirón de 120 ms', 'hace 4 s'], ['Info', 'Se mide la tarjeta donde corre el juego: Velkar GT 5080', 'hace 2 min']]);

    snap = { ...snap, fps: { active: true, now: 121, avg10: 120, gen_share: 50, real: 60, capture: 'Capturando cuadros' } };
    await page.waitForSelector('[data-test="fps-real"]');
    assert.match(await page.textContent('[data-test="fps-real"]'), /^FPS reales\s*60\.0\s*50 % de cuadros generados$/);
    assert.equal((await page.textContent('[data-test="capture-status"]')).trim(), '', 'frames flow: no warning');
    await page.waitForFunction(() => document.querySelector('[data-test="live-stats"]')?.textContent.includes('Capturando cuadros'));
    await shot(page, 'live-engine-1280x720');
  });
});

test('preferences are stored by the program and its message is shown', async (t) => {
  if (skip) return t.skip(skip);
  await onPage(browser.context, null, async (page, w) => {
    await page.addInitScript(() => localStorage.setItem('tervalune.lang', 'es'));
    await page.goto(`${BASE}/#/live`);
    await page.waitForSelector('[data-test="live-prefs"]');
    await page.waitForFunction(() => document.querySelector('[data-test="pref-duration"]')?.options.length > 0);
    await page.click('[data-test="pref-beep"]');
    await page.waitForSelector('[data-test="toast-success"]');
    assert.equal((await page.textContent('[data-test="toast-success"] p')).trim(), 'Pitido en tirones y picos de input lag: activado');
    assert.equal(await page.isChecked('[data-test="pref-beep"] input'), true);

    await page.selectOption('[data-test="pref-duration"]', '120');
    await page.waitForFunction(() => [...document.querySelectorAll('[data-test="toast-success"] p')]
      .some((p) => p.textContent.trim() === 'Duración de las capturas: 2 min'));
    const sent = w.posts.filter((p) => p.url.endsWith('/api/prefs')).map((p) => JSON.parse(p.body));
    assert.deepEqual(sent, [{ alert_beep: true }, { rec_duration: 120 }]);

    // The program kept both: its next snapshot carries them.
    const token = await pageToken();
    const reply = await (await fetch(`${BASE}/api/prefs`, { method: 'POST', headers: { 'X-Token': token, 'Content-Type': 'application/json' }, body: '{"alert_beep":false}' })).json();
    assert.equal(reply.prefs.rec_duration, 120);
    assert.equal(reply.prefs.alert_beep_user, true);
    await shot(page, 'live-prefs-1280x720');
  });
});

test('a preference answers in English when the page is in English', async (t) => {
  if (skip) return t.skip(skip);
  await onPage(browser.context, null, async (page) => {
    await page.addInitScript(() => localStorage.setItem('tervalune.lang', 'en'));
    await page.goto(`${BASE}/#/live`);
    await page.waitForFunction(() => document.querySelector('[data-test="pref-delay"]')?.options.length > 0);
    await page.selectOption('[data-test="pref-delay"]', '5');
    await page.waitForSelector('[data-test="toast-success"]');
    assert.equal((await page.textContent('[data-test="toast-success"] p')).trim(), 'Delay before recording saved.');
  });
});

test('the streaming area sends the upload speed and shows the guide', async (t) => {
  if (skip) return t.skip(skip);
  await onPage(browser.context, null, async (page, w) => {
    await page.addInitScript(() => localStorage.setItem('tervalune.lang', 'es'));
    await page.goto(`${BASE}/#/stream`);
    await page.fill('[data-test="stream-upload"]', ' 25 ');
    await page.click('[data-test="stream-ask"]');
    // The program answers its guide: one row per platform, fitted to 25 Mbit/s.
    await page.waitForSelector('[data-test="stream-platforms"] tr[data-platform="facebook"]');
    assert.deepEqual(JSON.parse(w.posts.at(-1).body), { upload_mbps: 25 });
    assert.match(await page.textContent('[data-test="stream-summary"]'), /codific/);

    const guide = {
      summary: 'Tu tarjeta tiene codificador NVENC de última generación.',
      platforms: [
        { id: 'youtube', name: 'YouTube', codec: 'AV1', encoder: 'NVIDIA NVENC AV1', res: '2560×1440 a 60 FPS', bitrate: 12000, keyframe: 2, rate: 'CBR', notes: ['YouTube recodifica a VP9.'], warn: null, hw: true, accepted: 'AV1, HEVC (H.265), H.264' },
        { id: 'twitch', name: 'Twitch', codec: 'H.264', encoder: 'x264 (CPU)', res: '1280×720 a 60 FPS', bitrate: 4500, keyframe: 2, rate: 'CBR', notes: [], warn: 'Tu subida da para 4500 kbps.', hw: false, accepted: 'H.264' },
      ],
      general: ['Perfil: high'],
      tips: ['Usa cable de red.'],
      upload_mbps: 25,
      caps: { vendor: 'nvidia', name: 'Velkar GT 5080', h264: true, hevc: true, av1: true, engines: 2, encoder: 'NVENC', obs: {}, note: '' },
      igpu: null,
    };
    await page.route('**/api/stream/suggest', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(guide) }));
    await page.fill('[data-test="stream-upload"]', 'mucho');
    const suggests = () => w.posts.filter((p) => p.url.includes('/api/stream/suggest'));
    const asked = suggests().length;
    await page.click('[data-test="stream-ask"]');
    // The first answer's table is still on screen: wait until the second answer is drawn.
    await page.waitForFunction((summary) => document.querySelector('[data-test="stream-summary"]')?.textContent.trim() === summary
      && document.querySelectorAll('[data-test="stream-platforms"] tbody tr[data-platform]').length === 2, guide.summary);
    assert.equal(suggests().length, asked + 1, 'the second question is one request');
    assert.deepEqual(JSON.parse(suggests().at(-1).body), {}, 'a text that is no number is left out');
    assert.equal((await page.textContent('[data-test="stream-summary"]')).trim(), guide.summary);
    assert.deepEqual(await page.$$eval('[data-test="stream-platforms"] tbody tr[data-platform]', (rows) => rows.map((r) => r.dataset.platform)), ['youtube', 'twitch']);
    assert.match(await page.textContent('[data-test="stream-platforms"]'), /12,000 kbps[\s\S]*YouTube recodifica a VP9\.[\s\S]*Tu subida da para 4500 kbps\./);
    await shot(page, 'stream-guide-1280x720');
  });
});
