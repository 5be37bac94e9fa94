// Windows tools: the six optional Windows settings (GET /api/wintools/state, POST
// /api/wintools/apply), the preinstalled Store apps of the program's list with their removal
// (GET /api/wintools/bloat, POST /api/wintools/bloat/remove) and the three repair jobs with their
// growing log (POST and GET /api/wintools/repair). Every reply's message shows in the card and as
// a notice.
import { h, clear, append } from '../dom.js';
import { t, tn } from '../i18n.js';
import { apiGet, apiPost, serverText, failureText } from '../api.js';
import { askConfirm } from '../consent.js';
import { stat, pill, button, toggle, reportError } from '../ui.js';
import { fetchInto } from './simple.js';
import { toast } from '../toast.js';
import { isNum, num, dateTime } from '../format.js';

const text = (v) => (typeof v === 'string' ? v : '');
const obj = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : {});
const list = (v) => (Array.isArray(v) ? v.filter((x) => x && typeof x === 'object') : []);

// A reply's message: a notice, and the card's own message line.
function tell(line, reply) {
  const failed = failureText(reply);
  const said = serverText(reply) || (failed ? '' : t('common.done'));
  toast(failed || said, failed ? 'error' : 'success');
  line.textContent = failed || said;
  line.dataset.ok = failed ? 'false' : 'true';
}

const messageLine = (test) => h('p', { class: 'muted', 'data-test': test, 'aria-live': 'polite' });

// ---- The optional settings.

const TWEAKS = ['hibernate_off', 'sticky_keys_off', 'recall_off', 'classic_menu', 'show_ext'];
const DEFER_DAYS = [0, 7, 30, 180, 365];

export function mountOptions(box) {
  const msg = messageLine('wintools-msg');
  const show = (view) => {
    clear(box);
    const v = obj(view);
    const tweaks = obj(v.tweaks);
    const apply = async (body) => {
      const reply = await apiPost('/api/wintools/apply', body);
      tell(msg, reply);
      // A refusal while the game runs carries no state; anything else is the state now in force.
      if (reply && typeof reply.tweaks === 'object') show(reply);
      return reply;
    };
    const rows = TWEAKS.map((id) => {
      const sw = toggle(tweaks[id] === true, async (want) => {
        const reply = await apply({ id, on: want });
        return reply && typeof reply.tweaks === 'object' ? obj(reply.tweaks)[id] === true : !want;
      }, { label: t(`wt.${id}`), test: `wt-${id}` });
      const sub = id === 'hibernate_off' && isNum(v.hiberfil_gb) && v.hiberfil_gb > 0
        ? t('wt.hiberfil', { gb: num(v.hiberfil_gb, 1) }) : '';
      return h('li', { 'data-id': id, 'data-on': tweaks[id] === true ? 'true' : 'false', style: { display: 'flex', gap: '12px', alignItems: 'flex-start', padding: '6px 0', borderTop: '1px solid var(--line, #2a2f3a)' } },
        sw.el,
        h('div', { style: { flex: '1', minWidth: '0' } },
          h('div', {}, h('strong', { text: t(`wt.${id}`) }), ' ',
            pill(tweaks[id] === true ? t('wt.state.on') : t('wt.state.default'), tweaks[id] === true ? 'green' : 'gray')),
          h('div', { class: 'muted small', text: t(`wt.${id}.text`) }),
          sub ? h('div', { class: 'muted small', 'data-test': 'wt-hiberfil', text: sub }) : null,
          id === 'hibernate_off' && v.laptop === true ? h('div', { class: 'muted small', 'data-test': 'wt-laptop', text: t('wt.laptop.note') }) : null));
    });
    const days = isNum(v.wu_defer_days) ? v.wu_defer_days : 0;
    const defer = h('li', { 'data-id': 'wu_defer', 'data-days': String(days), style: { padding: '6px 0', borderTop: '1px solid var(--line, #2a2f3a)' } },
      h('div', {}, h('strong', { text: t('wt.wu_defer') }), ' ',
        pill(days > 0 ? t('wt.days', { n: days }) : t('wt.state.default'), days > 0 ? 'green' : 'gray')),
      h('div', { class: 'muted small', text: t('wt.wu_defer.text') }),
      h('div', { class: 'segmented', role: 'group', 'aria-label': t('wt.wu_defer'), 'data-test': 'wt-defer' },
        DEFER_DAYS.map((d) => h('button', {
          class: `seg${days === d ? ' on' : ''}`, 'aria-pressed': days === d ? 'true' : 'false', 'data-test': `wt-defer-${d}`,
          text: t(`wt.defer.${d}`),
          onclick: () => (days === d ? null : apply({ id: 'wu_defer', days: d }).catch(reportError)),
        }))));
    box.append(h('div', { class: 'stack', 'data-test': 'wintools' },
      h('div', { class: 'stats' },
        stat(t('wt.kind'), v.laptop === true ? t('wt.laptop') : t('wt.desktop'), { test: 'wt-kind' }),
        stat(t('wt.hiberfil.stat'), isNum(v.hiberfil_gb) && v.hiberfil_gb > 0 ? `${num(v.hiberfil_gb, 1)} GB` : '—', { test: 'wt-hiberfil-gb' })),
      h('ul', { 'data-test': 'wt-list', style: { listStyle: 'none', padding: '0', margin: '0' } }, rows, defer),
      msg));
  };
  return fetchInto(box, '/api/wintools/state', show, { timeoutMs: 30000 });
}

// ---- Store apps.

export function mountBloat(box) {
  const msg = messageLine('bloat-msg');
  const show = (view) => {
    clear(box);
    const items = list(obj(view).items);
    const picked = new Set();
    const go = button(t('bloat.remove'), async () => {
      const packages = items.map((i) => text(i.pkg)).filter((p) => picked.has(p));
      if (!packages.length) {
        msg.textContent = t('bloat.pick');
        return;
      }
      if (!(await askConfirm(tn('bloat.confirm', packages.length), t('bloat.remove')))) return;
      msg.textContent = t('bloat.removing');
      const reply = await apiPost('/api/wintools/bloat/remove', { packages }, { timeoutMs: 600000 });
      if (reply && Array.isArray(reply.items)) show(reply);
      tell(msg, reply);
    }, { test: 'bloat-remove', kind: 'danger' });
    const groups = [];
    for (const item of items) {
      const cat = text(item.cat);
      let g = groups.find((x) => x.cat === cat);
      if (!g) groups.push((g = { cat, rows: [] }));
      g.rows.push(item);
    }
    box.append(h('div', { class: 'stack', 'data-test': 'bloat' },
      stat(t('bloat.count'), String(isNum(obj(view).installed_count) ? obj(view).installed_count : items.length), { test: 'bloat-count' }),
      items.length ? null : h('p', { class: 'muted', 'data-test': 'bloat-none', text: t('bloat.none') }),
      ...groups.map((g) => h('div', { 'data-cat': g.cat },
        h('h4', { text: g.cat }),
        h('ul', { style: { listStyle: 'none', padding: '0', margin: '0' } }, g.rows.map((item) => {
          const box2 = h('input', { type: 'checkbox', 'aria-label': text(item.name) });
          box2.addEventListener('change', () => (box2.checked ? picked.add(text(item.pkg)) : picked.delete(text(item.pkg))));
          return h('li', { 'data-pkg': text(item.pkg), style: { padding: '3px 0' } },
            h('label', { style: { display: 'flex', gap: '8px', alignItems: 'flex-start' } }, box2,
              h('span', {}, h('strong', { text: text(item.name) }), h('div', { class: 'muted small', text: text(item.desc) }))));
        })))),
      h('p', { class: 'muted small', text: t('bloat.note') }),
      items.length ? h('div', {}, go) : null,
      msg));
  };
  return fetchInto(box, '/api/wintools/bloat', show, { timeoutMs: 30000 });
}

// ---- Repair jobs.

const JOBS = ['net_reset', 'wu_reset', 'sys_repair'];

export function mountRepair(box) {
  let timer = null;
  const msg = messageLine('repair-msg');
  const logBox = h('pre', { class: 'code repair-log', 'data-test': 'repair-log', style: { maxHeight: '320px', overflow: 'auto', whiteSpace: 'pre-wrap', userSelect: 'text' } });
  const head = h('div', { class: 'hotkey-row', 'data-test': 'repair-state' });
  const buttons = JOBS.map((id) => button(t(`repair.${id}`), async () => {
    const reply = await apiPost('/api/wintools/repair', { action: id });
    tell(msg, reply);
    // After the button has released itself, so a running job keeps the buttons off.
    if (reply && typeof reply.running === 'boolean') setTimeout(() => show(reply), 0);
    else load();
  }, { test: `repair-${id}` }));
  box.append(h('div', { class: 'stack', 'data-test': 'repair' },
    h('ul', { style: { listStyle: 'none', padding: '0', margin: '0' } }, JOBS.map((id, i) => h('li', { 'data-job': id, style: { display: 'flex', gap: '12px', alignItems: 'center', padding: '6px 0', borderTop: '1px solid var(--line, #2a2f3a)' } },
      h('div', { style: { flex: '1' } }, h('div', { class: 'muted small', text: t(`repair.${id}.text`) })), buttons[i]))),
    msg, head, logBox));
  const show = (view) => {
    const v = obj(view);
    const running = v.running === true;
    for (const b of buttons) b.disabled = running;
    clear(head);
    if (text(v.action)) {
      append(head, [
        running ? pill(t('repair.running'), 'info') : v.result_ok === true ? pill(t('repair.ok'), 'green') : v.result_ok === false ? pill(t('repair.warn'), 'yellow') : null,
        h('strong', { 'data-test': 'repair-summary', text: text(v.summary) }),
        isNum(v.started_at) && v.started_at > 0 ? h('span', { class: 'muted small', text: t('repair.started', { when: dateTime(v.started_at) }) }) : null]);
    }
    const atEnd = logBox.scrollTop + logBox.clientHeight >= logBox.scrollHeight - 4;
    logBox.textContent = text(v.log);
    logBox.hidden = !text(v.log);
    if (atEnd) logBox.scrollTop = logBox.scrollHeight;
    clearTimeout(timer);
    if (running) timer = setTimeout(() => box.isConnected && load(), 1500);
  };
  const load = async () => {
    try {
      show(await apiGet('/api/wintools/repair'));
    } catch (e) {
      clearTimeout(timer);
      if (box.isConnected) timer = setTimeout(() => box.isConnected && load(), 5000);
      msg.textContent = e.message;
    }
  };
  load();
  return load;
}
