// The app page: the shell (navigation, title bar, status), the area router, the language
// switch and the metrics poll that runs while the page is visible.
import '../styles/base.css';
import '../styles/shell.css';
import '../styles/components.css';
import { h, clear, icon } from './dom.js';
import { t, lang, setLang, onLang, langChosen } from './i18n.js';
import { apiGet, apiPost, hasToken, isPending, pageVersion, logClientError, setGameRunning } from './api.js';
import { ICONS } from './icons.js';
import { AREAS, GROUPS } from './areas/index.js';

const state = {
  area: null,
  mounted: null,
  metrics: null,
  metricsPending: false,
  offline: false,
  version: pageVersion,
};

const root = document.getElementById('app');
const els = {};

function buildShell() {
  clear(root);
  const nav = h('nav', { class: 'nav', 'aria-label': 'Tervalune' },
    GROUPS.map((g) => h('div', { class: 'nav-group' },
      h('div', { class: 'nav-heading', text: t(`nav.${g}`) }),
      AREAS.filter((a) => a.group === g).map((a) => h('a', {
        class: 'nav-item', href: `#/${a.id}`, 'data-area': a.id, 'data-test': `nav-${a.id}`,
      }, icon(ICONS[a.icon]), h('span', { text: t(`area.${a.id}`) }))))));

  const langSwitch = h('div', { class: 'lang-switch', role: 'group', 'aria-label': t('shell.lang') },
    ['es', 'en'].map((l) => h('button', {
      class: `lang-btn${lang() === l ? ' on' : ''}`, 'data-test': `lang-${l}`, 'aria-pressed': lang() === l ? 'true' : 'false',
      onclick: () => { if (lang() !== l) setLang(l); },
      text: l.toUpperCase(),
    })));

  els.version = h('div', { class: 'brand-version', 'data-test': 'version', text: state.version ? t('shell.version', { v: state.version }) : '' });
  const sidebar = h('aside', { class: 'sidebar' },
    h('div', { class: 'brand' },
      h('div', { class: 'brand-mark' }, icon(['M4 16l5-7 4 5 3-4 4 6'], 'brand-icon')),
      h('div', {}, h('div', { class: 'brand-name', text: 'Tervalune' }), els.version)),
    nav);

  els.title = h('h1', { 'data-test': 'area-title' });
  els.subtitle = h('p', { class: 'subtitle' });
  els.chips = h('div', { class: 'chips', 'data-test': 'status' });
  els.view = h('div', { class: 'view', id: 'view' });
  const main = h('main', { class: 'main' },
    h('header', { class: 'topbar' }, h('div', { class: 'titles' }, els.title, els.subtitle),
      h('div', { class: 'top-right' }, els.chips, langSwitch)),
    els.view);
  root.append(sidebar, main);
  renderChips();
}

function renderChips() {
  if (!els.chips) return;
  const chips = [];
  const snap = state.metrics;
  if (state.offline) {
    chips.push(h('span', { class: 'chip bad', 'data-test': 'chip-offline', text: t('shell.offline') }));
  } else if (state.metricsPending || !snap) {
    chips.push(h('span', { class: 'chip', text: t('shell.monitor.pending') }));
  } else {
    const g = snap.game && typeof snap.game === 'object' ? snap.game : {};
    chips.push(g.running === true
      ? h('span', { class: 'chip good', 'data-test': 'chip-game', text: t('shell.game.on', { name: g.title || g.name || '' }) })
      : h('span', { class: 'chip', 'data-test': 'chip-game', text: t('shell.game.none') }));
    if (snap.admin === false) chips.push(h('span', { class: 'chip warn', text: t('shell.noadmin') }));
  }
  clear(els.chips).append(...chips);
}

function currentAreaId() {
  const id = location.hash.replace(/^#\/?/, '');
  return AREAS.some((a) => a.id === id) ? id : 'home';
}

function showArea(id) {
  const area = AREAS.find((a) => a.id === id) || AREAS[0];
  if (state.mounted && state.mounted.unmount) {
    try {
      state.mounted.unmount();
    } catch (e) {
      console.warn(e);
    }
  }
  state.area = area;
  for (const a of root.querySelectorAll('.nav-item')) {
    const on = a.dataset.area === area.id;
    a.classList.toggle('active', on);
    if (on) a.setAttribute('aria-current', 'page');
    else a.removeAttribute('aria-current');
  }
  els.title.textContent = t(`area.${area.id}`);
  els.subtitle.textContent = t(`sub.${area.id}`);
  clear(els.view);
  els.view.scrollTop = 0;
  const ctx = {
    get metrics() { return state.metricsPending ? null : state.metrics; },
    get metricsPending() { return state.metricsPending; },
    get version() { return state.version; },
    setVersion(v) {
      if (v && v !== state.version) {
        state.version = v;
        els.version.textContent = t('shell.version', { v });
      }
    },
    label: t(`area.${area.id}`),
  };
  state.mounted = area.mount(els.view, ctx) || {};
  if (state.metrics && state.mounted.onMetrics) state.mounted.onMetrics(ctx.metrics);
  pollSoon();
}

// Metrics poll: once a second while visible; slower while the route is not served or the
// program is unreachable. Nothing is polled while the page is hidden.
let pollTimer = null;
let polling = false;

function pollSoon(ms = 0) {
  clearTimeout(pollTimer);
  if (state.closed || document.visibilityState !== 'visible') return;
  pollTimer = setTimeout(poll, ms);
}

async function poll() {
  if (polling || state.closed || document.visibilityState !== 'visible') return;
  polling = true;
  let next = 1000;
  try {
    const tab = state.area ? state.area.id : 'home';
    const snap = await apiGet(`/api/metrics?tab=${encodeURIComponent(tab)}`, { timeoutMs: 8000 });
    state.offline = false;
    state.metricsPending = isPending(snap);
    if (state.metricsPending) next = 5000;
    state.metrics = snap && typeof snap === 'object' && !Array.isArray(snap) ? snap : null;
    setGameRunning(!!(state.metrics && state.metrics.game && state.metrics.game.running === true));
  } catch (e) {
    state.offline = e.kind === 'network';
    next = 3000;
  } finally {
    polling = false;
  }
  renderChips();
  if (state.mounted && state.mounted.onMetrics) {
    try {
      state.mounted.onMetrics(state.metricsPending ? null : state.metrics);
    } catch (e) {
      console.warn(e);
    }
  }
  pollSoon(next);
}

window.addEventListener('error', (e) => logClientError('page', e.message || 'error'));
window.addEventListener('unhandledrejection', (e) => logClientError('promise', (e.reason && e.reason.message) || String(e.reason)));
document.addEventListener('visibilitychange', () => pollSoon());
// After a quit nothing answers any more: stop polling instead of showing a lost connection.
window.addEventListener('tervalune:closed', () => {
  state.closed = true;
  clearTimeout(pollTimer);
});
window.addEventListener('hashchange', () => showArea(currentAreaId()));
// The player's language reaches the program too: the overlay and the notices follow it, not the
// language of whichever page polled last. Told when chosen, and at the start when chosen before.
function tellLanguage(l) {
  if (hasToken) apiPost('/api/lang', { lang: l }).catch(() => {});
}
onLang((l) => {
  tellLanguage(l);
  buildShell();
  showArea(currentAreaId());
});
if (langChosen()) tellLanguage(lang());
document.documentElement.lang = lang();
buildShell();
showArea(currentAreaId());
