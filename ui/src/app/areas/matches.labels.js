// The Matches area's labels, [Spanish, English] per key, added to the page's table through
// i18n.js. The shell reads this area's name and subtitle (area.matches, sub.matches) from here too.
import { addLabels } from '../i18n.js';

addLabels({
  'area.matches': ['Partidas', 'Matches'],
  'sub.matches': ['Cada partida con sus estadísticas y comparaciones.', 'Every match with its statistics and comparisons.'],
  'card.matches': ['Partidas registradas', 'Recorded matches'],
});
