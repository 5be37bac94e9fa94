// The on-screen crosshair inside the Overlay area: switch, style, colour, size, thickness, gap,
// opacity, outline, centre dot, offset and hotkey, with a live preview drawn the way the crosshair
// window draws it (an outline pass, then the main pass) that follows the form before it is saved.
import { t, lang } from '../i18n.js';
import { h, clear } from '../dom.js';
import { button, toggle, pendingState, emptyState } from '../ui.js';
import { apiPost, failureText, serverText, ApiError, isPending, isEmptyObject } from '../api.js';
import { toast } from '../toast.js';
import { fetchInto } from './simple.js';

// Slider fields: key, minimum, maximum, unit.
const RANGES = [
  ['size', 6, 80, 'px'], ['thickness', 1, 6, 'px'], ['gap', 0, 24, 'px'], ['opacity', 15, 100, '%'],
  ['outline_px', 1, 3, 'px'], ['dx', -20, 20, 'px'], ['dy', -20, 20, 'px'],
];
const FLAGS = ['only_game', 'outline', 'center_dot'];
// Styles that take the optional centre dot (the others draw their own).
const TAKES_DOT = new Set(['cross', 't_shape', 'chevron', 'triangle', 'triangle_inv', 'square', 'diamond', 'x_mark']);

export function crosshairBox() {
  const box = h('div', { class: 'view-box', 'data-test': 'view-/api/crosshair' });
  const show = (doc) => {
    clear(box);
    if (isPending(doc)) return box.append(pendingState(t('card.crosshair')));
    if (isEmptyObject(doc) || !doc || typeof doc.cfg !== 'object') {
      return box.append(emptyState({ title: t('common.nodata'), text: t('card.crosshair.empty') }));
    }
    box.append(...crosshairForm(doc, send));
  };
  const send = async (body, fallback) => {
    const r = await apiPost('/api/crosshair', body);
    if (r && r.state && typeof r.state === 'object') show(r.state);
    const why = failureText(r);
    if (why) throw new ApiError(why, { reply: r });
    toast(serverText(r) || fallback || t('common.done'), 'success');
    return r;
  };
  fetchInto(box, '/api/crosshair', show);
  return box;
}

function fire(promise) {
  promise.catch((e) => toast(e instanceof ApiError ? e.message : t('err.failed'), 'error'));
}

function crosshairForm(doc, send) {
  const cfg = { ...doc.cfg };
  const preview = h('canvas', { class: 'ch-canvas', width: '272', height: '272', 'data-test': 'ch-preview' });
  const redraw = () => drawCrosshair(preview, cfg);
  const save = (part) => fire(send({ cfg: part }));

  const on = doc.on === true;
  const sw = toggle(on, async (want) => {
    const r = await send({ action: want ? 'on' : 'off' });
    return r && r.state ? r.state.on === true : want;
  }, { label: t('ch.switch'), test: 'ch-switch' });

  const styles = Array.isArray(doc.styles) ? doc.styles : [];
  const english = lang() === 'en';
  const style = h('select', { class: 'text-input', 'data-test': 'ch-style', 'aria-label': t('ch.style') },
    styles.map((s) => h('option', { value: s.id, text: (english && s.name_en) || s.name || s.id })));
  style.value = cfg.style;
  style.addEventListener('change', () => { cfg.style = style.value; redraw(); save({ style: style.value }); });

  const color = h('input', { type: 'color', 'data-test': 'ch-color', 'aria-label': t('ch.color') });
  color.value = /^#[0-9A-Fa-f]{6}$/.test(cfg.color) ? cfg.color.toLowerCase() : '#00ff66';
  color.addEventListener('input', () => { cfg.color = color.value.toUpperCase(); redraw(); });
  color.addEventListener('change', () => save({ color: color.value }));

  const ranges = RANGES.map(([key, min, max, unit]) => {
    const value = Number.isInteger(cfg[key]) ? cfg[key] : min;
    const input = h('input', { type: 'range', min: String(min), max: String(max), step: '1', value: String(value),
      'data-test': `ch-${key}`, 'aria-label': t(`ch.${key}`) });
    const text = h('span', { class: 'ov-value', 'data-test': `ch-${key}-value`, text: `${value} ${unit}` });
    input.addEventListener('input', () => { cfg[key] = Number(input.value); text.textContent = `${input.value} ${unit}`; redraw(); });
    input.addEventListener('change', () => save({ [key]: Number(input.value) }));
    return h('div', {}, h('div', { class: 'muted', text: t(`ch.${key}`) }), h('div', { class: 'ov-range' }, input, text));
  });

  const flags = FLAGS.map((key) => {
    const box = h('input', { type: 'checkbox', 'data-test': `ch-${key}` });
    box.checked = cfg[key] === true;
    box.addEventListener('change', () => { cfg[key] = box.checked; redraw(); save({ [key]: box.checked }); });
    return h('label', { class: 'ov-item' }, box, h('span', { text: t(`ch.${key}`) }));
  });

  const hotkey = typeof doc.hotkey === 'string' ? doc.hotkey : '';
  const hkInput = h('input', { class: 'text-input', type: 'text', 'data-test': 'ch-hotkey-input', placeholder: 'Ctrl+Shift+X',
    'aria-label': t('ch.hotkey'), spellcheck: 'false', autocomplete: 'off' });
  hkInput.value = hotkey;
  const hkSave = button(t('ov.hotkey.save'), () => send({ hotkey: hkInput.value }), { kind: 'primary', test: 'ch-hotkey-save' });
  hkInput.addEventListener('keydown', (e) => { if (e.key === 'Enter') hkSave.click(); });

  redraw();
  return [
    h('div', { class: 'row-between' },
      h('div', {},
        h('div', { class: 'lead', 'data-test': 'ch-status', text: t(on ? 'ch.on' : 'ch.off') }),
        h('p', { class: 'muted', text: t(cfg.only_game ? 'ch.text.game' : 'ch.text') })),
      sw.el),
    h('div', { class: 'ch-layout' },
      h('div', { class: 'ch-stage', 'data-test': 'ch-stage' }, preview),
      h('div', { class: 'ov-looks' },
        h('div', {}, h('div', { class: 'muted', text: t('ch.style') }), style),
        h('div', {}, h('div', { class: 'muted', text: t('ch.color') }), color),
        ...ranges,
        h('div', { class: 'ov-groups' }, flags))),
    h('div', { class: 'ov-section' },
      h('div', { class: 'row-between' }, h('span', { class: 'muted', text: t('ch.hotkey') }),
        h('span', { class: `lead${doc.hotkey_ok === false ? ' bad' : ''}`, 'data-test': 'ch-hotkey-current',
          text: hotkey || t('ov.hotkey.none') })),
      doc.hotkey_ok === false && doc.hotkey_msg ? h('p', { class: 'muted', 'data-test': 'ch-hotkey-bad', text: doc.hotkey_msg }) : null,
      h('div', { class: 'hotkey-row' }, hkInput, hkSave)),
    h('div', { class: 'actions' },
      button(t('ch.reset'), () => send({ action: 'reset' }), { kind: 'ghost', test: 'ch-reset' })),
  ];
}

// ---- preview -------------------------------------------------------------------------------------

// The crosshair at its real pixel size in the middle of the canvas, over a dark game-like backdrop.
export function drawCrosshair(canvas, cfg) {
  const ctx = canvas.getContext('2d');
  const n = canvas.width;
  ctx.clearRect(0, 0, n, n);
  ctx.fillStyle = '#2a2f36';
  ctx.fillRect(0, 0, n, n);
  ctx.save();
  ctx.globalAlpha = Math.min(1, Math.max(0.15, (Number(cfg.opacity) || 95) / 100));
  const c = n / 2;
  const passes = [];
  if (cfg.outline !== false) passes.push(['rgba(0,0,0,0.9)', 2 * (cfg.outline_px || 1)]);
  passes.push([/^#[0-9A-Fa-f]{6}$/.test(cfg.color) ? cfg.color : '#00FF66', 0]);
  for (const [colour, e] of passes) shapes(ctx, cfg, c, colour, e);
  ctx.restore();
  canvas.dataset.style = cfg.style;
}

function shapes(ctx, cfg, c, colour, e) {
  const S = cfg.size || 22, T = cfg.thickness || 2, G = Number.isInteger(cfg.gap) ? cfg.gap : 4;
  const w = T + e;
  const r = Math.max(0.9 * T + 1, 2) + e / 2;
  ctx.strokeStyle = colour;
  ctx.fillStyle = colour;
  ctx.lineWidth = w;
  const line = (x0, y0, x1, y1, width = w) => {
    ctx.lineWidth = width;
    ctx.beginPath(); ctx.moveTo(x0, y0); ctx.lineTo(x1, y1); ctx.stroke();
  };
  const path = (pts, close) => {
    ctx.lineWidth = w;
    ctx.beginPath();
    pts.forEach(([x, y], i) => (i ? ctx.lineTo(x, y) : ctx.moveTo(x, y)));
    if (close) ctx.closePath();
    ctx.stroke();
  };
  const dot = (radius) => { ctx.beginPath(); ctx.arc(c, c, radius, 0, 2 * Math.PI); ctx.fill(); };
  const circle = (radius, from = 0, sweep = 360) => {
    ctx.lineWidth = w;
    ctx.beginPath();
    ctx.arc(c, c, radius, (from * Math.PI) / 180, ((from + sweep) * Math.PI) / 180);
    ctx.stroke();
  };
  const arms = (upper) => {
    const g = Math.max(G, 1), a = Math.max(0.65 * S, 4);
    line(c - g - a, c, c - g, c);
    line(c + g, c, c + g + a, c);
    if (upper) line(c, c - g - a, c, c - g);
    line(c, c + g, c, c + g + a);
  };
  const d = Math.max(0.72 * S, 7);
  switch (cfg.style) {
    case 'cross': arms(true); break;
    case 'cross_dot': arms(true); dot(r); break;
    case 'dot': dot(Math.max(0.22 * S, 2.5) + e / 2); break;
    case 'circle_dot': circle(Math.max(0.65 * S, 6)); dot(r); break;
    case 'circle_cross': {
      const R = Math.max(0.62 * S, 7), k = Math.max(0.36 * S, 4);
      circle(R);
      line(c - R - k, c, c - 0.55 * R, c); line(c + 0.55 * R, c, c + R + k, c);
      line(c, c - R - k, c, c - 0.55 * R); line(c, c + 0.55 * R, c, c + R + k);
      dot(0.85 * r);
      break;
    }
    case 't_shape': arms(false); break;
    case 'chevron': {
      const a = Math.max(0.65 * S, 6), b = Math.max(0.55 * S, 5);
      path([[c - a, c + b], [c, c], [c + a, c + b]], false);
      break;
    }
    case 'triangle': path([[c, c - d], [c + 0.88 * d, c + 0.55 * d], [c - 0.88 * d, c + 0.55 * d]], true); break;
    case 'triangle_inv': path([[c, c + d], [c + 0.88 * d, c - 0.55 * d], [c - 0.88 * d, c - 0.55 * d]], true); break;
    case 'square': {
      const q = Math.max(0.62 * S, 6);
      ctx.lineWidth = w;
      ctx.strokeRect(c - q, c - q, 2 * q, 2 * q);
      break;
    }
    case 'diamond': path([[c, c - d], [c + d, c], [c, c + d], [c - d, c]], true); break;
    case 'x_mark': {
      const g = 0.707 * Math.max(G, 2), L = 0.707 * Math.max(0.65 * S, 5);
      line(c - g - L, c - g - L, c - g, c - g); line(c + g, c - g, c + g + L, c - g - L);
      line(c - g - L, c + g + L, c - g, c + g); line(c + g, c + g, c + g + L, c + g + L);
      break;
    }
    case 'brackets': {
      const z = Math.max(0.68 * S, 7);
      circle(z, -42, 84); circle(z, 138, 84); dot(r);
      break;
    }
    case 'sniper': {
      const pen = Math.max(0.75 * w, e + 1);
      const h0 = Math.max(G, 2), A = Math.max(1.1 * S, 14), m = Math.max((A - h0) / 3, 4);
      const tk = Math.min(Math.max(0.14 * S, 2.5), 6);
      line(c - A, c, c - h0, c, pen); line(c + h0, c, c + A, c, pen);
      line(c, c - A, c, c - h0, pen); line(c, c + h0, c, c + A, pen);
      for (const p of [h0 + m, h0 + 2 * m]) {
        line(c - p, c - tk, c - p, c + tk, pen); line(c + p, c - tk, c + p, c + tk, pen); line(c - tk, c + p, c + tk, c + p, pen);
      }
      dot(0.75 * r);
      break;
    }
    default: dot(r); return;
  }
  if (cfg.center_dot === true && TAKES_DOT.has(cfg.style)) dot(r);
}
