// The Overlay area's labels, [Spanish, English] per key, added to the page's table through
// i18n.js. The shell reads this area's name and subtitle (area.overlay, sub.overlay) from here too.
import { addLabels } from '../i18n.js';

addLabels({
  'area.overlay': ['Overlay', 'Overlay'],
  'sub.overlay': ['Lo que ves encima del juego y la mira en pantalla.', 'What you see over the game and the on-screen crosshair.'],
  'overlay.preview': ['Abrir la vista del overlay', 'Open the overlay view'],
  'overlay.obs': ['Fuente de navegador para OBS', 'Browser source for OBS'],
  'overlay.obs.text': ['Añade en OBS una fuente de navegador con esta dirección:', 'Add a browser source in OBS with this address:'],
  'card.overlay': ['Overlay en el juego', 'In-game overlay'],
  'card.overlay.empty': ['El overlay no está en marcha.', 'The overlay is not running.'],
  'card.overlay.nowindow': ['No se pudo abrir la ventana del overlay: no hay un navegador compatible.', 'The overlay window could not be opened: no supported browser was found.'],
  'card.crosshair': ['Mira en pantalla', 'On-screen crosshair'],
  'card.crosshair.empty': ['La mira en pantalla no está en marcha.', 'The on-screen crosshair is not running.'],
});
