// A data folder in which every area has something to show: a change history with its registry
// state, a finished review (rows with each kind of action, long values), a recorded capture (named
// by the player with words the translation table holds: "con tirones") and stored matches of two
// game configurations.
// Tests that look at all areas at once (layout, English replies) start a program of their own on it.
import { writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { seedHistory, seedRegistry } from './fixtures.mjs';

export const CAPTURE = {
  id: 'cap_20261217_170000', game: 'kq.exe', name: 'Después: con tirones', t0: 1796000000, dur: 30,
  stats: { frames: 3, fps_avg: 140.2, low1: 90.1, low01: 70.3, stutters: 1, stutter_time_pct: 2.5 },
  frames: [[0, 7.1], [0.007, 7.2], [0.015, 30.5]],
};

const GAME = { id: 'bo7', name: 'Black Ops 7', tag: 'cod25', exe: 'cod25-cod.exe' };
const match = (id, fsig, map, values) => ({
  id, start: 1765400000 + id * 3600, when: `2026-12-1${id} 20:00`, dur_s: 1500, game: GAME, map, fsig, sig: null,
  framegen: false, ...values,
});
export const MATCHES = {
  matches: [
    match(3, 'bbbbbbbbbbbb', 'otro_grande', { fps_avg: 160, low1: 116, stab: 74, hitch_min: 0.6, hitch: 15, cpu_avg: 45, ping: 33 }),
    match(2, 'aaaaaaaaaaaa', 'otro_chico', { fps_avg: 170, low1: 104, stab: 66, hitch_min: 1.0, hitch: 25, cpu_avg: 40, ping: 30 }),
    match(1, 'aaaaaaaaaaaa', 'otro_chico', { fps_avg: 166, low1: 100, stab: 64, hitch_min: 1.2, hitch: 30, cpu_avg: 39, ping: 29 }),
  ],
  configs: {},
  fconfigs: {
    aaaaaaaaaaaa: { RendererWorkerCount: 4, VideoMemoryScale: 0.85 },
    bbbbbbbbbbbb: { RendererWorkerCount: 6, VideoMemoryScale: 0.85 },
  },
};

const row = (id, cat, name, status, value, rec, action = null, detail = '') => ({ id, cat, name, status, value, rec, detail, action });

// Rows as the review writes them (names, values and actions are the program's own texts).
export const REVIEW = {
  checks: [
    row('rebar', 'Hardware', 'Resizable BAR', 'yellow', 'Apagado', 'Encendido'),
    row('game_mode', 'Windows', 'Modo de juego de Windows', 'green', 'Activado', 'Activado'),
    row('windowed_opt', 'Gráficos y pantalla', 'Optimizaciones para juegos en ventana', 'green', 'Activadas', 'Activadas'),
    row('transparency', 'Windows', 'Efectos de transparencia de Windows', 'yellow', 'Activado', 'Desactivado'),
    row('cpu_max', 'Procesador', 'Estado máximo del procesador', 'green', '100 %', '100 %'),
    row('mmcss', 'Windows', 'Perfil «Games» de Windows (MMCSS)', 'green', 'Bien', 'Bien'),
    row('hypervisor', 'Windows', 'Hipervisor de Windows (Hyper-V / WSL 2)', 'yellow', 'Activo', 'Apagado si no lo usas',
      { type: 'open', label: 'Abrir Características de Windows', target: 'features' },
      'Windows está corriendo sobre su hipervisor aunque VBS esté apagada. Lo encienden Hyper-V, WSL 2, la Plataforma '
      + 'de máquina virtual, Windows Sandbox o emuladores de Android. Añade un poco de latencia y puede bajar el 1% low. '
      + 'Si no usas nada de eso, desmárcalos en «Características de Windows» y reinicia. No es requisito de KQ.'),
    row('msi_mode', 'Gráficos y pantalla', 'Modo MSI (interrupciones de GPU y red)', 'yellow',
      'Apagado en Realtek Gaming 2.5GbE Family Controller (Red)', 'Activado en GPU y red'),
  ],
  info: {},
  time: Math.floor(Date.now() / 1000) - 3600,
};

export function seedFullState(data) {
  // The history's events with titles and labels as the program writes them.
  const history = seedHistory();
  history.events[0].labels = ['Modo de juego de Windows'];
  history.events[1].labels = ['Optimizaciones para juegos en ventana'];
  writeFileSync(join(data, 'historial_cambios.json'), JSON.stringify(history));
  seedRegistry(data);
  writeFileSync(join(data, 'analisis_guardado.json'), JSON.stringify(REVIEW));
  writeFileSync(join(data, 'partidas.json'), JSON.stringify(MATCHES));
  mkdirSync(join(data, 'capturas'), { recursive: true });
  writeFileSync(join(data, 'capturas', `${CAPTURE.id}.json`), JSON.stringify(CAPTURE));
}
