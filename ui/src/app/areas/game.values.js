// A value of the game's settings file as the player reads it: the file's own tokens ("enabled",
// "true", "Very_Low", "TEXTURE_FILTER_ANISO16X") in words of the page's language, and its numbers
// ("60.000000") in the page's number format. A value made of several ("Very_Low / Off",
// "Enabled + boost") is read part by part; a token it does not know is shown as it is. Beside its
// recommendation, a 0 or 1 of a switch whose recommendation is on or off reads as off or on.
import './game.labels.js';
import { t } from '../i18n.js';
import { num } from '../format.js';

// Normalised token → label key.
const WORDS = new Map(Object.entries({
  enabled: 'val.on', on: 'val.on', true: 'val.on',
  disabled: 'val.off', off: 'val.off', false: 'val.off',
  none: 'val.none',
  'very low': 'val.verylow', verylow: 'val.verylow', lowest: 'val.verylow',
  low: 'val.low', 'low quality': 'val.low',
  medium: 'val.medium', normal: 'val.medium',
  high: 'val.high', 'high quality': 'val.high',
  'very high': 'val.veryhigh', veryhigh: 'val.veryhigh', ultra: 'val.ultra', extra: 'val.ultra',
  max: 'val.max', maximum: 'val.max', min: 'val.min', minimum: 'val.min',
  auto: 'val.auto', automatic: 'val.auto',
  fullscreen: 'val.fullscreen', 'exclusive fullscreen': 'val.fullscreen',
  borderless: 'val.borderless', 'fullscreen borderless window': 'val.borderless', 'windowed fullscreen': 'val.borderless',
  windowed: 'val.windowed',
  'cinematic only': 'val.cinematic',
  ssdorbetter: 'val.ssd',
  boost: 'val.boost',
  bilinear: 'val.bilinear', trilinear: 'val.trilinear',
}));

// Lower case, "_" as a blank, without quotes, a leading "texture filter" or "quality", or a
// leading level index ("0_Off", "2 low").
function norm(text) {
  let v = text.trim().replace(/^"+|"+$/g, '').replace(/_/g, ' ').replace(/\s+/g, ' ').toLowerCase();
  v = v.replace(/^texture filter /, '').replace(/^quality /, '');
  const indexed = v.match(/^\d+ ([a-z].*)$/);
  return indexed ? indexed[1] : v;
}

function part(text) {
  const v = norm(text);
  if (/^[+-]?\d+(\.\d+)?$/.test(v)) {
    const n = Number(v);
    const decimals = (v.split('.')[1] || '').replace(/0+$/, '').length;
    return num(n, Math.min(decimals, 3));
  }
  const aniso = v.match(/^aniso(?:tropic)? ?(\d+) ?x$/);
  if (aniso) return t('val.aniso', { n: aniso[1] });
  const key = WORDS.get(v);
  return key ? t(key) : text.trim();
}

export function settingValue(value) {
  if (value === null || value === undefined || typeof value === 'object') return '';
  const text = String(value);
  if (!text.trim()) return '';
  for (const sep of [' · ', ' / ', ' + ', '–']) {
    if (text.includes(sep)) {
      const parts = text.split(sep).map((p) => settingValue(p));
      return [...new Set(parts)].join(sep);
    }
  }
  // A word followed by a note in brackets: "true (con ReBAR)".
  const noted = text.match(/^([^()]+?)\s*(\(.*\))$/);
  if (noted) return `${settingValue(noted[1])} ${noted[2]}`;
  return part(text);
}

// A setting's value and its recommendation, both in words.
export function settingPair(value, rec) {
  const words = [settingValue(value), settingValue(rec)];
  const switchRec = typeof rec === 'string' && ['val.on', 'val.off'].includes(WORDS.get(norm(rec)));
  const bit = typeof value === 'string' ? value.trim() : value;
  if (switchRec && (bit === '0' || bit === '1' || bit === 0 || bit === 1)) words[0] = t(Number(bit) ? 'val.on' : 'val.off');
  return words;
}
