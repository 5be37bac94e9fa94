// Report: the technical report as a page of its own, and its PDF export.
import { h } from '../dom.js';
import { t, lang } from '../i18n.js';
import { apiPost, failureText, ApiError, serverText } from '../api.js';
import { card, button } from '../ui.js';
import { toast } from '../toast.js';

export async function exportPdf(path) {
  const r = await apiPost(path, { lang: lang() });
  const why = failureText(r);
  if (why) throw new ApiError(why, { reply: r });
  toast(serverText(r) || t('common.done'), 'success');
}

export default {
  id: 'report',
  group: 'help',
  icon: 'report',
  mount(root) {
    root.append(card(t('area.report'), [
      h('p', { text: t('report.text') }),
      h('div', { class: 'actions' },
        h('a', { class: 'btn primary', href: `/report?lang=${lang()}`, target: '_blank', rel: 'noopener', 'data-test': 'report-open' }, h('span', { text: t('report.open') })),
        button(t('report.pdf'), () => exportPdf('/api/report/pdf'), { kind: 'ghost' })),
    ]));
    return {};
  },
};
