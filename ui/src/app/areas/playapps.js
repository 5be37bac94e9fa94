// The apps table while playing, in the Optimisation area: every entry with what runs now, its
// three switches (close at game start, efficiency cores, lower priority; what will be closed is
// marked plainly), removal, the programs open now that no entry covers (added with one click),
// adding by exe name, and the rescans.
import './playapps.labels.js';
import { h, clear } from '../dom.js';
import { t } from '../i18n.js';
import { apiPost, failureText, ApiError } from '../api.js';
import { stat, pill, button, toggle, emptyState } from '../ui.js';
import { toast } from '../toast.js';
import { isNum, num } from '../format.js';

const text = (v) => (typeof v === 'string' ? v : '');

// Posts one action; a refusal throws its message, a reply with `msg` is shown as a toast.
async function act(body) {
  const r = await apiPost('/api/playapps', body);
  const why = failureText(r);
  if (why) throw new ApiError(why, { reply: r });
  if (r && r.ok === false) throw new ApiError(text(r.msg), { reply: r });
  if (r && typeof r.msg === 'string') toast(r.msg, 'success');
  return r;
}

function appsTable(view, draw) {
  const apps = Array.isArray(view.apps) ? view.apps.filter((a) => a && typeof a === 'object') : [];
  if (!apps.length) return emptyState({ iconName: 'info', title: t('pa.empty'), test: 'pa-empty' });
  const flag = (a, key) => toggle(a[key] === true, async (on) => {
    draw(await act({ action: 'update', id: a.id, [key]: on }));
  }, { label: t(`pa.col.${key}`), test: `pa-${key}` }).el;
  return h('div', { class: 'table-wrap' }, h('table', { class: 'table', 'data-test': 'pa-apps' },
    h('thead', {}, h('tr', {}, ...['pa.col.app', 'pa.col.now', 'pa.col.close', 'pa.col.affinity', 'pa.col.priority', 'pa.col.remove'].map((k) => h('th', { text: t(k) })))),
    h('tbody', {}, apps.map((a) => h('tr', { 'data-id': text(a.id), class: a.close === true ? 'pa-closing' : '' },
      h('td', {}, h('strong', { text: text(a.name) || text(a.id) }),
        h('div', { class: 'muted', text: `${text(a.category)} · ${(Array.isArray(a.exes) ? a.exes : []).join(', ')}` }),
        a.close === true ? pill(t('pa.will_close'), 'red') : null),
      h('td', {}, a.running === true ? pill(t('pa.running', { n: num(a.procs) }), 'green') : h('span', { class: 'muted', text: '—' })),
      h('td', {}, flag(a, 'close')),
      h('td', {}, flag(a, 'affinity')),
      h('td', {}, flag(a, 'priority')),
      h('td', {}, button(t('pa.remove'), async () => draw(await act({ action: 'remove', id: a.id })), { test: 'pa-remove' })))))));
}

function openList(view, draw) {
  const open = Array.isArray(view.open_exes) ? view.open_exes.filter((o) => o && typeof o === 'object') : [];
  if (!open.length) return h('p', { class: 'muted', 'data-test': 'pa-open-empty', text: t('pa.open.none') });
  return h('ul', { class: 'steps', 'data-test': 'pa-open' }, open.map((o) => h('li', { 'data-exe': text(o.exe) },
    h('strong', { text: text(o.name) || text(o.exe) }), h('span', { class: 'muted', text: ` · ${text(o.exe)} ` }),
    button(t('pa.add.ecores'), async () => draw(await act({ action: 'add', exe: o.exe, name: o.name, affinity: true })), { test: 'pa-open-add' }))));
}

function addForm(draw) {
  const exe = h('input', { type: 'text', maxlength: '260', placeholder: 'exitlag.exe', 'data-test': 'pa-add-exe', 'aria-label': t('pa.add.exe') });
  const kind = h('select', { 'data-test': 'pa-add-kind', 'aria-label': t('pa.add.kind') },
    ['affinity', 'priority', 'close', 'none'].map((k) => h('option', { value: k, text: t(`pa.add.${k}`) })));
  const add = button(t('pa.add'), async () => {
    const body = { action: 'add', exe: exe.value, affinity: kind.value === 'affinity', priority: kind.value === 'priority', close: kind.value === 'close' };
    draw(await act(body));
    exe.value = '';
  }, { kind: 'primary', test: 'pa-add' });
  return h('div', { class: 'hotkey-row' }, exe, kind, add);
}

export function renderPlayApps(first) {
  const box = h('div', { class: 'stack', 'data-test': 'pa-view' });
  const draw = (view) => {
    if (!view || typeof view !== 'object' || !Array.isArray(view.apps)) return;
    clear(box).append(
      h('div', { class: 'stats' },
        view.hybrid === true
          ? stat(t('pa.cores'), `${num(view.e_cores)} + ${num(view.p_cores)}`, { sub: t('pa.cores.hybrid'), test: 'pa-cores' })
          : stat(t('pa.cores'), isNum(view.p_cores) ? num(view.p_cores) : '—', { sub: t('pa.cores.flat'), test: 'pa-cores' }),
        stat(t('pa.pinned'), isNum(view.pinned_now) ? num(view.pinned_now) : '0', { test: 'pa-pinned' }),
        stat(t('pa.game'), view.game_open === true ? t('pa.game.open') : t('pa.game.closed'), { test: 'pa-game' })),
      view.hybrid === true ? null : h('p', { class: 'muted', 'data-test': 'pa-no-ecores', text: t('pa.no_ecores') }),
      appsTable(view, draw),
      h('h4', { text: t('pa.open') }),
      openList(view, draw),
      h('h4', { text: t('pa.add.title') }),
      addForm(draw),
      h('div', { class: 'actions' },
        button(t('pa.rescan'), async () => draw(await act({ action: 'rescan' })), { iconName: 'refresh', test: 'pa-rescan' }),
        button(t('pa.reset'), async () => draw(await act({ action: 'rescan', reset_defaults: true })), { test: 'pa-reset' })));
  };
  draw(first);
  return box;
}
