// The Hardware area's labels, [Spanish, English] per key, added to the page's table through
// i18n.js. The shell reads this area's name and subtitle (area.hardware, sub.hardware) from here too.
import { addLabels } from '../i18n.js';

addLabels({
  'area.hardware': ['Hardware', 'Hardware'],
  'sub.hardware': ['Inventario del equipo, discos, BIOS y equilibrio CPU/GPU.', 'PC inventory, disks, BIOS and CPU/GPU balance.'],
  'card.asesor': ['Resumen del asesor', 'Advisor summary'],
  'card.sysinfo': ['Inventario del equipo', 'PC inventory'],
});
