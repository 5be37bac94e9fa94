// Network: ping, jitter and loss to the internet, the router and the match server, plus the
// speed and bufferbloat test.
import './network.labels.js';
import { h, clear } from '../dom.js';
import { t } from '../i18n.js';
import { card, stat, emptyState, genericView, button } from '../ui.js';
import { lineChart, COLORS } from '../charts.js';
import { withUnit, isNum } from '../format.js';
import { loadInto } from './simple.js';
import { apiPost, failureText, ApiError } from '../api.js';
import { toast } from '../toast.js';

export default {
  id: 'network',
  group: 'play',
  icon: 'network',
  mount(root, ctx) {
    const note = h('div', {});
    const stats = h('div', { class: 'stats four', 'data-test': 'net-stats' });
    const chart = lineChart([
      { label: t('net.inet'), color: COLORS[0], unit: 'ms' },
      { label: t('net.gw'), color: COLORS[1], unit: 'ms' },
    ], { height: 220, yMin: 0, test: 'chart-ping' });
    const server = h('div', {});
    const testBox = h('div', { class: 'view-box' });
    const live = h('div', { class: 'stack' }, stats, card(t('net.chart'), chart.el));
    root.append(note, live, h('div', { class: 'grid' },
      card(t('net.server'), server),
      card(t('net.test'), testBox)));

    const renderTest = (r, reload) => h('div', {}, genericView(r),
      r.running === true ? h('p', { class: 'muted', text: t('net.test.running') }) : h('div', { class: 'actions' }, button(t('net.test.start'), async () => {
        const reply = await apiPost('/api/nettest/start', {});
        const why = failureText(reply);
        if (why) throw new ApiError(why);
        toast(t('net.test.running'), 'info');
        reload();
      }, { kind: 'primary' })));
    loadInto(testBox, { path: '/api/nettest', render: renderTest }, t('net.test'));

    const update = (snap) => {
      clear(note);
      const net = snap && snap.net && typeof snap.net === 'object' ? snap.net : null;
      const inet = net && net.inet && typeof net.inet === 'object' ? net.inet : {};
      const gw = net && net.gw && typeof net.gw === 'object' ? net.gw : {};
      live.classList.toggle('dim', !snap);
      if (!snap) {
        note.append(ctx.metricsPending
          ? emptyState({ iconName: 'clock', title: t('pending.title'), text: t('pending.text', { area: ctx.label }), test: 'pending' })
          : emptyState({ iconName: 'network', title: t('net.noping'), test: 'empty' }));
      }
      clear(stats).append(
        stat(`${t('net.avg')} · ${t('net.inet')}`, withUnit(inet.avg, 'ms', 1), { tone: 'accent', sub: typeof inet.host === 'string' ? inet.host : '' }),
        stat(`${t('net.jitter')} · ${t('net.inet')}`, withUnit(inet.jitter, 'ms', 1)),
        stat(`${t('net.loss')} · ${t('net.inet')}`, withUnit(inet.loss, '%', 1)),
        stat(`${t('net.avg')} · ${t('net.gw')}`, withUnit(gw.avg, 'ms', 1), { sub: typeof gw.host === 'string' ? gw.host : '' }));
      const a = Array.isArray(inet.series) ? inet.series : [];
      const b = Array.isArray(gw.series) ? gw.series : [];
      const len = Math.max(a.length, b.length);
      const pad = (s) => Array.from({ length: len }, (_, i) => { const v = s[i - (len - s.length)]; return isNum(v) ? v : null; });
      chart.set([Array.from({ length: len }, (_, i) => i), pad(a), pad(b)]);
      clear(server).append(snap && snap.server && typeof snap.server === 'object'
        ? genericView(snap.server)
        : h('p', { class: 'muted', text: t('net.server.none') }));
    };
    update(ctx.metrics);
    return { onMetrics: update, unmount: () => chart.destroy() };
  },
};
