// The Home area's labels, [Spanish, English] per key, added to the page's table through
// i18n.js. The shell reads this area's name and subtitle (area.home, sub.home) from here too.
import { addLabels } from '../i18n.js';

addLabels({
  'area.home': ['Inicio', 'Home'],
  'sub.home': ['Tu equipo de un vistazo y lo que más limita tu fluidez.', 'Your PC at a glance and what limits smoothness most.'],
  'home.hello': ['¡Listo para jugar!', 'Ready to play!'],
  'home.hello.game': ['Jugando a {name}', 'Playing {name}'],
  'home.intro': ['Tervalune vigila tu equipo mientras juegas y te dice qué limita tu fluidez.', 'Tervalune watches your PC while you play and tells you what limits smoothness.'],
  'home.fps': ['FPS', 'FPS'],
  'home.cpu': ['CPU', 'CPU'],
  'home.gpu': ['GPU', 'GPU'],
  'home.ping': ['Ping', 'Ping'],
  'home.play': ['Jugar', 'Play'],
  'home.play.started': ['Abriendo el juego…', 'Opening the game…'],
  'home.notice.close': ['Entendido', 'Got it'],
  'home.sessions': ['Sesiones de juego', 'Game sessions'],
  'home.sessions.none': ['Aún no hay sesiones de juego guardadas.', 'No game sessions saved yet.'],
  'home.sessions.one': ['Sesión de juego', 'Game session'],
  'home.sessions.minutes': ['{n} min', '{n} min'],
  'home.sessions.delete': ['Borrar', 'Delete'],
  'home.sessions.clear': ['Borrar todas', 'Delete all'],
  'home.sessions.clear.confirm': ['¿Borrar todas las sesiones de juego guardadas?', 'Delete every saved game session?'],
  'home.advice': ['Lo que más limita tu fluidez', 'What limits smoothness most'],
  'home.changes': ['Últimos cambios', 'Latest changes'],
  'home.changes.none': ['Tervalune aún no ha cambiado nada en tu equipo.', 'Tervalune has not changed anything on your PC yet.'],
  'home.changes.all': ['Ver el historial', 'Open the history'],
  'home.start': ['Primeros pasos', 'First steps'],
  'home.step1': ['Abre el juego: Tervalune lo detecta solo.', 'Open the game: Tervalune detects it by itself.'],
  'home.step2': ['Mira el Monitor en vivo para ver FPS y tiempos de fotograma.', 'Watch the Live monitor for FPS and frame times.'],
  'home.step3': ['Revisa las Comprobaciones y aplica lo que recomiendan.', 'Go through the Checks and apply what they recommend.'],
});
