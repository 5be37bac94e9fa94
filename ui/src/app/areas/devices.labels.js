// The Devices area's labels, [Spanish, English] per key, added to the page's table through
// i18n.js. The shell reads this area's name and subtitle (area.devices, sub.devices) from here too.
import { addLabels } from '../i18n.js';

addLabels({
  'area.devices': ['Dispositivos', 'Devices'],
  'sub.devices': ['Monitores, tipo de panel y prueba de frecuencia del mando.', 'Monitors, panel type and controller polling test.'],
  'card.devices': ['Monitores', 'Monitors'],
  'card.pad': ['Mando', 'Controller'],
  'card.pad.empty': ['La prueba del mando no está en marcha.', 'The controller test is not running.'],
});
