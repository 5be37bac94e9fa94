// Every control, area, card or row a text of the program or of the pages names between quotes
// («…» in Spanish; «…», "…" or “…” in English) is one the pages show under that name, in both
// languages: the pages' own labels (ui/src/app/i18n.js and areas/*.labels.js, a "{n}" of a label
// standing for whatever it counts) and the short texts the program sends the pages as names (its
// rows', settings' and buttons' names, apps/tervalune/i18n/*.json). A quoted name that is no such
// label must be listed below as one of another program, of Windows or of the game, or as a word
// set apart in a sentence. Reads the sources only; needs no running program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const APP = join(ROOT, 'ui', 'src', 'app');
const TABLE = join(ROOT, 'apps', 'tervalune', 'i18n');

// Quoted names that are not the pages' own: other programs' and Windows' settings and buttons,
// the game's and the BIOS's menus, values written in a file, and words set apart in a sentence.
// [Spanish, English]; a name only one language quotes has the other empty.
const NOT_OURS = [
  // NVIDIA, AMD, OBS, Discord, Steam and other programs
  ['AMD 3D V-Cache Performance Optimizer', 'AMD 3D V-Cache Performance Optimizer'],
  ['3D V-Cache Performance Optimizer', '3D V-Cache Performance Optimizer'],
  ['Aitum Vertical', 'Aitum Vertical'],
  ['Enhanced Broadcasting', 'Enhanced Broadcasting'],
  ['Captura de juego', 'Game Capture'],
  ['Streaming', 'Streaming'],
  ['Configurar G-SYNC', 'Set up G-SYNC'],
  ['Repetición instantánea', 'Instant Replay'],
  ['Modo de baja latencia', 'Low Latency Mode'],
  ['Filtros de juego y modo foto', 'Game Filters and Photo Mode'],
  ['Velocidad máxima de fotogramas', 'Max Frame Rate'],
  ['Velocidad máxima de fotogramas de aplicaciones en segundo plano', 'Background Application Max Frame Rate'],
  ['Máximo rendimiento', 'Maximum performance'],
  ['Alto rendimiento', 'High performance'],
  ['Gaming/eSports', 'Gaming/eSports'],
  ['Realizar restablecimiento', 'Perform reset'],
  ['Activar la renderización acelerada por GPU en vistas web', 'Enable GPU accelerated rendering in web views'],
  ['Go Live', 'Go Live'],
  ['Smart Queue', 'Smart Queue'],
  ['Gestión de ancho de banda', 'Bandwidth management'],
  ['Start Render Test', 'Start Render Test'],
  ['Bus Interface', 'Bus Interface'],
  ['?', '?'],
  ['veryfast', 'veryfast'],
  ['rendering lag', 'rendering lag'],
  ['Composed', 'Composed'],
  // Windows
  ['Mejorar la precisión del puntero', 'Enhance pointer precision'],
  ['Administrado por tu organización', 'Managed by your organization'],
  ['Características de Windows', 'Windows Features'],
  ['Configuración de pantalla avanzada', 'Advanced display settings'],
  ['Usar HDR', 'Use HDR'],
  ['Mostrar más opciones', 'Show more options'],
  ['Games', 'Games'],
  ['Priorización', 'Prioritisation'],
  ['mbr2gpt /validate /allowFullOS', 'mbr2gpt /validate /allowFullOS'],
  ['mbr2gpt /convert /allowFullOS', 'mbr2gpt /convert /allowFullOS'],
  // The BIOS's menus
  ['Load XMP Setting', 'Load XMP Setting'],
  ['X.M.P./EXPO', 'X.M.P./EXPO'],
  ['Setup Mode', 'Setup Mode'],
  ['CLR_CMOS', 'CLR_CMOS'],
  // The game's own settings and values
  ['Pantalla completa sin bordes', 'Borderless fullscreen'],
  ['Activado + Boost', 'On + Boost'],
  ['Activado', 'On'],
  ['Ultra', 'Ultra'],
  ['true', ''],
  ['Calidad de texturas', 'Texture quality'],
  ['Filtrado de texturas', 'Texture filtering'],
  ['Objetivo de uso de VRAM', 'VRAM usage target'],
  ['Streaming de texturas bajo demanda', 'On-demand texture streaming'],
  ['Transmisión de texturas bajo demanda', ''],
  ['Precarga de sombreadores', 'Shader preload'],
  ['Límite de FPS en partida', 'In-match FPS limit'],
  // Words set apart in a sentence
  ['mejorar', 'improve'],
  ['trucos', 'tweaks'],
  ['para bajar el uso de CPU', 'to lower CPU usage'],
  ['no va parejo', 'uneven'],
  ['gamer', 'Gamer'],
  ['', 'auto_start_lhm'],
  ['Tirones notorios', 'Noticeable stutters'],
];

// The quoted names of a text: «…» in Spanish, also "…" and “…” in English.
function quoted(text, lang) {
  const re = lang === 'es' ? /«([^»]+)»/g : /«([^»]+)»|"([^"]+)"|“([^”]+)”/g;
  return [...text.matchAll(re)].map((m) => m[1] ?? m[2] ?? m[3]).filter((n) => !/\{\w+\}/.test(n));
}

// A label as a name: itself, and with what its placeholders stand for left out ("Recomendado
// ({n})" is the button «Recomendado»).
function asNames(label) {
  const out = [label];
  if (/\{\w+\}/.test(label)) {
    const bare = label.replace(/\s*\(\{\w+\}\)/g, '').replace(/\{\w+\}\s*/g, '').replace(/\s+/g, ' ').trim();
    if (bare) out.push(bare);
  }
  return out;
}

// The pages' labels, [key, Spanish, English], read through the pages' own table.
async function pageLabels() {
  globalThis.document = globalThis.document || { documentElement: {} };
  const i18n = await import(pathToFileURL(join(APP, 'i18n.js')).href);
  const files = [join(APP, 'i18n.js'), ...readdirSync(join(APP, 'areas')).filter((f) => f.endsWith('.labels.js')).map((f) => join(APP, 'areas', f))];
  const keys = new Set();
  for (const f of files) {
    if (f !== join(APP, 'i18n.js')) await import(pathToFileURL(f).href);
    for (const m of readFileSync(f, 'utf8').matchAll(/^\s*'([\w.\-]+)':\s*\[/gm)) keys.add(m[1]);
  }
  const rows = [];
  for (const key of keys) {
    i18n.setLang('es');
    const es = i18n.t(key);
    i18n.setLang('en');
    rows.push([key, es, i18n.t(key)]);
  }
  i18n.setLang('es');
  return rows;
}

// The program's texts, [Spanish, English], from every file of its table.
function programTexts() {
  const rows = [];
  for (const f of readdirSync(TABLE).filter((n) => n.endsWith('.json')).sort()) {
    const doc = JSON.parse(readFileSync(join(TABLE, f), 'utf8'));
    for (const e of doc.entries || []) rows.push([e[0], e[1], f]);
  }
  return rows;
}

// A short text of the program is a name it shows: a row's, a setting's or a button's.
const nameLike = (text) => text.length <= 70 && !/\{\d+\}/.test(text) && !/[.:;!?]$/.test(text.trim());

test('every control a text names between quotes is one the pages show, in both languages', async () => {
  const labels = await pageLabels();
  const program = programTexts();
  const shown = { es: new Set(), en: new Set() };
  for (const [, es, en] of labels) {
    for (const n of asNames(es)) shown.es.add(n);
    for (const n of asNames(en)) shown.en.add(n);
  }
  for (const [es, en] of program) {
    if (!nameLike(es)) continue;
    shown.es.add(es);
    shown.en.add(en);
  }
  for (const [es, en] of NOT_OURS) {
    if (es) shown.es.add(es);
    if (en) shown.en.add(en);
  }

  const texts = [
    ...labels.flatMap(([key, es, en]) => [['es', es, `label ${key}`], ['en', en, `label ${key}`]]),
    ...program.flatMap(([es, en, f]) => [['es', es, f], ['en', en, f]]),
  ];
  const faults = [];
  for (const [lang, text, where] of texts) {
    for (const name of quoted(text, lang)) {
      if (!shown[lang].has(name)) faults.push(`${where} (${lang}): «${name}» in "${text.slice(0, 110)}"`);
    }
  }
  assert.deepEqual([...new Set(faults)], []);
});
