// The terms dialog shown before every change to the system. It resolves true only when the
// player ticked the box and pressed accept; Escape, the backdrop and Cancel resolve false.
import { h } from './dom.js';
import { t } from './i18n.js';
import { terms_version as termsVersion } from '../../../version.json';

// The version of the terms this page shows; the program accepts it and logs every acceptance.
// It comes from version.json at the root of the tree, as the program's own does.
export const TERMS_VERSION = termsVersion;

let open = null;

// Keeps Tab and Shift+Tab inside a dialog: from its last control back to its first and the other
// way round, and back into it from anywhere on the page behind.
function keepFocusIn(dialog, e) {
  if (e.key !== 'Tab') return;
  const items = [...dialog.querySelectorAll('button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])')]
    .filter((el) => !el.disabled && el.offsetParent !== null);
  if (!items.length) return;
  const first = items[0];
  const last = items[items.length - 1];
  const inside = dialog.contains(document.activeElement);
  if (e.shiftKey && (!inside || document.activeElement === first)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (!inside || document.activeElement === last)) {
    e.preventDefault();
    first.focus();
  }
}

export function askConsent(what) {
  if (open) return open;
  open = new Promise((resolve) => {
    const check = h('input', { type: 'checkbox', id: 'consent-check' });
    const accept = h('button', { class: 'btn primary', disabled: true, 'data-test': 'consent-accept', text: t('consent.accept') });
    const cancel = h('button', { class: 'btn ghost', 'data-test': 'consent-cancel', text: t('common.cancel') });
    check.addEventListener('change', () => {
      accept.disabled = !check.checked;
    });
    const dialog = h('div', { class: 'modal', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'consent-title', 'data-test': 'consent' },
      h('h2', { id: 'consent-title', text: t('consent.title') }),
      h('p', { class: 'consent-what', text: t('consent.action', { what }) }),
      h('div', { class: 'terms' },
        h('p', { text: t('consent.p1') }),
        h('p', { text: t('consent.p2') }),
        h('p', { text: t('consent.p3') }),
        h('p', { class: 'muted', text: t('consent.p4', { v: TERMS_VERSION }) })),
      h('label', { class: 'check', for: 'consent-check' }, check, h('span', { text: t('consent.check') })),
      h('div', { class: 'modal-actions' }, cancel, accept));
    const backdrop = h('div', { class: 'backdrop' }, dialog);
    const done = (ok) => {
      document.removeEventListener('keydown', onKey);
      backdrop.remove();
      open = null;
      resolve(ok);
    };
    const onKey = (e) => {
      if (e.key === 'Escape') done(false);
      else keepFocusIn(dialog, e);
    };
    document.addEventListener('keydown', onKey);
    backdrop.addEventListener('click', (e) => {
      if (e.target === backdrop) done(false);
    });
    cancel.addEventListener('click', () => done(false));
    accept.addEventListener('click', () => {
      if (check.checked) done(true);
    });
    document.body.append(backdrop);
    check.focus();
  });
  return open;
}

// A plain yes/no question in the page's own style (no browser dialog).
export function askConfirm(text, okLabel) {
  return new Promise((resolve) => {
    const ok = h('button', { class: 'btn danger', 'data-test': 'confirm-ok', text: okLabel });
    const cancel = h('button', { class: 'btn ghost', 'data-test': 'confirm-cancel', text: t('common.cancel') });
    const dialog = h('div', { class: 'modal small', role: 'dialog', 'aria-modal': 'true', 'data-test': 'confirm' },
      h('p', { class: 'lead', text }),
      h('div', { class: 'modal-actions' }, cancel, ok));
    const backdrop = h('div', { class: 'backdrop' }, dialog);
    const done = (v) => {
      document.removeEventListener('keydown', onKey);
      backdrop.remove();
      resolve(v);
    };
    const onKey = (e) => {
      if (e.key === 'Escape') done(false);
      else keepFocusIn(dialog, e);
    };
    document.addEventListener('keydown', onKey);
    cancel.addEventListener('click', () => done(false));
    ok.addEventListener('click', () => done(true));
    document.body.append(backdrop);
    cancel.focus();
  });
}
