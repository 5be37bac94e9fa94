// The overlay page: what a streaming program's browser source (or the overlay window) shows.
// It only reads the overlay feed with GET (it has no token and sends no POST): the static
// layout arrives when its signature changes, the values on every poll.
import './overlay.css';

const root = document.getElementById('overlay');
const params = new URLSearchParams(location.search);
const english = (params.get('lang') || '').toLowerCase() === 'en';
const windowed = params.get('win') === '1';
if (windowed) document.body.classList.add('windowed');

let sig = '';
let layout = null;
let timer = null;

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function hint(text) {
  root.replaceChildren();
  if (windowed) root.append(el('div', 'ov-hint', text));
}

const TEXTS = {
  none: ['Overlay sin datos todavía', 'No overlay data yet'],
  off: ['Sin conexión con Tervalune', 'No connection to Tervalune'],
};
const tx = (k) => TEXTS[k][english ? 1 : 0];

function safeColor(c) {
  return typeof c === 'string' && /^#[0-9a-fA-F]{3,8}$/.test(c) ? c : '';
}

function drawGraph(canvas, g) {
  const pts = g && Array.isArray(g.p) ? g.p.filter((v) => typeof v === 'number' && Number.isFinite(v)) : [];
  const ctx = canvas.getContext('2d');
  const w = canvas.width;
  const hgt = canvas.height;
  ctx.clearRect(0, 0, w, hgt);
  if (pts.length < 2) return;
  const max = Math.max(...pts, (g.m || 0) * 2, 1);
  ctx.strokeStyle = '#38e1b0';
  ctx.lineWidth = 1.5;
  ctx.beginPath();
  pts.forEach((v, i) => {
    const x = (i / (pts.length - 1)) * w;
    const y = hgt - (v / max) * (hgt - 2) - 1;
    if (i) ctx.lineTo(x, y);
    else ctx.moveTo(x, y);
  });
  ctx.stroke();
}

function render(feed) {
  if (feed.l && typeof feed.l === 'object') layout = feed.l;
  if (typeof feed.s === 'string') sig = feed.s;
  if (!layout) return hint(tx('none'));
  const v = feed.v && typeof feed.v === 'object' ? feed.v : {};
  const box = el('div', `ov-box${layout.row ? ' row' : ''}`);
  box.style.fontSize = `${typeof layout.fs === 'number' ? layout.fs : 14}px`;
  box.style.setProperty('--ov-opacity', String((typeof layout.op === 'number' ? layout.op : 85) / 100));
  if (typeof layout.h === 'string' && layout.h) box.append(el('div', 'ov-title', layout.h));
  for (const g of Array.isArray(layout.g) ? layout.g : []) {
    const group = el('div', 'ov-group');
    const color = safeColor(g.c);
    if (typeof g.t === 'string' && g.t) {
      const title = el('div', 'ov-gtitle', g.t);
      if (color) title.style.color = color;
      group.append(title);
    }
    for (const pair of Array.isArray(g.i) ? g.i : []) {
      if (!Array.isArray(pair)) continue;
      const [id, label] = pair;
      const row = el('div', 'ov-row');
      row.append(el('span', 'ov-label', typeof label === 'string' ? label : String(id)));
      const val = v[id];
      if (id === 'ftgraph') {
        const c = el('canvas', 'ov-graph');
        c.width = 140;
        c.height = 28;
        row.append(c);
        drawGraph(c, val);
      } else if (Array.isArray(val)) {
        const span = el('span', 'ov-value', typeof val[0] === 'string' ? val[0] : '');
        const col = Array.isArray(val[1]) ? safeColor(val[1][0]) : safeColor(val[1]);
        if (col) span.style.color = col;
        row.append(span);
      } else {
        row.append(el('span', 'ov-value muted', '—'));
      }
      group.append(row);
    }
    box.append(group);
  }
  root.replaceChildren(box);
}

async function poll() {
  clearTimeout(timer);
  let next = 500;
  try {
    const headers = { Accept: 'application/json' };
    if (english) headers['X-Lang'] = 'en';
    const res = await fetch(`/api/obs?s=${encodeURIComponent(sig)}`, { cache: 'no-store', headers });
    const feed = res.ok ? await res.json() : null;
    if (!feed || typeof feed !== 'object' || feed.pending === true || !('v' in feed)) {
      hint(tx('none'));
      next = 3000;
    } else {
      render(feed);
    }
  } catch {
    hint(tx('off'));
    next = 3000;
  }
  if (document.visibilityState === 'visible') timer = setTimeout(poll, next);
}

document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'visible') poll();
});
poll();
