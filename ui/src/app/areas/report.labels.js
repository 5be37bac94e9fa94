// The Report area's labels, [Spanish, English] per key, added to the page's table through
// i18n.js. The shell reads this area's name and subtitle (area.report, sub.report) from here too.
import { addLabels } from '../i18n.js';

addLabels({
  'area.report': ['Informe', 'Report'],
  'sub.report': ['Informe técnico completo para imprimir o compartir.', 'A full technical report to print or share.'],
  'report.open': ['Abrir el informe', 'Open the report'],
  'report.pdf': ['Guardar como PDF', 'Save as PDF'],
  'report.text': ['El informe reúne tu hardware, las comprobaciones, el historial de cambios y las últimas partidas en una sola página.', 'The report gathers your hardware, the checks, the change history and the latest matches on one page.'],
});
