// Manual: the table of contents of the user manual, its printable page and its PDF export.
import './manual.labels.js';
import { h } from '../dom.js';
import { t, lang } from '../i18n.js';
import { card, button } from '../ui.js';
import { loadInto } from './simple.js';
import { dateOnly } from '../format.js';
import { exportPdf, openPage } from './report.js';

function renderManual(m) {
  const toc = Array.isArray(m.toc) ? m.toc : [];
  const link = (id, title) => h('a', { href: `/manual?lang=${lang()}#${encodeURIComponent(String(id ?? ''))}`, target: '_blank', rel: 'noopener', text: String(title ?? '') });
  return h('div', {},
    typeof m.version === 'string' ? h('p', { class: 'muted small', text: [m.version, typeof m.date === 'string' && m.date ? dateOnly(m.date) : null].filter((x) => typeof x === 'string').join(' · ') }) : null,
    toc.length
      ? h('ol', { class: 'toc' }, toc.map((s) => h('li', {}, link(s.id, s.title),
        Array.isArray(s.sub) && s.sub.length ? h('ul', {}, s.sub.map((x) => h('li', {}, link(x.id, x.title)))) : null)))
      : h('p', { class: 'muted', text: t('empty.nothing') }));
}

export default {
  id: 'manual',
  group: 'help',
  icon: 'manual',
  mount(root, ctx) {
    const box = h('div', { class: 'view-box' });
    root.append(card(t('area.manual'), box, {
      cls: 'wide',
      actions: h('div', { class: 'actions' },
        button(t('manual.print'), () => openPage(`/manual?lang=${lang()}&print=1`), { kind: 'ghost', iconName: 'external' }),
        button(t('manual.pdf'), () => exportPdf('/api/manual/pdf', `/manual?lang=${lang()}&print=1`), { kind: 'ghost', test: 'manual-pdf' })),
    }));
    loadInto(box, { path: () => `/api/manual?lang=${lang()}`, render: renderManual }, ctx.label);
    return {};
  },
};
