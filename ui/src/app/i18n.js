// The page's own labels in Spanish (default) and English. Server texts are translated by the
// program itself when a request carries "X-Lang: en"; these rows cover what the page writes.
// The shell's labels are below; each area adds its own from areas/<area>.labels.js.

const STORE_KEY = 'tervalune.lang';
let current = 'es';
let chosen = false;
try {
  const stored = localStorage.getItem(STORE_KEY);
  if (stored === 'en') current = 'en';
  chosen = stored === 'en' || stored === 'es';
} catch {
  // Storage may be unavailable (private profile): Spanish stays the default.
}

const listeners = new Set();

export function lang() {
  return current;
}

// Whether the player has chosen a language (in this browser), rather than Spanish by default.
export function langChosen() {
  return chosen;
}

export function setLang(l) {
  current = l === 'en' ? 'en' : 'es';
  chosen = true;
  try {
    localStorage.setItem(STORE_KEY, current);
  } catch {
    // Not remembered across runs; the switch still applies now.
  }
  document.documentElement.lang = current;
  for (const fn of listeners) fn(current);
}

export function onLang(fn) {
  listeners.add(fn);
}

// Adds labels ({key: [Spanish, English]}); a key that is already there is a mistake in the
// sources, reported on the console (the page tests fail on console errors) and not replaced.
export function addLabels(rows) {
  for (const [key, row] of Object.entries(rows)) {
    if (Object.hasOwn(LABELS, key)) console.error(`i18n: the label "${key}" is defined twice`);
    else LABELS[key] = row;
  }
}

// t('key', {n: 3}) → the label in the current language with {n} filled in.
export function t(key, vars) {
  const row = LABELS[key];
  let s = row ? row[current === 'en' ? 1 : 0] : key;
  if (vars) for (const [k, v] of Object.entries(vars)) s = s.split(`{${k}}`).join(String(v));
  return s;
}

// A label that counts: `key.one` when n is 1 (where the table has it), else `key`, with {n} and
// the other vars filled in; `shown` is how {n} is written (the page's number helper), n itself
// by default.
export function tn(key, n, vars = {}, shown = n) {
  return t(n === 1 && Object.hasOwn(LABELS, `${key}.one`) ? `${key}.one` : key, { ...vars, n: shown });
}

const LABELS = {
  // Navigation groups (each area's name and subtitle are in its labels file)
  'nav.play': ['Jugar', 'Play'],
  'nav.tune': ['Ajustar', 'Tune'],
  'nav.pc': ['Equipo', 'PC'],
  'nav.help': ['Ayuda', 'Help'],
  'nav.system': ['Tervalune', 'Tervalune'],

  // Shell
  'shell.version': ['Versión {v}', 'Version {v}'],
  'shell.lang': ['Idioma', 'Language'],
  'shell.game.none': ['Sin juego abierto', 'No game running'],
  'shell.game.on': ['Jugando: {name}', 'Playing: {name}'],
  'shell.admin': ['Administrador', 'Administrator'],
  'shell.noadmin': ['Sin permisos de administrador', 'No administrator rights'],
  'shell.offline': ['Sin conexión con Tervalune', 'No connection to Tervalune'],
  'shell.monitor.pending': ['Monitor no disponible aún', 'Monitor not available yet'],
  'shell.quit': ['Cerrar Tervalune', 'Quit Tervalune'],
  'shell.closed.title': ['Tervalune se cerró', 'Tervalune has closed'],
  'shell.closed.text': ['Ya puedes cerrar esta ventana.', 'You can close this window now.'],

  // Common
  'common.loading': ['Cargando…', 'Loading…'],
  'common.retry': ['Reintentar', 'Retry'],
  'common.refresh': ['Actualizar', 'Refresh'],
  'common.cancel': ['Cancelar', 'Cancel'],
  'common.close': ['Cerrar', 'Close'],
  'common.yes': ['Sí', 'Yes'],
  'common.no': ['No', 'No'],
  'common.on': ['Activado', 'On'],
  'common.off': ['Desactivado', 'Off'],
  'common.details': ['Detalles', 'Details'],
  'common.more': ['y {n} más', 'and {n} more'],
  'common.nodata': ['Sin datos', 'No data'],
  'common.empty': ['Vacío', 'Empty'],
  'common.done': ['Hecho', 'Done'],
  'level.green': ['Bien', 'Good'],
  'level.yellow': ['Revisar', 'Review'],
  'level.red': ['Problema', 'Problem'],
  'level.gray': ['Informativo', 'Informative'],
  'level.info': ['Info', 'Info'],
  'level.manual': ['A mano', 'Manual'],
  'level.ignored': ['Ignorado', 'Ignored'],

  // Pending and errors
  'pending.title': ['Esta sección llega pronto', 'This section is coming soon'],
  'pending.text': ['Esta versión de prueba de Tervalune todavía no trae «{area}». Cuando llegue, aparecerá aquí sin que tengas que hacer nada.', 'This test version of Tervalune does not include "{area}" yet. When it arrives, it will show up here with nothing for you to do.'],
  'pending.page': ['Esta página todavía no está en esta versión de prueba de Tervalune.', 'This page is not in this test version of Tervalune yet.'],
  'pending.action': ['Esta acción todavía no está en esta versión de prueba de Tervalune: no se cambió nada.', 'This action is not in this test version of Tervalune yet: nothing was changed.'],
  'empty.nothing': ['Todavía no hay nada que mostrar aquí.', 'Nothing to show here yet.'],
  'err.title': ['No se pudo cargar', 'Could not load'],
  'err.network': ['No se pudo conectar con Tervalune. ¿Sigue abierto? Si lo cerraste, vuelve a abrirlo desde el menú Inicio.', 'Could not reach Tervalune. Is it still running? If you closed it, open it again from the Start menu.'],
  'err.token': ['Tervalune rechazó la acción porque la sesión de esta ventana caducó. Recarga la página (F5).', 'Tervalune refused the action because this window\'s session expired. Reload the page (F5).'],
  'err.notoken': ['Esta página no tiene la llave de sesión de Tervalune, así que no puede cambiar nada. Ábrela desde Tervalune.', 'This page lacks Tervalune\'s session key, so it cannot change anything. Open it from Tervalune.'],
  'err.status': ['Tervalune respondió con un error ({status}).', 'Tervalune answered with an error ({status}).'],
  'err.notfound': ['Tervalune no encontró lo que se pidió.', 'Tervalune could not find what was asked for.'],
  'err.badreply': ['La respuesta de Tervalune no se pudo leer.', 'Tervalune\'s reply could not be read.'],
  'err.failed': ['La acción no se pudo completar.', 'The action could not be completed.'],
  'err.game': ['El juego está abierto: ciérralo antes de hacer este cambio.', 'The game is running: close it before making this change.'],
  'err.game.windows': ['El juego está abierto: ciérralo antes de cambiar ajustes de Windows. Mientras juegas, Tervalune no cambia nada.', 'The game is running: close it before changing Windows settings. While you play, Tervalune changes nothing.'],
  'err.timeout': ['Tervalune tardó demasiado en responder.', 'Tervalune took too long to answer.'],

  // Consent
  'consent.title': ['Antes de cambiar tu sistema', 'Before changing your system'],
  'consent.action': ['Vas a: {what}', 'You are about to: {what}'],
  'consent.p1': ['Tervalune va a cambiar ajustes de tu equipo (Windows, el controlador gráfico o la configuración del juego).', 'Tervalune is going to change settings on your PC (Windows, the graphics driver or the game\'s configuration).'],
  'consent.p2': ['Cada cambio queda anotado en el Historial y puedes deshacerlo cuando quieras, uno a uno o todos a la vez.', 'Every change is recorded in the History and you can undo it whenever you like, one by one or all at once.'],
  'consent.p3': ['Los cambios se aplican bajo tu responsabilidad. Tervalune no modifica archivos protegidos del juego ni usa nada que afecte al antitrampas, pero ningún programa puede garantizar el resultado en todos los equipos.', 'Changes are applied at your own risk. Tervalune does not touch the game\'s protected files nor anything that affects anti-cheat, but no program can guarantee the result on every PC.'],
  'consent.p4': ['Tu aceptación queda registrada con la fecha y la versión de estas condiciones ({v}).', 'Your acceptance is recorded with the date and the version of these terms ({v}).'],
  'consent.check': ['He leído las condiciones y quiero hacer este cambio', 'I have read the terms and want to make this change'],
  'consent.accept': ['Aceptar y continuar', 'Accept and continue'],
  'consent.cancelled': ['Cambio cancelado: no se tocó nada.', 'Change cancelled: nothing was touched.'],
};
