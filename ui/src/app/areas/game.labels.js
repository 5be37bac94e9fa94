// The Game settings area's labels, [Spanish, English] per key, added to the page's table through
// i18n.js. The shell reads this area's name and subtitle (area.game, sub.game) from here too.
import { addLabels } from '../i18n.js';

addLabels({
  'area.game': ['Ajustes del juego', 'Game settings'],
  'sub.game': ['Configuración del juego, del controlador gráfico y límite de potencia.', 'Game configuration, graphics driver and power limit.'],
  'card.rwc': ['Hilos de render', 'Render threads'],
  'card.gpuoc': ['Límite de potencia de la GPU', 'GPU power limit'],
});
