// The Network area's labels, [Spanish, English] per key, added to the page's table through
// i18n.js. The shell reads this area's name and subtitle (area.network, sub.network) from here too.
import { addLabels } from '../i18n.js';

addLabels({
  'area.network': ['Red', 'Network'],
  'sub.network': ['Ping, jitter y pérdida hacia Internet y el servidor de la partida.', 'Ping, jitter and loss to the internet and the match server.'],
  'net.inet': ['Internet', 'Internet'],
  'net.gw': ['Router', 'Router'],
  'net.server': ['Servidor de la partida', 'Match server'],
  'net.avg': ['Ping medio', 'Average ping'],
  'net.jitter': ['Jitter', 'Jitter'],
  'net.loss': ['Pérdida', 'Loss'],
  'net.chart': ['Ping (últimos 60 envíos)', 'Ping (last 60 probes)'],
  'net.noping': ['Todavía no hay mediciones de ping.', 'No ping measurements yet.'],
  'net.test': ['Prueba de velocidad y bufferbloat', 'Speed and bufferbloat test'],
  'net.test.start': ['Empezar la prueba', 'Start the test'],
  'net.test.running': ['Prueba en curso…', 'Test running…'],
  'net.server.none': ['Sin partida en curso: el servidor aparece al entrar en una.', 'No match in progress: the server shows up once you join one.'],
});
