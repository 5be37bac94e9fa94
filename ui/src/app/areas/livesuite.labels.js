// Labels of the live monitor's footprint, tools and match pieces (livesuite.js).
import { addLabels } from '../i18n.js';

addLabels({
  'live.suite': ['Lo que cuesta Tervalune', 'What Tervalune costs'],
  'live.suite.off': ['no está abierto', 'not running'],
  'live.suite.app': ['Programa', 'Program'],
  'live.suite.cpu': ['CPU', 'CPU'],
  'live.suite.gpu': ['GPU', 'GPU'],
  'live.suite.ram': ['RAM', 'RAM'],
  'live.suite.io': ['Disco', 'Disk'],
  'live.suite.disk': ['En disco', 'On disk'],
  'live.suite.none': ['Se mide mientras esta pestaña está abierta.', 'Measured while this tab is open.'],
  'live.pollers': ['Programas que leen sensores o luces', 'Tools polling sensors or lights'],
  'live.pollers.none': ['Ninguno abierto: nada consulta los sensores a intervalos.', 'None running: nothing polls the sensors at intervals.'],
  'live.pollers.note': ['Suelen causar tirones periódicos: ciérralos mientras juegas si ves picos regulares.', 'They often cause periodic hitches: close them while playing if you see regular spikes.'],
  'live.match': ['Tirones en esta partida', 'Hitches in this match'],
  'live.match.none': ['Sin servidor de partida (o en los primeros 30 s).', 'No match server (or within the first 30 s).'],
  'live.match.n': ['Tirones', 'Hitches'],
  'live.match.rate': ['Por minuto', 'Per minute'],
  'live.micro': ['Picos de los últimos 20 s', 'Spikes of the last 20 s'],
  'live.micro.per10': ['cada 10 s', 'every 10 s'],
  'live.micro.period': ['se repiten cada {s} s', 'repeating every {s} s'],
  'live.micro.side.gpu': ['los causa la GPU', 'caused by the GPU'],
  'live.micro.side.cpu': ['los causa la CPU', 'caused by the CPU'],
  'live.micro.side.wait': ['esperas del juego', 'the game waiting'],
  'live.app': ['Se mide la app {name} (PID {pid})', 'Measuring the app {name} (PID {pid})'],
});
