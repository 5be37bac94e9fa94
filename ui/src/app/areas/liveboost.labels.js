// Live boost's labels, [Spanish, English] per key.
import { addLabels } from '../i18n.js';

addLabels({
  'lb.timer': ['Reloj de Windows a 0.5 ms', 'Windows timer at 0.5 ms'],
  'lb.timer.why': ['Mientras el juego está abierto, Windows atiende antes al juego; se devuelve al cerrarlo.',
    'While the game is open Windows serves the game sooner; it is given back when the game closes.'],
  'lb.standby': ['Limpiar Standby RAM', 'Clear standby RAM'],
  'lb.mode': ['Cuándo', 'When'],
  'lb.mode.start': ['Al iniciar el juego', 'At game start'],
  'lb.mode.15m': ['Al iniciar y cada 15 min', 'At start and every 15 min'],
  'lb.mode.45m': ['Al iniciar y cada 45 min', 'At start and every 45 min'],
  'lb.min': ['si la RAM libre baja de', 'when free RAM drops below'],
  'lb.state.active': ['activo', 'active'],
  'lb.state.standby': ['en espera del juego', 'waiting for the game'],
  'lb.state.off': ['apagado', 'off'],
  'lb.timer_ms': ['Reloj actual', 'Current timer'],
  'lb.free': ['RAM libre', 'Free RAM'],
  'lb.standby_mb': ['Standby', 'Standby'],
  'lb.purges': ['Limpiezas', 'Purges'],
  'lb.dpc': ['DPC + interrupciones', 'DPC + interrupts'],
  'lb.purge': ['Limpiar ahora', 'Clear now'],
  'lb.purge.failed': ['No se pudo limpiar Standby RAM.', 'Standby RAM could not be cleared.'],
});
