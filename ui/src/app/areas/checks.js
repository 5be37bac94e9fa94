// Checks: the system review's check list, grouped by category, with a status bar of the whole
// list, what changed since the saved review, the player's ignore switch, the fixes (applied only
// after the terms are accepted, and never while the game runs) and the choice of the game whose
// configuration file is reviewed. A review runs in the background; while it runs the area shows
// the last list it has and polls.
import './checks.labels.js';
import { h, clear, icon } from '../dom.js';
import { t } from '../i18n.js';
import { apiGet, apiPost, isPending, isEmptyObject, failureText, ApiError, serverText } from '../api.js';
import { card, loading, pendingState, errorState, emptyState, pill, button, reportError } from '../ui.js';
import { toast } from '../toast.js';
import { ICONS } from '../icons.js';
import { biosCard, guideView } from './bios.js';
import { dateTime } from '../format.js';

// A one-word button label the program sends in Spanish whatever the language: the translation
// table cannot hold a single word without turning it into English inside longer texts.
const actionLabel = (label) => {
  const key = `checks.act.${label}`;
  const text = t(key);
  return text === key ? label : text;
};
const POLL_MS = 2000;
// Statuses in the order the status bar and the counts show them.
const STATUSES = ['red', 'yellow', 'manual', 'gray', 'ignored', 'green'];
const IGNORABLE = ['red', 'yellow', 'gray', 'manual'];
// What "pending only" keeps: the rows that still ask something of the player.
const TO_DO = ['red', 'yellow', 'manual'];
const GAMES = [['bo7', 'Black Ops 7'], ['mw4', 'Modern Warfare 4'], ['bf6', 'Battlefield 6']];

const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
// A value as the page shows it: lists joined, other objects left out (never raw JSON).
const text = (v) => {
  if (v === undefined || v === null) return '';
  if (Array.isArray(v)) return v.filter((x) => x === null || typeof x !== 'object').map(String).join(', ');
  return typeof v === 'object' ? '' : String(v);
};
const rowsOf = (r) => (isObj(r) && Array.isArray(r.checks) ? r.checks.filter(isObj) : []);

export default {
  id: 'checks',
  group: 'pc',
  icon: 'checks',
  mount(root, ctx) {
    const box = h('div', { class: 'view-box stack', 'data-test': 'checks' });
    // The fixes in force, each undoable through the change history.
    const fixesBox = h('div', { 'data-test': 'checks-fixes' });
    let timer = null;
    let alive = true;
    // The last review that had a list, shown while a new one runs or after one failed.
    let shown = null;
    // The game-file choice the player made here, with the options the program answered.
    let choice = null;
    let onlyPending = false;
    // The program applies no fix while the game runs: its buttons wait, saying why, until it ends.
    const lock = gameLock(gameRunningIn(ctx.metrics));

    const schedule = () => {
      clearTimeout(timer);
      if (alive) timer = setTimeout(() => load(), POLL_MS);
    };

    const load = async (refresh = false) => {
      clearTimeout(timer);
      if (!box.firstChild) box.append(loading());
      let r;
      try {
        r = await apiGet(`/api/checks${refresh ? '?refresh=1' : ''}`);
      } catch (e) {
        if (!alive) return;
        clear(box).append(errorState(e, () => load()));
        return;
      }
      if (!alive) return;
      show(r);
    };

    // Every reply of GET /api/checks and of the ignore route comes through here.
    const show = (r) => {
      if (isPending(r)) return clear(box).append(pendingState(ctx.label, r));
      const rows = rowsOf(r);
      if (rows.length) {
        shown = r;
        render({ bg: r.bg === true, slow: typeof r.slow === 'string' ? r.slow : null });
        if (r.bg === true || r.slow !== undefined) schedule();
        return;
      }
      if (r.pending === true) {
        if (shown) render({ bg: true });
        else clear(box).append(emptyState({ iconName: 'clock', title: t('checks.running'), text: t('checks.running.text'), test: 'checks-running' }));
        schedule();
        return;
      }
      if (typeof r.error === 'string' && r.error) {
        if (shown) return render({ failed: r.error });
        return clear(box).append(errorState(new ApiError(r.error), () => load(true)));
      }
      if (r.never === true || isEmptyObject(r) || !Array.isArray(r.checks)) {
        shown = null;
        return clear(box).append(emptyState({
          title: t('checks.never'), text: t('checks.never.text'),
          action: button(t('checks.run'), () => load(true), { kind: 'primary', test: 'checks-run' }),
        }));
      }
      shown = r;
      render({});
    };

    const render = ({ bg = false, slow = null, failed = null }) => {
      const r = shown;
      const rows = rowsOf(r);
      clear(box);
      box.append(gameChooser(r, choice, choose));
      if (slow) box.append(banner('warn', 'clock', t('checks.slow', { stage: slow }), 'checks-slow'));
      else if (bg) box.append(banner('info', 'clock', t('checks.bg'), 'checks-bg'));
      if (failed) box.append(banner('warn', 'alert', t('checks.failed', { msg: failed }), 'checks-failed'));
      box.append(summary(rows));
      const bios = biosCard(r.info);
      if (bios) box.append(bios);
      const changes = Array.isArray(r.changes) ? r.changes.filter(isObj) : [];
      if (changes.length) box.append(changesCard(changes));
      lock.clear();
      box.append(lock.note, listCard(r, rows, { onlyPending, setOnlyPending: (v) => { onlyPending = v; render({ bg, slow, failed }); } }, actions, lock));
      lock.apply();
    };

    const actions = {
      async fix(row, fixId, label) {
        const name = typeof row.name === 'string' && row.name ? row.name : label;
        const reply = await apiPost('/api/fix', { id: fixId }, { consent: t('checks.what', { name }) });
        const why = failureText(reply);
        // The program reviews the system again after every fix, whatever came of it.
        load();
        if (why) throw new ApiError(why, { reply });
        toast(serverText(reply) || t('common.done'), 'success', { details: reply.reboot === true ? [t('checks.reboot')] : [] });
        loadFixes();
      },
      async undo(ev, title) {
        const r = await apiPost('/api/history/revert', { point: ev.id - 1 }, { consent: t('checks.undo.what', { title }) });
        if (!isObj(r) || !Array.isArray(r.events)) throw new ApiError(serverText(r) || t('err.badreply'));
        renderFixes(r);
        load();
        const errors = Array.isArray(r.errors) ? r.errors.filter((e) => typeof e === 'string') : [];
        if (r.ok === false) toast(serverText(r) || t('err.failed'), 'error', { details: errors });
        else toast(serverText(r) || t('common.done'), 'success');
      },
      async ignore(row, on) {
        const reply = await apiPost('/api/checks/ignore', { id: row.id, on });
        // The reply is the check list with `ok`; a failed review in it is not a failed ignore.
        if (!isObj(reply) || reply.ok !== true) throw new ApiError(failureText(reply) || t('err.failed'), { reply });
        if (rowsOf(reply).length) return show(reply);
        // No list in the reply (a review is running or the last one failed): the choice is
        // stored, so the list on screen is marked the same way the program marks it.
        markIgnored(row, on);
        render({ bg: reply.pending === true || reply.bg === true, failed: typeof reply.error === 'string' ? reply.error : null });
        if (reply.pending === true) schedule();
      },
    };

    const choose = async (game) => {
      const reply = await apiPost('/api/cfg_game', { game });
      const why = failureText(reply);
      if (why) throw new ApiError(why, { reply });
      choice = { game, doc: isObj(reply.cfg_game) ? reply.cfg_game : null };
      toast(serverText(reply) || t('common.done'), 'info');
      if (shown) render({ bg: true });
      await load(true);
    };

    const renderFixes = (view) => {
      clear(fixesBox);
      const events = isObj(view) && Array.isArray(view.events)
        ? view.events.filter((e) => isObj(e) && e.source === 'correccion' && !e.reverted && Number.isInteger(e.id) && e.id > 0).slice(0, 5)
        : [];
      if (events.length) fixesBox.append(fixesCard(events, view.game_running === true, actions));
    };
    const loadFixes = async () => {
      try {
        const view = await apiGet('/api/history');
        if (alive) renderFixes(view);
      } catch {
        // The list of applied fixes is a convenience; the History area shows the same.
      }
    };

    root.append(card(t('card.checks'), h('div', { class: 'stack' }, fixesBox, box), {
      cls: 'wide',
      actions: button(t('checks.run'), () => load(true), { kind: 'ghost', iconName: 'refresh', test: 'checks-refresh' }),
    }));
    root.append(dlssCard());
    load();
    loadFixes();
    return {
      onMetrics(snap) {
        if (snap) lock.set(gameRunningIn(snap));
      },
      unmount: () => {
        alive = false;
        clearTimeout(timer);
      },
    };
  },
};

const gameRunningIn = (snap) => !!(snap && isObj(snap.game) && snap.game.running === true);

// The fix buttons of the list and the line that says why they wait while the game runs. Each
// button is added with what it is when the game is closed (`idle`, by default live with no
// tooltip of its own); `apply` puts every one in the state the game calls for.
function gameLock(initial) {
  let running = initial;
  let held = [];
  const note = h('div', { class: 'banner warn', role: 'note', 'data-test': 'checks-game-lock' },
    icon(ICONS.lock, 'banner-icon'), h('span', { text: t('checks.locked') }));
  const lock = {
    note,
    get running() { return running; },
    clear() { held = []; },
    add(el, idle = null) {
      const title = el.title;
      held.push({ el, idle: idle || (() => ({ disabled: false, title })) });
    },
    apply() {
      note.style.display = running ? '' : 'none';
      for (const { el, idle } of held) {
        const free = idle();
        el.disabled = running || free.disabled;
        el.title = running ? t('checks.locked.title') : free.title || '';
        el.dataset.locked = running ? 'true' : 'false';
      }
    },
    set(now) {
      if (now === running) return;
      running = now;
      lock.apply();
    },
  };
  return lock;
}

// The DLSS preset advisor: the next match is measured (no video) and the check list then shows
// the preset that suits this PC.
function dlssCard() {
  const analyze = async () => {
    const reply = await apiPost('/api/dlss/analizar', {});
    const why = failureText(reply);
    if (why) throw new ApiError(why, { reply });
    toast(serverText(reply) || t('common.done'), 'success');
  };
  return card(t('checks.dlss'), h('div', { class: 'row-between' },
    h('span', { class: 'muted small', text: t('checks.dlss.text') }),
    button(t('checks.dlss.analyze'), analyze, { kind: 'primary', iconName: 'game', test: 'dlss-analyze' })), { test: 'checks-dlss' });
}

// The corrections in force, newest first, each with its undo.
function fixesCard(events, gameRunning, actions) {
  return card(t('checks.applied'), h('div', { class: 'stack' },
    h('div', { class: 'muted small', text: t('checks.applied.text') }),
    h('ul', { class: 'alert-list', 'data-test': 'checks-applied' }, events.map((ev) => {
      const title = typeof ev.title === 'string' && ev.title ? ev.title : `#${ev.id}`;
      const labels = Array.isArray(ev.labels) ? ev.labels.filter((l) => typeof l === 'string') : [];
      const undo = button(t('checks.undo'), () => actions.undo(ev, title), { kind: 'ghost small', iconName: 'undo', test: `undo-fix-${ev.id}` });
      if (gameRunning && ev.game === true) undo.disabled = true;
      return h('li', { class: 'row-between', 'data-test': `applied-${ev.id}` },
        h('span', {}, h('b', { text: title }), labels.length ? h('span', { class: 'muted small', text: ` · ${labels.join(' · ')}` }) : null),
        undo);
    }))));
}

function markIgnored(row, on) {
  if (on && IGNORABLE.includes(row.status)) {
    row.status_orig = row.status;
    row.status = 'ignored';
    row.ignored = true;
  } else if (!on && row.status === 'ignored') {
    row.status = row.status_orig ?? null;
    delete row.status_orig;
    delete row.ignored;
  }
}

function banner(kind, iconName, msg, test) {
  return h('div', { class: `banner ${kind}`, role: 'note', 'data-test': test }, icon(ICONS[iconName], 'banner-icon'), h('span', { text: msg }));
}

// The game whose configuration file the review rates.
function gameChooser(r, choice, choose) {
  const optGame = isObj(r.opt_game) ? r.opt_game : {};
  const doc = choice && choice.doc;
  const sel = doc && typeof doc.sel === 'string' ? doc.sel : typeof optGame.id === 'string' ? optGame.id : null;
  const buttons = GAMES.map(([id, name]) => {
    const b = h('button', {
      class: `seg${sel === id ? ' on' : ''}`, 'aria-pressed': sel === id ? 'true' : 'false', 'data-test': `game-${id}`, text: name,
    });
    b.addEventListener('click', async () => {
      if (b.disabled) return;
      for (const x of b.parentNode.children) x.disabled = true;
      try {
        await choose(id);
      } catch (e) {
        reportError(e);
      } finally {
        if (b.parentNode) for (const x of b.parentNode.children) x.disabled = false;
      }
    });
    return b;
  });
  let note = null;
  if (doc && Array.isArray(doc.options)) {
    const opt = doc.options.find((o) => isObj(o) && o.id === doc.sel);
    if (choice.game !== doc.sel) note = t('checks.game.missing', { name: (GAMES.find(([id]) => id === choice.game) || [0, choice.game])[1] });
    else if (opt && typeof opt.file === 'string') note = opt.mtime ? t('checks.game.file.when', { file: opt.file, when: dateTime(opt.mtime) }) : t('checks.game.file', { file: opt.file });
    else note = t('checks.game.nofile');
  }
  return h('div', { class: 'checks-game', 'data-test': 'checks-game' },
    h('div', {},
      h('div', { class: 'checks-game-title', text: t('checks.game') }),
      h('div', { class: 'muted small', text: t('checks.game.text') })),
    h('div', {},
      h('div', { class: 'segmented', role: 'group', 'aria-label': t('checks.game') }, buttons),
      note ? h('div', { class: 'muted small checks-game-note', 'data-test': 'checks-game-note', text: note }) : null));
}

// How the whole list stands: one bar split by status, and the counts.
function summary(rows) {
  const counts = Object.fromEntries(STATUSES.map((s) => [s, 0]));
  for (const row of rows) counts[STATUSES.includes(row.status) ? row.status : 'gray'] += 1;
  const total = rows.length;
  const bar = h('div', { class: 'status-bar', role: 'img', 'aria-label': STATUSES.filter((s) => counts[s]).map((s) => `${statusText(s)}: ${counts[s]}`).join(', ') },
    STATUSES.filter((s) => counts[s]).map((s) => h('span', { class: `status-seg lv-${s}`, style: { flexGrow: String(counts[s]) }, title: `${statusText(s)}: ${counts[s]}` })));
  const pendingCount = counts.red + counts.yellow;
  return card(null, h('div', { class: 'checks-summary', 'data-test': 'checks-summary' },
    h('div', { class: 'checks-headline' },
      h('div', { class: 'lead', 'data-test': 'checks-headline', text: pendingCount === 0 ? t('checks.all.good') : pendingCount === 1 ? t('checks.pending.one') : t('checks.pending', { n: pendingCount }) }),
      h('div', { class: 'muted small', text: t('checks.total', { n: total }) })),
    bar,
    h('div', { class: 'status-counts' }, STATUSES.filter((s) => counts[s]).map((s) => h('span', { class: 'status-count', 'data-test': `count-${s}` },
      h('span', { class: `dot lv-${s}` }), h('b', { text: String(counts[s]) }), ` ${statusText(s)}`)))));
}

function changesCard(changes) {
  return card(t('checks.changes'), h('ul', { class: 'alert-list', 'data-test': 'checks-changes' }, changes.map((c) =>
    h('li', {},
      pill(statusText(c.status), c.status),
      h('span', {},
        h('b', { text: text(c.what) }), ': ',
        h('span', { class: 'muted', text: text(c.old) }), ' → ', h('span', { text: text(c.new) }))))));
}

function listCard(r, rows, view, actions, lock) {
  const cats = [];
  const order = Array.isArray(r.categories) ? r.categories.filter((c) => typeof c === 'string') : [];
  for (const name of order) cats.push({ name, rows: [] });
  for (const row of rows) {
    const cat = typeof row.cat === 'string' ? row.cat : '';
    let g = cats.find((c) => c.name === cat);
    if (!g) cats.push((g = { name: cat, rows: [] }));
    g.rows.push(row);
  }
  const visible = (row) => !view.onlyPending || TO_DO.includes(row.status);
  const groups = cats.map((g) => ({ ...g, rows: g.rows.filter(visible) })).filter((g) => g.rows.length);
  const filter = h('label', { class: 'check' },
    h('input', { type: 'checkbox', 'data-test': 'checks-only-pending', checked: view.onlyPending, onchange: (e) => view.setOnlyPending(e.target.checked) }),
    h('span', { text: t('checks.only.pending') }));
  return card(null, [
    h('div', { class: 'row-between checks-tools' }, h('span', { class: 'muted small', text: t('checks.hint') }), filter),
    groups.length
      ? h('div', { class: 'checks' }, groups.map((g) => h('div', { class: 'check-group' },
        g.name ? h('h3', { class: 'check-cat', text: g.name }) : null,
        g.rows.map((row) => checkRow(row, actions, lock)))))
      : emptyState({ iconName: 'checks', title: t('checks.nothing.pending'), test: 'checks-none' }),
  ]);
}

function checkRow(row, actions, lock) {
  const name = typeof row.name === 'string' ? row.name : String(row.id ?? '');
  // A game-file row says its values in the words the program gave them.
  const value = typeof row.value_text === 'string' ? row.value_text : text(row.value);
  const rec = typeof row.rec_text === 'string' ? row.rec_text : text(row.rec);
  const act = isObj(row.action) ? row.action : null;
  const id = typeof row.id === 'string' ? row.id : '';
  const buttons = [];
  let more = null;
  if (act && act.type === 'fix' && id) {
    const fix = button(typeof act.label === 'string' && act.label ? actionLabel(act.label) : t('checks.fix'), () => actions.fix(row, id, name), {
      kind: 'primary small', test: `fix-${id}`, title: typeof act.confirm === 'string' && act.confirm ? act.confirm : null,
    });
    lock.add(fix);
    buttons.push(fix);
  } else if (act && act.type === 'multi' && Array.isArray(act.items)) {
    for (const item of act.items.filter((i) => isObj(i) && typeof i.id === 'string')) {
      const fix = button(typeof item.label === 'string' && item.label ? item.label : t('checks.fix'), () => actions.fix(row, item.id, name), {
        kind: 'primary small', test: `fix-${item.id}`, title: typeof item.confirm === 'string' && item.confirm ? item.confirm : null,
      });
      lock.add(fix);
      buttons.push(fix);
    }
  } else if (act && act.type === 'select' && Array.isArray(act.items) && id) {
    // A list of fixes of which one is in force (the DLSS preset): the player picks one and applies it.
    const items = act.items.filter((i) => isObj(i) && typeof i.id === 'string');
    const current = (items.find((i) => i.sel === true) || { id: '' }).id;
    const select = h('select', { class: 'text-input check-select', 'data-test': `select-${id}`, 'aria-label': name },
      items.map((i) => h('option', { value: i.id, selected: i.sel === true, text: typeof i.label === 'string' && i.label ? i.label : i.id })));
    const apply = button(t('checks.apply'), () => {
      const item = items.find((i) => i.id === select.value);
      return item && item.id ? actions.fix(row, item.id, name) : null;
    }, { kind: 'primary small', test: `select-apply-${id}` });
    const idle = () => {
      const item = items.find((i) => i.id === select.value);
      return { disabled: !item || !item.id || item.id === current, title: item && typeof item.confirm === 'string' ? item.confirm : '' };
    };
    const sync = () => {
      const free = idle();
      apply.disabled = lock.running || free.disabled;
      apply.title = lock.running ? t('checks.locked.title') : free.title;
    };
    lock.add(apply, idle);
    select.addEventListener('change', sync);
    apply.addEventListener('click', () => setTimeout(sync));
    sync();
    buttons.push(select, apply);
  } else if (act && act.type === 'open' && typeof act.target === 'string') {
    buttons.push(button(typeof act.label === 'string' ? act.label : t('checks.open'), async () => {
      const reply = await apiPost('/api/open', { target: act.target });
      const why = failureText(reply);
      if (why) throw new ApiError(why, { reply });
    }, { kind: 'ghost small', iconName: 'external', test: `open-${id}` }));
  } else if (act && act.type === 'info') {
    more = h('div', { class: 'check-more muted small', hidden: true, 'data-test': `how-text-${id}`, text: text(act.text) });
    buttons.push(button(typeof act.label === 'string' && act.label ? act.label : t('checks.how'), () => { more.hidden = !more.hidden; }, {
      kind: 'ghost small', test: `how-${id}`,
    }));
  } else if (act && act.type === 'guide' && typeof act.topic === 'string') {
    more = h('div', { class: 'check-more', hidden: true, 'data-test': `how-text-${id}` });
    buttons.push(button(typeof act.label === 'string' && act.label ? act.label : t('checks.how'), async () => {
      if (!more.hidden) {
        more.hidden = true;
        return;
      }
      const guide = await apiGet(`/api/guide?topic=${encodeURIComponent(act.topic)}`);
      clear(more).append(isPending(guide) ? pendingState(t('checks.guide')) : guideView(guide));
      more.hidden = false;
    }, { kind: 'ghost small', test: `how-${id}` }));
  }
  if (id && IGNORABLE.includes(row.status)) {
    buttons.push(button(t('checks.ignore'), () => actions.ignore(row, true), { kind: 'ghost small', test: `ignore-${id}`, title: t('checks.ignore.title') }));
  } else if (id && row.status === 'ignored') {
    buttons.push(button(t('checks.restore'), () => actions.ignore(row, false), { kind: 'ghost small', test: `restore-${id}`, title: t('checks.restore.title') }));
  }
  const pros = Array.isArray(row.pros) ? row.pros.filter((p) => typeof p === 'string') : [];
  const cons = Array.isArray(row.cons) ? row.cons.filter((p) => typeof p === 'string') : [];
  const statusLabel = row.status === 'ignored' && typeof row.status_orig === 'string'
    ? `${statusText('ignored')} · ${statusText(row.status_orig)}`
    : statusText(row.status);
  return h('div', { class: `check-row${row.status === 'ignored' ? ' ignored' : ''}`, 'data-test': `check-${id}`, 'data-status': text(row.status) },
    pill(statusLabel, row.status),
    h('div', { class: 'check-main' },
      h('div', { class: 'check-name', text: name }),
      typeof row.detail === 'string' && row.detail ? h('div', { class: 'muted small', text: row.detail }) : null,
      typeof row.credit === 'string' && row.credit ? h('div', { class: 'muted small', 'data-test': `credit-${id}`, text: row.credit }) : null,
      pros.length || cons.length ? h('div', { class: 'check-tags' },
        pros.map((p) => h('span', { class: 'tag pro', text: p })),
        cons.map((c) => h('span', { class: 'tag con', text: c }))) : null,
      act && act.reboot === true ? h('span', { class: 'tag', text: t('checks.reboot.tag') }) : null,
      more),
    h('div', { class: 'check-values' },
      value ? h('span', { text: value }) : null,
      rec && rec !== value ? h('span', { class: 'muted', text: ` → ${rec}` }) : null),
    h('div', { class: 'check-actions' }, buttons));
}

function statusText(s) {
  return t(`status.${['green', 'yellow', 'red', 'manual', 'ignored', 'info'].includes(s) ? s : 'gray'}`);
}
