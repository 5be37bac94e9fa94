// The Game settings area's labels, [Spanish, English] per key, added to the page's table through
// i18n.js. The shell reads this area's name and subtitle (area.game, sub.game) from here too.
import { addLabels } from '../i18n.js';

addLabels({
  'area.game': ['Ajustes del juego', 'Game settings'],
  'sub.game': ['Configuración del juego, del controlador gráfico y límite de potencia.', 'Game configuration, graphics driver and power limit.'],
  'card.rwc': ['Hilos de render', 'Render threads'],
  'card.gpuoc': ['Límite de potencia de la GPU', 'GPU power limit'],
  'gpuoc.level.high': ['Un overclock ayudaría', 'An overclock would help'],
  'gpuoc.level.medium': ['Un overclock ayudaría poco', 'An overclock would help a little'],
  'gpuoc.level.low': ['Un overclock no vale la pena', 'An overclock is not worth it'],
  'gpuoc.level.none': ['Sin análisis del PC', 'No PC analysis'],
  'gpuoc.vendor.none': ['Tarjeta desconocida', 'Unknown card'],
  'gpuoc.current': ['Límite en uso', 'Limit in force'],
  'gpuoc.default': ['De fábrica', 'Factory value'],
  'gpuoc.range': ['Rango permitido', 'Allowed range'],
  'gpuoc.extra': ['hasta +{n} % sobre el de fábrica', 'up to +{n} % over the factory value'],
  'gpuoc.clock': ['Reloj máximo', 'Maximum clock'],
  'gpuoc.mem': ['memoria {n} MHz', 'memory {n} MHz'],
  'gpuoc.range.aria': ['Rango {min}–{max}, en uso {current}', 'Range {min}–{max}, in force {current}'],
  'gpuoc.default.mark': ['De fábrica: {w}', 'Factory value: {w}'],
  'gpuoc.nonvidia': ['El límite de potencia solo se lee en tarjetas NVIDIA con su driver.', 'The power limit is only read on NVIDIA cards with their driver.'],
  'gpuoc.on': ['Una versión anterior subió el límite: vuelve al de fábrica al iniciar el programa.', 'An earlier version raised the limit: it goes back to the factory value when the program starts.'],
  'gpuoc.note': ['Tervalune solo muestra el límite y puede volverlo al de fábrica; para subirlo usa la NVIDIA App o MSI Afterburner.', 'Tervalune only shows the limit and can put it back to the factory value; to raise it use the NVIDIA App or MSI Afterburner.'],
  'gpuoc.applied': ['La tarjeta está en su máximo.', 'The card is at its maximum.'],
  'gpuoc.reset': ['Volver al de fábrica', 'Back to factory value'],
});
