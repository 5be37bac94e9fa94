// Every GET view of the program asked with "X-Lang: en", from a program whose areas have data (a
// change history, a finished review, a read inventory, a recorded capture): no text may come back
// in Spanish. A text is Spanish when the translation table holds it as a Spanish text, or when it
// reads as Spanish (a Spanish letter or mark, or two words or more with a common Spanish word);
// names and codes under the table's "skip_keys" and "code_keys", and its "stays_spanish" texts,
// are left out, as the program's own translation leaves them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { NO_PROGRAM } from './harness.mjs';
import { startOwnProgram, stopOwnProgram } from './own-program.mjs';
import { seedFullState, CAPTURE } from './full-state.mjs';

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
  // Members that hold codes rather than text: the overlay's settings line for the OBS page.
  const CODES = new Set(['/api/obs s']);
  const walk = (route, v, key) => {
    if (CODES.has(`${route.replace(' (playing)', '')} ${key}`)) return;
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
  // Asked twice: with no game open, and while a pretend game runs (the views answer as they do
  // while the player plays).
  for (const game of [null, 'cod.exe']) {
    try {
      await startOwnProgram(own, 'english', seedFullState, {}, { game });
      // The background readers (review, inventory) fill their views within the first seconds, and
      // the engine finds the game.
      let snap = null;
      for (let i = 0; i < 30; i++) {
        await new Promise((r) => setTimeout(r, 500));
        snap = await (await fetch(`${own.base}/api/metrics?tab=live`)).json().catch(() => null);
        if (i >= 8 && (!game || (snap && snap.game && snap.game.running === true))) break;
      }
      if (game) assert.equal(snap && snap.game && snap.game.running, true, 'the pretend game is the program\'s game');
      for (const route of ROUTES) {
        const r = await fetch(`${own.base}${route}`, { headers: { 'X-Lang': 'en' } });
        let doc;
        try {
          doc = JSON.parse(await r.text());
        } catch {
          continue;
        }
        walk(game ? `${route} (playing)` : route, doc, null);
      }
    } finally {
      await stopOwnProgram(own);
    }
  }
  const list = [...found].map(([s, where]) => `${where}: ${s}`);
  assert.deepEqual(list, [], `Spanish texts in English replies (add their rows in apps/tervalune/i18n/):\n${list.join('\n')}`);
});
