import { writeFileSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';

// The state the browser tests start from: two recorded registry changes that can be undone, on
// values of the program's own fix catalogue (the Game Mode fix), since a revert acts only on
// values one of its fixes writes.
//   event 1 changed AutoGameModeEnabled from 7 to 1;
//   event 2 changed AllowAutoGameMode from 0 to 2 (a value created where Windows's default already
//   stood at what the fix writes would have changed nothing).
export const KEY = { hive: 'HKCU', path: 'Software\\Microsoft\\GameBar' };
export const MODE = { name: 'AutoGameModeEnabled', before: 7, after: 1 };
export const PRIO = { name: 'AllowAutoGameMode', before: 0, after: 2 };

// An item another program wrote into the history: a revert leaves it alone and names it.
export const PLANTED = { hive: 'HKLM', path: 'SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run', name: 'PlantedRunValue',
  existed: true, value: 'C:\\evil.exe', type: 1, k: 'reg' };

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
        items: [{ hive: KEY.hive, path: KEY.path, name: MODE.name, existed: true, value: MODE.before, type: 4, k: 'reg' }, PLANTED],
        labels: ['Modo de juego: 7 → 1'],
      },
      {
        id: 2,
        time: t2,
        title: 'Optimizar PC',
        source: 'optimizar',
        items: [{ hive: KEY.hive, path: KEY.path, name: PRIO.name, existed: true, value: PRIO.before, type: 4, k: 'reg' }],
        labels: ['Prioridad del juego: alta', 'Temporizador del sistema: 0.5 ms'],
      },
    ],
    next: 3,
  };
}

// The registry stand-in of systems without a Windows registry keeps its tree in the data folder
// as "registro_local.json": per root a node {"values": [[name, type, "hex bytes"], …], "keys":
// {name: node}}; names compare without regard to ASCII case. The seed holds the values as they
// stand after the two recorded changes.
const TREE = 'registro_local.json';

const node = (values = [], keys = {}) => ({ values, keys });
const dwordHex = (n) => Buffer.from(Uint32Array.of(n).buffer).toString('hex');

export function seedRegistry(data) {
  const leaf = node([[MODE.name, 4, dwordHex(MODE.after)], [PRIO.name, 4, dwordHex(PRIO.after)]]);
  let below = leaf;
  for (const part of KEY.path.split('\\').reverse()) below = node([], { [part]: below });
  const tree = { [KEY.hive]: below };
  writeFileSync(join(data, TREE), JSON.stringify(tree));
}

const same = (a, b) => a.toLowerCase() === b.toLowerCase();

// The current DWORD of a seeded value: null when it does not exist, undefined when this build
// keeps no stand-in tree (a registry of its own).
export function readRegistryValue(data, name) {
  const file = join(data, TREE);
  if (!existsSync(file)) return undefined;
  let n = JSON.parse(readFileSync(file, 'utf8'))[KEY.hive];
  for (const part of KEY.path.split('\\')) {
    const k = n && n.keys ? Object.keys(n.keys).find((x) => same(x, part)) : undefined;
    if (k === undefined) return null;
    n = n.keys[k];
  }
  const v = (n.values || []).find((x) => Array.isArray(x) && same(String(x[0]), name));
  if (!v) return null;
  return Buffer.from(String(v[2]), 'hex').readUInt32LE(0);
}
