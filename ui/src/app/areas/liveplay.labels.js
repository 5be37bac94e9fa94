// Labels of the live monitor's game-mode piece (liveplay.js).
import { addLabels } from '../i18n.js';

addLabels({
  'live.play': ['Modo juego', 'Game mode'],
  'live.play.svc': ['Servicios de Windows en pausa', 'Windows services paused'],
  'live.play.close': ['Cerrar apps mientras juegas', 'Close apps while playing'],
  'live.play.apps': ['Apps en 2.º plano con baja prioridad', 'Background apps at low priority'],
  'live.play.notif': ['Notificaciones en silencio', 'Notifications silenced'],
  'live.play.timer': ['Reloj de Windows a 0.5 ms', 'Windows timer at 0.5 ms'],
  'live.play.standby': ['Limpieza de Standby RAM', 'Standby RAM purge'],
  'live.play.off': ['Apagado', 'Off'],
  'live.play.standby_state': ['Espera al juego', 'Waiting for a game'],
  'live.play.active': ['Activo', 'Active'],
  'live.play.applied': ['aplicado', 'applied'],
  'live.play.not_applied': ['sin aplicar', 'not applied'],
  'live.play.mode.start': ['al abrir el juego', 'when the game opens'],
  'live.play.mode.15m': ['cada 15 min', 'every 15 min'],
  'live.play.mode.45m': ['cada 45 min', 'every 45 min'],
  'live.play.purges': ['{n} limpiezas, {mb} MB liberados', '{n} purges, {mb} MB freed'],
  'live.play.count': ['{n} ahora', '{n} now'],
  'live.dpc': ['Tiempo de CPU en DPC e interrupciones', 'CPU time in DPCs and interrupts'],
  'live.dpc.none': ['Se mide desde el segundo ciclo del monitor.', 'Measured from the monitor\'s second cycle on.'],
  'live.dpc.high': ['Alto: un driver (red, audio, USB o gráfica) está frenando al procesador.', 'High: a driver (network, audio, USB or graphics) is holding the processor back.'],
});
