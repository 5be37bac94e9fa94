// Shared building blocks of the areas: cards, stat tiles, empty/pending/error states, buttons
// that show their work, switches, and a readable view of any reply an area has no layout for.
import { h, icon } from './dom.js';
import { t } from './i18n.js';
import { ApiError } from './api.js';
import { toast } from './toast.js';
import { ICONS } from './icons.js';
import { num, isNum, dateTime } from './format.js';

export function card(title, children, { actions = null, cls = '', test = null } = {}) {
  return h('section', { class: `card ${cls}`, 'data-test': test },
    title || actions ? h('header', { class: 'card-head' }, title ? h('h2', { text: title }) : h('span'), actions) : null,
    h('div', { class: 'card-body' }, children));
}

export function stat(label, value, { tone = '', sub = '', test = null } = {}) {
  return h('div', { class: `stat ${tone}`, 'data-test': test },
    h('div', { class: 'stat-label', text: label }),
    // A long value (a name, a sentence) gets a smaller type and wraps instead of ending in "…".
    h('div', { class: `stat-value${typeof value === 'string' && value.length > 14 ? ' long' : ''}`, title: typeof value === 'string' ? value : null, text: value }),
    sub ? h('div', { class: 'stat-sub', title: typeof sub === 'string' ? sub : null, text: sub }) : null);
}

export function emptyState({ iconName = 'info', title = '', text = '', action = null, test = 'empty' } = {}) {
  return h('div', { class: 'empty', 'data-test': test },
    icon(ICONS[iconName] || ICONS.info, 'empty-icon'),
    title ? h('h3', { text: title }) : null,
    text ? h('p', { text }) : null,
    action);
}

export function pendingState(areaLabel) {
  return emptyState({
    iconName: 'clock',
    title: t('pending.title'),
    text: t('pending.text', { area: areaLabel }),
    test: 'pending',
  });
}

export function errorState(err, onRetry) {
  const text = err instanceof ApiError ? err.message : t('err.failed');
  return h('div', { class: 'error-box', role: 'alert', 'data-test': 'error' },
    icon(ICONS.alert, 'empty-icon'),
    h('div', {},
      h('h3', { text: t('err.title') }),
      h('p', { text }),
      onRetry ? button(t('common.retry'), onRetry, { kind: 'ghost' }) : null));
}

export function loading() {
  return h('div', { class: 'loading', 'data-test': 'loading' }, h('span', { class: 'spinner' }), h('span', { text: t('common.loading') }));
}

// A button whose async handler disables it while it runs; failures become an error notice.
export function button(label, onClick, { kind = '', test = null, iconName = null, title = null } = {}) {
  const b = h('button', { class: `btn ${kind}`, 'data-test': test, title },
    iconName ? icon(ICONS[iconName], 'btn-icon') : null, h('span', { text: label }));
  b.addEventListener('click', async () => {
    if (b.disabled) return;
    b.disabled = true;
    b.classList.add('busy');
    try {
      await onClick(b);
    } catch (e) {
      // The notice of a failed click leaves the button in sight.
      reportError(e, { keepVisible: b });
    } finally {
      b.disabled = false;
      b.classList.remove('busy');
    }
  });
  return b;
}

export function reportError(e, { keepVisible = null } = {}) {
  if (e instanceof ApiError) {
    toast(e.message, e.kind === 'cancelled' ? 'info' : 'error', { keepVisible });
  } else {
    console.warn(e);
    toast(t('err.failed'), 'error', { keepVisible });
  }
}

export function toggle(checked, onChange, { label = '', test = null } = {}) {
  const input = h('input', { type: 'checkbox', role: 'switch', 'aria-label': label || null });
  input.checked = !!checked;
  const el = h('label', { class: 'switch', 'data-test': test }, input, h('span', { class: 'slider' }));
  input.addEventListener('change', async () => {
    const want = input.checked;
    input.disabled = true;
    try {
      const now = await onChange(want);
      if (typeof now === 'boolean') input.checked = now;
    } catch (e) {
      input.checked = !want;
      reportError(e);
    } finally {
      input.disabled = false;
    }
  });
  return { el, input };
}

// Levels shared by every view: green, yellow, red, gray, info, manual, ignored.
export function levelClass(level) {
  return ['green', 'yellow', 'red', 'gray', 'info', 'manual', 'ignored'].includes(level) ? `lv-${level}` : 'lv-gray';
}

export function pill(text, level = 'gray') {
  return h('span', { class: `pill ${levelClass(level)}`, text });
}

const LEVEL_WORDS = ['green', 'yellow', 'red', 'gray', 'info', 'manual', 'ignored'];
export const isLevelWord = (v) => LEVEL_WORDS.includes(v);

// A level as the player reads it: its own word ("Problema", not "red") in its colour.
export function levelPill(level) {
  return isLevelWord(level) ? pill(t(`level.${level}`), level) : pill('—', 'gray');
}

// A readable view of a reply whose full layout arrives with its feature: objects become
// labelled rows, lists of objects become tables, and nothing is shown as raw JSON.
export function genericView(value, depth = 0) {
  if (value === null || value === undefined) return h('span', { class: 'muted', text: '—' });
  if (typeof value === 'boolean') return h('span', { text: value ? t('common.yes') : t('common.no') });
  if (typeof value === 'number') return h('span', { text: isNum(value) ? num(value, Number.isInteger(value) ? 0 : 1) : '—' });
  // A local time the program wrote as text reads as every date on the pages does.
  if (typeof value === 'string') return h('span', { text: value.trim() ? dateTime(value) : value });
  if (Array.isArray(value)) {
    if (!value.length) return h('span', { class: 'muted', text: t('common.empty') });
    if (value.every((v) => v === null || typeof v !== 'object')) {
      if (value.every((v) => typeof v === 'number')) return h('span', { text: value.slice(0, 12).map((v) => num(v, 1)).join(' · ') + (value.length > 12 ? ' …' : '') });
      return h('span', { text: value.map((v) => (v === null ? '—' : String(v))).join(' · ') });
    }
    if (depth > 2) return h('span', { class: 'muted', text: t('common.more', { n: value.length }) });
    const rows = value.filter((v) => v && typeof v === 'object' && !Array.isArray(v)).slice(0, 50);
    const cols = [];
    for (const r of rows) for (const k of Object.keys(r)) if (!cols.includes(k) && cols.length < 7) cols.push(k);
    return h('div', { class: 'table-wrap' },
      h('table', { class: 'table' },
        h('thead', {}, h('tr', {}, cols.map((c) => h('th', { text: humanKey(c) })))),
        h('tbody', {}, rows.map((r) => h('tr', {}, cols.map((c) => h('td', {}, cell(r[c]))))))),
      value.length > rows.length ? h('p', { class: 'muted small', text: t('common.more', { n: value.length - rows.length }) }) : null);
  }
  const entries = Object.entries(value).filter(([k]) => !k.startsWith('_'));
  if (!entries.length) return h('span', { class: 'muted', text: t('common.empty') });
  if (depth > 2) return h('span', { class: 'muted', text: t('common.details') });
  return h('dl', { class: 'kv' }, entries.map(([k, v]) => [h('dt', { text: humanKey(k) }),
    h('dd', {}, /^(level|status)$/.test(k) && isLevelWord(v) ? levelPill(v) : genericView(v, depth + 1))]));
}

function cell(v) {
  if (v && typeof v === 'object') {
    if (!Array.isArray(v) && typeof v.label === 'string') return pill(v.label, v.level);
    return h('span', { class: 'muted', text: Array.isArray(v) ? `${v.length}` : '…' });
  }
  return genericView(v, 9);
}

function humanKey(k) {
  const s = String(k).replace(/_/g, ' ').trim();
  return s ? s[0].toUpperCase() + s.slice(1) : s;
}
