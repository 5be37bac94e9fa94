// History: every change Tervalune recorded, newest first, with undo back to a chosen point or
// to the initial state. Undoing changes the system, so it shows the terms first.
import './history.labels.js';
import { h, clear, icon } from '../dom.js';
import { t } from '../i18n.js';
import { apiPost, isPending, ApiError, serverText } from '../api.js';
import { fetchInto } from './simple.js';
import { card, button, pendingState, errorState, emptyState, pill } from '../ui.js';
import { toast } from '../toast.js';
import { ICONS } from '../icons.js';
import { dateTime, isNum, num } from '../format.js';
import { settingValue } from './game.values.js';

const isReverted = (ev) => ev.reverted !== undefined && ev.reverted !== null && ev.reverted !== false;

export default {
  id: 'history',
  group: 'system',
  icon: 'history',
  mount(root, ctx) {
    const box = h('div', { class: 'view-box stack', 'data-test': 'history' });
    root.append(box);


    // Both revert routes answer the updated view with ok, msg and errors added.
    const revert = async (path, body, what) => {
      const r = await apiPost(path, body, { consent: what });
      if (!r || typeof r !== 'object' || !Array.isArray(r.events)) throw new ApiError(serverText(r) || t('err.badreply'));
      render(r);
      const errors = Array.isArray(r.errors) ? r.errors.filter((e) => typeof e === 'string') : [];
      const msg = serverText(r) || t('common.done');
      if (r.ok === false) toast(msg, 'error', { details: errors });
      else toast(msg, 'success');
    };

    const render = (view) => {
      clear(box);
      if (isPending(view)) return box.append(pendingState(ctx.label, view));
      if (!view || typeof view !== 'object' || !Array.isArray(view.events)) {
        return box.append(errorState(new ApiError(t('err.badreply')), () => load()));
      }
      const events = view.events.filter((e) => e && typeof e === 'object');
      // Counted as the list counts them: the changes of each event in force, one per value.
      const active = events.filter((e) => !isReverted(e)).reduce((sum, e) => sum + changeCount(e), 0);
      const gameRunning = view.game_running === true;

      const summary = h('div', { class: 'hist-summary', 'data-test': 'hist-summary' },
        h('div', {},
          h('div', { class: 'muted small', text: t('hist.current') }),
          h('div', { class: 'lead', 'data-test': 'hist-active', text: active === 0 ? t('hist.active.none') : active === 1 ? t('hist.active.one') : t('hist.active', { n: num(active) }) })),
        h('div', { class: 'actions' },
          button(t('common.refresh'), () => load(), { kind: 'ghost', iconName: 'refresh' }),
          events.some((e) => !isReverted(e)) || view.legacy === true
            ? button(t('hist.undoall'), () => revert('/api/revert', {}, t('hist.undoall.what')), { kind: 'danger', iconName: 'undo', test: 'undo-all' })
            : null));
      box.append(card(null, summary));

      if (gameRunning && events.some((e) => e.game === true && !isReverted(e))) {
        box.append(h('div', { class: 'banner warn', role: 'note' }, icon(ICONS.lock, 'banner-icon'), h('span', { text: t('hist.game.locked') })));
      }
      // Only originals that no recorded change stands for come from an earlier version.
      if (view.earlier === true) {
        box.append(h('div', { class: 'banner info', role: 'note' }, icon(ICONS.info, 'banner-icon'), h('span', { text: t('hist.legacy') })));
      }
      if (!events.length) {
        box.append(card(null, emptyState({ iconName: 'history', title: t('hist.active.none'), text: t('hist.empty'), test: 'hist-empty' })));
        return;
      }

      const list = h('ol', { class: 'timeline', 'data-test': 'hist-list' });
      // Undoing an event undoes every newer one too, so a game-locked event locks the older ones.
      let locked = false;
      for (const ev of events) {
        if (gameRunning && ev.game === true && !isReverted(ev)) locked = true;
        list.append(eventRow(ev, view, locked, revert));
      }
      const initial = view.initial && typeof view.initial === 'object' ? view.initial : null;
      list.append(h('li', { class: 'tl-item initial' },
        h('span', { class: 'tl-dot' }),
        h('div', { class: 'tl-body' },
          h('div', { class: 'tl-title', text: t('hist.initial') }),
          initial && isNum(initial.time) ? h('div', { class: 'muted small', text: t('hist.initial.since', { time: dateTime(initial.time) }) }) : null)));
      box.append(card(null, list));
    };

    const load = fetchInto(box, '/api/history', (view) => render(view));
    return {};
  },
};

// How many changes an event made, as its row says.
const changeCount = (ev) => (isNum(ev.n) ? ev.n : 0);

function eventRow(ev, view, locked, revert) {
  const reverted = isReverted(ev);
  const title = typeof ev.title === 'string' && ev.title ? ev.title : `#${ev.id}`;
  const n = changeCount(ev);
  const labels = Array.isArray(ev.labels) ? ev.labels.filter((l) => typeof l === 'string') : [];
  const isCurrent = !reverted && ev.id === view.current;
  const src = typeof ev.source === 'string' ? ev.source : '';
  const srcLabel = ['correccion', 'juego', 'optimizar', 'windows'].includes(src) ? t(`hist.src.${src}`) : src;

  let status;
  if (!reverted) status = pill(t('hist.inforce'), 'green');
  else if (ev.revert_errors === true) status = pill(t('hist.reverted.errors', { time: dateTime(ev.reverted) }), 'red');
  else status = pill(t('hist.reverted', { time: isNum(ev.reverted) ? dateTime(ev.reverted) : '—' }), 'gray');

  const refused = Array.isArray(ev.not_applied)
    ? ev.not_applied.filter((r) => r && typeof r.label === 'string').slice(0, 6) : [];
  const values = Array.isArray(ev.values) ? ev.values.filter((v) => typeof v === 'string' && v) : [];
  // The values in words with their value before and after, when the program names them.
  const changes = Array.isArray(ev.changes) ? ev.changes.filter((c) => c && typeof c.label === 'string' && c.label) : null;
  // A value that already stood where the change put it is no change: said apart, not counted.
  const changed = changes ? changes.filter((c) => c.unchanged !== true) : null;
  const same = changes ? changes.filter((c) => c.unchanged === true) : [];
  const shownValues = changed ? changed.map(changeLine) : values;
  const fold = changed ? changed.length > 0 : values.length > labels.length || (values.length && n > labels.length);
  const action = !reverted && Number.isInteger(ev.id) && ev.id > 0
    ? button(t('hist.undo'), () => revert('/api/history/revert', { point: ev.id - 1 }, t('hist.undo.what', { title })), {
      kind: 'ghost small', iconName: locked ? 'lock' : 'undo', test: `undo-${ev.id}`, title: locked ? t('hist.game.locked') : null,
    })
    : null;
  if (action && locked) action.disabled = true;

  return h('li', { class: `tl-item${reverted ? ' reverted' : ''}${isCurrent ? ' current' : ''}`, 'data-test': `event-${ev.id}`, 'data-reverted': reverted ? 'true' : 'false' },
    h('span', { class: 'tl-dot' }),
    h('div', { class: 'tl-body' },
      h('div', { class: 'tl-head' },
        h('div', {},
          h('div', { class: 'tl-title', text: title }),
          h('div', { class: 'tl-meta' },
            srcLabel ? h('span', { class: 'tag', text: srcLabel }) : null,
            h('span', { class: 'muted small', text: dateTime(ev.time) }),
            h('span', { class: 'muted small', 'data-test': 'hist-count', text: n === 0 ? t('hist.changes.none') : n === 1 ? t('hist.changes.one') : t('hist.changes', { n: num(n) }) }),
            ev.game === true ? h('span', { class: 'tag game', title: t('hist.game') }, icon(ICONS.game, 'tag-icon'), t('hist.game')) : null,
            isCurrent ? h('span', { class: 'tag current', text: t('hist.current') }) : null)),
        h('div', { class: 'tl-side' }, status, action)),
      collapsedList(labels, 'labels', 'hist-labels'),
      fold
        ? h('details', { class: 'hist-values', 'data-test': 'hist-values' },
          h('summary', { text: t('hist.values', { n: num(shownValues.length) }) }),
          h('ul', { class: 'labels' }, shownValues.map((v) => h('li', { text: v }))))
        : null,
      same.length ? h('ul', { class: 'labels muted', 'data-test': 'hist-same' },
        same.map((c) => h('li', { text: t('hist.same', { what: c.label, v: c.file === true ? settingValue(c.new) : c.new }) }))) : null,
      // Items a revert left alone because another program wrote them.
      refused.length ? h('ul', { class: 'labels not-applied', 'data-test': `not-applied-${ev.id}` },
        refused.map((r) => h('li', { text: `${r.label} — ${t('hist.notapplied')}` }))) : null));
}

// "Name: old → new"; a side the program does not know is left out. Game-file values read in words;
// the program words the others itself.
function changeLine(c) {
  const side = (v) => (typeof v === 'string' && v ? (c.file === true ? settingValue(v) : v) : '');
  const from = side(c.old);
  const to = side(c.new);
  if (from && to) return `${c.label}: ${from} → ${to}`;
  if (from) return `${c.label}: ${t('hist.was', { v: from })}`;
  if (to) return `${c.label}: ${to}`;
  return c.label;
}

// A list whose first few lines show and whose others open under "and N more".
const SHOWN_LINES = 6;
function collapsedList(lines, cls, test) {
  if (!lines.length) return null;
  const first = h('ul', { class: cls, 'data-test': test }, lines.slice(0, SHOWN_LINES).map((l) => h('li', { text: l })));
  if (lines.length <= SHOWN_LINES) return first;
  return h('div', {}, first,
    h('details', { class: 'more' },
      h('summary', { text: t('common.more', { n: lines.length - SHOWN_LINES }) }),
      h('ul', { class: cls }, lines.slice(SHOWN_LINES).map((l) => h('li', { text: l })))));
}
