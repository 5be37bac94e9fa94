// Network: ping, jitter and loss to the internet, the router and the match server, plus the
// speed and bufferbloat test.
import './network.labels.js';
import { h, clear, append } from '../dom.js';
import { t } from '../i18n.js';
import { card, stat, emptyState, genericView, button, pill, loading, errorState } from '../ui.js';
import { lineChart, COLORS, clockTimes } from '../charts.js';
import { withUnit, isNum, num } from '../format.js';
import { apiGet, apiPost, failureText, ApiError } from '../api.js';
import { toast } from '../toast.js';

const TEST_POLL_MS = 1000;
const LEVEL_TONE = { green: 'green', yellow: 'yellow', red: 'red', gray: 'gray' };
const text = (v) => (typeof v === 'string' && v ? v : null);

// Place of a geolocation record: city, country and network, as far as known.
function place(geo) {
  if (!geo || typeof geo !== 'object') return '';
  return [text(geo.city), text(geo.country) || text(geo.cc), text(geo.org)].filter(Boolean).join(' · ');
}

// The route verdict: level, advice, where the delay grows, the hops, and how the route to the
// same place behaved before.
function renderRoute(route) {
  if (!route || typeof route !== 'object') return null;
  const refresh = button(t('net.route.refresh'), async () => {
    const reply = await apiPost('/api/route/refresh', {});
    const why = failureText(reply);
    if (why) throw new ApiError(why);
    toast(t('net.route.asked'), 'info');
  }, { test: 'route-refresh' });
  if (route.level === null || route.level === undefined) {
    return h('div', { class: 'stack', 'data-test': 'route' },
      h('p', { class: 'muted', text: t('net.route.busy') }), h('div', { class: 'actions' }, refresh));
  }
  const jumps = Array.isArray(route.jumps) ? route.jumps : [];
  const hops = Array.isArray(route.hops) ? route.hops : [];
  const recent = route.recent && typeof route.recent === 'object' ? route.recent : null;
  return h('div', { class: 'stack', 'data-test': 'route' },
    h('div', {}, pill(text(route.label) || '—', LEVEL_TONE[route.level] || 'gray'),
      route.busy === true ? h('span', { class: 'muted small', text: ` ${t('net.route.tracing')}` }) : null),
    text(route.advice) ? h('p', { 'data-test': 'route-advice', text: route.advice }) : null,
    h('div', { class: 'stats four' },
      stat(t('net.route.base'), withUnit(route.base, 'ms', 1)),
      stat(t('net.route.expected'), withUnit(route.expected, 'ms', 1)),
      stat(t('net.route.excess'), withUnit(route.excess, 'ms', 1)),
      stat(t('net.route.local'), withUnit(route.local_ms, 'ms', 1))),
    jumps.length ? h('ul', { class: 'small', 'data-test': 'route-jumps' }, jumps.map((j) =>
      h('li', { text: t('net.route.jump', { from: j.from, n: j.n, ms: num(j.ms, 0) }) }))) : null,
    hops.length ? h('details', {}, h('summary', { text: t('net.route.hops', { n: hops.length }) }),
      h('div', { class: 'table-wrap' }, h('table', { class: 'table', 'data-test': 'route-hops' },
        h('thead', {}, h('tr', {}, ['#', 'IP', 'ms', t('net.loss'), t('net.route.where')].map((c) => h('th', { text: c })))),
        h('tbody', {}, hops.map((hp) => h('tr', {},
          h('td', { text: String(hp.n ?? '') }),
          h('td', { text: text(hp.ip) || '*' }),
          h('td', { text: num(hp.rtt, 1) }),
          h('td', { text: isNum(hp.loss) ? `${num(hp.loss, Number.isInteger(hp.loss) ? 0 : 1)} %` : '—' }),
          h('td', { text: [text(hp.org), text(hp.city)].filter(Boolean).join(' · ') || (hp.private ? t('net.route.private') : '') }))))))) : null,
    recent && recent.n > 0 ? h('p', { class: 'muted small', 'data-test': 'route-recent', text: t('net.route.recent', recent) }) : null,
    h('div', { class: 'actions' }, refresh));
}

function renderServer(view) {
  const srv = view.server && typeof view.server === 'object' ? view.server : null;
  const traffic = view.traffic && typeof view.traffic === 'object' ? view.traffic : {};
  const history = Array.isArray(view.history) ? view.history : [];
  const out = h('div', { class: 'stack' },
    h('p', { class: 'muted', 'data-test': 'net-status', text: text(view.status) || '' }),
    text(view.error) ? h('p', { class: 'banner warn', text: view.error }) : null);
  if (srv) {
    const ping = srv.ping && typeof srv.ping === 'object' ? srv.ping : {};
    out.append(
      h('p', {}, h('strong', { text: `${srv.ip}:${srv.port}` }), place(srv.geo) ? ` · ${place(srv.geo)}` : ''),
      h('div', { class: 'stats four', 'data-test': 'server-stats' },
        stat(t('net.server.ping'), withUnit(ping.last, 'ms', 0), { tone: 'accent', sub: ping.mode === 'hop' ? t('net.server.viahop') : '' }),
        stat(t('net.jitter'), withUnit(ping.jitter, 'ms', 1)),
        stat(t('net.loss'), withUnit(ping.loss, '%', 1)),
        stat(t('net.server.distance'), withUnit(srv.distance_km, 'km', 0), { sub: isNum(srv.min_ping) ? t('net.server.minping', { ms: num(srv.min_ping, 0) }) : '' })),
      renderRoute(srv.route));
  }
  out.append(h('div', { class: 'stats four', 'data-test': 'traffic' },
    stat(t('net.traffic.down'), withUnit(traffic.down_kbps, 'kbit/s', 0)),
    stat(t('net.traffic.up'), withUnit(traffic.up_kbps, 'kbit/s', 0)),
    stat(t('net.traffic.pps'), `${num(traffic.pps_in, 0)} / ${num(traffic.pps_out, 0)}`),
    stat(t('net.traffic.total'), withUnit(traffic.total_mb, 'MB', 1))));
  if (view.dl && typeof view.dl === 'object' && view.dl.heavy === true)
    out.append(h('p', { class: 'banner warn', 'data-test': 'heavy-download', text: t('net.dl.heavy', { mbs: num(view.dl.mbs, 1) }) }));
  if (history.length)
    out.append(h('details', {}, h('summary', { text: t('net.history', { n: history.length }) }), genericView(history)));
  return out;
}

// The test's state: progress while it runs, the grade and the advice after.
function renderTest(r, onStart) {
  const box = h('div', { class: 'stack' });
  if (r.running === true) {
    const pct = isNum(r.progress) ? Math.max(0, Math.min(100, r.progress)) : 0;
    box.append(h('p', { 'data-test': 'test-phase', text: text(r.phase) || t('net.test.running') }),
      h('div', { style: { height: '8px', borderRadius: '4px', background: 'var(--panel-3)' } },
        h('div', { 'data-test': 'test-progress', style: { width: `${pct}%`, height: '100%', borderRadius: '4px', background: 'var(--accent)' } })));
    return box;
  }
  if (text(r.error)) box.append(h('p', { class: 'banner warn', 'data-test': 'test-error', text: r.error }));
  const res = r.result && typeof r.result === 'object' ? r.result : null;
  if (res) {
    const tone = { 'A+': 'green', A: 'green', B: 'yellow', C: 'yellow', D: 'red', F: 'red' }[res.grade] || 'gray';
    append(box, [
      h('div', {}, pill(text(res.grade) ? `${t('net.test.grade')} ${res.grade}` : t('net.test.nograde'), tone),
        text(res.t) ? h('span', { class: 'muted small', text: ` ${res.t}` }) : null),
      h('div', { class: 'stats four', 'data-test': 'test-result' },
        stat(t('net.test.down'), withUnit(res.down_mbps, 'Mbps', 1), { tone: 'accent' }),
        stat(t('net.test.up'), withUnit(res.up_mbps, 'Mbps', 1)),
        stat(t('net.test.idle'), withUnit(res.idle_ms, 'ms', 0)),
        stat(t('net.test.bloat'), withUnit(res.bloat_ms, 'ms', 0), { sub: t('net.test.loaded', { down: num(res.down_ms, 0), up: num(res.up_ms, 0) }) })),
      Array.isArray(res.tips) && res.tips.length
        ? h('ul', { 'data-test': 'test-tips' }, res.tips.map((tip) => h('li', { text: String(tip) }))) : null]);
  } else if (!text(r.error)) {
    box.append(h('p', { class: 'muted', text: t('net.test.intro') }));
  }
  box.append(h('div', { class: 'actions' }, button(r.done ? t('net.test.again') : t('net.test.start'), onStart, { kind: 'primary', test: 'test-start' })));
  return box;
}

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
    ], { height: 220, yMin: 0, x: 'clock', test: 'chart-ping' });
    const server = h('div', { 'data-test': 'net-server' });
    const serverChart = lineChart([{ label: t('net.server.ping'), color: COLORS[2], unit: 'ms' }],
      { height: 160, yMin: 0, x: 'clock', test: 'chart-server-ping' });
    const serverChartBox = h('div', { hidden: true }, serverChart.el);
    const testBox = h('div', { class: 'view-box', 'data-test': 'net-test' });
    const live = h('div', { class: 'stack' }, stats, card(t('net.chart'), chart.el));
    root.append(note, live, h('div', { class: 'grid' },
      card(t('net.server'), h('div', { class: 'stack' }, server, serverChartBox)),
      card(t('net.test'), testBox)));

    // The connection test: started here, polled while it runs, its grade and advice shown after.
    let testTimer = null;
    let alive = true;
    const loadTest = async () => {
      clearTimeout(testTimer);
      let r;
      try {
        r = await apiGet('/api/nettest');
      } catch (e) {
        if (alive) clear(testBox).append(errorState(e, loadTest));
        return;
      }
      if (!alive) return;
      clear(testBox).append(renderTest(r || {}, startTest));
      if (r && r.running === true) testTimer = setTimeout(loadTest, TEST_POLL_MS);
    };
    const startTest = async () => {
      const reply = await apiPost('/api/nettest/start', {});
      const why = failureText(reply);
      if (why) throw new ApiError(why);
      // The card shows the test's progress, then its result and the button to run it again.
      toast(t('net.test.running'), 'info', { keepVisible: testBox });
      loadTest();
    };
    testBox.append(loading());
    loadTest();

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
      // Every probe to the internet lost: there is no connection, and no latency or jitter to show.
      const offline = isNum(inet.loss) && inet.loss >= 100;
      if (offline) note.append(h('div', { class: 'banner error', role: 'alert', 'data-test': 'net-offline' }, h('strong', { text: t('net.offline') }), ' ', t('net.offline.sub')));
      clear(stats).append(
        stat(`${t('net.avg')} · ${t('net.inet')}`, offline ? '—' : withUnit(inet.avg, 'ms', 1), { tone: 'accent', sub: typeof inet.host === 'string' ? inet.host : '' }),
        stat(`${t('net.jitter')} · ${t('net.inet')}`, offline ? '—' : withUnit(inet.jitter, 'ms', 1)),
        stat(`${t('net.loss')} · ${t('net.inet')}`, withUnit(inet.loss, '%', 1)),
        stat(`${t('net.avg')} · ${t('net.gw')}`, withUnit(gw.avg, 'ms', 1), { sub: typeof gw.host === 'string' ? gw.host : '' }));
      const a = Array.isArray(inet.series) ? inet.series : [];
      const b = Array.isArray(gw.series) ? gw.series : [];
      const len = Math.max(a.length, b.length);
      const pad = (s) => Array.from({ length: len }, (_, i) => { const v = s[i - (len - s.length)]; return isNum(v) ? v : null; });
      chart.set([clockTimes(len), pad(a), pad(b)]);
      const view = snap && snap.server && typeof snap.server === 'object' ? snap.server : null;
      const srv = view && view.server && typeof view.server === 'object' ? view.server : null;
      const ping = srv && srv.ping && typeof srv.ping === 'object' ? srv.ping : {};
      const s = Array.isArray(ping.series) ? ping.series : [];
      serverChart.set([clockTimes(s.length), s.map((v) => (isNum(v) ? v : null))]);
      serverChartBox.hidden = !srv;
      clear(server).append(view ? renderServer(view) : h('p', { class: 'muted', text: t('net.server.none') }));
    };
    update(ctx.metrics);
    return {
      onMetrics: update,
      unmount: () => {
        alive = false;
        clearTimeout(testTimer);
        chart.destroy();
        serverChart.destroy();
      },
    };
  },
};
