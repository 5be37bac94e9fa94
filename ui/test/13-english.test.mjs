// Every GET view of the program asked with "X-Lang: en", from a program whose areas have data (a
// change history, a finished review, a read inventory, a recorded capture): no text may come back
// in Spanish. A text is Spanish when the translation table holds it as a Spanish text, or when it
// reads as Spanish (a Spanish letter or mark, or two words or more with a common Spanish word);
// names and codes under the table's "skip_keys" and "code_keys", and its "stays_spanish" texts,
// are left out, as the program's own translation leaves them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, writeFileSync, mkdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { NO_PROGRAM } from './harness.mjs';
import { startOwnProgram, stopOwnProgram } from './own-program.mjs';
import { seedHistory, seedRegistry } from './fixtures.mjs';

const I18N = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'apps', 'tervalune', 'i18n');

function loadTable() {
  const table = { spanish: new Set(), english: new Set(), skip: new Set(), code: new Set(), stays: [] };
  for (const f of readdirSync(I18N).filter((n) => n.endsWith('.json'))) {
    const doc = JSON.parse(readFileSync(join(I18N, f), 'utf8'));
    for (const [es, en] of doc.entries || []) {
      if (es !== en) table.spanish.add(es);
      table.english.add(en);
    }
    for (const k of doc.skip_keys || []) table.skip.add(k);
    for (const k of doc.code_keys || []) table.code.add(k);
    for (const s of doc.stays_spanish || []) table.stays.push(s);
  }
  return table;
}

const wordsOf = (text) => (text.toLowerCase().match(/[\p{L}]+/gu) || []);

// The same signs the source scan reads: marks, common words, and the words of the table's Spanish
// texts that its English texts never use.
function spanishCheck(table) {
  const vocab = new Set(['de', 'del', 'el', 'la', 'las', 'los', 'que', 'para', 'por', 'con', 'una', 'unos', 'se', 'sin', 'al', 'es',
    'ya', 'hay', 'su', 'sus', 'tu', 'tus', 'esta', 'este', 'ese', 'esa', 'pudo', 'puede', 'falta', 'cierra', 'revisa', 'abrir', 'abre',
    'iniciar', 'listo', 'juego', 'ventana', 'archivo', 'carpeta', 'valor', 'nada', 'en', 'existe', 'sesiones', 'ajustes', 'cambios',
    'interno', 'mostrar', 'comando', 'reglas', 'registro', 'sistema', 'usa', 'programa', 'sigue', 'inicio', 'eventos', 'pero', 'cuando',
    'desde', 'hasta', 'otra', 'otro', 'aquí', 'ahora', 'antes', 'después', 'entre', 'sobre', 'tiene', 'hace', 'está', 'están']);
  const english = new Set();
  for (const en of table.english) for (const w of wordsOf(en)) english.add(w);
  for (const es of table.spanish) for (const w of wordsOf(es)) if (w.length >= 3 && !english.has(w)) vocab.add(w);
  return (text) => {
    const plain = text.replace(/<[^>]*>/g, ' ');
    if (/[áéíóúñÁÉÍÓÚÑ¿¡]/.test(plain)) return true;
    if (!plain.includes(' ')) return false;
    const words = wordsOf(plain);
    if (words.length < 2) return false;
    return words.some((w) => w !== 'error' && (vocab.has(w) || /(ado|ada|ados|adas|ido|ida|idos|idas|mente)$/.test(w) && w.length > 6));
  };
}

const own = { dir: '', data: '', base: '', child: null, token: '' };
const CAPTURE = {
  id: 'cap_20261217_170000', game: 'kq.exe', name: 'Prueba', t0: 1796000000, dur: 30,
  stats: { frames: 3, fps_avg: 140.2, low1: 90.1, low01: 70.3, stutters: 1, stutter_time_pct: 2.5 },
  frames: [[0, 7.1], [0.007, 7.2], [0.015, 30.5]],
};
const REVIEW = {
  checks: [
    { id: 'rebar', cat: 'Hardware', name: 'Resizable BAR', status: 'yellow', value: 'Apagado', rec: 'Encendido', detail: '', action: null },
    { id: 'game_mode', cat: 'Windows', name: 'Modo de juego de Windows', status: 'green', value: 'Activado', rec: 'Activado', detail: '', action: null },
    { id: 'windowed_opt', cat: 'Gráficos y pantalla', name: 'Optimizaciones para juegos en ventana', status: 'green', value: 'Activadas', rec: 'Activadas', detail: '', action: null },
    { id: 'transparency', cat: 'Windows', name: 'Efectos de transparencia de Windows', status: 'yellow', value: 'Activado', rec: 'Desactivado', detail: '', action: null },
    { id: 'cpu_max', cat: 'Procesador', name: 'Estado máximo del procesador', status: 'green', value: '100 %', rec: '100 %', detail: '', action: null },
    { id: 'mmcss', cat: 'Windows', name: 'Perfil «Games» de Windows (MMCSS)', status: 'green', value: 'Bien', rec: 'Bien', detail: '', action: null },
  ],
  info: {},
  time: Math.floor(Date.now() / 1000) - 3600,
};

before(async () => {
  if (NO_PROGRAM) return;
  await startOwnProgram(own, 'english', (data) => {
    // The history's events with titles and labels as the program writes them.
    const history = seedHistory();
    history.events[0].labels = ['Modo de juego de Windows'];
    history.events[1].labels = ['Optimizaciones para juegos en ventana'];
    writeFileSync(join(data, 'historial_cambios.json'), JSON.stringify(history));
    seedRegistry(data);
    writeFileSync(join(data, 'analisis_guardado.json'), JSON.stringify(REVIEW));
    mkdirSync(join(data, 'capturas'), { recursive: true });
    writeFileSync(join(data, 'capturas', `${CAPTURE.id}.json`), JSON.stringify(CAPTURE));
  });
});
after(async () => {
  await stopOwnProgram(own);
});

const ROUTES = ['/api/metrics?tab=live', '/api/metrics?tab=network', '/api/version', '/api/home', '/api/guide', '/api/optimize/preview',
  '/api/rwc_pick', '/api/checks', '/api/history', '/api/sessions', '/api/autostart', '/api/devices', '/api/pad', '/api/asesor',
  '/api/sysinfo', '/api/nettest', '/api/matches', `/api/capture?id=${CAPTURE.id}`, '/api/captures', '/api/overlay', '/api/obs',
  '/api/crosshair', '/api/gpuoc', '/api/gsession', '/api/gsession/procs', '/api/playapps', '/api/liveboost', '/api/slim',
  '/api/shadercache', '/api/restorepoint', '/api/wintools/state', '/api/wintools/bloat', '/api/wintools/repair', '/api/wintools/dns',
  '/api/manual?lang=en', '/api/update'];

test('every view asked in English answers without Spanish texts', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  const table = loadTable();
  const readsSpanish = spanishCheck(table);
  const stays = (s) => table.stays.some((a) => (a.startsWith('~') ? s.includes(a.slice(1)) : s === a));
  const found = new Map();
  const walk = (route, v, key) => {
    if (typeof v === 'string') {
      const s = v.trim();
      if (!s || stays(s)) return;
      if (table.spanish.has(s) || readsSpanish(s)) {
        const k = `${s.slice(0, 160)}`;
        if (!found.has(k)) found.set(k, `${route} ${key || ''}`);
      }
    } else if (Array.isArray(v)) {
      for (const x of v) walk(route, x, key);
    } else if (v && typeof v === 'object') {
      for (const [k, x] of Object.entries(v)) if (!table.skip.has(k) && !table.code.has(k) && k !== 'html' && k !== 'toc') walk(route, x, k);
    }
  };
  // The background readers (review, inventory) fill their views within the first seconds.
  await new Promise((r) => setTimeout(r, 4000));
  for (const route of ROUTES) {
    const r = await fetch(`${own.base}${route}`, { headers: { 'X-Lang': 'en' } });
    const body = await r.text();
    let doc;
    try {
      doc = JSON.parse(body);
    } catch {
      continue;
    }
    walk(route, doc, null);
  }
  const list = [...found].map(([s, where]) => `${where}: ${s}`);
  assert.deepEqual(list, [], `Spanish texts in English replies (add their rows in apps/tervalune/i18n/):\n${list.join('\n')}`);
});
