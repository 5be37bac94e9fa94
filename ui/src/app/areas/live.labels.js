// The Live monitor area's labels, [Spanish, English] per key, added to the page's table through
// i18n.js. The shell reads this area's name and subtitle (area.live, sub.live) from here too.
import { addLabels } from '../i18n.js';

addLabels({
  'area.live': ['Monitor en vivo', 'Live monitor'],
  'sub.live': ['FPS, tiempos de fotograma, CPU, GPU y temperaturas mientras juegas.', 'FPS, frame times, CPU, GPU and temperatures while you play.'],
  'live.fps_now': ['FPS ahora', 'FPS now'],
  'live.fps_avg10': ['Media 10 s', '10 s average'],
  'live.low1': ['1% bajo', '1% low'],
  'live.ft_med': ['Tiempo de fotograma', 'Frame time'],
  'live.cpu': ['Carga de CPU', 'CPU load'],
  'live.cpu_temp': ['Temp. CPU', 'CPU temp.'],
  'live.gpu': ['Carga de GPU', 'GPU load'],
  'live.gpu_temp': ['Temp. GPU', 'GPU temp.'],
  'live.ram': ['Memoria', 'Memory'],
  'live.frametimes': ['Tiempos de fotograma (últimos segundos)', 'Frame times (last seconds)'],
  'live.sensors': ['Carga y temperatura', 'Load and temperature'],
  'live.alerts': ['Avisos en vivo', 'Live alerts'],
  'live.noalerts': ['Nada que avisar: todo va bien.', 'Nothing to report: all good.'],
  'live.nofps': ['Sin fotogramas: abre el juego para medir FPS.', 'No frames: open the game to measure FPS.'],
  'live.idle': ['El monitor está en reposo; se activará en un momento.', 'The monitor is resting; it wakes up in a moment.'],
  'live.nosnap': ['El monitor todavía no envió ninguna lectura.', 'The monitor has not sent any reading yet.'],
  'live.s.cpu': ['CPU %', 'CPU %'],
  'live.s.gpu': ['GPU %', 'GPU %'],
  'live.s.cput': ['CPU °C', 'CPU °C'],
  'live.s.gput': ['GPU °C', 'GPU °C'],
  'live.s.ft': ['ms', 'ms'],
  'live.top': ['Programas en segundo plano', 'Background programs'],
  'live.rivals': ['¿Sin FPS con el juego abierto? Otra herramienta de medición (CapFrameX, OCAT, otro PresentMon, la app de Intel) puede tener ocupada la captura de cuadros de Windows.', 'No FPS with the game open? Another measuring tool (CapFrameX, OCAT, another PresentMon, Intel\'s app) may be holding Windows\' frame capture.'],
  'live.free': ['Liberar la captura', 'Free the capture'],
});
