// Every GET view of the route table asked with "X-Lang: en", from a program whose areas have data
// (a change history, a finished review, a read inventory, a capture the player named, the game's
// settings files): no text may come back in Spanish, and the player's own words must come back as
// written. Asked twice: with no game open, and while a pretend game and a frame-measuring tool run
// beside the program (the views answer as they do while the player plays).
//
// What counts as a Spanish text (kept simple on purpose, so a finding is easy to read):
// - a Spanish letter or mark (á é í ó ú ñ ü ¿ ¡) anywhere in it;
// - or the whole text is a Spanish text of the translation table (its row was not applied);
// - or a word of it is Spanish-only: a common Spanish word of the list below, or a word of the
//   table's Spanish texts that none of its English texts uses. A text without blanks counts only
//   when it is one capitalised word (a label), so ids, codes and file names ("otro_grande",
//   "svc", "Manual_v2_EN.pdf") do not.
// Left out: what the player gave (the seeded capture's name, checked apart to come back
// unchanged), the machine's own names that the Linux stand-ins give in Spanish (the "~" texts of
// the table's "stays_spanish": each is cut out of a text before it is judged), the scratch folder
// that stands for the player's local data folder (cut out likewise), markup of the manual, and
// the overlay's settings line for the streaming page, which is a code. Every other member is read,
// the table's "skip_keys" and "code_keys" included: a Spanish phrase under such a key reaches the
// page as it is.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { NO_PROGRAM } from './harness.mjs';
import { startOwnProgram, stopOwnProgram } from './own-program.mjs';
import { seedFullState, CAPTURE } from './full-state.mjs';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const I18N = join(ROOT, 'apps', 'tervalune', 'i18n');

function loadTable() {
  const table = { spanish: new Set(), english: new Set(), stays: [] };
  for (const f of readdirSync(I18N).filter((n) => n.endsWith('.json'))) {
    const doc = JSON.parse(readFileSync(join(I18N, f), 'utf8'));
    for (const [es, en] of doc.entries || []) {
      if (es !== en) table.spanish.add(es);
      table.english.add(en);
    }
    for (const s of doc.stays_spanish || []) table.stays.push(s);
  }
  return table;
}

// The GET views of the route table, each with the queries the pages send it.
const QUERIES = {
  '/api/metrics': ['?tab=live', '?tab=network', '?tab=stream', ''],
  '/api/capture': [`?id=${CAPTURE.id}`],
  '/api/guide': ['', '?topic=tpm', '?topic=secureboot', '?topic=xmp'],
  '/api/manual': ['?lang=en'],
  '/api/capture.csv': [`?id=${CAPTURE.id}`],
};
// Not asked: GET /api/show brings the app window forward (it starts a browser).
const NOT_ASKED = new Set(['/api/show']);
function getRoutes() {
  const source = readFileSync(join(ROOT, 'apps', 'tervalune', 'src', 'api', 'routes.cpp'), 'utf8');
  const paths = [...source.matchAll(/(?:\{Get, |\{\.method = Get, \.path = )"(\/api\/[^"]*)"/g)].map((m) => m[1]);
  assert.ok(paths.length >= 35, `the route table lists the GET views (${paths.length})`);
  return paths.filter((p) => !NOT_ASKED.has(p)).flatMap((p) => (QUERIES[p] || ['']).map((q) => p + q));
}

const wordsOf = (text) => (text.toLowerCase().match(/[\p{L}]+/gu) || []);

function spanishCheck(table) {
  const vocab = new Set(['de', 'del', 'el', 'la', 'las', 'los', 'que', 'para', 'por', 'con', 'una', 'unos', 'se', 'sin', 'al', 'es',
    'ya', 'hay', 'su', 'sus', 'tu', 'tus', 'esta', 'este', 'ese', 'esa', 'pudo', 'puede', 'falta', 'cierra', 'revisa', 'abrir', 'abre',
    'iniciar', 'listo', 'juego', 'ventana', 'archivo', 'carpeta', 'valor', 'nada', 'en', 'existe', 'sesiones', 'ajustes', 'cambios',
    'interno', 'mostrar', 'comando', 'reglas', 'registro', 'sistema', 'usa', 'programa', 'sigue', 'inicio', 'eventos', 'pero', 'cuando',
    'desde', 'hasta', 'otra', 'otro', 'aquí', 'ahora', 'antes', 'después', 'entre', 'sobre', 'tiene', 'hace', 'está', 'están', 'y',
    'activo', 'desconocido', 'opcional', 'procesador', 'desactivar', 'encender', 'apagar', 'tirones', 'medición', 'navegadores']);
  const english = new Set();
  for (const en of table.english) for (const w of wordsOf(en)) english.add(w);
  for (const es of table.spanish) for (const w of wordsOf(es)) if (w.length >= 3 && !english.has(w)) vocab.add(w);
  // Words both languages write the same way ("red" is a colour and a level code too).
  for (const w of ['no', 'red', 'general', 'normal', 'error', 'total', 'final', 'local', 'hardware', 'software']) vocab.delete(w);
  const names = table.stays.filter((s) => s.startsWith('~')).map((s) => s.slice(1));
  return (raw) => {
    let text = raw.replace(/<[^>]*>/g, ' ');
    for (const n of names) text = text.split(n).join(' ');
    if (/[áéíóúñüÁÉÍÓÚÑÜ¿¡]/.test(text)) return true;
    if (table.spanish.has(text.trim())) return true;
    // One token without blanks is an id, a code or a file name, unless it is one capitalised word
    // (a label such as "Procesador").
    const t = text.trim();
    if (!/\s/.test(t) && !/^\p{Lu}\p{Ll}+$/u.test(t)) return false;
    return wordsOf(text).some((w) => vocab.has(w));
  };
}

// The player's settings files of both games, as the game writes them.
function seedGameFiles(local) {
  const players = join(local, 'Activision', 'Call of Duty', 'players');
  mkdirSync(players, { recursive: true });
  const settings = 'RendererWorkerCount = 12 // 0 to 16\nShadowQuality = High\nMaxFpsInGame = 0\nFilmGrain = 1\nVSync = 1\n'
    + 'DLSSMode = 3 // 0 to 5\nNvidiaReflex = 0\nTextureQuality = 2\n';
  for (const [name, age] of [['s.1.0.cod26.txt', 3 * 86400], ['s.1.0.cod25.txt0', 2 * 3600]]) {
    const f = join(players, name);
    writeFileSync(f, settings);
    const t = Date.now() / 1000 - age;
    utimesSync(f, t, t);
  }
}

const own = { dir: '', data: '', base: '', child: null, token: '' };

test('every view asked in English answers without Spanish texts and keeps the player\'s words', async (t) => {
  if (NO_PROGRAM) return t.skip(NO_PROGRAM);
  const table = loadTable();
  const readsSpanish = spanishCheck(table);
  const PLAYER = new Set([CAPTURE.name]);
  const found = new Map();
  const kept = [];
  // Markup and codes: the manual's text (its own English), the OBS page's settings line.
  const SKIP = new Set(['html', 'toc', 'md', 'notes_html']);
  const CODES = new Set(['/api/obs s']);
  // The scratch folder the game's files sit in is cut out of a text before it is judged: its random
  // letters may form a Spanish word ("…-MQk21Y" gives "y").
  const local = mkdtempSync(join(tmpdir(), 'tervalune-english-local-'));
  const walk = (route, v, key) => {
    if (CODES.has(`${route.replace(' (playing)', '').split('?')[0]} ${key}`)) return;
    if (typeof v === 'string') {
      if (PLAYER.has(v)) return;
      const s = v.split(local).join(' ').trim();
      if (s && readsSpanish(s)) {
        const k = s.slice(0, 200);
        if (!found.has(k)) found.set(k, `${route} ${key || ''}`);
      }
    } else if (Array.isArray(v)) {
      for (const x of v) walk(route, x, key);
    } else if (v && typeof v === 'object') {
      for (const [k, x] of Object.entries(v)) if (!SKIP.has(k)) walk(route, x, k);
    }
  };
  try {
    for (const game of [null, 'cod.exe']) {
      // While playing, the game's settings files are there too, and a frame-measuring tool runs.
      if (game) seedGameFiles(local);
      try {
        await startOwnProgram(own, 'english', seedFullState, { LOCALAPPDATA: local },
          { game, also: game ? ['CapFrameX.exe'] : [] });
        // The background readers (review, inventory) fill their views within the first seconds,
        // and the engine finds the game and the tool.
        let snap = null;
        for (let i = 0; i < 40; i++) {
          await new Promise((r) => setTimeout(r, 500));
          snap = await (await fetch(`${own.base}/api/metrics?tab=live`, { headers: { 'X-Lang': 'en' } })).json().catch(() => null);
          const ready = !game || (snap && snap.game && snap.game.running === true && Array.isArray(snap.pollers) && snap.pollers.length);
          if (i >= 8 && ready) break;
        }
        if (game) {
          assert.equal(snap && snap.game && snap.game.running, true, 'the pretend game is the program\'s game');
          assert.ok(snap.pollers.some((p) => p.name === 'CapFrameX'), 'the pretend measuring tool is listed');
        }
        // A fresh review, as the Checks area asks for it.
        await fetch(`${own.base}/api/checks?refresh=1`, { headers: { 'X-Lang': 'en' } });
        for (let i = 0; i < 60; i++) {
          const c = await (await fetch(`${own.base}/api/checks`)).json().catch(() => ({}));
          if (c && !c.pending) break;
          await new Promise((r) => setTimeout(r, 500));
        }
        for (const route of getRoutes()) {
          const r = await fetch(`${own.base}${route}`, { headers: { 'X-Lang': 'en' } });
          const body = await r.text();
          // Replies that are not JSON (the CSV export, the overlay's pixels) hold no texts.
          let doc;
          try {
            doc = JSON.parse(body);
          } catch {
            continue;
          }
          const where = game ? `${route} (playing)` : route;
          walk(where, doc, null);
          if (route === '/api/captures') kept.push([where, (doc.find((c) => c.id === CAPTURE.id) || {}).name]);
          if (route.startsWith('/api/capture?')) kept.push([where, doc.name]);
        }
      } finally {
        await stopOwnProgram(own);
      }
    }
  } finally {
    rmSync(local, { recursive: true, force: true });
  }
  assert.equal(kept.length, 4, 'the capture is listed and shown, with no game open and while playing');
  const renamed = kept.filter(([, name]) => name !== CAPTURE.name).map(([where, name]) => `${where}: the capture's name came back as «${name}»`);
  const list = [...found].map(([s, where]) => `${where}: ${s}`);
  assert.deepEqual([...renamed, ...list], [],
    `The player's words must come back as written, and no Spanish text may remain (add rows in apps/tervalune/i18n/):\n${[...renamed, ...list].join('\n')}`);
});
