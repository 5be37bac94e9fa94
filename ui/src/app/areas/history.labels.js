// The History area's labels, [Spanish, English] per key, added to the page's table through
// i18n.js. The shell reads this area's name and subtitle (area.history, sub.history) from here too.
import { addLabels } from '../i18n.js';

addLabels({
  'area.history': ['Historial', 'History'],
  'sub.history': ['Cada cambio que hizo Tervalune, y cómo deshacerlo.', 'Every change Tervalune made, and how to undo it.'],
  'hist.current': ['Estado actual', 'Current state'],
  'hist.initial': ['Estado inicial', 'Initial state'],
  'hist.initial.since': ['Antes del primer cambio ({time})', 'Before the first change ({time})'],
  'hist.active': ['{n} cambios en vigor', '{n} changes in force'],
  'hist.active.one': ['1 cambio en vigor', '1 change in force'],
  'hist.active.none': ['Ningún cambio en vigor', 'No changes in force'],
  'hist.empty': ['Tervalune todavía no ha cambiado nada en tu equipo. Cuando apliques una corrección o un perfil, aparecerá aquí y podrás deshacerlo.', 'Tervalune has not changed anything on your PC yet. When you apply a fix or a profile it will appear here and you will be able to undo it.'],
  'hist.undo': ['Deshacer este y los posteriores', 'Undo this and later ones'],
  'hist.undo.what': ['deshacer «{title}» y los cambios posteriores', 'undo "{title}" and the later changes'],
  'hist.undoall': ['Volver al estado inicial', 'Back to the initial state'],
  'hist.undoall.what': ['deshacer todos los cambios de Tervalune', 'undo every change Tervalune made'],
  'hist.reverted': ['Deshecho el {time}', 'Undone on {time}'],
  'hist.reverted.errors': ['Deshecho con errores el {time}', 'Undone with errors on {time}'],
  'hist.inforce': ['En vigor', 'In force'],
  'hist.changes': ['{n} cambios', '{n} changes'],
  'hist.changes.one': ['1 cambio', '1 change'],
  'hist.game': ['Toca la configuración del juego', 'Touches the game configuration'],
  'hist.game.locked': ['El juego está abierto: los cambios de su configuración se podrán deshacer al cerrarlo.', 'The game is running: changes to its configuration can be undone once it is closed.'],
  'hist.values': ['Valores cambiados ({n})', 'Values changed ({n})'],
  'hist.legacy': ['Hay valores originales guardados por una versión anterior: se restaurarán al volver al estado inicial.', 'Original values saved by an earlier version are kept: they are restored when going back to the initial state.'],
  'hist.src.correccion': ['Corrección', 'Fix'],
  'hist.src.optimizar': ['Optimización', 'Optimisation'],
  'hist.src.windows': ['Windows', 'Windows'],
  'hist.errors': ['No se pudo restaurar:', 'Could not be restored:'],
  'hist.working': ['Deshaciendo…', 'Undoing…'],
  'hist.undone': ['Deshecho', 'Undone'],
});
