// Home: a greeting with the game state, the live figures at a glance, what limits smoothness
// (the home view), the latest recorded changes and first steps.
import './home.labels.js';
import { h, clear } from '../dom.js';
import { t, tn } from '../i18n.js';
import { apiGet, apiPost, isPending, failureText, serverText, ApiError } from '../api.js';
import { card, stat, pill, button, genericView } from '../ui.js';
import { toast } from '../toast.js';
import { askConfirm } from '../consent.js';
import { loadInto } from './simple.js';
import { liveFigures } from './live.js';
import { num, withUnit, dateTime, isNum } from '../format.js';

export default {
  id: 'home',
  group: 'play',
  icon: 'home',
  mount(root, ctx) {
    const heroTitle = h('h2', { class: 'hero-title', text: t('home.hello') });
    // While the game runs there is nothing to start: the button gives way to a note.
    const play = button(t('home.play'), launchGame, { kind: 'primary', iconName: 'game', test: 'home-play' });
    const playing = h('span', { class: 'muted small', 'data-test': 'home-playing', style: { display: 'none' }, text: t('home.playing') });
    const hero = h('section', { class: 'hero', 'data-test': 'hero' },
      h('div', {}, heroTitle, h('p', { class: 'hero-text', text: t('home.intro') })),
      h('div', { class: 'hero-brand' }, h('span', { class: 'hero-name', text: 'Tervalune' }),
        h('span', { class: 'muted small', 'data-test': 'hero-version', text: ctx.version ? t('shell.version', { v: ctx.version }) : '' }),
        play, playing));
    const stats = h('div', { class: 'stats four' });
    const advice = h('div', { class: 'view-box' });
    const changes = h('div', { class: 'view-box', 'data-test': 'home-changes' });
    const sessions = h('div', { class: 'view-box', 'data-test': 'home-sessions' });
    // The sessions card shows only while the program keeps sessions: there is nothing to fill it
    // with otherwise.
    const sessionsCard = card(t('home.sessions'), sessions, { cls: 'wide', test: 'card-sessions' });
    sessionsCard.style.display = 'none';
    root.append(hero, stats, h('div', { class: 'grid two' },
      card(t('home.advice'), advice, { cls: 'wide' }),
      sessionsCard,
      card(t('home.changes'), changes, { actions: h('a', { class: 'link', href: '#/history', text: t('home.changes.all') }) }),
      card(t('home.start'), h('ol', { class: 'steps' },
        h('li', { text: t('home.step1') }), h('li', { text: t('home.step2') }), h('li', { text: t('home.step3') })))));

    // The readiness score, the notices (a new driver, a game update; closed for good), the expected
    // frame rate and the cards come with the home view.
    const loadHome = () => loadInto(advice, { path: '/api/home', render: (reply) => homeView(reply, loadHome) }, t('home.advice'));
    loadHome();
    showSessions(sessions, (any) => { sessionsCard.style.display = any ? '' : 'none'; });

    apiGet('/api/history').then((v) => {
      clear(changes);
      if (isPending(v) || !v || !Array.isArray(v.events)) {
        changes.append(h('p', { class: 'muted', text: t('home.changes.none') }));
        return;
      }
      const evs = v.events.filter((e) => e && typeof e === 'object').slice(0, 4);
      if (!evs.length) return changes.append(h('p', { class: 'muted', text: t('home.changes.none') }));
      changes.append(h('ul', { class: 'mini-list' }, evs.map((e) => {
        const reverted = e.reverted !== undefined && e.reverted !== null && e.reverted !== false;
        return h('li', {},
          h('span', { class: 'mini-title', title: typeof e.title === 'string' ? e.title : null, text: typeof e.title === 'string' ? e.title : `#${e.id}` }),
          h('span', { class: 'muted small', text: dateTime(e.time) }),
          pill(reverted ? t('hist.undone') : t('hist.inforce'), reverted ? 'gray' : 'green'));
      })));
    }).catch(() => {
      clear(changes).append(h('p', { class: 'muted', text: t('err.network') }));
    });

    apiGet('/api/version').then((v) => {
      if (v && typeof v.version === 'string') ctx.setVersion(v.version);
    }).catch(() => {});

    const update = (snap) => {
      const { fps, cpu, gpu } = liveFigures(snap);
      const g = snap && snap.game && typeof snap.game === 'object' ? snap.game : {};
      heroTitle.textContent = g.running === true ? t('home.hello.game', { name: g.title || g.name || '' }) : t('home.hello');
      // A button's own display rule would outweigh the hidden attribute.
      play.style.display = g.running === true ? 'none' : '';
      playing.style.display = g.running === true ? '' : 'none';
      const ping = snap && snap.net && snap.net.inet && isNum(snap.net.inet.avg) ? snap.net.inet.avg : null;
      clear(stats).append(
        stat(t('home.fps'), fps.active === true ? num(fps.avg10) : '—', { tone: 'accent' }),
        stat(t('home.cpu'), withUnit(cpu.util, '%'), { sub: isNum(cpu.temp) ? withUnit(cpu.temp, '°C') : '' }),
        stat(t('home.gpu'), withUnit(gpu.util, '%'), { sub: isNum(gpu.temp) ? withUnit(gpu.temp, '°C') : '' }),
        stat(t('home.ping'), withUnit(ping, 'ms')));
    };
    update(ctx.metrics);
    return { onMetrics: update };
  },
};

async function launchGame() {
  const r = await apiPost('/api/launch', {});
  const why = failureText(r);
  if (why) throw new ApiError(why, { reply: r });
  toast(serverText(r) || t('home.play.started'), 'success');
}

// The home view: the readiness score, the notices, the frame-rate band the hardware should reach,
// the last session's verdict, the most important problems with their fixes, what changed since the
// last optimisation, the hand-work and the hardware line. Before the run's first review it shows
// the score of the analysis an earlier run saved.
function homeView(reply, reload) {
  if (!isObj(reply)) return genericView(reply);
  if (reply.pending === true) return pendingHome(reply, reload);
  const notices = Array.isArray(reply.notices) ? reply.notices.filter((n) => isObj(n) && typeof n.kind === 'string') : [];
  const list = h('div', { class: 'notices', 'data-test': 'home-notices' }, notices.map((n) => {
    const el = h('div', { class: 'notice', 'data-test': `notice-${n.kind}` },
      h('div', { class: 'notice-body' },
        h('strong', { text: typeof n.title === 'string' ? n.title : '' }),
        h('p', { class: 'muted small', text: typeof n.text === 'string' ? n.text : '' })),
      button(t('home.notice.close'), async () => {
        const r = await apiPost('/api/home/dismiss', { kind: n.kind, key: n.key ?? null });
        const why = failureText(r);
        if (why) throw new ApiError(why, { reply: r });
        el.remove();
      }, { kind: 'ghost small', test: `dismiss-${n.kind}` }));
    return el;
  }));
  return h('div', { class: 'home-view' },
    notices.length ? list : null,
    h('div', { class: 'home-top' }, scoreBlock(reply.score, reply.optimized_at), bandBlock(reply.expected)),
    sessionBlock(reply.last_session),
    actionBlock(reply.actions, reload),
    changedBlock(reply.changed),
    manualBlock(reply.manual, reply.hw_suggestions),
    hardwareLine(reply.hardware));
}

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const str = (v) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));
// A check row's value as the program says it: a game-file value in words.
const words = (row, key) => (typeof row[`${key}_text`] === 'string' ? row[`${key}_text`] : str(row[key]));
const LEVEL_COLOR = { green: 'var(--accent)', yellow: '#ffb547', red: '#ff6b8a' };

// While the run's first review runs the view is asked again quietly, and shown whole once the
// score is there; a review that ended without a list says so and offers the next one.
const PENDING_POLL_MS = 2000;
function pendingHome(reply, reload) {
  const saved = isObj(reply.saved) ? reply.saved : null;
  const failed = reply.review === 'failed';
  const el = h('div', { class: 'home-view', 'data-test': 'home-pending', 'data-review': failed ? 'failed' : 'running' },
    failed
      ? h('div', { class: 'home-review-failed' },
        h('p', { class: 'muted', 'data-test': 'home-review-failed', text: t('home.review.failed', { msg: str(reply.error) || '—' }) }),
        button(t('home.review.again'), async () => {
          await apiGet('/api/checks?refresh=1');
          reload();
        }, { kind: 'ghost small', iconName: 'refresh', test: 'home-review-again' }))
      : h('p', { class: 'muted', text: t('home.pending') }),
    saved ? h('div', { class: 'home-top' }, scoreBlock(saved, reply.optimized_at, t('home.score.saved'))) : null);
  if (!failed) {
    const poll = async () => {
      if (!el.isConnected) return;
      let next;
      try {
        next = await apiGet('/api/home');
      } catch {
        next = null;
      }
      if (!el.isConnected) return;
      if (isObj(next) && next.pending === true && next.review !== 'failed') setTimeout(poll, PENDING_POLL_MS);
      else reload();
    };
    setTimeout(poll, PENDING_POLL_MS);
  }
  return el;
}

// The score as a ring that fills with it, coloured by its level.
function scoreBlock(score, optimizedAt, caption = null) {
  if (!isObj(score) || !isNum(score.score)) return h('div');
  const pct = Math.max(0, Math.min(100, score.score));
  const color = LEVEL_COLOR[score.level] || 'var(--muted)';
  const r = 52;
  const len = 2 * Math.PI * r;
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('viewBox', '0 0 128 128');
  svg.setAttribute('class', 'score-ring');
  const ring = (stroke, dash) => {
    const c = document.createElementNS(ns, 'circle');
    for (const [k, v] of Object.entries({ cx: 64, cy: 64, r, fill: 'none', stroke, 'stroke-width': 12, 'stroke-linecap': 'round' })) c.setAttribute(k, v);
    if (dash !== null) {
      c.setAttribute('stroke-dasharray', `${(len * dash) / 100} ${len}`);
      c.setAttribute('transform', 'rotate(-90 64 64)');
    }
    return c;
  };
  svg.append(ring('var(--panel-2)', null), ring(color, pct));
  const facts = [t('home.score.ready', { ready: num(score.ready), total: num(score.total) })];
  if (isNum(score.custom) && score.custom > 0) facts.push(tn('home.score.custom', score.custom, {}, num(score.custom)));
  if (isNum(score.hw_notes) && score.hw_notes > 0) facts.push(tn('home.score.hw', score.hw_notes, {}, num(score.hw_notes)));
  return h('div', { class: 'score-block', 'data-test': 'home-score' },
    h('div', { class: 'score-dial' }, svg, h('span', { class: 'score-value', 'data-test': 'score-value', text: num(score.score), style: { color } })),
    h('div', { class: 'score-text' },
      caption ? h('p', { class: 'muted small', text: caption }) : null,
      h('strong', { 'data-test': 'score-label', text: str(score.label) }),
      h('p', { class: 'muted small', text: facts.join(' · ') }),
      score.req_missing === true ? h('p', { class: 'small', 'data-test': 'score-req', text: t('home.score.req'), style: { color: LEVEL_COLOR.red } }) : null,
      isNum(optimizedAt) || (typeof optimizedAt === 'string' && optimizedAt)
        ? h('p', { class: 'muted small', text: t('home.optimized', { when: dateTime(optimizedAt) }) }) : null));
}

// The expected frame-rate band on a scale from 0 to a round number above its top, with the model's
// own figure marked.
function bandBlock(band) {
  if (!isObj(band) || !isNum(band.low) || !isNum(band.high)) {
    return h('div', { class: 'band-block', 'data-test': 'home-band' }, h('p', { class: 'muted small', text: t('home.band.none') }));
  }
  const top = Math.max(60, Math.ceil((band.high * 1.2) / 50) * 50);
  const at = (v) => `${Math.max(0, Math.min(100, (v / top) * 100))}%`;
  return h('div', { class: 'band-block', 'data-test': 'home-band' },
    h('p', { class: 'muted small', text: t('home.band.title', { render: str(band.render) }) }),
    h('div', { class: 'band-figure' }, h('strong', { 'data-test': 'band-range', text: `${num(band.low)}–${num(band.high)}` }), h('span', { class: 'muted', text: ' FPS' })),
    h('div', { class: 'band-bar' },
      h('div', { class: 'band-fill', style: { left: at(band.low), width: `calc(${at(band.high)} - ${at(band.low)})` } }),
      isNum(band.mid) ? h('div', { class: 'band-mid', title: num(band.mid), style: { left: at(band.mid) } }) : null),
    h('div', { class: 'band-scale muted small' }, h('span', { text: '0' }), h('span', { text: num(top) })),
    pill(band.limit === 'cpu' ? t('home.band.cpu') : t('home.band.gpu'), 'info'));
}

function sessionBlock(session) {
  if (!isObj(session) || !isObj(session.summary)) return null;
  const s = session.summary;
  const others = Array.isArray(s.others) ? s.others.filter((o) => typeof o === 'string') : [];
  return h('div', { class: 'home-session', 'data-test': 'home-last-session' },
    h('h3', { class: 'check-cat', text: t('home.last') }),
    h('div', { class: 'cause-head' }, pill(t(`home.level.${['green', 'yellow', 'red'].includes(s.level) ? s.level : 'yellow'}`), s.level), h('span', { 'data-test': 'session-text', text: str(s.text) })),
    others.length ? h('ul', { class: 'muted small' }, others.map((o) => h('li', { text: o }))) : null);
}

function actionBlock(cards, reload) {
  const rows = Array.isArray(cards) ? cards.filter(isObj) : [];
  return h('div', { class: 'home-actions', 'data-test': 'home-actions' },
    h('h3', { class: 'check-cat', text: t('home.actions') }),
    rows.length
      ? rows.map((c) => {
        const id = str(c.id);
        const act = isObj(c.action) ? c.action : null;
        const fix = act && act.type === 'fix' && id
          ? button(typeof act.label === 'string' && act.label ? act.label : t('home.fix'), async () => {
            const name = str(c.name) || id;
            const r = await apiPost('/api/fix', { id }, { consent: t('home.fix.what', { name }) });
            const why = failureText(r);
            reload();
            if (why) throw new ApiError(why, { reply: r });
            toast(serverText(r) || t('common.done'), 'success');
          }, { kind: 'primary small', test: `home-fix-${id}` })
          : h('a', { class: 'link', href: '#/checks', text: t('home.see') });
        return h('div', { class: 'home-card', 'data-test': `home-action-${id}` },
          h('div', {},
            h('strong', { text: str(c.name) || id }),
            h('p', { class: 'muted small', 'data-test': 'home-action-values', text: [words(c, 'value'), words(c, 'rec')].filter(Boolean).join(' → ') })),
          h('div', { class: 'home-card-side' }, pill(t('home.impact', { impact: str(c.impact) }), c.status), fix));
      })
      : h('p', { class: 'muted', 'data-test': 'home-actions-none', text: t('home.actions.none') }));
}

function changedBlock(rows) {
  const list = Array.isArray(rows) ? rows.filter(isObj) : [];
  if (!list.length) return null;
  return h('div', { class: 'home-changed', 'data-test': 'home-changed' },
    h('h3', { class: 'check-cat', text: t('home.changed') }),
    h('ul', { class: 'mini-list' }, list.map((r) => h('li', {},
      h('span', { class: 'mini-title', title: str(r.name) || str(r.id), text: str(r.name) || str(r.id) }),
      h('span', { class: 'muted small', text: words(r, 'value') })))),
    h('a', { class: 'link', href: '#/optimize', text: t('home.changed.fix') }));
}

function manualBlock(manual, suggestions) {
  const cards = Array.isArray(manual) ? manual.filter(isObj) : [];
  const hw = Array.isArray(suggestions) ? suggestions.filter(isObj) : [];
  if (!cards.length && !hw.length) return null;
  return h('div', { class: 'home-manual', 'data-test': 'home-manual' },
    h('h3', { class: 'check-cat', text: t('home.manual') }),
    cards.length ? h('ul', { class: 'mini-list' }, cards.map((c) => h('li', { 'data-test': 'manual-card' },
      h('span', { class: 'mini-title', title: str(c.name) || str(c.id), text: str(c.name) || str(c.id) }),
      pill(t(`home.level.${c.status === 'red' ? 'red' : 'yellow'}`), c.status),
      h('a', { class: 'link small', href: '#/checks', text: t('home.see') })))) : null,
    hw.length ? h('p', { class: 'muted small', 'data-test': 'home-hw-count', text: t('home.hw.count', { n: num(hw.length) }) }) : null);
}

function hardwareLine(hw) {
  if (!isObj(hw)) return null;
  const parts = [hw.cpu, hw.gpu, hw.board, hw.ram, hw.ram_speed].map(str).filter(Boolean);
  if (!parts.length) return null;
  return h('p', { class: 'muted small home-hw', 'data-test': 'home-hardware', text: parts.join(' · ') });
}

// The game sessions the program keeps: newest as stored, each removable, or all at once;
// `shown(any)` says whether there is any to show.
function showSessions(box, shown) {
  const reload = () => apiGet('/api/sessions').then((list) => render(list)).catch(() => {
    clear(box);
    shown(false);
  });
  const remove = async (body, confirmText) => {
    if (confirmText && !(await askConfirm(confirmText, t('home.sessions.delete')))) return;
    const r = await apiPost('/api/sessions/delete', body);
    const why = failureText(r);
    if (why) throw new ApiError(why, { reply: r });
    toast(serverText(r) || t('common.done'), 'success');
    await reload();
  };
  const render = (list) => {
    clear(box);
    const rows = !isPending(list) && Array.isArray(list) ? list.filter((s) => s && typeof s === 'object' && !Array.isArray(s)) : [];
    shown(rows.length > 0);
    if (!rows.length) return;
    box.append(h('ul', { class: 'mini-list sessions', 'data-test': 'sessions-list' }, rows.map((s) => h('li', { 'data-test': 'session' },
      h('span', { class: 'mini-title', title: sessionTitle(s), text: sessionTitle(s) }),
      h('span', { class: 'muted small', text: isNum(s.start) ? dateTime(s.start) : '' }),
      isNum(s.minutes) ? pill(t('home.sessions.minutes', { n: num(s.minutes) }), 'gray') : h('span'),
      button(t('home.sessions.delete'), () => remove({ ids: [s.id] }), { kind: 'ghost small', test: `session-delete-${s.id}` })))),
    h('div', { class: 'actions' },
      button(t('home.sessions.clear'), () => remove({ all: true }, t('home.sessions.clear.confirm')), { kind: 'danger small', test: 'sessions-clear' })));
  };
  reload();
}

function sessionTitle(s) {
  for (const k of ['game', 'name', 'title']) if (typeof s[k] === 'string' && s[k]) return s[k];
  return t('home.sessions.one');
}
