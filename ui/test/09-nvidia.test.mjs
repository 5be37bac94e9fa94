// NVIDIA driver settings and the GPU power limit: the check rows of the driver with their fixes,
// the DLSS preset list and the NVIDIA App actions, and the GPU power card with its reset, against
// the real program (which has no NVIDIA driver here, so its answers are the honest failures).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, NO_PROGRAM, openBrowser, onPage, shot, getJson, acceptTerms, until } from './harness.mjs';

let browser;
before(async () => {
  if (!NO_PROGRAM) browser = await openBrowser();
});
after(async () => {
  if (browser) await browser.close();
});

const json = (body) => ({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
const CAT = 'Panel de control de NVIDIA (configuración 3D)';
const row = (id, name, status, value, rec, action, detail = '') => ({ id, cat: CAT, name, status, value, rec, detail, action });
const confirm = (label) => `¿Cambiar en la configuración global de NVIDIA: ${label}?`;
const SR = 'DLSS Override - Model Presets › Super Resolution';
const REVIEW = {
  checks: [
    row('nv_dlss_sr', SR, 'green', 'Preset K · DLSS 4 (transformer) · equilibrio  (configuración global)', 'Preset K (recomendado para tu PC)', {
      type: 'select',
      items: [
        { id: 'nv_dlss_sr_e', label: 'Preset E · DLSS 3 (CNN)', sel: false, confirm: confirm(`${SR} → CNN (preset E)`) },
        { id: 'nv_dlss_sr_k', label: 'Preset K · DLSS 4 (transformer) ★ recomendado para tu PC', sel: true, confirm: confirm(`${SR} → Transformer (preset K)`) },
        { id: 'nv_dlss_sr_m', label: 'Preset M · DLSS 4.5 (transformer 2.ª gen.)', sel: false, confirm: confirm(`${SR} → Transformer (preset M)`) },
      ],
    }, 'Opcional: elige el preset en la lista, OPTIMIZAR no lo cambia.'),
    row('nv_shader', 'Tamaño de la caché del sombreador', 'yellow', '4 GB  (valor de fábrica)', 'Ilimitado',
      { type: 'fix', label: 'Aplicar', confirm: confirm('Tamaño de la caché del sombreador → Ilimitado'), reboot: false }),
    row('nv_lowlat', 'Modo de baja latencia', 'yellow', 'Desactivado  (valor de fábrica)', 'Activado',
      { type: 'open', label: 'Abrir NVIDIA App', target: 'nvidia' }, 'Tu driver no deja cambiarlo desde fuera: hazlo a mano.'),
    row('nv_capture', 'Grabación y Repetición instantánea (NVIDIA App)', 'yellow', 'Grabando (NVENC en uso: )', 'Desactivadas', {
      type: 'multi',
      items: [
        { id: 'nv_replay_off', label: 'Apagar Repetición instantánea', confirm: '¿Enviar Alt+Shift+F10 para apagar la Repetición instantánea?' },
        { id: 'nv_record_off', label: 'Detener grabación', confirm: '¿Enviar Alt+F9 para detener la grabación?' },
      ],
    }),
  ],
  info: {},
  categories: [CAT],
};

test('the program answers the GPU power view and refuses to raise the limit', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  const view = await getJson('/api/gpuoc');
  assert.deepEqual(Object.keys(view), ['vendor', 'level', 'text', 'warn', 'power', 'max_clock', 'max_mem_clock']);
  assert.deepEqual(Object.keys(view.power), ['current', 'default', 'max', 'min', 'extra_pct', 'can_raise', 'on', 'applied']);
  assert.equal(view.power.can_raise, false, 'no NVIDIA card here');
  const english = await getJson('/api/gpuoc', { 'X-Lang': 'en' });
  assert.equal(typeof english.text, 'string');
  assert.notEqual(english.text, view.text, 'the advice has its English text');
});

test('the GPU power card shows the limit on its range, and the reset answers what the card said', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  // A card as NVML reports it: the view is given, the reset goes to the real program.
  await onPage(browser.context, null, async (page, w) => {
    const card = {
      vendor: 'nvidia', level: 'high', text: 'Con tu procesador, tu tarjeta y tu resolución (2560x1440), la tarjeta gráfica es la que limita tus FPS: un overclock automático suele dar alrededor de 3–8 % más FPS.',
      warn: null, power: { current: 250, default: 250, max: 300, min: 100, extra_pct: 20, can_raise: true, on: false, applied: false },
      max_clock: 2805, max_mem_clock: 10501,
    };
    await page.route('**/api/gpuoc', (r) => (r.request().method() === 'GET' ? r.fulfill(json(card)) : r.continue()));
    await page.goto(`${BASE}/#/game`);
    await page.waitForSelector('[data-test="gpuoc"]');
    assert.equal(await page.textContent('[data-test="gpuoc-current"] .stat-value'), '250 W');
    assert.equal(await page.textContent('[data-test="gpuoc-max"] .stat-value'), '100–300 W');
    assert.match(await page.textContent('[data-test="gpuoc-max"]'), /\+20 %/);
    assert.match(await page.textContent('[data-test="gpuoc-text"]'), /limita tus FPS/);
    // 250 W on the 100–300 W range fills three quarters of the bar.
    assert.equal(await page.getAttribute('[data-test="gpuoc-fill"]', 'style'), 'left: 0%; width: 75%;');
    await shot(page, 'game-gpuoc-1280x720');
    await page.click('[data-test="gpuoc-reset"]');
    await page.waitForSelector('[data-test="toast-error"]');
    assert.equal(await page.textContent('[data-test="toast-error"] p'),
      'No se pudo cambiar ahora (No hay tarjeta NVIDIA); al reiniciar el PC vuelve solo al de fábrica.');
    const sent = w.posts.filter((p) => p.url.endsWith('/api/gpuoc')).map((p) => JSON.parse(p.body));
    assert.deepEqual(sent, [{ action: 'power_default' }]);
  });
  // Without an NVIDIA card the card says so and shows no figures.
  await onPage(browser.context, '/#/game', async (page) => {
    await page.waitForSelector('[data-test="gpuoc"]');
    assert.ok(await page.isVisible('[data-test="gpuoc-none"]'));
    assert.equal(await page.$('[data-test="gpuoc-current"]'), null);
  });
});

test('the driver rows offer their fixes, the DLSS preset list and the NVIDIA App', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, null, async (page, w) => {
    await page.route('**/api/checks', (r) => r.fulfill(json(REVIEW)));
    await page.route('**/api/checks?refresh=1', (r) => r.fulfill(json(REVIEW)));
    await page.goto(`${BASE}/#/checks`);
    await page.waitForSelector('[data-test="check-nv_dlss_sr"]');
    // The preset list shows the preset in force; applying needs another choice.
    const options = await page.$$eval('[data-test="select-nv_dlss_sr"] option', (os) => os.map((o) => [o.value, o.textContent]));
    assert.deepEqual(options.map(([v]) => v), ['nv_dlss_sr_e', 'nv_dlss_sr_k', 'nv_dlss_sr_m']);
    assert.match(options[1][1], /★ recomendado para tu PC/);
    assert.equal(await page.inputValue('[data-test="select-nv_dlss_sr"]'), 'nv_dlss_sr_k');
    assert.ok(await page.isDisabled('[data-test="select-apply-nv_dlss_sr"]'));
    await page.selectOption('[data-test="select-nv_dlss_sr"]', 'nv_dlss_sr_m');
    assert.ok(await page.isEnabled('[data-test="select-apply-nv_dlss_sr"]'));
    assert.equal(await page.getAttribute('[data-test="select-apply-nv_dlss_sr"]', 'title'), confirm(`${SR} → Transformer (preset M)`));
    assert.equal(await page.textContent('[data-test="fix-nv_shader"]'), 'Aplicar');
    assert.equal(await page.textContent('[data-test="open-nv_lowlat"]'), 'Abrir NVIDIA App');
    assert.equal(await page.textContent('[data-test="fix-nv_replay_off"]'), 'Apagar Repetición instantánea');
    await shot(page, 'checks-nvidia-1280x720');

    // The chosen preset goes through the terms to the fix route; this machine has no NVIDIA driver,
    // and the program says so.
    await page.click('[data-test="select-apply-nv_dlss_sr"]');
    await acceptTerms(page);
    await page.waitForSelector('[data-test="toast-error"]');
    assert.match(await page.textContent('[data-test="toast-error"] p'), /nvapi64\.dll/);
    const fixes = w.posts.filter((p) => p.url.endsWith('/api/fix')).map((p) => JSON.parse(p.body).id);
    assert.deepEqual(fixes, ['nv_dlss_sr_m']);
    await page.click('[data-test="toast-error"] .toast-close');

    // A plain driver fix takes the same road.
    await page.click('[data-test="fix-nv_shader"]');
    await acceptTerms(page);
    await until(() => w.posts.filter((p) => p.url.endsWith('/api/fix')).length === 2, 'the second fix');
    assert.equal(JSON.parse(w.posts.filter((p) => p.url.endsWith('/api/fix'))[1].body).id, 'nv_shader');
    await page.waitForSelector('[data-test="toast-error"]');
  });
});
