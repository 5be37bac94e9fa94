// The Checks area's labels, [Spanish, English] per key, added to the page's table through
// i18n.js. The shell reads this area's name and subtitle (area.checks, sub.checks) from here too.
import { addLabels } from '../i18n.js';

addLabels({
  'area.checks': ['Comprobaciones', 'Checks'],
  'sub.checks': ['La lista de comprobaciones del sistema con sus correcciones.', 'The system check list with its fixes.'],
  'checks.fix': ['Corregir', 'Fix'],
  'checks.what': ['aplicar la corrección «{name}»', 'apply the fix "{name}"'],
  'checks.run': ['Revisar de nuevo', 'Check again'],
  'card.checks': ['Comprobaciones del sistema', 'System checks'],
  'checks.running': ['Revisando tu equipo…', 'Checking your PC…'],
  'checks.running.text': ['La revisión tarda unos segundos; la lista aparecerá aquí sola.', 'The review takes a few seconds; the list will appear here by itself.'],
  'checks.never': ['Todavía no se revisó el equipo.', 'The PC has not been checked yet.'],
  'status.green': ['Bien', 'Good'],
  'status.yellow': ['Revisar', 'Review'],
  'status.red': ['Problema', 'Problem'],
  'status.manual': ['A mano', 'Manual'],
  'status.ignored': ['Ignorado', 'Ignored'],
  'status.info': ['Info', 'Info'],
  'status.gray': ['Informativo', 'Informative'],
});
