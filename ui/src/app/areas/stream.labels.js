// The Streaming area's labels, [Spanish, English] per key (area.stream and sub.stream name it in
// the shell).
import { addLabels } from '../i18n.js';

addLabels({
  'area.stream': ['Transmitir', 'Streaming'],
  'sub.stream': ['Codificador, resolución y bitrate para transmitir desde esta PC.', 'Encoder, resolution and bitrate to stream from this PC.'],
  'stream.setup': ['Tu conexión', 'Your connection'],
  'stream.intro': ['Escribe tu velocidad de subida (la que da un test de velocidad) y Tervalune propone la configuración de OBS para cada plataforma con tu tarjeta gráfica, tu procesador y lo que mide ahora mismo.', 'Type your upload speed (the one a speed test gives) and Tervalune suggests the OBS set-up for each platform with your graphics card, your processor and what it measures right now.'],
  'stream.upload.field': ['Subida (Mbps)', 'Upload (Mbps)'],
  'stream.ask': ['Calcular', 'Work it out'],
  'stream.result': ['Configuración sugerida', 'Suggested set-up'],
  'stream.hint': ['Con el juego abierto la propuesta tiene en cuenta la carga de la GPU y los FPS reales.', 'With the game open the suggestion takes the GPU load and the real FPS into account.'],
  'stream.none.title': ['Todavía sin guía', 'No guide yet'],
  'stream.none.text': ['Esta versión de Tervalune aún no trae la guía de transmisión. Cuando llegue, aparecerá aquí.', 'This version of Tervalune does not include the streaming guide yet. When it arrives, it shows up here.'],
  'stream.encoder': ['Codificador', 'Encoder'],
  'stream.cpu_only': ['Solo CPU (x264)', 'CPU only (x264)'],
  'stream.codecs': ['Códecs por hardware: {list}', 'Hardware codecs: {list}'],
  'stream.codec.h264': ['H.264', 'H.264'],
  'stream.codec.hevc': ['HEVC', 'HEVC'],
  'stream.codec.av1': ['AV1', 'AV1'],
  'stream.upload': ['Subida', 'Upload'],
  'stream.mbps': ['{n} Mbps', '{n} Mbps'],
  'stream.kbps': ['{n} kbps', '{n} kbps'],
  'stream.col.platform': ['Plataforma', 'Platform'],
  'stream.col.codec': ['Códec', 'Codec'],
  'stream.col.encoder': ['Codificador en OBS', 'OBS encoder'],
  'stream.col.res': ['Resolución', 'Resolution'],
  'stream.col.bitrate': ['Bitrate', 'Bitrate'],
  'stream.general': ['Ajustes de OBS', 'OBS settings'],
  'stream.tips': ['Consejos', 'Tips'],
  'stream.igpu': ['Los gráficos integrados ({name}) codifican {codecs}: en OBS elige {obs} para grabar en local sin cargar la tarjeta del juego.', 'The integrated graphics ({name}) encode {codecs}: pick {obs} in OBS to record locally without loading the game\'s card.'],
});
