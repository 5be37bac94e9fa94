// The state the browser tests start from: two recorded registry changes that can be undone.
//   event 1 changed ModoJuego from 7 to 1;
//   event 2 created Prioridad (2), which did not exist before.
export const KEY = { hive: 'HKCU', path: 'Software\\TervalunePruebas' };
export const MODE = { name: 'ModoJuego', before: 7, after: 1 };
export const PRIO = { name: 'Prioridad', after: 2 };

export function seedHistory() {
  const t1 = Math.floor(Date.now() / 1000) - 7200 + 0.25;
  const t2 = t1 + 3600;
  return {
    initial: { time: t1 },
    events: [
      {
        id: 1,
        time: t1,
        title: 'Corrección: Modo de juego de Windows',
        source: 'correccion',
        items: [{ hive: KEY.hive, path: KEY.path, name: MODE.name, existed: true, value: MODE.before, type: 4, k: 'reg' }],
        labels: ['Modo de juego: 7 → 1'],
      },
      {
        id: 2,
        time: t2,
        title: 'Optimizar PC',
        source: 'optimizar',
        items: [{ hive: KEY.hive, path: KEY.path, name: PRIO.name, existed: false, value: null, type: null, k: 'reg' }],
        labels: ['Prioridad del juego: alta', 'Temporizador del sistema: 0,5 ms'],
      },
    ],
    next: 3,
  };
}

// Filled in once the registry stand-in's file format is known.
export function seedRegistry(data) {
  void data;
}

// The current value of a seeded registry value; undefined when this build cannot tell, null
// when the value does not exist.
export function readRegistryValue(data, name) {
  void data;
  void name;
  return undefined;
}
