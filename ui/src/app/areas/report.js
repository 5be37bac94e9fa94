// Report: the technical report as a page of its own, and its PDF export.
import './report.labels.js';
import { h } from '../dom.js';
import { t, lang } from '../i18n.js';
import { apiPost, failureText, ApiError, serverText, isPending } from '../api.js';
import { card, button } from '../ui.js';
import { toast } from '../toast.js';

// Opens a page of the program (report, printable manual) in a window of its own, only once the
// program answered it with a page: a route this build does not serve yet is explained instead of
// showing its JSON reply. The window is opened first, while the click still counts.
export async function openPage(url) {
  const win = window.open('about:blank', '_blank');
  let res;
  try {
    res = await fetch(url, { cache: 'no-store' });
  } catch {
    if (win) win.close();
    throw new ApiError(t('err.network'), { kind: 'network' });
  }
  const type = res.headers.get('content-type') || '';
  if (res.ok && type.startsWith('text/html')) {
    if (win) win.location.href = url;
    else window.location.href = url;
    return;
  }
  if (win) win.close();
  const reply = await res.json().catch(() => null);
  if (isPending(reply)) throw new ApiError(t('pending.page'));
  throw new ApiError(serverText(reply) || t('err.status', { status: res.status }), { status: res.status, reply });
}

// Prints a document to a PDF file in Downloads; when the program cannot (no browser, no usable
// file) it says so and the printable page opens instead.
export async function exportPdf(path, printablePage = null) {
  const r = await apiPost(path, { lang: lang() });
  if (r && r.fallback === true && printablePage) {
    toast(serverText(r) || t('common.done'), 'info');
    openPage(printablePage);
    return;
  }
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
        button(t('report.open'), () => openPage(`/report?lang=${lang()}`), { kind: 'primary', iconName: 'external', test: 'report-open' }),
        button(t('report.pdf'), () => exportPdf('/api/report/pdf', `/report?lang=${lang()}&print=1`), { kind: 'ghost', test: 'report-pdf' })),
    ]));
    return {};
  },
};
