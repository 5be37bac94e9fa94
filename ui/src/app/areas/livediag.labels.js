// Labels of the live diagnosis (livediag.js), [Spanish, English] per key.
import { addLabels } from '../i18n.js';

addLabels({
  'live.diag': ['Qué le quita rendimiento al juego', 'What takes performance from the game'],
  'diag.none': ['El diagnóstico aparece cuando el monitor mide con la página abierta.', 'The diagnosis appears once the monitor measures with the page open.'],
  'diag.clean': ['Nada en segundo plano le quita rendimiento al juego.', 'Nothing in the background takes performance from the game.'],
  'diag.bg_cpu': ['Otros programas usan {n}% del CPU.', 'Other programs use {n}% of the CPU.'],
  'diag.level.red': ['Grave', 'Serious'],
  'diag.level.yellow': ['Atención', 'Notice'],
  'diag.level.green': ['Bien', 'Fine'],
  'diag.level.gray': ['Info', 'Info'],
  'diag.worst.red': ['Hay que actuar', 'Act now'],
  'diag.worst.yellow': ['A revisar', 'Worth a look'],
  'diag.worst.green': ['Todo bien', 'All good'],
  'diag.worst.gray': ['Midiendo', 'Measuring'],
});
