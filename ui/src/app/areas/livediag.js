// The live diagnosis of the monitor (`interf` of every full tick): what limits the frame rate right
// now, the machine findings and the background programs that cost CPU, GPU or memory (each with its
// level colour and the advice), the sibling tools running, and the CPU share of other programs.
import './livediag.labels.js';
import { h, clear, append } from '../dom.js';
import { t } from '../i18n.js';
import { levelClass, pill } from '../ui.js';
import { isNum, num } from '../format.js';

const str = (v) => (typeof v === 'string' ? v : '');
const LEVELS = ['red', 'yellow', 'green', 'gray'];
const level = (v) => (LEVELS.includes(v) ? v : 'gray');

function finding(item) {
  const lv = level(item.level);
  return h('li', { class: 'diag-item', 'data-level': lv, 'data-app': str(item.app) },
    h('div', { class: 'diag-head' },
      pill(t(`diag.level.${lv}`), lv),
      h('strong', { class: 'diag-short', text: str(item.short) || str(item.app) })),
    str(item.text) ? h('p', { class: 'diag-text', text: item.text }) : null,
    str(item.advice) ? h('p', { class: 'muted diag-advice', text: item.advice }) : null);
}

export function diagView() {
  const el = h('div', { 'data-test': 'live-diag' });
  return {
    el,
    update(snap) {
      const d = snap && snap.interf && typeof snap.interf === 'object' ? snap.interf : null;
      clear(el);
      if (!d || !d.summary || typeof d.summary !== 'object') {
        el.append(h('p', { class: 'muted', text: t(snap ? 'diag.none' : 'common.nodata') }));
        return;
      }
      const worst = level(d.worst);
      const items = Array.isArray(d.items) ? d.items.filter((i) => i && typeof i === 'object') : [];
      const suite = Array.isArray(d.suite) ? d.suite.filter((i) => i && typeof i.text === 'string') : [];
      append(el, [
        h('div', { class: `banner diag-summary ${levelClass(level(d.summary.level))}`, 'data-test': 'diag-summary',
          'data-level': level(d.summary.level) },
        pill(t(`diag.worst.${worst}`), worst), h('span', { text: str(d.summary.text) })),
        items.length
          ? h('ul', { class: 'diag-list', 'data-test': 'diag-items' }, items.map(finding))
          : h('p', { class: 'muted', 'data-test': 'diag-clean', text: t('diag.clean') }),
        isNum(d.bg_cpu) ? h('p', { class: 'muted', 'data-test': 'diag-bg', text: t('diag.bg_cpu', { n: num(d.bg_cpu, 1) }) }) : null,
        suite.length
          ? h('ul', { class: 'diag-suite', 'data-test': 'diag-suite' }, suite.map((s) => h('li', {}, pill('✓', 'green'), h('span', { text: s.text }))))
          : null]);
    },
  };
}
