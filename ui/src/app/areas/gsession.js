// Background apps while playing: the session's status now, the expected effect on this PC with
// its reasons, what each category would catch right now (processes, memory and processor use,
// drawn as bars), the groups always left out, and the programs open now with their memory, the
// category that covers them and whether they are kept.
import './gsession.labels.js';
import { h, clear } from '../dom.js';
import { t } from '../i18n.js';
import { apiGet, apiPost, failureText, ApiError } from '../api.js';
import { card, stat, pill, button, toggle, emptyState, loading, errorState } from '../ui.js';
import { toast } from '../toast.js';
import { isNum, num } from '../format.js';

const text = (v) => (typeof v === 'string' ? v : '');
const LEVEL_TONE = { bajo: 'gray', medio: 'yellow', alto: 'green' };

// Saves a change of the session rules; the running session follows them at once.
async function saveRules(body, after) {
  const r = await apiPost('/api/gsession', body);
  const why = failureText(r);
  if (why || (r && r.ok === false)) throw new ApiError(why || text(r.msg), { reply: r });
  if (r && typeof r.msg === 'string') toast(r.msg, 'success');
  after();
}

// A horizontal bar: `value` against `max`, with its label beside it.
function bar(value, max, label, test) {
  const share = isNum(value) && isNum(max) && max > 0 ? Math.max(0, Math.min(1, value / max)) : 0;
  return h('div', { class: 'gs-bar', 'data-test': test, style: { display: 'flex', alignItems: 'center', gap: '8px' } },
    h('div', { style: { flex: '1', height: '8px', minWidth: '60px', background: 'var(--panel-2)', borderRadius: '4px', overflow: 'hidden' } },
      h('div', { style: { width: `${(share * 100).toFixed(1)}%`, height: '100%', background: 'var(--accent, #38e1b0)', borderRadius: '4px' } })),
    h('span', { class: 'muted', style: { minWidth: '64px', textAlign: 'right' }, text: label }));
}

function statusBlock(view, after) {
  const status = view.status && typeof view.status === 'object' ? view.status : {};
  const cfg = view.cfg && typeof view.cfg === 'object' ? view.cfg : {};
  const hw = view.hw && typeof view.hw === 'object' ? view.hw : {};
  const cpu = view.cpu && typeof view.cpu === 'object' ? view.cpu : {};
  const level = text(view.level);
  const apps = Array.isArray(status.apps) ? status.apps.filter((a) => typeof a === 'string') : [];
  const rulesSwitch = toggle(cfg.on === true, (on) => saveRules({ on }, after), { label: t('gs.rules.switch'), test: 'gs-on' });
  return h('div', { class: 'stack', 'data-test': 'gs-status' },
    h('div', { class: 'hotkey-row' }, rulesSwitch.el, h('strong', { text: t('gs.rules.switch') })),
    h('div', { class: 'hotkey-row' },
      pill(status.active === true ? t('gs.state.on') : t('gs.state.off'), status.active === true ? 'green' : 'gray'),
      pill(cfg.on === true ? t('gs.rules.on') : t('gs.rules.off'), cfg.on === true ? 'green' : 'yellow'),
      pill(`${t('gs.level')}: ${t(`gs.level.${level}`)}`, LEVEL_TONE[level] || 'gray')),
    h('p', { 'data-test': 'gs-text', text: text(view.text) }),
    h('div', { class: 'stats' },
      stat(t('gs.slowed'), isNum(status.n) ? num(status.n) : '0', { test: 'gs-n' }),
      stat(t('gs.ecores'), isNum(status.ecores) ? num(status.ecores) : '0'),
      stat(t('gs.trimmed'), `${isNum(status.trimmed_mb) ? num(status.trimmed_mb) : 0} MB`, { test: 'gs-trimmed' }),
      stat(t('gs.ram'), `${isNum(hw.ram_gb) ? num(hw.ram_gb) : '—'} GB`, { test: 'gs-ram' }),
      stat(t('gs.threads'), isNum(hw.threads) ? num(hw.threads) : '—'),
      stat(t('gs.vram'), isNum(hw.vram_gb) ? `${num(hw.vram_gb)} GB` : '—'),
      cpu.hybrid === true
        ? stat(t('gs.cores'), `${num(cpu.e)} + ${num(cpu.p)}`, { sub: t('gs.cores.hybrid'), test: 'gs-cores' })
        : stat(t('gs.cores'), isNum(cpu.p) ? num(cpu.p) : '—', { sub: t('gs.cores.flat'), test: 'gs-cores' })),
    apps.length ? h('p', { class: 'muted', 'data-test': 'gs-apps', text: t('gs.apps', { list: apps.join(', ') }) }) : null);
}

function categoriesTable(view, after) {
  const cats = Array.isArray(view.cats) ? view.cats.filter((c) => c && typeof c === 'object') : [];
  const maxRam = Math.max(0, ...cats.map((c) => (c.now && isNum(c.now.ram_mb) ? c.now.ram_mb : 0)));
  const rule = (c) => {
    if (c.priority === true && c.affinity === true) return pill(`${t('gs.rule.slow')} + ${t('gs.rule.ecores')}`, 'green');
    if (c.priority === true) return pill(t('gs.rule.slow'), 'green');
    if (c.affinity === true) return pill(t('gs.rule.ecores'), 'yellow');
    return pill(t('gs.rule.off'), 'gray');
  };
  return h('div', { class: 'table-wrap' }, h('table', { class: 'table', 'data-test': 'gs-cats' },
    h('thead', {}, h('tr', {}, ...['gs.col.cat', 'gs.col.rule', 'gs.col.now', 'gs.col.ram', 'gs.col.cpu', 'gs.col.slow', 'gs.col.ecores'].map((k) => h('th', { text: t(k) })))),
    h('tbody', {}, cats.map((c) => {
      const now = c.now && typeof c.now === 'object' ? c.now : null;
      const flag = (key) => toggle(c[key] === true, (on) => saveRules({ cat_update: { id: c.id, [key]: on } }, after),
        { label: t(`gs.col.${key === 'priority' ? 'slow' : 'ecores'}`), test: `gs-cat-${key}` }).el;
      return h('tr', { 'data-id': text(c.id) },
        h('td', {}, h('strong', { text: text(c.name) }), h('div', { class: 'muted', text: text(c.why) })),
        h('td', {}, rule(c)),
        h('td', { text: now && isNum(now.n) ? num(now.n) : '—' }),
        h('td', {}, now ? bar(now.ram_mb, maxRam, `${num(now.ram_mb)} MB`, 'gs-cat-ram') : h('span', { class: 'muted', text: '—' })),
        h('td', { text: now && isNum(now.cpu) ? `${num(now.cpu, 1)} %` : '—' }),
        h('td', {}, flag('priority')),
        h('td', {}, flag('affinity')));
    }))));
}

function groupsList(view) {
  const groups = Array.isArray(view.excl_groups) ? view.excl_groups.filter((g) => g && typeof g === 'object') : [];
  return h('ul', { class: 'steps', 'data-test': 'gs-groups' }, groups.map((g) => h('li', { 'data-id': text(g.id) },
    pill(g.on === true ? t('gs.group.on') : t('gs.group.off'), g.on === true ? 'green' : 'gray'), ' ',
    h('strong', { text: text(g.name) }), h('span', { class: 'muted', text: ` · ${text(g.desc)}` }))));
}

function processesTable(reply, after) {
  const rows = reply && Array.isArray(reply.procs) ? reply.procs.filter((r) => r && typeof r === 'object') : [];
  if (!rows.length) return emptyState({ iconName: 'info', title: t('gs.procs.empty'), test: 'gs-procs-empty' });
  const maxRam = Math.max(0, ...rows.map((r) => (isNum(r.ram_mb) ? r.ram_mb : 0)));
  return h('div', { class: 'table-wrap' }, h('table', { class: 'table', 'data-test': 'gs-procs' },
    h('thead', {}, h('tr', {}, ...['gs.col.exe', 'gs.col.n', 'gs.col.ram', 'gs.col.cat', 'gs.col.keep', 'gs.col.respect'].map((k) => h('th', { text: t(k) })))),
    h('tbody', {}, rows.map((r) => h('tr', { 'data-exe': text(r.exe) },
      h('td', {}, h('strong', { text: text(r.exe) })),
      h('td', { text: isNum(r.n) ? num(r.n) : '—' }),
      h('td', {}, bar(r.ram_mb, maxRam, isNum(r.ram_mb) ? `${num(r.ram_mb)} MB` : '—', 'gs-proc-ram')),
      h('td', { text: text(r.cat) || '—' }),
      h('td', {}, r.keep === true ? pill(t('gs.kept'), 'green') : h('span', { class: 'muted', text: '—' })),
      h('td', {}, toggle(r.keep === true, (on) => {
        const keep = (Array.isArray(reply.keep) ? reply.keep : []).filter((k) => typeof k === 'string' && k !== r.exe);
        if (on) keep.push(text(r.exe));
        return saveRules({ keep }, after);
      }, { label: t('gs.col.respect'), test: 'gs-keep' }).el))))));
}

// Loads a view into its boxes: a loading state, then the render, or a readable error with a retry.
async function load(path, boxes, render) {
  for (const b of boxes) clear(b).append(loading());
  let reply;
  try {
    reply = await apiGet(path);
  } catch (e) {
    for (const b of boxes) clear(b);
    boxes[0].append(errorState(e, () => load(path, boxes, render)));
    return;
  }
  for (const b of boxes) clear(b);
  render(reply || {});
}

export default {
  id: 'gsession',
  group: 'tune',
  icon: 'optimize',
  mount(root) {
    const status = h('div', { 'data-test': 'gs-status-box' });
    const cats = h('div', { 'data-test': 'gs-cats-box' });
    const groups = h('div', { 'data-test': 'gs-groups-box' });
    const procs = h('div', { 'data-test': 'gs-procs-box' });
    let loadPlan = null;
    let loadProcs = null;
    const reloadAll = () => { loadPlan(); loadProcs(); };
    loadPlan = () => load('/api/gsession', [status, cats, groups], (view) => {
      if (!view.cats) {
        status.append(emptyState({ title: t('common.nodata'), text: t('empty.nothing'), test: 'gs-empty' }));
        return;
      }
      status.append(statusBlock(view, reloadAll));
      cats.append(categoriesTable(view, reloadAll),
        h('div', { class: 'actions' }, button(t('gs.reset_cats'), () => saveRules({ reset_cats: true }, reloadAll), { test: 'gs-reset-cats' })));
      groups.append(groupsList(view));
    });
    loadProcs = () => load('/api/gsession/procs', [procs], (reply) => procs.append(processesTable(reply, reloadAll)));
    const refresh = button(t('gs.refresh'), () => { loadPlan(); loadProcs(); }, { test: 'gs-refresh', iconName: 'refresh' });
    const grid = h('div', { class: 'grid' },
      card(t('card.gsession'), status, { cls: 'wide', actions: refresh, test: 'card-gsession' }),
      card(t('card.gsession.cats'), cats, { cls: 'wide' }),
      card(t('card.gsession.procs'), procs, { cls: 'wide' }),
      card(t('card.gsession.groups'), groups, { cls: 'wide' }));
    root.append(grid);
    loadPlan();
    loadProcs();
    return {};
  },
};
