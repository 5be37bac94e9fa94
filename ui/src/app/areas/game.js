// Game settings: the game's settings file that was found (and the choice of another when there
// are several), the render-worker advice in words with the button that writes it, the file's
// rated settings and the graphics driver's with their status and advice, and the GPU power limit.
import './game.labels.js';
import './checks.labels.js';
import { loadInto } from './simple.js';
import { h, clear } from '../dom.js';
import { t } from '../i18n.js';
import { apiGet, apiPost, failureText, serverText, ApiError, isPending } from '../api.js';
import { card, stat, pill, button, loading, errorState, emptyState, pendingState } from '../ui.js';
import { toast } from '../toast.js';
import { num, dateTime } from '../format.js';

const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const watts = (v) => (isNum(v) ? `${v} W` : '—');
const LEVELS = { high: 'green', medium: 'yellow', low: 'gray', none: 'gray' };

// The card's power limit on its allowed range: the range as the track, the limit in force as the
// fill, the factory value as a mark.
function powerBar(p) {
  if (!isNum(p.min) || !isNum(p.max) || p.max <= p.min) return null;
  const at = (v) => `${Math.max(0, Math.min(100, ((v - p.min) / (p.max - p.min)) * 100))}%`;
  return h('div', { class: 'band-block', 'data-test': 'gpuoc-range' },
    h('div', { class: 'band-bar', role: 'img', 'aria-label': t('gpuoc.range.aria', { min: watts(p.min), max: watts(p.max), current: watts(p.current) }) },
      isNum(p.current) ? h('div', { class: 'band-fill', 'data-test': 'gpuoc-fill', style: { left: '0%', width: at(p.current) } }) : null,
      isNum(p.default) ? h('div', { class: 'band-mid', title: t('gpuoc.default.mark', { w: watts(p.default) }), style: { left: at(p.default) } }) : null),
    h('div', { class: 'band-scale muted small' }, h('span', { text: watts(p.min) }), h('span', { text: watts(p.max) })));
}

// The card's maker as the review names it ("nvidia", "amd", "intel", "other" or nothing), in words.
const VENDORS = ['nvidia', 'amd', 'intel'];
function vendorText(vendor) {
  if (vendor === 'nvidia') return 'NVIDIA';
  if (VENDORS.includes(vendor)) return t(`gpuoc.vendor.${vendor}`);
  return typeof vendor === 'string' && vendor ? t('gpuoc.vendor.other') : t('gpuoc.vendor.none');
}

export function gpuPowerView(v, reload) {
  const p = isObj(v.power) ? v.power : {};
  const nvidia = v.vendor === 'nvidia';
  // Only a card whose factory limit the driver told can be put back to it.
  const canReset = nvidia && isNum(p.default);
  const level = typeof v.level === 'string' ? v.level : 'none';
  const reset = async () => {
    const reply = await apiPost('/api/gpuoc', { action: 'power_default' });
    const why = failureText(reply);
    reload();
    if (why) throw new ApiError(why, { reply });
    toast(serverText(reply) || t('common.done'), 'success');
  };
  return h('div', { class: 'stack', 'data-test': 'gpuoc' },
    h('div', { class: 'row-between' },
      pill(t(`gpuoc.level.${LEVELS[level] ? level : 'none'}`), LEVELS[level] || 'gray'),
      h('span', { class: 'muted small', 'data-test': 'gpuoc-vendor', text: vendorText(v.vendor) })),
    typeof v.text === 'string' ? h('p', { 'data-test': 'gpuoc-text', text: v.text }) : null,
    nvidia ? h('div', { class: 'stats' },
      stat(t('gpuoc.current'), watts(p.current), { tone: 'accent', test: 'gpuoc-current' }),
      stat(t('gpuoc.default'), watts(p.default), { test: 'gpuoc-default' }),
      stat(t('gpuoc.range'), isNum(p.min) && isNum(p.max) ? `${p.min}–${p.max} W` : '—', {
        test: 'gpuoc-max', sub: isNum(p.extra_pct) ? t('gpuoc.extra', { n: p.extra_pct }) : '',
      }),
      stat(t('gpuoc.clock'), isNum(v.max_clock) ? `${v.max_clock} MHz` : '—', { sub: isNum(v.max_mem_clock) ? t('gpuoc.mem', { n: v.max_mem_clock }) : '' })) : null,
    nvidia ? powerBar(p) : h('p', { class: 'muted small', 'data-test': 'gpuoc-none', text: t('gpuoc.nonvidia') }),
    p.on === true ? h('p', { class: 'muted small', 'data-test': 'gpuoc-on', text: t('gpuoc.on') }) : null,
    h('p', { class: 'muted small', text: t('gpuoc.note') }),
    h('div', { class: 'row-between' },
      h('span', { class: 'muted small', text: p.applied === true ? t('gpuoc.applied') : '' }),
      canReset ? button(t('gpuoc.reset'), reset, { kind: 'ghost', iconName: 'refresh', test: 'gpuoc-reset' }) : null));
}

// The check list's categories, in the program's order: the graphics driver's two, then from the
// render-thread category on, the game file's (Battlefield 6 adds its own at the end). The reply
// may come translated, so they are taken by place, not by name.
const DRIVER_CATS = [3, 4];
const GAME_CATS_FROM = 7;
const POLL_MS = 2000;
const STATUS_KEYS = ['green', 'yellow', 'red', 'manual', 'ignored', 'info'];
const statusText = (s) => t(`status.${STATUS_KEYS.includes(s) ? s : 'gray'}`);
const str = (v) => (typeof v === 'string' ? v : '');
const shown = (v) => (v === null || v === undefined || (typeof v === 'object') ? '' : String(v));

// How long ago a Unix time was, in words.
export function ageText(secs, now = Date.now() / 1000) {
  if (!isNum(secs)) return '';
  const s = Math.max(0, now - secs);
  if (s < 3600) return t('game.age.min', { n: num(Math.max(1, Math.round(s / 60))) });
  if (s < 86400) return t('game.age.hours', { n: num(Math.round(s / 3600)) });
  return t('game.age.days', { n: num(Math.round(s / 86400)) });
}

// The settings files found, one per game: the one in use, its age, and a button to use another.
function fileView(doc, choose) {
  const options = Array.isArray(doc && doc.options) ? doc.options.filter(isObj) : [];
  const found = options.filter((o) => typeof o.file === 'string' && o.file);
  const sel = str(doc && doc.sel);
  const box = h('div', { class: 'stack', 'data-test': 'game-file' });
  if (!found.length) {
    box.append(emptyState({ iconName: 'game', title: t('game.file.none'), text: t('game.file.none.text'), test: 'game-file-none' }));
    return box;
  }
  const current = options.find((o) => o.id === sel);
  if (current && current.file) {
    box.append(h('p', { class: 'lead', 'data-test': 'game-file-current' },
      t('game.file.using', { game: str(current.name), file: current.file })));
    box.append(h('p', { class: 'muted small', 'data-test': 'game-file-why', text: doc.manual === true ? t('game.file.manual') : t('game.file.auto') }));
  } else {
    box.append(h('p', { class: 'lead', 'data-test': 'game-file-current', text: t('game.file.missing', { game: str(current && current.name) || sel }) }));
  }
  box.append(h('ul', { class: 'alert-list', 'data-test': 'game-files' }, options.map((o) => {
    const has = typeof o.file === 'string' && o.file;
    const inUse = o.id === sel;
    return h('li', { class: 'row-between', 'data-test': `game-file-${o.id}`, 'data-use': inUse ? 'true' : 'false', style: { alignItems: 'center', flexWrap: 'wrap', gap: '8px' } },
      h('span', {},
        h('b', { text: str(o.name) || str(o.id) }),
        h('span', { class: 'muted small', text: has
          ? ` · ${o.file}${isNum(o.mt) ? ` · ${t('game.file.age', { age: ageText(o.mt), when: dateTime(o.mt) })}` : ''}`
          : ` · ${t('game.file.notfound')}` }),
        str(o.note) ? h('span', { class: 'muted small', text: ` · ${o.note}` }) : null),
      inUse ? pill(t('game.file.inuse'), 'green')
        : has ? button(t('game.file.use'), () => choose(o.id), { kind: 'ghost small', test: `game-use-${o.id}` }) : null);
  })));
  if (found.length > 1) box.append(h('p', { class: 'muted small', 'data-test': 'game-file-choose', text: t('game.file.several') }));
  return box;
}

// The render-worker advice in words: what the file has, what suits this processor and why, the
// player's own pick within the game's range, and the button that writes it into the file.
function rwcView(r, { onReply }) {
  const box = h('div', { class: 'stack', 'data-test': 'rwc' });
  if (r.bf6 === true) {
    box.append(h('p', { 'data-test': 'rwc-bf6', text: t('game.rwc.bf6') }));
    return box;
  }
  if (r.has !== true) {
    box.append(h('p', { 'data-test': 'rwc-none', text: typeof r.file === 'string' ? t('game.rwc.nokey', { file: r.file }) : t('game.rwc.nofile') }));
    return box;
  }
  const value = isNum(r.value) ? r.value : null;
  const target = isNum(r.target) ? r.target : null;
  box.dataset.status = str(r.status);
  box.append(h('div', { class: 'row-between', style: { flexWrap: 'wrap', gap: '8px' } },
    h('span', { class: 'muted small', 'data-test': 'rwc-file', text: t('game.rwc.file', { file: str(r.file) || '—', game: str(r.game) || '—' }) }),
    pill(statusText(r.status), r.status)));
  box.append(h('div', { class: 'stats' },
    stat(t('game.rwc.now'), value === null ? '—' : num(value), { test: 'rwc-value', sub: t('game.rwc.now.sub') }),
    stat(t('game.rwc.rec'), isNum(r.rec) ? num(r.rec) : '—', { tone: 'accent', test: 'rwc-rec', sub: str(r.rec_txt) }),
    stat(t('game.rwc.range'), isNum(r.min) && isNum(r.max) ? `${num(r.min)}–${num(r.max)}` : '—', {
      sub: isNum(r.ok_lo) && isNum(r.ok_hi) ? t('game.rwc.ok', { lo: num(r.ok_lo), hi: num(r.ok_hi) }) : '',
    })));
  const why = [str(r.why_short), str(r.detail)].filter(Boolean);
  if (why.length) {
    box.append(h('div', { 'data-test': 'rwc-why' },
      h('div', { class: 'small muted', text: t('game.rwc.why') }),
      why.map((w) => h('p', { class: 'small', style: { margin: '4px 0 0' }, text: w }))));
  }

  // The player's pick: any count in the game's range; the recommendation by default.
  const input = h('input', { type: 'number', class: 'text-input', 'data-test': 'rwc-pick', min: String(isNum(r.min) ? r.min : 0), max: String(isNum(r.max) ? r.max : 16), step: '1', style: { width: '6em' } });
  if (target !== null) input.value = String(target);
  const pick = async (v) => {
    const reply = await apiPost('/api/rwc_pick', { value: v });
    const fail = failureText(reply);
    if (fail) throw new ApiError(fail, { reply });
    onReply(reply);
  };
  input.addEventListener('change', () => {
    const v = Number(input.value);
    if (!Number.isInteger(v)) return;
    pick(v).catch((e) => {
      input.value = target === null ? '' : String(target);
      toast(e instanceof ApiError ? e.message : t('err.failed'), 'error');
    });
  });
  const usingRec = !isNum(r.choice);
  box.append(h('div', { class: 'actions', style: { alignItems: 'flex-end', flexWrap: 'wrap' } },
    h('label', { style: { display: 'flex', flexDirection: 'column', gap: '4px' } },
      h('span', { class: 'muted small', text: t('game.rwc.pick') }), input),
    usingRec ? h('span', { class: 'muted small', 'data-test': 'rwc-pick-rec', text: t('game.rwc.pick.rec') })
      : button(t('game.rwc.pick.back', { n: isNum(r.rec) ? num(r.rec) : '—' }), () => pick(null), { kind: 'ghost small', test: 'rwc-pick-reset' })));

  // Writing the count into the file.
  const apply = button(target === null ? t('game.rwc.apply.none') : t('game.rwc.apply', { n: num(target) }), async () => {
    const reply = await apiPost('/api/rwc_apply', { value: target }, { consent: t('game.rwc.what', { n: num(target) }) });
    const fail = failureText(reply);
    if (fail) throw new ApiError(fail, { reply });
    toast(serverText(reply) || t('common.done'), 'success');
    onReply(reply);
  }, { kind: 'primary', iconName: 'game', test: 'rwc-apply' });
  let state = '';
  if (target === null) state = t('game.rwc.state.notarget');
  else if (r.game_running === true) state = t('game.rwc.state.running');
  else if (r.change !== true) state = t('game.rwc.state.same', { n: num(target) });
  if (state) apply.disabled = true;
  box.append(h('div', { class: 'row-between', style: { flexWrap: 'wrap', gap: '8px' } },
    h('span', { class: 'muted small', 'data-test': 'rwc-state', text: state || t('game.rwc.state.change', { from: value === null ? '—' : num(value), to: num(target) }) }),
    apply));
  return box;
}

// The rated rows of the check list: the status colour in words, the value against the
// recommendation, and the advice.
function ratedList(rows, test) {
  return h('ul', { class: 'alert-list', 'data-test': test, style: { display: 'grid', gap: '4px' } }, rows.map((row) => {
    const value = typeof row.value_text === 'string' ? row.value_text : shown(row.value);
    const rec = typeof row.rec_text === 'string' ? row.rec_text : shown(row.rec);
    return h('li', { 'data-test': `rated-${str(row.id)}`, 'data-status': str(row.status), style: { display: 'grid', gridTemplateColumns: 'minmax(7.5em, max-content) minmax(0, 1fr)', gap: '10px', alignItems: 'start', padding: '8px 0', borderBottom: '1px solid var(--border)' } },
      pill(statusText(row.status), row.status),
      h('div', {},
        h('div', {}, h('b', { text: str(row.name) || str(row.id) }),
          value || rec ? h('span', { class: 'muted small', 'data-test': 'rated-values', text: ` · ${value ? t('game.rated.now', { v: value }) : ''}${value && rec ? ' · ' : ''}${rec ? t('game.rated.rec', { v: rec }) : ''}` }) : null),
        str(row.detail) ? h('div', { class: 'small', 'data-test': 'rated-advice', style: { marginTop: '2px', color: 'var(--text-2)' }, text: str(row.detail) }) : null));
  }));
}

// Rows of the check list by the categories' places in its `categories`.
function rowsIn(r, places, from = null) {
  const cats = Array.isArray(r.categories) ? r.categories : [];
  const names = cats.filter((c, i) => places.includes(i) || (from !== null && i >= from));
  const rows = Array.isArray(r.checks) ? r.checks.filter(isObj) : [];
  return rows.filter((row) => names.includes(row.cat));
}

const toChecks = () => {
  location.hash = '#/checks';
};

export default {
  id: 'game',
  group: 'tune',
  icon: 'game',
  mount(root, ctx) {
    const grid = h('div', { class: 'grid' });
    root.append(grid);
    const fileBox = h('div', { class: 'view-box', 'data-test': 'view-game-file' });
    const rwcBox = h('div', { class: 'view-box', 'data-test': 'view-/api/rwc_pick' });
    const settingsBox = h('div', { class: 'view-box', 'data-test': 'view-game-rated' });
    const driverBox = h('div', { class: 'view-box', 'data-test': 'view-game-driver' });
    const gpuBox = h('div', { class: 'view-box', 'data-test': 'view-/api/gpuoc' });
    grid.append(
      card(t('card.gamefile'), fileBox, { test: 'card-game-file' }),
      card(t('card.rwc'), rwcBox, { test: 'card-game-rwc' }),
      card(t('card.gamerated'), settingsBox, { cls: 'wide', test: 'card-game-rated' }),
      card(t('card.driver'), driverBox, { test: 'card-game-driver' }),
      card(t('card.gpuoc'), gpuBox, { test: 'card-game' }));
    let alive = true;
    let timer = null;
    // Whether the file and render-thread cards show the current review's reading; they are read
    // again when a review that was running ends.
    let fresh = false;
    let reloadGpu = null;
    let sawRunning = false;

    const loadFile = async () => {
      clear(fileBox).append(loading());
      try {
        const home = await apiGet('/api/home');
        if (!alive) return;
        clear(fileBox);
        if (isPending(home)) return fileBox.append(pendingState(ctx.label));
        if (!isObj(home) || !isObj(home.cfg_game)) return fileBox.append(h('p', { class: 'muted', 'data-test': 'game-file-wait', text: t('game.review.first') }));
        fileBox.append(fileView(home.cfg_game, choose));
      } catch (e) {
        if (alive) clear(fileBox).append(errorState(e, loadFile));
      }
    };

    const showRwc = (r) => {
      clear(rwcBox);
      if (isPending(r)) return rwcBox.append(pendingState(ctx.label));
      rwcBox.append(rwcView(isObj(r) ? r : {}, { onReply: showRwc }));
    };
    const loadRwc = async () => {
      clear(rwcBox).append(loading());
      try {
        const r = await apiGet('/api/rwc_pick');
        if (alive) showRwc(r);
      } catch (e) {
        if (alive) clear(rwcBox).append(errorState(e, loadRwc));
      }
    };

    // The check list: its game-file and driver rows; a review that runs is waited for.
    const showChecks = (r) => {
      clearTimeout(timer);
      clear(settingsBox);
      clear(driverBox);
      if (isPending(r)) {
        settingsBox.append(pendingState(ctx.label));
        return;
      }
      const rows = isObj(r) && Array.isArray(r.checks) ? r.checks : [];
      const running = isObj(r) && (r.pending === true || r.bg === true);
      if (running) {
        timer = setTimeout(() => loadChecks(false), POLL_MS);
        fresh = false;
        sawRunning = true;
      } else if (rows.length && !fresh) {
        fresh = true;
        loadFile();
        loadRwc();
        // The power card's advice also comes from the review: read again after one ran.
        if (sawRunning && reloadGpu) reloadGpu();
        sawRunning = false;
      }
      if (!rows.length) {
        // The file card says it once, with the button; the others wait for the review.
        const never = !running;
        clear(fileBox).append(never
          ? emptyState({ iconName: 'checks', title: t('game.review.never'), text: t('game.review.never.text'), test: 'game-review-never',
            action: button(t('game.review.run'), () => loadChecks(true), { kind: 'primary', test: 'game-review-run' }) })
          : emptyState({ iconName: 'clock', title: t('game.review.running'), test: 'game-review-running' }));
        for (const box of fresh ? [settingsBox, driverBox] : [rwcBox, settingsBox, driverBox]) {
          clear(box).append(h('p', { class: 'muted', 'data-test': 'game-review-wait', text: never ? t('game.review.after') : t('game.review.running') }));
        }
        return;
      }
      // The file read is the file card's; its row is not repeated here.
      const game = rowsIn(r, [], GAME_CATS_FROM).filter((row) => row.id !== 'cfg_file');
      const driver = rowsIn(r, DRIVER_CATS);
      if (running) settingsBox.append(h('p', { class: 'muted small', 'data-test': 'game-review-bg', text: t('game.review.bg') }));
      if (game.length) settingsBox.append(h('p', { class: 'muted small', style: { marginTop: '0' }, text: t('game.rated.text') }), ratedList(game, 'game-rated'));
      else settingsBox.append(h('p', { class: 'muted', 'data-test': 'game-rated-none', text: t('game.rated.none') }));
      settingsBox.append(h('div', { class: 'actions' }, button(t('game.rated.fix'), toChecks, { kind: 'ghost small', test: 'game-to-checks' })));
      driverBox.append(driver.length ? ratedList(driver, 'game-driver') : h('p', { class: 'muted', 'data-test': 'game-driver-none', text: t('game.driver.none') }));
    };
    const loadChecks = async (refresh) => {
      clearTimeout(timer);
      if (!settingsBox.firstChild || refresh) {
        clear(settingsBox).append(loading());
        clear(driverBox).append(loading());
      }
      try {
        const r = await apiGet(`/api/checks${refresh ? '?refresh=1' : ''}`);
        if (alive) showChecks(r);
      } catch (e) {
        if (alive) clear(settingsBox).append(errorState(e, () => loadChecks(false)));
      }
    };

    const choose = async (game) => {
      const reply = await apiPost('/api/cfg_game', { game });
      const fail = failureText(reply);
      if (fail) throw new ApiError(fail, { reply });
      toast(serverText(reply) || t('common.done'), 'info');
      fresh = false;
      loadFile();
      loadChecks(true);
    };

    fileBox.append(loading());
    rwcBox.append(loading());
    loadChecks(false);
    reloadGpu = loadInto(gpuBox, { path: '/api/gpuoc', render: gpuPowerView }, t('card.gpuoc'));
    return {
      unmount() {
        alive = false;
        clearTimeout(timer);
      },
    };
  },
};
