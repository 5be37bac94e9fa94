// Labels of the live monitor's stutter causes and measurement pieces (livecause.js).
import { addLabels } from '../i18n.js';

addLabels({
  'live.causes': ['Por qué hubo tirones notorios', 'Why there were noticeable stutters'],
  'live.nocauses': ['Sin tirones notorios en los últimos 10 minutos.', 'No noticeable stutters in the last 10 minutes.'],
  'live.causes.total': ['{n} tirones notorios analizados en los últimos 10 minutos', '{n} noticeable stutters analysed in the last 10 minutes'],
  'live.causes.total.one': ['1 tirón notorio analizado en los últimos 10 minutos', '1 noticeable stutter analysed in the last 10 minutes'],
  'live.measure': ['Qué se mide', 'What is measured'],
  'live.nomeasure': ['Nada que medir: abre un juego o una app que dibuje cuadros.', 'Nothing to measure: open a game or an app that draws frames.'],
  'live.m.process': ['Proceso', 'Process'],
  'live.m.game_gpu': ['Tarjeta del juego', 'Game card'],
  'live.m.stats_gpu': ['Lecturas de', 'Readings from'],
  'live.m.monitor': ['Monitor', 'Monitor'],
  'live.m.mode': ['Modo de presentación', 'Presentation mode'],
  'live.m.swapchains': ['Superficies de dibujo', 'Drawing surfaces'],
  'live.m.primary': ['principal', 'primary'],
});
