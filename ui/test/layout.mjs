// What the browser tests check of a screen's layout: `page.evaluate(layoutFaults, drawn)` lists
// what is wrong with the page as it stands (an element wider than its card, a text cut without a
// tooltip, a raw null on screen, a plot drawn over less than half its width, two decimal marks).
// It runs inside the page, so it uses nothing from outside its own body. `drawn` names the plots
// that must show data on this screen.
export function layoutFaults(drawn = []) {
  const faults = [];
  const name = (el) => {
    const test = el.closest('[data-test]');
    const txt = (el.textContent || '').trim().replace(/\s+/g, ' ').slice(0, 60);
    return `${el.tagName.toLowerCase()}${el.className && typeof el.className === 'string' ? `.${el.className.trim().split(/\s+/).join('.')}` : ''}${test ? ` in [${test.dataset.test}]` : ''} «${txt}»`;
  };
  const visible = (el) => {
    const r = el.getBoundingClientRect();
    const s = getComputedStyle(el);
    return r.width > 0 && r.height > 0 && s.visibility !== 'hidden' && s.display !== 'none';
  };
  // Inside a box that scrolls sideways (a wide table), being wider than the card is intended.
  const scrollsSideways = (el, card) => {
    for (let p = el.parentElement; p && p !== card; p = p.parentElement) {
      const ox = getComputedStyle(p).overflowX;
      if (ox === 'auto' || ox === 'scroll') return true;
    }
    return false;
  };
  const titled = (el) => { for (let p = el; p; p = p.parentElement) if (p.title) return true; return false; };

  const nav = document.querySelector('.nav');
  if (nav && nav.scrollHeight > nav.clientHeight + 1) faults.push(`the navigation needs scrolling (${nav.scrollHeight} > ${nav.clientHeight} px)`);
  const items = [...document.querySelectorAll('.nav-item')];
  const last = items[items.length - 1];
  if (last && last.getBoundingClientRect().bottom > window.innerHeight + 0.5) faults.push('the last navigation item is cut');

  for (const card of document.querySelectorAll('#view .card, .topbar')) {
    if (!visible(card)) continue;
    const box = card.getBoundingClientRect();
    for (const el of card.querySelectorAll('*')) {
      if (!visible(el) || el.closest('svg') && el.tagName.toLowerCase() !== 'svg' || scrollsSideways(el, card)) continue;
      const r = el.getBoundingClientRect();
      if (r.right > box.right + 1 || r.left < box.left - 1) {
        faults.push(`${name(el)} sticks out of its card by ${Math.round(Math.max(r.right - box.right, box.left - r.left))} px`);
        continue;
      }
      // A text cut to fit (ellipsis or hidden overflow) must have a tooltip that says it whole.
      const s = getComputedStyle(el);
      const cuts = s.textOverflow === 'ellipsis' || s.overflowX === 'hidden' || s.overflow === 'hidden';
      if (cuts && el.scrollWidth > el.clientWidth + 1 && el.textContent.trim() && !titled(el)) {
        faults.push(`${name(el)} is cut without a tooltip (${el.scrollWidth} > ${el.clientWidth} px)`);
      }
      // Lines cut off at the bottom (a clamp to two lines) count the same.
      const clamps = s.overflowY === 'hidden' || s.overflow === 'hidden' || s.webkitLineClamp !== 'none' && s.webkitLineClamp;
      if (clamps && el.scrollHeight > el.clientHeight + 2 && el.textContent.trim() && !titled(el)) {
        faults.push(`${name(el)} loses lines without a tooltip (${el.scrollHeight} > ${el.clientHeight} px)`);
      }
    }
  }
  // Two controls of one row must not lie over each other's text.
  for (const btn of document.querySelectorAll('#view .btn')) {
    if (!visible(btn)) continue;
    const b = btn.getBoundingClientRect();
    const row = btn.parentElement && btn.parentElement.parentElement;
    if (!row) continue;
    for (const other of row.querySelectorAll('span, p, strong, b, div.muted, .small')) {
      if (other.contains(btn) || btn.contains(other) || !visible(other) || !other.textContent.trim()) continue;
      if (other.children.length) continue;
      const o = other.getBoundingClientRect();
      const overlapX = Math.min(b.right, o.right) - Math.max(b.left, o.left);
      const overlapY = Math.min(b.bottom, o.bottom) - Math.max(b.top, o.top);
      if (overlapX > 2 && overlapY > 2) faults.push(`${name(btn)} covers ${name(other)}`);
    }
  }
  const text = document.querySelector('#view') ? document.querySelector('#view').innerText : '';
  if (/(^|\s)(null|undefined|NaN)(\s|$)/.test(text)) faults.push('a raw null, undefined or NaN is on screen');

  // A plot draws its data across its width: the drawn lines (the series' saturated colours, not
  // the grey grid and axes) must span at least half of the plotting area.
  const charts = [...document.querySelectorAll('#view .chart')].filter(visible);
  for (const chart of charts) {
    const fill = plotFill(chart);
    if (fill !== null && fill < 0.5) faults.push(`the plot [${chart.dataset.test || 'chart'}] draws its data over ${Math.round(fill * 100)} % of its width`);
    if (fill === null && drawn.includes(chart.dataset.test)) faults.push(`the plot [${chart.dataset.test}] draws no data`);
  }

  // One decimal mark on a screen: what it shows, the plots' tick labels included.
  const shown = [document.querySelector('.topbar')?.innerText || '', text,
    ...charts.flatMap((c) => [c.dataset.xTicks || '', c.dataset.yTicks || ''])].join('\n');
  const marks = decimalMarks(shown);
  if (marks.comma.length && marks.point.length) {
    faults.push(`decimal commas («${marks.comma.slice(0, 3).join('», «')}») beside decimal points («${marks.point.slice(0, 3).join('», «')}»)`);
  }
  return [...new Set(faults)];

  // The share of its plotting area's width that a plot's drawn data span; null when it draws none.
  function plotFill(chart) {
    const canvas = chart.querySelector('canvas');
    const over = chart.querySelector('.u-over');
    if (!canvas || !over || !canvas.width || !canvas.height) return null;
    const c = canvas.getBoundingClientRect();
    const o = over.getBoundingClientRect();
    const sx = canvas.width / c.width;
    const sy = canvas.height / c.height;
    const x0 = Math.round((o.left - c.left) * sx);
    const y0 = Math.round((o.top - c.top) * sy);
    const w = Math.round(o.width * sx);
    const hgt = Math.round(o.height * sy);
    if (w < 2 || hgt < 2) return null;
    const px = canvas.getContext('2d').getImageData(x0, y0, w, hgt).data;
    let first = -1;
    let last = -1;
    for (let x = 0; x < w; x++) {
      for (let y = 0; y < hgt; y++) {
        const i = (y * w + x) * 4;
        if (px[i + 3] > 100 && Math.max(px[i], px[i + 1], px[i + 2]) - Math.min(px[i], px[i + 1], px[i + 2]) > 60) {
          if (first < 0) first = x;
          last = x;
          break;
        }
      }
    }
    return first < 0 ? null : (last - first + 1) / w;
  }

  // The numbers of a text written with a decimal comma and with a decimal point. Thousands
  // grouped with commas ("12,345", "12,345.6") are not decimal commas; lists, versions and
  // addresses ("1.2.3", "192.168.1.1") are neither.
  function decimalMarks(str) {
    const out = { comma: [], point: [] };
    for (const [run] of str.matchAll(/[\d.,]+/g)) {
      const n = run.replace(/^[.,]+|[.,]+$/g, '');
      if (/^\d{1,3}(,\d{3})+\.\d+$/.test(n) || /^\d+\.\d+$/.test(n)) out.point.push(n);
      else if (/^\d+,\d+$/.test(n) && !/^\d{1,3},\d{3}$/.test(n) || /^\d{1,3}(\.\d{3})+,\d+$/.test(n)) out.comma.push(n);
    }
    return out;
  }
}
