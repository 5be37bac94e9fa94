// The spike-cause test's labels on the live monitor, [Spanish, English] per key.
import { addLabels } from '../i18n.js';

addLabels({
  'live.spiketest': ['¿Los micro-picos son culpa de Tervalune?', 'Are the micro-spikes Tervalune\'s fault?'],
  'spiketest.intro': ['La prueba pausa por turnos cada parte del monitoreo de Tervalune (sensores, red, overlay, todo) durante 15 s y cuenta los micro-picos de cada fase. Quédate quieto en el juego mientras dura.',
    'The test pauses each part of Tervalune\'s monitoring in turn (sensors, network, overlay, everything) for 15 s and counts the micro-spikes of each phase. Stand still in the game while it runs.'],
  'spiketest.start': ['Iniciar prueba', 'Start test'],
  'spiketest.again': ['Repetir prueba', 'Run again'],
  'spiketest.cancel': ['Cancelar', 'Cancel'],
  'spiketest.clear': ['Borrar resultado', 'Clear result'],
  'spiketest.step': ['Fase {step} de {steps}', 'Phase {step} of {steps}'],
  'spiketest.prep': ['Preparación', 'Getting ready'],
  'spiketest.left': ['{s} s en esta fase · {t} s en total', '{s} s in this phase · {t} s in total'],
  'spiketest.col.phase': ['Fase', 'Phase'],
  'spiketest.col.rate': ['Picos cada 10 s', 'Spikes per 10 s'],
  'spiketest.col.fps': ['FPS', 'FPS'],
  'spiketest.col.valid': ['Medida', 'Measured'],
  'spiketest.valid': ['válida', 'valid'],
  'spiketest.invalid': ['sin datos', 'no data'],
  'spiketest.light': ['Activar modo ligero', 'Turn on light mode'],
  'spiketest.overlay': ['Ir al overlay', 'Go to the overlay'],
  'spiketest.light.done': ['Modo ligero activado.', 'Light mode on.'],
});
