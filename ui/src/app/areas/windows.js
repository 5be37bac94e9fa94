// Windows: the slimming page (one-click presets, the feature-use questions, the groups of
// services, tasks, privacy settings and startup apps with their state and the program's advice, the
// cleaning targets with their sizes, the services that can be paused while playing), then the
// restore point, the shader caches, the optional Windows settings, the Store apps and the repair
// jobs (windows.tools.js).
import './windows.labels.js';
import { h, clear } from '../dom.js';
import { t } from '../i18n.js';
import { apiGet, apiPost, serverText, failureText, ApiError } from '../api.js';
import { card, stat, pill, button, toggle, emptyState, loading, errorState, reportError } from '../ui.js';
import { toast } from '../toast.js';
import { isNum, bytes, withUnit, dateTime } from '../format.js';
import { mountOptions, mountBloat, mountRepair } from './windows.tools.js';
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

// A service the pause holds while the game runs: stopped and disabled for now, not switched off,
// and given back as it was when the game closes; while it is being given back it reads as coming
// back until it has started.
const isPaused = (item) => item.paused === true;
const isResuming = (item) => isPaused(item) && item.resuming === true;
const isOff = (item) => item.state === 'off' && !isPaused(item);

function stateTag(item) {
  if (isResuming(item)) return pill(t('slim.state.resuming'), 'info');
  if (isPaused(item)) return pill(t('slim.state.paused'), 'info');
  return item.state === 'on' ? pill(t('slim.state.on'), 'gray') : pill(t('slim.state.off'), 'green');
}

function itemRow(item, apply) {
  const on = item.state === 'on';
  const paused = isPaused(item);
  const canSwitch = item.level !== 'info' && !paused;
  const sw = canSwitch ? toggle(on, async (want) => {
    await apply({ set: { [text(item.id)]: want ? 'on' : 'off' } }, t(want ? 'slim.consent.on' : 'slim.consent.off', { name: text(item.name) }));
    return want;
  }, { label: text(item.name), test: 'slim-switch' }) : null;
  const tags = [
    stateTag(item),
    pill(t(`slim.rec.${text(item.rec)}`), REC_TONE[item.rec] || 'gray'),
    pill(t(`slim.level.${text(item.level)}`), LEVEL_TONE[item.level] || 'gray'),
  ];
  if (item.running === true) tags.push(pill(t('slim.running'), 'info'));
  if (item.changed === true) tags.push(pill(t('slim.changed'), 'manual'));
  if (item.used === true) tags.push(pill(t('slim.used'), 'green'));
  if (item.scope) tags.push(pill(text(item.scope), 'gray'));
  const shownState = isResuming(item) ? 'resuming' : paused ? 'paused' : text(item.state);
  return h('li', { class: 'slim-item', 'data-id': text(item.id), 'data-state': shownState, style: { display: 'flex', gap: '12px', alignItems: 'flex-start', padding: '6px 0', borderTop: '1px solid var(--line, #2a2f3a)' } },
    h('div', { style: { flex: '1', minWidth: '0' } },
      h('div', {}, h('strong', { text: text(item.name) }), ...tags.flatMap((p) => [' ', p])),
      h('div', { class: 'muted', text: text(item.desc) }),
      item.tech ? h('div', { class: 'muted small', style: { overflowWrap: 'anywhere' }, 'data-test': 'slim-tech', text: text(item.tech) }) : null),
    sw ? sw.el : h('span', { class: 'muted small', text: t(isResuming(item) ? 'slim.resuming.back' : paused ? 'slim.paused.back' : 'slim.info.only') }));
}

function groupBlock(group, items, subgroups, apply, opened) {
  const mine = items.filter((i) => i.group === group.id);
  const off = mine.filter(isOff).length;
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

// Pausing while playing: the three switches and the mode of POST /api/slim/pause, the services
// chosen for the pause, and the notifications switch of POST /api/play/notif. The replies carry
// no page, so the block keeps its own copy of the settings and redraws only itself.
function pauseBlock(view, play) {
  const state = { mode: view.pause_mode === 'aggressive' ? 'aggressive' : 'standard' };
  const rows = list(view.pausable);
  const paused = Array.isArray(view.paused_now) ? view.paused_now : [];
  const resuming = Array.isArray(view.resuming) ? view.resuming : [];
  const picked = new Set(rows.filter((r) => r.on === true).map((r) => text(r.tech)));
  const msg = h('p', { class: 'muted', 'data-test': 'slim-pause-msg', 'aria-live': 'polite' });
  const say = (reply, fallback) => {
    const failed = failureText(reply);
    msg.textContent = failed || serverText(reply) || fallback || t('common.done');
    if (failed) announce(reply);
    else toast(msg.textContent, 'success');
  };
  const send = async (path, body, fallback) => {
    const reply = await apiPost(path, body);
    say(reply, fallback);
    return reply && !failureText(reply) ? reply : null;
  };
  const switchRow = (label, sub, on, test, post) => {
    const sw = toggle(on, async (want) => {
      const reply = await post(want);
      return reply ? want : !want;
    }, { label, test });
    return h('div', { class: 'pause-row', style: { display: 'flex', alignItems: 'center', gap: '12px', padding: '4px 0' } },
      sw.el, h('div', {}, h('div', { text: label }), sub ? h('div', { class: 'muted small', text: sub }) : null));
  };
  const modeBox = h('div', {});
  const drawMode = () => {
    clear(modeBox).append(
      h('div', { class: 'segmented', role: 'group', 'aria-label': t('slim.pause.mode'), 'data-test': 'slim-pause-mode' },
        ['standard', 'aggressive'].map((m) => h('button', {
          class: `seg${state.mode === m ? ' on' : ''}`, 'aria-pressed': state.mode === m ? 'true' : 'false',
          'data-test': `slim-pause-mode-${m}`, text: t(`slim.pause.mode.${m}`),
          onclick: async () => {
            if (state.mode === m) return;
            const reply = await send('/api/slim/pause', { mode: m }).catch((e) => reportError(e));
            if (reply) {
              state.mode = reply.pause_mode === 'aggressive' ? 'aggressive' : 'standard';
              drawMode();
            }
          },
        }))),
      h('div', { class: 'muted small', text: t(`slim.pause.mode.${state.mode}.text`) }));
  };
  drawMode();
  const notif = switchRow(t('slim.notif.switch'), t('slim.notif.sub'), play.notifOn(), 'play-notif',
    (on) => send('/api/play/notif', { on }));
  play.bind(notif.querySelector('input'));

  const picks = h('ul', { 'data-test': 'slim-pausable', style: { listStyle: 'none', padding: '0', margin: '0', columns: '2 320px' } },
    rows.map((r) => {
      const tech = text(r.tech);
      const box = h('input', { type: 'checkbox', 'aria-label': text(r.name), 'data-test': 'slim-pause-pick' });
      box.checked = picked.has(tech);
      box.addEventListener('change', () => (box.checked ? picked.add(tech) : picked.delete(tech)));
      return h('li', { 'data-tech': tech, style: { breakInside: 'avoid', padding: '3px 0' } },
        h('label', { style: { display: 'flex', gap: '8px', alignItems: 'flex-start' } }, box,
          h('span', {}, h('strong', { text: text(r.name) }), ' ',
            // The pause disables what it pauses: that is no start type of the player's.
            r.exists !== true ? pill(t('slim.pause.absent'), 'gray')
              : resuming.includes(r.tech) ? pill(t('slim.pause.back'), 'info')
                : paused.includes(r.tech) ? pill(t('slim.pause.now'), 'info')
                  : r.disabled === true ? pill(t('slim.pause.disabled'), 'yellow')
                    : pill(r.on === true ? t('slim.pause.chosen') : t('slim.pause.notchosen'), r.on === true ? 'green' : 'gray'),
            h('div', { class: 'muted small', text: text(r.desc) }))));
    }));
  const setAll = (on) => {
    for (const box of picks.querySelectorAll('input')) {
      box.checked = on;
      const tech = box.closest('li').dataset.tech;
      if (on) picked.add(tech);
      else picked.delete(tech);
    }
  };
  const save = button(t('slim.pause.save'), async () => {
    // The program keeps the list in the page's order.
    const chosen = rows.map((r) => text(r.tech)).filter((x) => picked.has(x));
    const reply = await send('/api/slim/pause', { pause: chosen }, t('slim.pause.saved', { n: chosen.length }));
    if (reply) {
      for (const li of picks.querySelectorAll('li')) {
        const badge = li.querySelector('.pill');
        const r = rows.find((x) => text(x.tech) === li.dataset.tech);
        if (!r || !badge || r.exists !== true || r.disabled === true || paused.includes(r.tech) || resuming.includes(r.tech)) continue;
        const on = picked.has(li.dataset.tech);
        badge.replaceWith(pill(on ? t('slim.pause.chosen') : t('slim.pause.notchosen'), on ? 'green' : 'gray'));
      }
    }
  }, { test: 'slim-pause-save' });
  return h('div', { class: 'stack', 'data-test': 'slim-pause' },
    switchRow(t('slim.pause.switch'), t('slim.pause.switch.sub'), view.pause_on === true, 'slim-pause-on',
      (on) => send('/api/slim/pause', { on })),
    switchRow(t('slim.close.switch'), t('slim.close.switch.sub'), view.close_on === true, 'slim-close-on',
      (close_on) => send('/api/slim/pause', { close_on })),
    notif,
    h('div', {}, h('div', { text: t('slim.pause.mode') }), modeBox),
    msg,
    h('h4', { text: t('slim.pause.which') }),
    picks,
    h('div', { class: 'hotkey-row' }, save,
      button(t('slim.pause.all'), () => setAll(true), { kind: 'ghost', test: 'slim-pause-all' }),
      button(t('slim.pause.none'), () => setAll(false), { kind: 'ghost', test: 'slim-pause-none' })));
}

// The notifications switch follows the program's live status (the snapshot's play.notif), except
// while the player is changing it.
function notifFollower() {
  let on = true;
  let input = null;
  let touched = 0;
  return {
    notifOn: () => on,
    bind(el) {
      input = el;
      el.addEventListener('change', () => (touched = Date.now()));
    },
    update(snap) {
      const entry = snap && snap.play && snap.play.notif;
      if (!entry || typeof entry.on !== 'boolean') return;
      on = entry.on;
      if (input && input.isConnected && !input.disabled && Date.now() - touched > 3000) input.checked = on;
    },
  };
}

function slimView(view, apply, opened, play) {
  const items = list(view.items);
  const presets = obj(view.presets);
  const presetButton = (id, kind) => button(t(`slim.preset.${id}`, { n: isNum(presets[id]) ? presets[id] : 0 }),
    () => apply({ preset: id }, t(`slim.consent.${id}`)), { test: `slim-preset-${id}`, kind });
  const off = items.filter(isOff).length;
  const resuming = items.filter(isResuming).length;
  const paused = items.filter(isPaused).length - resuming;
  const offSub = [paused ? t('slim.stat.paused', { n: paused }) : '', resuming ? t('slim.stat.resuming', { n: resuming }) : '']
    .filter(Boolean).join(' · ');
  return h('div', { class: 'stack', 'data-test': 'slim' },
    view.game_running === true ? h('p', { class: 'muted', 'data-test': 'slim-game', text: t('slim.game') }) : null,
    h('div', { class: 'stats' },
      stat(t('slim.stat.items'), String(items.length), { test: 'slim-n' }),
      stat(t('slim.stat.off'), String(off), { test: 'slim-off', sub: offSub }),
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
    pauseBlock(view, play));
}

function mountSlim(box, play) {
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
    box.append(slimView(obj(view), apply, opened, play));
    // While the services of the pause are being given back the card reads the page again now and
    // then, without a loading state, until none is left coming back.
    clearTimeout(timer);
    if (view && Array.isArray(view.resuming) && view.resuming.length) {
      timer = setTimeout(() => box.isConnected && apiGet('/api/slim', { timeoutMs: 180000 }).then(show).catch(() => {}), 3000);
    }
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
      stat(t('shader.total'), withUnit(total, 'MB'), { test: 'shader-total' }),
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
        stat(t('restore.last'), ageText, { test: 'restore-age', tone: v.recent === true ? 'green' : '', sub: last ? `${text(last.when) ? dateTime(last.when) : ''} · ${text(last.desc)}` : '' }),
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
    const play = notifFollower();
    const refresh = mountSlim(slimBox, play);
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
    const tools = [
      ['/api/wintools/state', 'card.wintools', mountOptions],
      ['/api/wintools/bloat', 'card.bloat', mountBloat],
      ['/api/wintools/repair', 'card.repair', mountRepair],
    ];
    for (const [path, title, mountTool] of tools) {
      const box = h('div', { class: 'view-box', 'data-test': `view-${path}` });
      grid.append(card(t(title), box, { test: 'card-windows' }));
      mountTool(box);
    }
    mountDns(grid);
    mountProfile(grid);
    return { onMetrics: (snap) => play.update(snap) };
  },
};
