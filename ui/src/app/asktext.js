// A short text asked in the page's own dialog (no browser prompt): resolves the text the player
// confirmed, or null when they cancelled (Cancel, Escape or a click beside the dialog).
import { h } from './dom.js';
import { t } from './i18n.js';

export function askText(question, value, okLabel, { maxLength = 60 } = {}) {
  return new Promise((resolve) => {
    const input = h('input', { type: 'text', class: 'text-input', maxlength: String(maxLength), 'data-test': 'ask-text-input', style: { width: '100%', margin: '10px 0 4px' } });
    input.value = value || '';
    const ok = h('button', { class: 'btn primary', 'data-test': 'ask-text-ok', text: okLabel });
    const cancel = h('button', { class: 'btn ghost', 'data-test': 'ask-text-cancel', text: t('common.cancel') });
    const dialog = h('div', { class: 'modal small', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'ask-text-q', 'data-test': 'ask-text' },
      h('label', { id: 'ask-text-q', class: 'lead', for: 'ask-text-field', text: question }),
      input,
      h('div', { class: 'modal-actions' }, cancel, ok));
    input.id = 'ask-text-field';
    const backdrop = h('div', { class: 'backdrop' }, dialog);
    const done = (v) => {
      document.removeEventListener('keydown', onKey, true);
      backdrop.remove();
      resolve(v);
    };
    const focusable = [input, cancel, ok];
    const onKey = (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        done(null);
      } else if (e.key === 'Enter' && document.activeElement === input) {
        e.preventDefault();
        done(input.value);
      } else if (e.key === 'Tab') {
        // The keyboard stays inside the dialog.
        const i = focusable.indexOf(document.activeElement);
        const next = (i + (e.shiftKey ? -1 : 1) + focusable.length) % focusable.length;
        e.preventDefault();
        focusable[i < 0 ? 0 : next].focus();
      }
    };
    document.addEventListener('keydown', onKey, true);
    backdrop.addEventListener('click', (e) => {
      if (e.target === backdrop) done(null);
    });
    cancel.addEventListener('click', () => done(null));
    ok.addEventListener('click', () => done(input.value));
    document.body.append(backdrop);
    input.focus();
    input.select();
  });
}
