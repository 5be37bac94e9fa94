// Short notices in the corner: results of actions and errors, readable and dismissable.
import { h } from './dom.js';
import { t } from './i18n.js';

let host = null;

export function toast(text, kind = 'info', { details = [], timeout } = {}) {
  if (!host) {
    host = h('div', { class: 'toasts', role: 'status', 'aria-live': 'polite' });
    document.body.append(host);
  }
  const close = h('button', { class: 'toast-close', 'aria-label': t('common.close'), text: '×' });
  const el = h('div', { class: `toast ${kind}`, 'data-test': `toast-${kind}` },
    h('div', { class: 'toast-body' },
      h('p', { text }),
      details.length ? h('ul', {}, details.map((d) => h('li', { text: d }))) : null),
    close);
  const remove = () => el.remove();
  close.addEventListener('click', remove);
  host.append(el);
  const ms = timeout ?? (kind === 'error' ? 12000 : 6000);
  if (ms > 0) setTimeout(remove, ms);
  return el;
}
