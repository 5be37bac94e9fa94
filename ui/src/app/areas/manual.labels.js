// The Manual area's labels, [Spanish, English] per key, added to the page's table through
// i18n.js. The shell reads this area's name and subtitle (area.manual, sub.manual) from here too.
import { addLabels } from '../i18n.js';

addLabels({
  'area.manual': ['Manual', 'Manual'],
  'sub.manual': ['Cómo sacarle partido a Tervalune.', 'How to get the most out of Tervalune.'],
  'manual.print': ['Versión para imprimir', 'Printable version'],
  'manual.pdf': ['Guardar como PDF', 'Save as PDF'],
});
