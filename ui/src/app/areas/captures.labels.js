// The Captures area's labels, [Spanish, English] per key, added to the page's table through
// i18n.js. The shell reads this area's name and subtitle (area.captures, sub.captures) from here too.
import { addLabels } from '../i18n.js';

addLabels({
  'area.captures': ['Capturas', 'Captures'],
  'sub.captures': ['Grabaciones de tiempos de fotograma y sensores para comparar.', 'Recordings of frame times and sensors to compare.'],
  'captures.record': ['Grabar captura', 'Record a capture'],
  'captures.stop': ['Detener', 'Stop'],
  'card.captures': ['Tus capturas', 'Your captures'],
});
