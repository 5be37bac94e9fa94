// Checks: the system review's check rows, grouped by category, with their fixes (applied only
// after the terms are accepted) and the player's ignore switch.
import './checks.labels.js';
import { h, clear } from '../dom.js';
import { t } from '../i18n.js';
import { apiGet, apiPost, isPending, isEmptyObject, failureText, ApiError, serverText } from '../api.js';
import { card, loading, pendingState, errorState, emptyState, pill, button, genericView } from '../ui.js';
import { toast } from '../toast.js';

export default {
  id: 'checks',
  group: 'pc',
  icon: 'checks',
  mount(root, ctx) {
    const box = h('div', { class: 'view-box' });
    let timer = null;
    const load = async (refresh = false) => {
      clearTimeout(timer);
      if (!box.firstChild) box.append(loading());
      let r;
      try {
        r = await apiGet(`/api/checks${refresh ? '?refresh=1' : ''}`);
      } catch (e) {
        clear(box).append(errorState(e, () => load()));
        return;
      }
      if (!box.isConnected) return;
      clear(box);
      if (isPending(r)) return box.append(pendingState(ctx.label, r));
      if (r.pending === true) {
        box.append(emptyState({ iconName: 'clock', title: t('checks.running'), text: t('checks.running.text') }));
        timer = setTimeout(() => load(), 2000);
        return;
      }
      if (r.never === true || isEmptyObject(r)) {
        return box.append(emptyState({ title: t('checks.never'), action: button(t('checks.run'), () => load(true), { kind: 'primary' }) }));
      }
      box.append(renderChecks(r, load));
    };
    root.append(card(t('card.checks'), box, {
      cls: 'wide',
      actions: button(t('checks.run'), () => load(true), { kind: 'ghost', iconName: 'refresh' }),
    }));
    load();
    return { unmount: () => clearTimeout(timer) };
  },
};

function renderChecks(r, reload) {
  const rows = Array.isArray(r.checks) ? r.checks.filter((c) => c && typeof c === 'object') : [];
  if (!rows.length) return genericView(r);
  const cats = [];
  for (const row of rows) {
    const cat = typeof row.cat === 'string' ? row.cat : '';
    let g = cats.find((c) => c.name === cat);
    if (!g) cats.push((g = { name: cat, rows: [] }));
    g.rows.push(row);
  }
  return h('div', { class: 'checks' }, cats.map((g) => h('div', { class: 'check-group' },
    g.name ? h('h3', { class: 'check-cat', text: g.name }) : null,
    g.rows.map((row) => checkRow(row, reload)))));
}

function checkRow(row, reload) {
  const name = typeof row.name === 'string' ? row.name : String(row.id ?? '');
  const value = row.value === undefined || row.value === null ? '' : String(row.value);
  const rec = row.rec === undefined || row.rec === null ? '' : String(row.rec);
  const act = row.action && typeof row.action === 'object' ? row.action : null;
  const actions = [];
  if (act && act.type === 'fix' && typeof row.id === 'string') {
    actions.push(button(typeof act.label === 'string' && act.label ? act.label : t('checks.fix'), async () => {
      const reply = await apiPost('/api/fix', { id: row.id }, { consent: t('checks.what', { name }) });
      const why = failureText(reply);
      if (why) throw new ApiError(why, { reply });
      toast(serverText(reply) || t('common.done'), 'success');
      reload();
    }, { kind: 'primary small' }));
  } else if (act && typeof act.text === 'string') {
    actions.push(h('p', { class: 'muted small', text: act.text }));
  }
  return h('div', { class: 'check-row' },
    pill(typeof row.status_label === 'string' ? row.status_label : statusText(row.status), row.status),
    h('div', { class: 'check-main' },
      h('div', { class: 'check-name', text: name }),
      typeof row.detail === 'string' && row.detail ? h('div', { class: 'muted small', text: row.detail }) : null),
    h('div', { class: 'check-values' },
      value ? h('span', { text: value }) : null,
      rec && rec !== value ? h('span', { class: 'muted', text: ` → ${rec}` }) : null),
    h('div', { class: 'check-actions' }, actions));
}

function statusText(s) {
  return t(`status.${['green', 'yellow', 'red', 'manual', 'ignored', 'info'].includes(s) ? s : 'gray'}`);
}
