// The recording lengths the pages offer, one list with its words for both places that ask: the
// live page's preference (the hotkey's length) and the Captures form. The program keeps a
// recording to 30 minutes at most, so the list ends there.
import { addLabels, t } from './i18n.js';

addLabels({
  'rec.len.free': ['Hasta que la detengas', 'Until you stop it'],
  'rec.len.secs': ['{n} s', '{n} s'],
  'rec.len.mins': ['{n} min', '{n} min'],
});

// Seconds; 0 records until the player stops it.
export const RECORDING_LENGTHS = [0, 30, 60, 120, 300, 600, 1800];

export function recordingLengthText(secs) {
  if (secs === 0) return t('rec.len.free');
  return secs < 60 ? t('rec.len.secs', { n: secs }) : t('rec.len.mins', { n: Math.floor(secs / 60) });
}
