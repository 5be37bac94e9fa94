// Overlay: the in-game overlay switched on and off, its hotkey, its place on screen (move mode,
// nudges, back to the corner), its looks and items, a live preview of the very picture the
// overlay window shows (GET /api/overlay/frame), the crosshair, and the overlay page's address
// for a streaming program's browser source.
import './overlay.labels.js';
import { t } from '../i18n.js';
import { h, clear } from '../dom.js';
import { card, button, toggle, pendingState, emptyState } from '../ui.js';
import { apiPost, failureText, serverText, ApiError, isPending, isEmptyObject } from '../api.js';
import { toast } from '../toast.js';
import { fetchInto } from './simple.js';
import { crosshairBox } from './overlay.crosshair.js';

const NUDGE_PX = 10;
const PREVIEW_MS = 500;

export default {
  id: 'overlay',
  group: 'play',
  icon: 'overlay',
  mount(root) {
    const grid = h('div', { class: 'grid two' });
    root.append(grid);
    const controls = h('div', { class: 'view-box', 'data-test': 'ov-controls' });
    const preview = livePreview();
    const looks = h('div', { class: 'view-box', 'data-test': 'ov-looks' });
    grid.append(
      card(t('card.overlay'), controls, { test: 'card-overlay' }),
      card(t('ov.preview'), preview.el, { test: 'card-overlay-preview' }),
      card(t('ov.looks'), looks, { test: 'card-overlay-looks', cls: 'wide' }));

    // Every reply of POST /api/overlay carries the settings document as it is after the change.
    const show = (doc) => {
      clear(controls);
      clear(looks);
      if (isPending(doc)) return controls.append(pendingState(t('card.overlay')));
      if (isEmptyObject(doc) || !doc || typeof doc.cfg !== 'object') {
        return controls.append(emptyState({ title: t('common.nodata'), text: t('card.overlay.empty') }));
      }
      controls.append(...controlsView(doc, send));
      looks.append(...looksView(doc, send));
    };
    const send = async (body, fallback) => {
      const r = await apiPost('/api/overlay', body);
      if (r && r.state && typeof r.state === 'object') show(r.state);
      const why = failureText(r);
      if (why) throw new ApiError(why, { reply: r });
      toast(serverText(r) || fallback || t('common.done'), 'success');
      return r;
    };
    fetchInto(controls, '/api/overlay', show);

    grid.append(card(t('card.crosshair'), crosshairBox(), { test: 'card-crosshair', cls: 'wide' }), obsCard());
    return { unmount: () => preview.stop() };
  },
};

// ---- switch, hotkey, place -----------------------------------------------------------------------

function controlsView(doc, send) {
  const on = doc.on === true;
  const sw = toggle(on, async (want) => {
    const r = await send({ action: want ? 'on' : 'off' });
    return r && r.state ? r.state.on === true : want;
  }, { label: t('ov.switch'), test: 'ov-switch' });
  const out = [
    h('div', { class: 'row-between' },
      h('div', {},
        h('div', { class: 'lead', 'data-test': 'ov-status', text: t(on ? 'ov.on' : 'ov.off') }),
        h('p', { class: 'muted', text: t('ov.switch.text') })),
      sw.el),
  ];
  if (typeof doc.err === 'string' && doc.err) out.push(h('div', { class: 'banner warn', 'data-test': 'ov-err', text: doc.err }));
  out.push(hotkeyRow(doc, send), placeRow(doc, send));
  return out;
}

function hotkeyRow(doc, send) {
  const hotkey = typeof doc.hotkey === 'string' ? doc.hotkey : '';
  const input = h('input', { class: 'text-input', type: 'text', 'data-test': 'ov-hotkey-input', placeholder: 'Ctrl+Shift+L',
    'aria-label': t('ov.hotkey'), spellcheck: 'false', autocomplete: 'off' });
  input.value = hotkey;
  const save = button(t('ov.hotkey.save'), () => send({ hotkey: input.value }), { kind: 'primary', test: 'ov-hotkey-save' });
  input.addEventListener('keydown', (e) => { if (e.key === 'Enter') save.click(); });
  const current = h('span', { class: `lead${doc.hotkey_ok === false ? ' bad' : ''}`, 'data-test': 'ov-hotkey-current',
    text: hotkey || t('ov.hotkey.none') });
  return h('div', { class: 'ov-section' },
    h('div', { class: 'row-between' }, h('span', { class: 'muted', text: t('ov.hotkey') }), current),
    doc.hotkey_ok === false ? h('p', { class: 'muted', 'data-test': 'ov-hotkey-bad', text: t('ov.hotkey.bad') }) : null,
    h('div', { class: 'hotkey-row' }, input, save,
      button(t('ov.hotkey.pause'), () => send({ hk_action: 'pause' }, t('ov.hotkey.paused')), { kind: 'ghost', test: 'ov-hotkey-pause' }),
      button(t('ov.hotkey.resume'), () => send({ hk_action: 'resume' }, t('ov.hotkey.resumed')), { kind: 'ghost', test: 'ov-hotkey-resume' })));
}

function placeRow(doc, send) {
  const moving = doc.moving === true;
  const nudge = (dx, dy, key, glyph) => button(glyph, () => send({ nudge: [dx, dy] }, t('ov.nudged')),
    { kind: 'ghost', test: `ov-nudge-${key}`, title: t(`ov.nudge.${key}`) });
  const cfg = doc.cfg || {};
  const offset = `${Number.isInteger(cfg.dx) ? cfg.dx : 0}, ${Number.isInteger(cfg.dy) ? cfg.dy : 0} px`;
  return h('div', { class: 'ov-section' },
    h('div', { class: 'row-between' },
      h('span', { class: 'muted', text: t('ov.place') }),
      h('span', { 'data-test': 'ov-offset', text: offset })),
    moving ? h('p', { class: 'banner info', 'data-test': 'ov-moving', text: t('ov.moving') }) : null,
    h('div', { class: 'ov-actions' },
      button(t(moving ? 'ov.move.done' : 'ov.move'), () => send({ move: !moving }), { kind: moving ? 'primary' : '', test: 'ov-move' }),
      nudge(-NUDGE_PX, 0, 'left', '←'), nudge(NUDGE_PX, 0, 'right', '→'),
      nudge(0, -NUDGE_PX, 'up', '↑'), nudge(0, NUDGE_PX, 'down', '↓'),
      button(t('ov.reset'), () => send({ reset_offset: true }), { kind: 'ghost', test: 'ov-reset' })));
}

// ---- looks and items -----------------------------------------------------------------------------

function segmented(name, options, current, onPick) {
  return h('div', { class: 'segmented', role: 'group', 'aria-label': name },
    options.map(([value, label]) => h('button', {
      class: `seg${value === current ? ' on' : ''}`, 'aria-pressed': value === current ? 'true' : 'false',
      'data-test': `ov-${name}-${value}`, text: label,
      onclick: () => { if (value !== current) onPick(value); },
    })));
}

// Failures of the form's own sends become an error notice.
function fire(promise) {
  promise.catch((e) => toast(e instanceof ApiError ? e.message : t('err.failed'), 'error'));
}

function looksView(doc, send) {
  const cfg = doc.cfg || {};
  const saveCfg = (part) => fire(send({ cfg: part }));
  const positions = Object.entries(doc.positions || {});
  const sizes = Object.entries(doc.sizes || {});
  const opacity = Number.isFinite(cfg.opacity) ? Math.round(cfg.opacity) : 85;
  const range = h('input', { type: 'range', min: '30', max: '100', step: '5', value: String(opacity),
    'data-test': 'ov-opacity', 'aria-label': t('ov.opacity') });
  const rangeText = h('span', { class: 'ov-value', 'data-test': 'ov-opacity-value', text: `${opacity} %` });
  range.addEventListener('input', () => { rangeText.textContent = `${range.value} %`; });
  range.addEventListener('change', () => saveCfg({ opacity: Number(range.value) }));
  const logo = toggle(cfg.logo !== false, async (want) => {
    const r = await send({ cfg: { logo: want } });
    return r && r.state && r.state.cfg ? r.state.cfg.logo !== false : want;
  }, { label: t('ov.logo'), test: 'ov-logo' });

  const selected = new Set(Array.isArray(cfg.items) ? cfg.items.filter((i) => typeof i === 'string') : []);
  const catalogue = Array.isArray(doc.items) ? doc.items : [];
  const byId = new Map(catalogue.map((i) => [i.id, i]));
  const boxes = [];
  const pickItems = () => saveCfg({ items: catalogue.map((i) => i.id).filter((id) => boxes.some((b) => b.value === id && b.checked)) });
  const groups = (Array.isArray(doc.groups) ? doc.groups : []).map((g) => h('fieldset', { class: 'ov-group', 'data-test': `ov-group-${g.id}` },
    h('legend', {}, h('span', { class: 'ov-swatch', style: { background: safeColor(g.color) } }), h('span', { text: g.title })),
    (Array.isArray(g.items) ? g.items : []).map((id) => {
      const item = byId.get(id) || { id, name: id };
      const box = h('input', { type: 'checkbox', value: id, 'data-test': `ov-item-${id}` });
      box.checked = selected.has(id);
      box.addEventListener('change', pickItems);
      boxes.push(box);
      return h('label', { class: 'ov-item' }, box, h('span', { text: item.name || item.label || id }));
    })));

  return [
    h('div', { class: 'ov-looks' },
      h('div', {}, h('div', { class: 'muted', text: t('ov.pos') }),
        segmented('pos', positions, cfg.pos, (pos) => saveCfg({ pos }))),
      h('div', {}, h('div', { class: 'muted', text: t('ov.size') }),
        segmented('size', sizes, cfg.size, (size) => saveCfg({ size }))),
      h('div', {}, h('div', { class: 'muted', text: t('ov.layout') }),
        segmented('layout', [['list', t('ov.layout.list')], ['row', t('ov.layout.row')]], cfg.layout, (layout) => saveCfg({ layout }))),
      h('div', {}, h('div', { class: 'muted', text: t('ov.opacity') }), h('div', { class: 'ov-range' }, range, rangeText)),
      h('div', { class: 'row-between' }, h('span', { class: 'muted', text: t('ov.logo') }), logo.el)),
    h('p', { class: 'muted', text: t('ov.items.text') }),
    h('div', { class: 'ov-groups' }, groups),
  ];
}

function safeColor(c) {
  return typeof c === 'string' && /^#[0-9a-fA-F]{3,8}$/.test(c) ? c : 'transparent';
}

// ---- live preview --------------------------------------------------------------------------------

// Polls the overlay's picture (16-byte little-endian header: width, height, frame number,
// opacity; then straight RGBA rows) and draws each new frame; a poll that names the frame already
// shown gets an empty body.
function livePreview() {
  const canvas = h('canvas', { class: 'ov-canvas', width: '1', height: '1', 'data-test': 'ov-canvas' });
  const note = h('p', { class: 'muted', 'data-test': 'ov-preview-note', text: t('ov.preview.wait') });
  const el = h('div', { class: 'ov-preview', 'data-test': 'ov-preview', 'data-frame': '0' },
    h('div', { class: 'ov-stage' }, canvas), note);
  let shown = 0;
  let timer = null;
  let stopped = false;
  const draw = (buf) => {
    const v = new DataView(buf);
    const w = v.getUint32(0, true);
    const hgt = v.getUint32(4, true);
    const n = v.getUint32(8, true);
    const op = v.getUint32(12, true);
    if (!w || !hgt || buf.byteLength !== 16 + w * hgt * 4) return;
    canvas.width = w;
    canvas.height = hgt;
    canvas.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(buf, 16), w, hgt), 0, 0);
    canvas.style.opacity = String(Math.min(Math.max(op, 30), 100) / 100);
    shown = n;
    el.dataset.frame = String(n);
    note.textContent = t('ov.preview.text');
  };
  const poll = async () => {
    if (stopped) return;
    try {
      if (!document.hidden) {
        const r = await fetch(`/api/overlay/frame?n=${shown}`, { cache: 'no-store' });
        if (r.ok) {
          const buf = await r.arrayBuffer();
          if (buf.byteLength >= 16) draw(buf);
        }
      }
    } catch {
      note.textContent = t('ov.preview.off');
    }
    if (!stopped) timer = setTimeout(poll, PREVIEW_MS);
  };
  poll();
  return {
    el,
    stop() {
      stopped = true;
      clearTimeout(timer);
    },
  };
}

// ---- streaming source ----------------------------------------------------------------------------

function obsCard() {
  const address = `${location.origin}/overlay`;
  return card(t('overlay.obs'), [
    h('p', { text: t('overlay.obs.text') }),
    h('code', { class: 'address', 'data-test': 'obs-address', text: address }),
    h('div', { class: 'actions' },
      button(t('overlay.preview'), async () => {
        const r = await apiPost('/api/overlay/window', {});
        if (failureText(r)) throw new ApiError(t('card.overlay.nowindow'));
        toast(t('common.done'), 'success');
      }, { kind: 'ghost', iconName: 'external', test: 'ov-window' })),
  ]);
}
