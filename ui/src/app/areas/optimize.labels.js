// The Optimisation area's labels, [Spanish, English] per key, added to the page's table through
// i18n.js. The shell reads this area's name and subtitle (area.optimize, sub.optimize) from here too.
import { addLabels } from '../i18n.js';

addLabels({
  'area.optimize': ['Optimización', 'Optimisation'],
  'sub.optimize': ['Perfiles de optimización con vista previa antes de aplicar.', 'Optimisation profiles with a preview before applying.'],
  'optimize.apply': ['Aplicar el perfil', 'Apply the profile'],
  'optimize.what': ['aplicar el perfil de optimización', 'apply the optimisation profile'],
  'card.plan': ['Perfil de optimización', 'Optimisation profile'],
  'card.liveboost': ['Impulso mientras juegas', 'Boost while playing'],
  'card.playapps': ['Programas al jugar', 'Programs while playing'],
});
