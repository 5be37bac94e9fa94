// The Windows area's DNS card and settings profile: the program's own DNS view (the PowerShell
// stand-in's interfaces on Linux), a known PC's adapters and presets with the latency bars, the
// change of DNS with its answer, and the profile saved as a file and loaded back into the real
// program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { BASE, NO_PROGRAM, openBrowser, onPage, shot, getJson } from './harness.mjs';

let browser;
before(async () => {
  if (!NO_PROGRAM) browser = await openBrowser();
});
after(async () => {
  if (browser) await browser.close();
});

test('the program answers the DNS view and the profile export', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  const view = await getJson('/api/wintools/dns');
  assert.deepEqual(Object.keys(view), ['ok', 'adapter_idx', 'adapter', 'current', 'current_v6', 'active_id', 'best_id', 'tested', 'adapters', 'providers']);
  assert.equal(view.ok, true);
  assert.equal(view.tested, false);
  assert.deepEqual(view.providers.map((p) => p.id), ['auto', 'cloudflare', 'google', 'quad9', 'opendns']);
  const bundle = await getJson('/api/wintools/profile/export');
  assert.deepEqual(Object.keys(bundle), ['ok', 'format', 'schema', 'app_version', 'pc', 'exported_at', 'data']);
  assert.deepEqual(Object.keys(bundle.data), ['ajustes', 'playapps', 'optimizacion', 'slim_prefs']);
});

const provider = (id, name, primary, secondary, ms = null, best = false) => ({ id, name, primary, secondary, primary_v6: '', secondary_v6: '', note: `Nota de ${name}.`, ping_ms: ms, best });
const dnsView = (tested, extra = {}) => ({
  ok: true,
  adapter_idx: 12,
  adapter: 'Ethernet',
  current: ['192.168.1.1'],
  current_v6: [],
  active_id: 'custom',
  best_id: tested ? 'google' : null,
  tested,
  adapters: [
    { idx: 12, name: 'Ethernet', desc: 'Realtek PCIe GbE', default_route: true, dns_v4: ['192.168.1.1'], dns_v6: [] },
    { idx: 7, name: 'VPN', desc: 'Túnel', default_route: false, dns_v4: ['10.0.0.1'], dns_v6: [] },
  ],
  providers: [
    provider('auto', 'Automático (DHCP / tu ISP)', '', ''),
    provider('cloudflare', 'Cloudflare', '1.1.1.1', '1.0.0.1', tested ? 24.5 : null),
    provider('google', 'Google Public DNS', '8.8.8.8', '8.8.4.4', tested ? 9.8 : null, tested),
    provider('quad9', 'Quad9 (seguridad)', '9.9.9.9', '149.112.112.112', tested ? 49 : null),
    provider('opendns', 'OpenDNS (Cisco)', '208.67.222.222', '208.67.220.220'),
  ],
  ...extra,
});

test('adapter, presets, latency bars and a DNS change', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, null, async (pg) => {
    const gets = [];
    const posts = [];
    await pg.route('**/api/wintools/dns*', (r) => {
      const req = r.request();
      if (req.method() === 'GET') {
        const url = new URL(req.url());
        gets.push(url.search);
        const body = dnsView(url.searchParams.get('ping') === '1', url.searchParams.get('idx') === '7' ? { adapter_idx: 7, adapter: 'VPN', current: ['10.0.0.1'] } : {});
        return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
      }
      posts.push(JSON.parse(req.postData()));
      const reply = { ...dnsView(false), active_id: 'google', current: ['8.8.8.8', '8.8.4.4'], msg: 'DNS verificado: Google Public DNS (8.8.8.8 / 8.8.4.4) aplicado en «Ethernet» y caché DNS vaciada.' };
      return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(reply) });
    });
    await pg.goto(`${BASE}/#/windows`);
    await pg.waitForSelector('[data-test="dns-providers"]', { timeout: 15000 });
    assert.match(await pg.textContent('[data-test="dns-adapter-name"]'), /Ethernet/);
    assert.match(await pg.textContent('[data-test="dns-current"]'), /192\.168\.1\.1/);
    assert.match(await pg.textContent('[data-test="dns-active"]'), /Personalizado/);
    assert.equal(await pg.locator('[data-test="dns-provider"]').count(), 5);
    assert.equal(await pg.locator('[data-test="dns-bar"]').count(), 0, 'no bars before measuring');

    await pg.click('[data-test="dns-measure"]');
    await pg.waitForSelector('[data-test="dns-bar"]');
    assert.ok(gets.includes('?ping=1'));
    const rows = await pg.$$eval('[data-test="dns-provider"]', (ls) => ls.map((l) => [l.dataset.id, (l.querySelector('[data-test="dns-ms"]') || {}).textContent || '']));
    assert.deepEqual(rows, [['auto', ''], ['cloudflare', '24.5 ms'], ['google', '9.8 ms'], ['quad9', '49.0 ms'], ['opendns', 'Sin respuesta']]);
    // The slowest answer fills the bar; the fastest is the shortest and is marked.
    const widths = await pg.$$eval('[data-test="dns-bar"]', (bs) => bs.map((b) => parseFloat(b.style.width)));
    assert.deepEqual(widths, [50, 20, 100]);
    assert.match(await pg.textContent('[data-id="google"]'), /El más rápido/);
    await shot(pg, 'windows-dns');

    // Another adapter is read with its index; the change names it.
    await pg.selectOption('[data-test="dns-adapter"]', '7');
    await pg.waitForFunction(() => /VPN/.test(document.querySelector('[data-test="dns-adapter-name"]')?.textContent || ''));
    assert.ok(gets.includes('?idx=7'));
    await pg.click('[data-test="dns-apply-google"]');
    await pg.waitForSelector('[data-test="dns-msg"]');
    assert.deepEqual(posts, [{ adapter_idx: 7, id: 'google' }]);
    assert.match(await pg.textContent('[data-test="dns-msg"]'), /DNS verificado: Google Public DNS/);
    assert.match(await pg.textContent('[data-test="dns-active"]'), /Google Public DNS/);
  });
});

test('a refused change shows the reason and reads the view again', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, null, async (pg) => {
    let gets = 0;
    await pg.route('**/api/wintools/dns*', (r) => {
      if (r.request().method() === 'GET') {
        gets += 1;
        return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(dnsView(false)) });
      }
      return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: false, msg: 'Ningún servidor DNS respondió a la prueba. Revisa tu conexión a Internet.' }) });
    });
    await pg.goto(`${BASE}/#/windows`);
    await pg.waitForSelector('[data-test="dns-fastest"]', { timeout: 15000 });
    await pg.click('[data-test="dns-fastest"]');
    await pg.waitForSelector('[data-test="dns-msg"]');
    assert.match(await pg.textContent('[data-test="dns-msg"]'), /Ningún servidor DNS respondió/);
    assert.equal(gets, 2);
  });
});

test('the profile is saved as a file and loaded back', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, null, async (pg) => {
    await pg.goto(`${BASE}/#/windows`);
    await pg.waitForSelector('[data-test="profile-export"]', { timeout: 15000 });
    const [download] = await Promise.all([pg.waitForEvent('download'), pg.click('[data-test="profile-export"]')]);
    assert.match(download.suggestedFilename(), /^tervalune_perfil_[A-Za-z0-9_-]+_\d{8}\.json$/);
    const saved = JSON.parse(await readFile(await download.path(), 'utf8'));
    assert.equal(saved.format, 'tervalune_profile');

    await pg.setInputFiles('[data-test="profile-file"]', { name: 'perfil.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(saved)) });
    await pg.waitForSelector('[data-test="profile-restored"]');
    const restored = await pg.$$eval('[data-test="profile-restored"] li', (ls) => ls.map((l) => l.textContent));
    assert.ok(restored.includes('Preferencias, mira y overlay'), restored.join(', '));
    assert.match(await pg.textContent('[data-test="profile-msg"]'), /Perfil importado/);
    assert.match(await pg.textContent('[data-test="profile-backup"]'), /respaldo_perfil_\d+/);

    // A file that is not JSON never reaches the program; a wrong document gets its refusal.
    await pg.setInputFiles('[data-test="profile-file"]', { name: 'x.json', mimeType: 'application/json', buffer: Buffer.from('no es json') });
    await pg.waitForFunction(() => /no es un JSON válido/.test(document.querySelector('[data-test="profile-msg"]')?.textContent || ''));
    await pg.setInputFiles('[data-test="profile-file"]', { name: 'y.json', mimeType: 'application/json', buffer: Buffer.from('{"format":"otro"}') });
    await pg.waitForFunction(() => /falta format = tervalune_profile/.test(document.querySelector('[data-test="profile-msg"]')?.textContent || ''));
    await shot(pg, 'windows-profile');
  });
});
