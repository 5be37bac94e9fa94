// Pieces of the live monitor fed by the engine's own keys: why frames are missing (the capture
// text of `fps`), the real frame rate when the game shows generated frames, the monitor's recent
// events, and the preferences the live page changes one at a time (POST /api/prefs).
import './livefeed.labels.js';
import { h, clear } from '../dom.js';
import { t } from '../i18n.js';
import { stat, pill, toggle, reportError } from '../ui.js';
import { num, isNum } from '../format.js';
import { apiPost, serverText, failureText, ApiError } from '../api.js';
import { toast } from '../toast.js';
import { RECORDING_LENGTHS, recordingLengthText } from '../recording.js';

// The capture text of the `fps` object, '' without one.
export function captureText(fps) {
  return fps && typeof fps.capture === 'string' ? fps.capture.trim() : '';
}

// The real frame rate tile, only while the game shows generated frames.
export function realFpsStat(fps) {
  if (!fps || fps.active !== true || !isNum(fps.gen_share)) return null;
  return stat(t('live.real'), isNum(fps.real) ? num(fps.real, 1) : '—',
    { sub: t('live.gen_share', { pct: num(fps.gen_share) }), test: 'fps-real' });
}

// "hace 5 s", "hace 3 min", "hace 2 h".
export function agoText(secs) {
  if (!isNum(secs) || secs < 0) return '';
  if (secs < 60) return t('live.ago.s', { n: Math.floor(secs) });
  if (secs < 3600) return t('live.ago.min', { n: Math.floor(secs / 60) });
  return t('live.ago.h', { n: Math.floor(secs / 3600) });
}

const LEVELS = { red: 'red', yellow: 'yellow', info: 'info' };

// The engine's newest events (at most eight, newest first).
export function eventsView() {
  const el = h('div', { 'data-test': 'live-events' });
  return {
    el,
    update(snap) {
      const list = snap && Array.isArray(snap.events) ? snap.events.filter((e) => e && typeof e.text === 'string') : [];
      clear(el).append(list.length
        ? h('ul', { class: 'alert-list event-list' }, list.map((e) => h('li', { 'data-level': String(e.level || '') },
          pill(e.kind === 'hitch' ? t('live.ev.hitch') : e.level === 'info' ? t('live.ev.info') : t('live.ev.alert'), LEVELS[e.level] || 'gray'),
          h('span', { class: 'event-text', text: e.text }),
          h('span', { class: 'muted event-ago', text: agoText(e.ago) }))))
        : h('p', { class: 'muted', text: snap ? t('live.noevents') : t('common.nodata') }));
    },
  };
}

const DELAYS = [0, 3, 5, 10, 30];

// A list of choices; a stored value that is not among them is shown as its own first choice.
function choice(values, label, test, onPick) {
  const select = h('select', { class: 'text-input pref-select', 'data-test': test });
  let shown = null;
  const fill = (value) => {
    const all = values.includes(value) || !isNum(value) ? values : [value, ...values].sort((a, b) => a - b);
    clear(select).append(...all.map((v) => h('option', { value: String(v), text: label(v) })));
    select.value = String(isNum(value) ? value : values[0]);
    shown = value;
  };
  select.addEventListener('change', async () => {
    const want = Number(select.value);
    select.disabled = true;
    try {
      fill(await onPick(want));
    } catch (e) {
      fill(shown);
      reportError(e);
    } finally {
      select.disabled = false;
    }
  });
  return { el: select, set: (v) => { if (!select.disabled && document.activeElement !== select && v !== shown) fill(v); } };
}

// Sends one preference; the reply's message becomes a notice and its `prefs` the shown values.
async function sendPref(body, onSent = () => {}) {
  const reply = await apiPost('/api/prefs', body);
  onSent();
  const why = failureText(reply);
  if (why || !reply.prefs || typeof reply.prefs !== 'object') throw new ApiError(why || t('err.badreply'), { reply });
  toast(serverText(reply) || t('live.pref.saved'), 'success');
  return reply.prefs;
}

// The live page's preferences: beeps, light mode while playing, recording length and delay. The
// snapshot's `prefs` (the whole settings object) gives the values shown; for a few seconds after a
// change the reply's values stand, since a snapshot taken before the change may still arrive.
const HOLD_MS = 4000;

export function prefsView() {
  let prefs = {};
  let heldUntil = 0;
  const show = (p) => {
    prefs = p && typeof p === 'object' ? p : {};
    beep.input.checked = prefs.alert_beep === true;
    light.input.checked = prefs.light_play === true;
    duration.set(isNum(prefs.rec_duration) ? prefs.rec_duration : 30);
    delay.set(isNum(prefs.rec_delay) ? prefs.rec_delay : 0);
  };
  const hold = () => { heldUntil = Date.now() + HOLD_MS; };
  const flag = (key) => async (on) => {
    const p = await sendPref({ [key]: on }, hold);
    show(p);
    return p[key] === true;
  };
  const beep = toggle(false, flag('alert_beep'), { label: t('live.pref.beep'), test: 'pref-beep' });
  const light = toggle(false, flag('light_play'), { label: t('live.pref.light'), test: 'pref-light' });
  const duration = choice(RECORDING_LENGTHS, recordingLengthText, 'pref-duration', async (v) => (await sendPref({ rec_duration: v }, hold)).rec_duration);
  const delay = choice(DELAYS, (v) => (v === 0 ? t('live.pref.nodelay') : t('live.pref.secs', { n: v })), 'pref-delay',
    async (v) => (await sendPref({ rec_delay: v }, hold)).rec_delay);
  const row = (label, sub, control) => h('div', { class: 'pref-row' },
    h('div', {}, h('div', { class: 'pref-name', text: label }), sub ? h('div', { class: 'muted pref-sub', text: sub }) : null),
    control);
  const el = h('div', { class: 'pref-list', 'data-test': 'live-prefs' },
    row(t('live.pref.beep'), t('live.pref.beep.sub'), beep.el),
    row(t('live.pref.light'), t('live.pref.light.sub'), light.el),
    row(t('live.pref.duration'), '', duration.el),
    row(t('live.pref.delay'), '', delay.el));
  return {
    el,
    update(snap) {
      if (!snap || !snap.prefs || typeof snap.prefs !== 'object') return;
      if (beep.input.disabled || light.input.disabled || Date.now() < heldUntil) return;  // a change is on its way
      show(snap.prefs);
    },
  };
}
