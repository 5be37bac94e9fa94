// Short notices in the corner: results of actions and errors, readable and dismissable. A notice
// leaves in sight what it is told to (`keepVisible`: the button that asked for it, the card that
// shows the work it started): the notices move from the bottom corner to the top one when they
// would cover it there.
import { h } from './dom.js';
import { t } from './i18n.js';

let host = null;

export function toast(text, kind = 'info', { details = [], timeout, keepVisible = null } = {}) {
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
  const remove = () => {
    el.remove();
    // The next notices start from the bottom corner again.
    if (!host.children.length) host.classList.remove('top');
  };
  close.addEventListener('click', remove);
  host.append(el);
  if (keepVisible) leaveInSight(keepVisible);
  const ms = timeout ?? (kind === 'error' ? 12000 : 6000);
  if (ms > 0) setTimeout(remove, ms);
  return el;
}

// The bottom corner unless the notices would cover `el` there and not in the top one.
function leaveInSight(el) {
  if (!covers(host, el)) return;
  host.classList.toggle('top');
  if (covers(host, el)) host.classList.toggle('top');
}

function covers(a, b) {
  const r = a.getBoundingClientRect();
  const q = b.getBoundingClientRect();
  if (!q.width || !q.height) return false;
  return r.left < q.right && q.left < r.right && r.top < q.bottom && q.top < r.bottom;
}
