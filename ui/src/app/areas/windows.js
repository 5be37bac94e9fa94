// Windows: the slimming page (one-click presets, the feature-use questions, the groups of
// services, tasks, privacy settings and startup apps with their state and the program's advice, the
// cleaning targets with their sizes, the services that can be paused while playing), then the
// restore point, the shader caches and the Windows options.
import './windows.labels.js';
import { h, clear } from '../dom.js';
import { t } from '../i18n.js';
import { apiGet, apiPost, serverText, failureText, ApiError } from '../api.js';
import { card, stat, pill, button, toggle, emptyState, loading, errorState } from '../ui.js';
import { toast } from '../toast.js';
import { isNum, bytes } from '../format.js';
import { loadInto } from './simple.js';
import { mountDns, mountProfile } from './windows.dns.js';

const text = (v) => (typeof v === 'string' ? v : '');
const obj = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : {});
const list = (v) => (Array.isArray(v) ? v.filter((x) => x && typeof x === 'object') : []);

const REC_TONE = { off: 'yellow', optional: 'info', keep: 'green' };
const LEVEL_TONE = { safe: 'green', moderate: 'yellow', review: 'gray', vital: 'red', info: 'info' };

// One action reply as a notice; the page is drawn again from the reply when it carries items.
function announce(reply) {
  const failed = failureText(reply);
  const errors = Array.isArray(reply && reply.errors) ? reply.errors.filter((e) => typeof e === 'string') : [];
  if (failed) toast(failed, 'error', { details: errors });
  else toast(serverText(reply) || t('common.done'), 'success');
}

function itemRow(item, apply) {
  const on = item.state === 'on';
  const canSwitch = item.level !== 'info';
  const sw = canSwitch ? toggle(on, async (want) => {
    await apply({ set: { [text(item.id)]: want ? 'on' : 'off' } }, t('slim.consent.item', { name: text(item.name) }));
    return want;
  }, { label: text(item.name), test: 'slim-switch' }) : null;
  const tags = [
    pill(on ? t('slim.state.on') : t('slim.state.off'), on ? 'gray' : 'green'),
    pill(t(`slim.rec.${text(item.rec)}`), REC_TONE[item.rec] || 'gray'),
    pill(t(`slim.level.${text(item.level)}`), LEVEL_TONE[item.level] || 'gray'),
  ];
  if (item.running === true) tags.push(pill(t('slim.running'), 'info'));
  if (item.changed === true) tags.push(pill(t('slim.changed'), 'manual'));
  if (item.used === true) tags.push(pill(t('slim.used'), 'green'));
  if (item.scope) tags.push(pill(text(item.scope), 'gray'));
  return h('li', { class: 'slim-item', 'data-id': text(item.id), 'data-state': text(item.state), style: { display: 'flex', gap: '12px', alignItems: 'flex-start', padding: '6px 0', borderTop: '1px solid var(--line, #2a2f3a)' } },
    h('div', { style: { flex: '1', minWidth: '0' } },
      h('div', {}, h('strong', { text: text(item.name) }), ...tags.flatMap((p) => [' ', p])),
      h('div', { class: 'muted', text: text(item.desc) }),
      item.tech ? h('div', { class: 'muted small', style: { overflowWrap: 'anywhere' }, 'data-test': 'slim-tech', text: text(item.tech) }) : null),
    sw ? sw.el : h('span', { class: 'muted small', text: t('slim.info.only') }));
}

function groupBlock(group, items, subgroups, apply, opened) {
  const mine = items.filter((i) => i.group === group.id);
  const off = mine.filter((i) => i.state === 'off').length;
  const head = h('summary', {}, h('strong', { text: text(group.name) }), ' ',
    h('span', { class: 'muted', 'data-test': 'slim-group-count', text: t('slim.group.count', { n: mine.length, off }) }));
  const body = [h('p', { class: 'muted', text: text(group.desc) })];
  if (!mine.length) body.push(h('p', { class: 'muted', text: t('slim.group.empty') }));
  // Sub-groups in the page's order, items without one at the end.
  const keys = [...Object.keys(subgroups), 'tasks', null];
  for (const key of keys) {
    const rows = mine.filter((i) => (i.sub === undefined ? null : i.sub) === key);
    if (!rows.length) continue;
    if (key !== null) body.push(h('h4', { text: key === 'tasks' ? t('slim.sub.tasks') : text(subgroups[key]) }));
    body.push(h('ul', { class: 'plain', style: { listStyle: 'none', padding: '0', margin: '0' } }, rows.map((i) => itemRow(i, apply))));
  }
  const el = h('details', { class: 'slim-group', 'data-group': text(group.id) }, head, ...body);
  el.open = opened.has(group.id);
  el.addEventListener('toggle', () => (el.open ? opened.add(group.id) : opened.delete(group.id)));
  return el;
}

function usesBlock(view, apply) {
  const names = obj(view.use_names);
  const uses = obj(view.uses);
  return h('div', { 'data-test': 'slim-uses', style: { display: 'flex', flexWrap: 'wrap', gap: '6px 18px' } },
    Object.entries(names).map(([id, label]) => {
      const sw = toggle(uses[id] === true, async (want) => {
        const next = {};
        for (const k of Object.keys(names)) next[k] = k === id ? want : uses[k] === true;
        const reply = await apply({ uses: next }, null, '/api/slim/uses');
        return reply ? want : !want;
      }, { label: text(label), test: `slim-use-${id}` });
      return h('label', { style: { display: 'flex', alignItems: 'center', gap: '8px' } }, sw.el, h('span', { text: text(label) }));
    }));
}

function cleanBlock(view, apply) {
  const rows = list(view.clean);
  const max = Math.max(0, ...rows.map((r) => (isNum(r.bytes) ? r.bytes : 0)));
  const picked = new Set(rows.filter((r) => r.level === 'safe' && isNum(r.bytes) && r.bytes > 0).map((r) => r.id));
  const table = h('table', { class: 'table', 'data-test': 'slim-clean' },
    h('tbody', {}, rows.map((r) => {
      const box = h('input', { type: 'checkbox', 'aria-label': text(r.name) });
      box.checked = picked.has(r.id);
      box.addEventListener('change', () => (box.checked ? picked.add(r.id) : picked.delete(r.id)));
      const share = max > 0 && isNum(r.bytes) ? Math.min(1, r.bytes / max) : 0;
      return h('tr', { 'data-id': text(r.id) },
        h('td', {}, box),
        h('td', {}, h('strong', { text: text(r.name) }), h('div', { class: 'muted', text: text(r.desc) })),
        h('td', { style: { width: '40%' } }, h('div', { style: { display: 'flex', alignItems: 'center', gap: '8px' } },
          h('div', { style: { flex: '1', height: '8px', background: 'var(--panel-2)', borderRadius: '4px', overflow: 'hidden' } },
            h('div', { class: 'slim-bar', style: { width: `${(share * 100).toFixed(1)}%`, height: '100%', background: 'var(--accent, #38e1b0)' } })),
          h('span', { class: 'muted', style: { minWidth: '70px', textAlign: 'right' }, 'data-test': 'slim-bytes', text: bytes(r.bytes) }))));
    })));
  const go = button(t('slim.clean.go'), () => apply({ ids: [...picked] }, t('slim.consent.clean'), '/api/slim/clean'),
    { test: 'slim-clean-go' });
  return h('div', { class: 'stack' }, h('div', { class: 'table-wrap' }, table), h('div', {}, go),
    view.not_cleaned ? h('p', { class: 'muted small', text: text(view.not_cleaned) }) : null);
}

function pauseBlock(view) {
  const rows = list(view.pausable);
  const paused = Array.isArray(view.paused_now) ? view.paused_now : [];
  return h('div', { class: 'stack' },
    h('div', { class: 'hotkey-row' },
      pill(view.pause_on === true ? t('slim.pause.on') : t('slim.pause.off'), view.pause_on === true ? 'green' : 'gray'),
      pill(t(`slim.pause.mode.${view.pause_mode === 'aggressive' ? 'aggressive' : 'standard'}`), 'info'),
      pill(view.close_on === true ? t('slim.close.on') : t('slim.close.off'), view.close_on === true ? 'green' : 'gray')),
    h('ul', { 'data-test': 'slim-pausable', style: { listStyle: 'none', padding: '0', margin: '0', columns: '2 320px' } },
      rows.map((r) => h('li', { 'data-tech': text(r.tech), style: { breakInside: 'avoid', padding: '3px 0' } },
        h('strong', { text: text(r.name) }), ' ',
        r.exists !== true ? pill(t('slim.pause.absent'), 'gray')
          : r.disabled === true ? pill(t('slim.pause.disabled'), 'yellow')
            : paused.includes(r.tech) ? pill(t('slim.pause.now'), 'info') : pill(r.on === true ? t('slim.pause.chosen') : t('slim.pause.notchosen'), r.on === true ? 'green' : 'gray'),
        h('div', { class: 'muted small', text: text(r.desc) })))));
}

function slimView(view, apply, opened) {
  const items = list(view.items);
  const presets = obj(view.presets);
  const presetButton = (id, kind) => button(t(`slim.preset.${id}`, { n: isNum(presets[id]) ? presets[id] : 0 }),
    () => apply({ preset: id }, t(`slim.consent.${id}`)), { test: `slim-preset-${id}`, kind });
  const off = items.filter((i) => i.state === 'off').length;
  return h('div', { class: 'stack', 'data-test': 'slim' },
    view.game_running === true ? h('p', { class: 'muted', 'data-test': 'slim-game', text: t('slim.game') }) : null,
    h('div', { class: 'stats' },
      stat(t('slim.stat.items'), String(items.length), { test: 'slim-n' }),
      stat(t('slim.stat.off'), String(off), { test: 'slim-off' }),
      stat(t('slim.stat.rec'), String(isNum(presets.recomendado) ? presets.recomendado : 0), { sub: t('slim.stat.rec.sub'), test: 'slim-rec' })),
    h('div', { class: 'hotkey-row', 'data-test': 'slim-presets' },
      presetButton('recomendado', 'primary'), presetButton('maximo', ''), presetButton('restaurar', 'ghost')),
    h('h3', { text: t('slim.uses.title') }),
    h('p', { class: 'muted', text: t('slim.uses.text') }),
    usesBlock(view, apply),
    h('h3', { text: t('slim.groups.title') }),
    h('div', { 'data-test': 'slim-groups' }, list(view.groups).map((g) => groupBlock(g, items, obj(view.subgroups), apply, opened))),
    h('h3', { text: t('slim.clean.title') }),
    cleanBlock(view, apply),
    h('h3', { text: t('slim.pause.title') }),
    pauseBlock(view));
}

function mountSlim(box) {
  let timer = null;
  // The groups the player opened stay open when the card is drawn again.
  const opened = new Set(['startup']);
  const show = (view) => {
    clear(box);
    if (view && view.pending === true && typeof view.path !== 'string') {
      // Another request is reading Windows right now: ask again shortly.
      box.append(emptyState({ iconName: 'clock', title: t('slim.building'), text: t('slim.building.text'), test: 'slim-building' }));
      clearTimeout(timer);
      timer = setTimeout(() => box.isConnected && load(false), 1500);
      return;
    }
    if (view && typeof view.error === 'string') {
      box.append(h('div', { 'data-test': 'slim-error' }, errorState(new ApiError(view.error), () => load(true))));
      return;
    }
    if (view && view.pending === true) {
      box.append(emptyState({ iconName: 'clock', title: t('pending.title'), text: t('pending.text', { area: t('card.slim') }), test: 'pending' }));
      return;
    }
    box.append(slimView(obj(view), apply, opened));
  };
  const load = async (refresh) => {
    clear(box).append(loading());
    try {
      show(await apiGet(refresh ? '/api/slim?refresh=1' : '/api/slim', { timeoutMs: 180000 }));
    } catch (e) {
      clear(box).append(errorState(e, () => load(false)));
    }
  };
  // Switching items, presets, cleaning and the answers: the reply carries the page again.
  const apply = async (body, consent, path = '/api/slim/apply') => {
    const reply = await apiPost(path, body, { consent });
    announce(reply);
    if (reply && Array.isArray(reply.items)) show(reply);
    return reply && !failureText(reply) ? reply : null;
  };
  load(false);
  return () => load(true);
}

// The shader caches: one bar per cache folder and one button that empties them all.
function mountShader(box) {
  const show = (view) => {
    clear(box);
    const dirs = list(view && view.dirs);
    const total = isNum(view && view.total_mb) ? view.total_mb : 0;
    const max = Math.max(0, ...dirs.map((d) => (isNum(d.mb) ? d.mb : 0)));
    box.append(h('div', { class: 'stack', 'data-test': 'shader' },
      stat(t('shader.total'), `${Math.round(total)} MB`, { test: 'shader-total' }),
      dirs.length ? h('ul', { 'data-test': 'shader-dirs', style: { listStyle: 'none', padding: '0', margin: '0' } },
        dirs.map((d) => h('li', { 'data-name': text(d.name), style: { display: 'flex', alignItems: 'center', gap: '8px', padding: '3px 0' } },
          h('span', { style: { minWidth: '150px' }, text: text(d.name) }),
          h('div', { style: { flex: '1', height: '8px', background: 'var(--panel-2)', borderRadius: '4px', overflow: 'hidden' } },
            h('div', { class: 'shader-bar', style: { width: `${max > 0 && isNum(d.mb) ? ((d.mb / max) * 100).toFixed(1) : 0}%`, height: '100%', background: 'var(--accent, #38e1b0)' } })),
          h('span', { class: 'muted', style: { minWidth: '60px', textAlign: 'right' }, text: `${isNum(d.mb) ? Math.round(d.mb) : 0} MB` }))))
        : h('p', { class: 'muted', 'data-test': 'shader-none', text: t('shader.none') }),
      h('p', { class: 'muted small', text: t('shader.note') }),
      h('div', {}, button(t('shader.clear'), async () => {
        const reply = await apiPost('/api/shadercache', {});
        announce(reply);
        load();
      }, { test: 'shader-clear', kind: 'ghost' }))));
  };
  const load = async () => {
    clear(box).append(loading());
    try {
      show(await apiGet('/api/shadercache', { timeoutMs: 60000 }));
    } catch (e) {
      clear(box).append(errorState(e, load));
    }
  };
  load();
}

// The restore point: how old the newest one is, and a button that creates one; while Windows
// creates it the card asks again every few seconds.
function mountRestore(box) {
  let timer = null;
  const show = (view) => {
    clear(box);
    const v = obj(view);
    const last = v.last && typeof v.last === 'object' ? v.last : null;
    const age = isNum(v.age_min) ? v.age_min : null;
    const ageText = age === null ? t('restore.none')
      : age < 60 ? t('restore.age.min', { n: age }) : age < 2880 ? t('restore.age.h', { n: Math.floor(age / 60) }) : t('restore.age.d', { n: Math.floor(age / 1440) });
    box.append(h('div', { class: 'stack', 'data-test': 'restore' },
      h('div', { class: 'hotkey-row' },
        stat(t('restore.last'), ageText, { test: 'restore-age', tone: v.recent === true ? 'green' : '', sub: last ? `${text(last.when)} · ${text(last.desc)}` : '' }),
        v.recent === true ? pill(t('restore.recent'), 'green') : pill(t('restore.old'), 'yellow')),
      v.running === true ? h('p', { class: 'muted', 'data-test': 'restore-running', text: t('restore.running') }) : null,
      text(v.msg) ? h('p', { 'data-test': 'restore-msg', text: text(v.msg) }) : null,
      h('div', {}, v.running === true ? null : button(t('restore.create'), async () => {
        const reply = await apiPost('/api/restorepoint', {});
        announce(reply);
        load();
      }, { test: 'restore-create' }))));
    clearTimeout(timer);
    if (v.running === true) timer = setTimeout(() => box.isConnected && load(), 3000);
  };
  const load = async () => {
    try {
      show(await apiGet('/api/restorepoint', { timeoutMs: 90000 }));
    } catch (e) {
      clear(box).append(errorState(e, load));
    }
  };
  box.append(loading());
  load();
}

export default {
  id: 'windows',
  group: 'tune',
  icon: 'windows',
  mount(root) {
    const grid = h('div', { class: 'grid' });
    root.append(grid);
    const slimBox = h('div', { class: 'view-box', 'data-test': 'view-/api/slim' });
    const refresh = mountSlim(slimBox);
    grid.append(card(t('card.slim'), slimBox, {
      test: 'card-windows', cls: 'wide',
      actions: button(t('slim.refresh'), () => refresh(), { test: 'slim-refresh', iconName: 'refresh', kind: 'ghost' }),
    }));
    const restoreBox = h('div', { class: 'view-box', 'data-test': 'view-/api/restorepoint' });
    grid.append(card(t('card.restorepoint'), restoreBox, { test: 'card-windows' }));
    mountRestore(restoreBox);
    const shaderBox = h('div', { class: 'view-box', 'data-test': 'view-/api/shadercache' });
    grid.append(card(t('card.shader'), shaderBox, { test: 'card-windows' }));
    mountShader(shaderBox);
    for (const v of [{ path: '/api/wintools/state', title: () => t('card.wintools') }]) {
      const box = h('div', { class: 'view-box', 'data-test': `view-${v.path}` });
      grid.append(card(v.title(), box, { test: 'card-windows' }));
      loadInto(box, v, v.title());
    }
    mountDns(grid);
    mountProfile(grid);
    return {};
  },
};
