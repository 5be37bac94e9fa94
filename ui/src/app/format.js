// Number, time and size formatting for the pages, in the chosen language. The program's Spanish
// is Latin American (es-MX): numbers take a decimal point, as every text the program writes does,
// and are grouped with commas from 10,000 on ("1234.5", "12,345.5"); dates are day/month/year
// and clock times 24-hour in both. English is British (en-GB).
import { lang } from './i18n.js';

const locale = () => (lang() === 'en' ? 'en-GB' : 'es-MX');
// en-GB groups from 1,000 on; Spanish from 10,000, as it always did here.
const grouping = () => (lang() === 'en' ? 'auto' : 'min2');

export function isNum(v) {
  return typeof v === 'number' && Number.isFinite(v);
}

export function num(v, digits = 0) {
  if (!isNum(v)) return '—';
  return rounded(v, digits).toLocaleString(locale(), { minimumFractionDigits: digits, maximumFractionDigits: digits, useGrouping: grouping() });
}

// `v` rounded to `digits` decimals the way the program's own texts round it: from the exact value
// of the double, an exact half to the even digit. The browser rounds what the shortest decimal
// form shows, so 39.05 (really 39.0499…) would read 39.1 on a tile and 39.0 in the verdict.
function rounded(v, digits) {
  const a = Math.abs(v);
  if (a >= 1e21 || digits > 20) return v;
  // Digits well past any the double holds near this size: an exact half shows as "5" and zeros.
  const extra = 25;
  const exact = a.toFixed(digits + extra);
  const kept = exact.slice(0, exact.length - extra);
  const rest = exact.slice(exact.length - extra);
  let out = Number(kept);
  const step = 10 ** -digits;
  if (rest[0] > '5' || (rest[0] === '5' && (/[1-9]/.test(rest.slice(1)) || /[13579]$/.test(kept.replace('.', ''))))) out = Number((out + step).toFixed(digits));
  return v < 0 ? -out : out;
}

// A frame time as every screen writes it, with one decimal ("80.5 ms"): the live page, the captures
// and the program's own texts (its live events, the overlay) round a frame the same way, so one
// frame reads the same everywhere.
export function frameMs(v) {
  return isNum(v) ? `${num(v, 1)} ms` : '—';
}

export function withUnit(v, unit, digits = 0) {
  return isNum(v) ? `${num(v, digits)} ${unit}` : '—';
}

export function bytes(v) {
  if (!isNum(v)) return '—';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let i = 0;
  let x = v;
  while (x >= 1024 && i < units.length - 1) {
    x /= 1024;
    i++;
  }
  return `${num(x, i >= 3 ? 1 : 0)} ${units[i]}`;
}

// The one way the pages write a moment: day/month/year and the 24-hour clock, the same in both
// languages and in the technical report ("18/12/2026 15:09"). Takes Unix seconds (with fraction),
// or a local time the program wrote as text ("2026-12-18 15:00:52", "2026-12-18 15:00"); a text
// that holds a date alone ("2024-12-05") stays a date, any other text is shown as it is.
const LOCAL_TEXT = /^(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2})(?::\d{2}(?:\.\d+)?)?)?$/;
const two = (n) => String(n).padStart(2, '0');

export function dateTime(v) {
  if (isNum(v)) {
    const d = new Date(v * 1000);
    return `${two(d.getDate())}/${two(d.getMonth() + 1)}/${d.getFullYear()} ${two(d.getHours())}:${two(d.getMinutes())}`;
  }
  if (typeof v !== 'string' || !v.trim()) return '—';
  const m = LOCAL_TEXT.exec(v.trim());
  if (!m) return v;
  return m[4] === undefined ? `${m[3]}/${m[2]}/${m[1]}` : `${m[3]}/${m[2]}/${m[1]} ${m[4]}:${m[5]}`;
}

// The date alone, written the same way ("05/12/2024").
export function dateOnly(v) {
  const text = dateTime(v);
  return text.replace(/^(\d{2}\/\d{2}\/\d{4}) \d{2}:\d{2}$/, '$1');
}

// Unix seconds → the local clock time (24 hours, with seconds).
export function clockTime(secs) {
  if (!isNum(secs)) return '—';
  return new Date(secs * 1000).toLocaleTimeString(locale(), { hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23' });
}

export function duration(secs) {
  if (!isNum(secs)) return '—';
  const s = Math.max(0, Math.round(secs));
  const hh = Math.floor(s / 3600);
  const mm = Math.floor((s % 3600) / 60);
  const ss = s % 60;
  if (hh) return mm ? `${hh} h ${mm} min` : `${hh} h`;
  if (mm) return ss ? `${mm} min ${ss} s` : `${mm} min`;
  return `${ss} s`;
}
