// Number, time and size formatting for the pages, in the chosen language.
import { lang } from './i18n.js';

const locale = () => (lang() === 'en' ? 'en-GB' : 'es-ES');

export function isNum(v) {
  return typeof v === 'number' && Number.isFinite(v);
}

export function num(v, digits = 0) {
  if (!isNum(v)) return '—';
  return v.toLocaleString(locale(), { minimumFractionDigits: digits, maximumFractionDigits: digits });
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

// Unix seconds (with fraction) → local date and time.
export function dateTime(secs) {
  if (!isNum(secs)) return '—';
  return new Date(secs * 1000).toLocaleString(locale(), {
    day: '2-digit', month: 'short', year: 'numeric', hour: '2-digit', minute: '2-digit',
  });
}

export function duration(secs) {
  if (!isNum(secs)) return '—';
  const s = Math.max(0, Math.round(secs));
  const hh = Math.floor(s / 3600);
  const mm = Math.floor((s % 3600) / 60);
  const ss = s % 60;
  return hh ? `${hh} h ${mm} min` : mm ? `${mm} min ${ss} s` : `${ss} s`;
}
