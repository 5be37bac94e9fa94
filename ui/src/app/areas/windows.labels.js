// The Windows area's labels, [Spanish, English] per key, added to the page's table through
// i18n.js. The shell reads this area's name and subtitle (area.windows, sub.windows) from here too.
import { addLabels } from '../i18n.js';

addLabels({
  'area.windows': ['Windows', 'Windows'],
  'sub.windows': ['Servicios, tareas y herramientas de reparación de Windows.', 'Windows services, tasks and repair tools.'],
  'card.slim': ['Windows ligero', 'Lean Windows'],
  'card.wintools': ['Opciones de Windows', 'Windows options'],
  'card.restorepoint': ['Punto de restauración', 'Restore point'],
});
