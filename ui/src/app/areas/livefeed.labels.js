// Labels of the live monitor's engine pieces (livefeed.js), [Spanish, English] per key.
import { addLabels } from '../i18n.js';

addLabels({
  'live.real': ['FPS reales', 'Real FPS'],
  'live.gen_share': ['{pct} % de cuadros generados', '{pct} % generated frames'],
  'live.capture': ['Captura de cuadros', 'Frame capture'],
  'live.events': ['Eventos recientes', 'Recent events'],
  'live.noevents': ['Sin eventos todavía: aquí aparecen los tirones y los cambios que detecta el monitor.', 'No events yet: hitches and the changes the monitor notices show up here.'],
  'live.ev.hitch': ['Tirón', 'Hitch'],
  'live.ev.info': ['Info', 'Info'],
  'live.ev.alert': ['Aviso', 'Alert'],
  'live.ago.s': ['hace {n} s', '{n} s ago'],
  'live.ago.min': ['hace {n} min', '{n} min ago'],
  'live.ago.h': ['hace {n} h', '{n} h ago'],
  'live.prefs': ['Preferencias del monitor', 'Monitor preferences'],
  'live.pref.beep': ['Pitido en tirones', 'Beep on hitches'],
  'live.pref.beep.sub': ['Suena con el juego abierto cuando hay un tirón o un pico de input lag.', 'Sounds while the game is open when there is a hitch or an input-lag spike.'],
  'live.pref.light': ['Modo ligero mientras juegas', 'Light mode while playing'],
  'live.pref.light.sub': ['Sensores cada 5 s y sin ping a Internet ni al router; FPS y ping al servidor siguen en vivo.', 'Sensors every 5 s and no ping to the Internet or the router; FPS and server ping stay live.'],
  'live.pref.duration': ['Duración de las capturas', 'Recording length'],
  'live.pref.delay': ['Espera antes de grabar', 'Delay before recording'],
  'live.pref.secs': ['{n} s', '{n} s'],
  'live.pref.nodelay': ['Sin espera', 'No delay'],
  'live.pref.saved': ['Preferencia guardada.', 'Preference saved.'],
});
