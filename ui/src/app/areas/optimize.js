// Optimisation: the one-click plan (fixes, game-file changes, the driver's old FPS cap, Windows
// slimming) with a tick box per member, applied only after the terms are accepted; what is left to
// do by hand; re-applying what a game patch undid; and the features that act while the game runs.
import './optimize.labels.js';
import { simpleArea } from './simple.js';
import { t } from '../i18n.js';
import { h, clear } from '../dom.js';
import { button, toggle, stat, pill, levelPill, emptyState, reportError } from '../ui.js';
import { apiGet, apiPost, failureText, ApiError } from '../api.js';
import { toast } from '../toast.js';
import { renderLiveBoost } from './liveboost.js';
import { renderPlayApps } from './playapps.js';
import { num } from '../format.js';

const text = (v) => (v === null || v === undefined ? '' : String(v));

// One tick box per member; `pick` keeps the ids the player leaves ticked.
function tickList(items, { test, idOf, line, sub = () => '' }, picked) {
  return h('ul', { class: 'opt-list', 'data-test': test }, items.map((it) => {
    const id = idOf(it);
    const box = h('input', { type: 'checkbox' });
    box.checked = true;
    picked.add(id);
    box.addEventListener('change', () => (box.checked ? picked.add(id) : picked.delete(id)));
    return h('li', { 'data-id': id },
      h('label', { class: 'opt-item' }, box, h('span', { class: 'opt-line', text: line(it) })),
      sub(it) ? h('div', { class: 'muted small', text: sub(it) }) : null);
  }));
}

function section(title, count, body, test) {
  return h('div', { class: 'opt-section', 'data-test': test },
    h('h3', {}, title, ' ', pill(String(count), count ? 'yellow' : 'green')), body);
}

function resultBox(r) {
  const lines = (list, level) => (Array.isArray(list) ? list : []).map((s) => h('li', {}, pill(t(`optimize.res.${level}`), level === 'done' ? 'green' : level === 'error' ? 'red' : 'manual'), ' ', text(s)));
  return h('div', { class: 'opt-result', 'data-test': 'optimize-result' },
    h('p', { class: 'opt-msg', text: text(r.msg) }),
    r.skipped_game ? h('p', { class: 'warn', 'data-test': 'optimize-skipped', text: r.skipped_game }) : null,
    h('ul', { class: 'opt-lines' }, lines(r.done, 'done'), lines(r.errors, 'error'), lines(r.manual_how, 'manual')));
}

// How many checks of each area are already settled, each tile saying what it counts; with none
// settled anywhere (or no review yet) one line says so instead of four zeros.
const READY_AREAS = ['game', 'drv', 'win', 'net'];
function readyTiles(counts) {
  const n = (k) => (Number.isInteger(counts[k]) && counts[k] > 0 ? counts[k] : 0);
  if (READY_AREAS.every((k) => n(k) === 0)) return h('p', { class: 'muted small', 'data-test': 'ready-none', text: t('optimize.ready.none') });
  return h('div', { class: 'stats', 'data-test': 'ready-tiles' }, READY_AREAS.map((k) => stat(t(`optimize.ready.${k}`), num(n(k)), {
    test: `ready-${k}`, sub: n(k) === 1 ? t('optimize.ready.sub.one') : t('optimize.ready.sub'),
  })));
}

function renderPlan(plan, reload, box, state) {
  const picked = { steps: new Set(), game: new Set(), slim: new Set() };
  const steps = Array.isArray(plan.steps) ? plan.steps : [];
  const game = Array.isArray(plan.game_changes) ? plan.game_changes : [];
  const win = Array.isArray(plan.windows) ? plan.windows : [];
  const counts = plan.ready_counts || {};
  const out = h('div', { class: 'opt-plan', 'data-test': 'optimize-plan' });

  const keep = toggle(!!plan.keep_fg, async (on) => {
    state.keepFg = on;
    await showPlan(box, reload, state);
    return on;
  }, { label: t('optimize.keepfg'), test: 'optimize-keepfg' });
  out.append(h('div', { class: 'opt-head' },
    h('div', {}, h('strong', { text: text(plan.profile_info && plan.profile_info.name) }),
      h('p', { class: 'muted small', text: text(plan.profile_info && plan.profile_info.desc) })),
    readyTiles(counts)));

  if (Array.isArray(plan.framegen) && plan.framegen.length) {
    out.append(h('div', { class: 'opt-fg', 'data-test': 'optimize-framegen' },
      h('p', { text: t('optimize.fg.intro') }),
      h('ul', {}, plan.framegen.map((f) => h('li', {}, text(f.name), ' ', pill(t(f.where === 'game' ? 'optimize.fg.game' : 'optimize.fg.driver'), 'info')))),
      h('div', { class: 'opt-keep' }, keep.el, h('span', { text: t('optimize.keepfg') }))));
  }
  if (plan.game_running) out.append(h('p', { class: 'warn', 'data-test': 'optimize-running', text: t('optimize.running') }));

  if (plan.nothing) {
    out.append(emptyState({ iconName: 'checks', title: t('optimize.nothing'), text: t('optimize.nothing.sub'), test: 'optimize-nothing' }));
  } else {
    if (steps.length) out.append(section(t('optimize.sec.steps'), steps.length, tickList(steps, {
      test: 'optimize-steps', idOf: (s) => text(s.id), line: (s) => `${text(s.name)}: ${text(s.from)} → ${text(s.to)}${s.reboot ? ` (${t('optimize.reboot')})` : ''}`,
      sub: (s) => text(s.cat) }, picked.steps), 'sec-steps'));
    if (plan.nv) out.append(section(t('optimize.sec.nv'), 1, tickList([plan.nv], {
      test: 'optimize-nv', idOf: () => 'nv_frl', line: (n) => text(n.name), sub: (n) => text(n.why) }, picked.steps), 'sec-nv'));
    if (game.length) {
      const gameList = tickList(game, {
        test: 'optimize-game', idOf: (c) => text(c.uid), line: (c) => `${text(c.label)}: ${text(c.from_text ?? c.from)} → ${text(c.to_text ?? c.to)}`,
        sub: (c) => (Array.isArray(c.files) ? c.files.join(', ') : '') }, picked.game);
      out.append(section(`${t('optimize.sec.game')} (${text(plan.game_file)})`, game.length, h('div', {},
        plan.game_blocked ? h('p', { class: 'warn', 'data-test': 'optimize-blocked', text: t('optimize.blocked') }) : null, gameList), 'sec-game'));
    }
    if (win.length) out.append(section(t('optimize.sec.windows'), win.length, tickList(win, {
      test: 'optimize-windows', idOf: (w) => text(w.id), line: (w) => `${text(w.group_name)} · ${text(w.name)}`, sub: (w) => text(w.what) }, picked.slim), 'sec-windows'));
  }
  if (Array.isArray(plan.manual) && plan.manual.length) {
    out.append(section(t('optimize.sec.manual'), plan.manual.length,
      h('ul', { 'data-test': 'optimize-manual' }, plan.manual.map((m) => h('li', { text: text(m) }))), 'sec-manual'));
  }
  if (Array.isArray(plan.hw_suggestions) && plan.hw_suggestions.length) {
    out.append(section(t('optimize.sec.hw'), plan.hw_suggestions.length,
      h('ul', { 'data-test': 'optimize-hw' }, plan.hw_suggestions.map((r) => h('li', {}, levelPill(r.status), ' ', text(r.name), r.rec ? ` → ${text(r.rec)}` : ''))), 'sec-hw'));
  }

  const result = h('div', { class: 'opt-result-box' });
  const actions = h('div', { class: 'actions' });
  if (!plan.nothing) {
    actions.append(button(t('optimize.apply'), async () => {
      const body = { profile: text(plan.profile), keep_fg: !!state.keepFg,
        step_ids: [...picked.steps], game_uids: [...picked.game], slim_ids: [...picked.slim] };
      const r = await apiPost('/api/optimize/apply', body, { consent: t('optimize.what') });
      if (r && r.game_running && !Array.isArray(r.manual_how)) throw new ApiError(failureText(r) || t('optimize.running'), { reply: r });
      if (r && r.need_accept) throw new ApiError(failureText(r), { reply: r });
      clear(result).append(resultBox(r));
      toast(text(r.msg) || t('common.done'), r.ok ? 'success' : 'info');
    }, { kind: 'primary', iconName: 'optimize', test: 'optimize-apply' }));
  }
  actions.append(button(t('optimize.reapply'), async () => {
    const r = await apiPost('/api/optimize/reapply_changed', {}, { consent: t('optimize.reapply.what') });
    if (r && (r.game_running || r.need_accept)) throw new ApiError(failureText(r), { reply: r });
    clear(result).append(resultBox(r));
    toast(text(r.msg) || t('common.done'), r.ok ? 'success' : 'info');
  }, { test: 'optimize-reapply', title: t('optimize.reapply.sub') }));
  out.append(actions, result);
  return out;
}

async function showPlan(box, reload, state) {
  let plan;
  try {
    plan = await apiGet(`/api/optimize/preview${state.keepFg ? '?keep_fg=1' : ''}`);
  } catch (e) {
    reportError(e);
    return;
  }
  clear(box).append(renderPlan(plan, reload, box, state));
}

export default simpleArea({
  id: 'optimize',
  group: 'tune',
  icon: 'optimize',
  views: [
    { path: '/api/optimize/preview', title: () => t('card.plan'), wide: true,
      render: (plan, reload) => {
        const box = h('div', { class: 'opt-box' });
        box.append(renderPlan(plan, reload, box, { keepFg: !!plan.keep_fg }));
        return box;
      } },
    { path: '/api/liveboost', title: () => t('card.liveboost'), render: renderLiveBoost },
    { path: '/api/playapps', title: () => t('card.playapps'), wide: true, render: renderPlayApps },
  ],
});
