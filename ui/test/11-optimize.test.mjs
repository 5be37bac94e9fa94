// The one-click optimisation card: the program's own plan of this PC, then a known plan drawn as
// its groups with tick boxes, the frame-generation notice with its keep switch, the hand-work and
// hardware lists, and the apply (only the ticked ids, after the terms) and re-apply actions.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, NO_PROGRAM, openBrowser, onPage, shot, getJson, until, acceptTerms } from './harness.mjs';

let browser;
before(async () => {
  if (!NO_PROGRAM) browser = await openBrowser();
});
after(async () => {
  if (browser) await browser.close();
});

test('the program answers the plan with its sixteen members', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  const plan = await getJson('/api/optimize/preview?keep_fg=true');
  assert.deepEqual(Object.keys(plan), ['profile', 'framegen', 'keep_fg', 'profile_info', 'steps', 'game_changes', 'game_file',
    'game_blocked', 'nv', 'manual', 'nothing', 'windows', 'ready_counts', 'rwc', 'hw_suggestions', 'game_running']);
  assert.equal(plan.profile, 'competitivo');
  assert.equal(plan.keep_fg, false);
  assert.equal((await getJson('/api/optimize/preview?keep_fg=1')).keep_fg, true);
});

const plan = (keepFg) => ({
  profile: 'competitivo',
  framegen: [{ name: 'NVIDIA Smooth Motion (driver / NVIDIA App)', where: 'driver' }],
  keep_fg: keepFg,
  profile_info: { name: 'Máximo FPS competitivo', desc: 'Latencia más baja posible.' },
  steps: keepFg ? [{ kind: 'fix', id: 'hags', name: 'HAGS', from: 'Apagado', to: 'Encendido', detail: null, status: 'yellow', reboot: true, cat: 'Gráficos y pantalla' }]
    : [{ kind: 'fix', id: 'hags', name: 'HAGS', from: 'Apagado', to: 'Encendido', detail: null, status: 'yellow', reboot: true, cat: 'Gráficos y pantalla' },
      { kind: 'fix', id: 'nv_smooth', name: 'Smooth Motion', from: 'On', to: 'Off', detail: null, status: 'red', reboot: false, cat: 'Panel NVIDIA' }],
  game_changes: [{ uid: 'RendererWorkerCount', key: 'RendererWorkerCount', label: 'Hilos de render (RendererWorkerCount)', from: '6', to: '4', files: ['cfg.txt', 'cfg.txt0'], check_id: 'render_workers' }],
  game_file: 'cfg.txt y cfg.txt0',
  game_blocked: false,
  nv: { sid: 277041154, value: 0, name: 'Quitar el tope de FPS anterior del driver', why: 'Limpia el tope puesto antes en el driver.' },
  manual: ['Modo de energía de la GPU'],
  nothing: false,
  windows: [{ id: 'svc:DiagTrack', name: 'DiagTrack', group: 'telemetry', group_name: 'Telemetría y diagnóstico', what: 'Telemetría.', kind: 'svc', desc: 'Telemetría.' },
    { id: 'svc:WerSvc', name: 'WerSvc', group: 'telemetry', group_name: 'Telemetría y diagnóstico', what: 'Informes.', kind: 'svc', desc: 'Informes.' }],
  ready_counts: { game: 2, drv: 1, win: 5, net: 0 },
  rwc: { has: false, file: null, game: null },
  hw_suggestions: [{ id: 'xmp', cat: 'Memoria', name: 'Perfil XMP', value: 'Apagado', rec: 'Encendido', detail: null, status: 'red', action: { type: 'guide' } }],
  game_running: false,
});

test('the plan, its tick boxes, keeping frame generation and both actions', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  await onPage(browser.context, null, async (pg, w) => {
    const asked = [];
    await pg.route('**/api/optimize/preview*', (r) => {
      const keep = new URL(r.request().url()).searchParams.get('keep_fg') === '1';
      asked.push(keep);
      return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(plan(keep)) });
    });
    const applied = { ok: false, done: ['HAGS: Listo', 'Windows ligero: 1 elemento desactivado (DiagTrack)'], errors: ['Quitar el tope de FPS anterior del driver: sin driver'],
      reboot: true, manual: ['Modo de energía de la GPU'], manual_how: [], msg: 'Listo: 2 cambios aplicados. 1 no se pudo. Reinicia la PC para que todo tome efecto.', skipped_game: null };
    await pg.route('**/api/optimize/apply', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(applied) }));
    await pg.goto(`${BASE}/#/optimize`);
    await pg.waitForSelector('[data-test="optimize-plan"]', { timeout: 15000 });

    const ids = async (sel) => pg.$$eval(`[data-test="${sel}"] li`, (ls) => ls.map((l) => l.dataset.id));
    assert.deepEqual(await ids('optimize-steps'), ['hags', 'nv_smooth']);
    assert.deepEqual(await ids('optimize-nv'), ['nv_frl']);
    assert.deepEqual(await ids('optimize-game'), ['RendererWorkerCount']);
    assert.deepEqual(await ids('optimize-windows'), ['svc:DiagTrack', 'svc:WerSvc']);
    assert.match(await pg.textContent('[data-test="optimize-game"]'), /cfg\.txt, cfg\.txt0/);
    assert.match(await pg.textContent('[data-test="sec-game"]'), /cfg\.txt y cfg\.txt0/);
    assert.match(await pg.textContent('[data-test="optimize-steps"]'), /HAGS: Apagado → Encendido \(requiere reiniciar\)/);
    assert.match(await pg.textContent('[data-test="optimize-framegen"]'), /NVIDIA Smooth Motion/);
    assert.deepEqual(await pg.$$eval('[data-test="optimize-manual"] li', (ls) => ls.map((l) => l.textContent)), ['Modo de energía de la GPU']);
    assert.match(await pg.textContent('[data-test="optimize-hw"]'), /Perfil XMP → Encendido/);
    assert.match(await pg.textContent('[data-test="ready-win"]'), /5/);
    await shot(pg, 'optimize-plan-1280x720');

    // Keeping frame generation asks for the plan again with keep_fg=1.
    await pg.check('[data-test="optimize-keepfg"] input', { force: true });
    await until(async () => (await ids('optimize-steps')).length === 1, 'the plan without the frame-generation step');
    assert.deepEqual(asked.slice(-1), [true]);

    // Untick one slimming item: the apply sends only the ticked ids, after the terms.
    await pg.uncheck('[data-test="optimize-windows"] li[data-id="svc:WerSvc"] input');
    await pg.click('[data-test="optimize-apply"]');
    await acceptTerms(pg);
    await until(async () => w.posts.some((p) => p.url.endsWith('/api/optimize/apply')), 'the apply posted');
    const sent = JSON.parse(w.posts.find((p) => p.url.endsWith('/api/optimize/apply')).body);
    assert.deepEqual(sent.step_ids.sort(), ['hags', 'nv_frl']);
    assert.deepEqual(sent.game_uids, ['RendererWorkerCount']);
    assert.deepEqual(sent.slim_ids, ['svc:DiagTrack']);
    assert.equal(sent.keep_fg, true);
    assert.equal(typeof sent.accept, 'string');
    await pg.waitForSelector('[data-test="optimize-result"]');
    assert.match(await pg.textContent('[data-test="optimize-result"]'), /Listo: 2 cambios aplicados\. 1 no se pudo\./);
    assert.equal(await pg.$$eval('.opt-lines li', (ls) => ls.length), 3);

    // Re-apply against the real router: nothing regressed on this PC.
    await pg.click('[data-test="optimize-reapply"]');
    await acceptTerms(pg);
    await until(async () => /No había ajustes cambiados que reaplicar/.test(await pg.textContent('[data-test="optimize-result"]')), 'the re-apply reply');
  });
});
