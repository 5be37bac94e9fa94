// The page's own labels in Spanish (default) and English. Server texts are translated by the
// program itself when a request carries "X-Lang: en"; these rows cover what the page writes.

const STORE_KEY = 'tervalune.lang';
let current = 'es';
try {
  if (localStorage.getItem(STORE_KEY) === 'en') current = 'en';
} catch {
  // Storage may be unavailable (private profile): Spanish stays the default.
}

const listeners = new Set();

export function lang() {
  return current;
}

export function setLang(l) {
  current = l === 'en' ? 'en' : 'es';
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

// t('key', {n: 3}) → the label in the current language with {n} filled in.
export function t(key, vars) {
  const row = LABELS[key];
  let s = row ? row[current === 'en' ? 1 : 0] : key;
  if (vars) for (const [k, v] of Object.entries(vars)) s = s.split(`{${k}}`).join(String(v));
  return s;
}

const LABELS = {
  // Navigation groups and areas
  'nav.play': ['Jugar', 'Play'],
  'nav.tune': ['Ajustar', 'Tune'],
  'nav.pc': ['Equipo', 'PC'],
  'nav.help': ['Ayuda', 'Help'],
  'nav.system': ['Tervalune', 'Tervalune'],
  'area.home': ['Inicio', 'Home'],
  'area.live': ['Monitor en vivo', 'Live monitor'],
  'area.network': ['Red', 'Network'],
  'area.captures': ['Capturas', 'Captures'],
  'area.matches': ['Partidas', 'Matches'],
  'area.overlay': ['Overlay', 'Overlay'],
  'area.game': ['Ajustes del juego', 'Game settings'],
  'area.optimize': ['Optimización', 'Optimisation'],
  'area.windows': ['Windows', 'Windows'],
  'area.hardware': ['Hardware', 'Hardware'],
  'area.checks': ['Comprobaciones', 'Checks'],
  'area.devices': ['Dispositivos', 'Devices'],
  'area.report': ['Informe', 'Report'],
  'area.manual': ['Manual', 'Manual'],
  'area.history': ['Historial', 'History'],
  'area.settings': ['Ajustes', 'Settings'],
  'area.updates': ['Actualizaciones', 'Updates'],
  'sub.home': ['Tu equipo de un vistazo y lo que más limita tu fluidez.', 'Your PC at a glance and what limits smoothness most.'],
  'sub.live': ['FPS, tiempos de fotograma, CPU, GPU y temperaturas mientras juegas.', 'FPS, frame times, CPU, GPU and temperatures while you play.'],
  'sub.network': ['Ping, jitter y pérdida hacia Internet y el servidor de la partida.', 'Ping, jitter and loss to the internet and the match server.'],
  'sub.captures': ['Grabaciones de tiempos de fotograma y sensores para comparar.', 'Recordings of frame times and sensors to compare.'],
  'sub.matches': ['Cada partida con sus estadísticas y comparaciones.', 'Every match with its statistics and comparisons.'],
  'sub.overlay': ['Lo que ves encima del juego y la mira en pantalla.', 'What you see over the game and the on-screen crosshair.'],
  'sub.game': ['Configuración del juego, del controlador gráfico y límite de potencia.', 'Game configuration, graphics driver and power limit.'],
  'sub.optimize': ['Perfiles de optimización con vista previa antes de aplicar.', 'Optimisation profiles with a preview before applying.'],
  'sub.windows': ['Servicios, tareas y herramientas de reparación de Windows.', 'Windows services, tasks and repair tools.'],
  'sub.hardware': ['Inventario del equipo, discos, BIOS y equilibrio CPU/GPU.', 'PC inventory, disks, BIOS and CPU/GPU balance.'],
  'sub.checks': ['La lista de comprobaciones del sistema con sus correcciones.', 'The system check list with its fixes.'],
  'sub.devices': ['Monitores, tipo de panel y prueba de frecuencia del mando.', 'Monitors, panel type and controller polling test.'],
  'sub.report': ['Informe técnico completo para imprimir o compartir.', 'A full technical report to print or share.'],
  'sub.manual': ['Cómo sacarle partido a Tervalune.', 'How to get the most out of Tervalune.'],
  'sub.history': ['Cada cambio que hizo Tervalune, y cómo deshacerlo.', 'Every change Tervalune made, and how to undo it.'],
  'sub.settings': ['Idioma, inicio con Windows y cierre de la app.', 'Language, start with Windows and closing the app.'],
  'sub.updates': ['Versión instalada y nuevas versiones.', 'Installed version and new versions.'],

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

  // Home
  'home.hello': ['¡Listo para jugar!', 'Ready to play!'],
  'home.hello.game': ['Jugando a {name}', 'Playing {name}'],
  'home.intro': ['Tervalune vigila tu equipo mientras juegas y te dice qué limita tu fluidez.', 'Tervalune watches your PC while you play and tells you what limits smoothness.'],
  'home.fps': ['FPS', 'FPS'],
  'home.cpu': ['CPU', 'CPU'],
  'home.gpu': ['GPU', 'GPU'],
  'home.ping': ['Ping', 'Ping'],
  'home.advice': ['Lo que más limita tu fluidez', 'What limits smoothness most'],
  'home.changes': ['Últimos cambios', 'Latest changes'],
  'home.changes.none': ['Tervalune aún no ha cambiado nada en tu equipo.', 'Tervalune has not changed anything on your PC yet.'],
  'home.changes.all': ['Ver el historial', 'Open the history'],
  'home.start': ['Primeros pasos', 'First steps'],
  'home.step1': ['Abre el juego: Tervalune lo detecta solo.', 'Open the game: Tervalune detects it by itself.'],
  'home.step2': ['Mira el Monitor en vivo para ver FPS y tiempos de fotograma.', 'Watch the Live monitor for FPS and frame times.'],
  'home.step3': ['Revisa las Comprobaciones y aplica lo que recomiendan.', 'Go through the Checks and apply what they recommend.'],

  // Live
  'live.fps_now': ['FPS ahora', 'FPS now'],
  'live.fps_avg10': ['Media 10 s', '10 s average'],
  'live.low1': ['1% bajo', '1% low'],
  'live.ft_med': ['Tiempo de fotograma', 'Frame time'],
  'live.cpu': ['Carga de CPU', 'CPU load'],
  'live.cpu_temp': ['Temp. CPU', 'CPU temp.'],
  'live.gpu': ['Carga de GPU', 'GPU load'],
  'live.gpu_temp': ['Temp. GPU', 'GPU temp.'],
  'live.ram': ['Memoria', 'Memory'],
  'live.frametimes': ['Tiempos de fotograma (últimos segundos)', 'Frame times (last seconds)'],
  'live.sensors': ['Carga y temperatura', 'Load and temperature'],
  'live.alerts': ['Avisos en vivo', 'Live alerts'],
  'live.noalerts': ['Nada que avisar: todo va bien.', 'Nothing to report: all good.'],
  'live.nofps': ['Sin fotogramas: abre el juego para medir FPS.', 'No frames: open the game to measure FPS.'],
  'live.idle': ['El monitor está en reposo; se activará en un momento.', 'The monitor is resting; it wakes up in a moment.'],
  'live.nosnap': ['El monitor todavía no envió ninguna lectura.', 'The monitor has not sent any reading yet.'],
  'live.s.cpu': ['CPU %', 'CPU %'],
  'live.s.gpu': ['GPU %', 'GPU %'],
  'live.s.cput': ['CPU °C', 'CPU °C'],
  'live.s.gput': ['GPU °C', 'GPU °C'],
  'live.s.ft': ['ms', 'ms'],
  'live.top': ['Programas en segundo plano', 'Background programs'],

  // Network
  'net.inet': ['Internet', 'Internet'],
  'net.gw': ['Router', 'Router'],
  'net.server': ['Servidor de la partida', 'Match server'],
  'net.avg': ['Ping medio', 'Average ping'],
  'net.jitter': ['Jitter', 'Jitter'],
  'net.loss': ['Pérdida', 'Loss'],
  'net.chart': ['Ping (últimos 60 envíos)', 'Ping (last 60 probes)'],
  'net.noping': ['Todavía no hay mediciones de ping.', 'No ping measurements yet.'],
  'net.test': ['Prueba de velocidad y bufferbloat', 'Speed and bufferbloat test'],
  'net.test.start': ['Empezar la prueba', 'Start the test'],
  'net.test.running': ['Prueba en curso…', 'Test running…'],

  // Generic areas
  'captures.record': ['Grabar captura', 'Record a capture'],
  'captures.stop': ['Detener', 'Stop'],
  'overlay.preview': ['Abrir la vista del overlay', 'Open the overlay view'],
  'overlay.obs': ['Fuente de navegador para OBS', 'Browser source for OBS'],
  'overlay.obs.text': ['Añade en OBS una fuente de navegador con esta dirección:', 'Add a browser source in OBS with this address:'],
  'optimize.apply': ['Aplicar el perfil', 'Apply the profile'],
  'optimize.what': ['aplicar el perfil de optimización', 'apply the optimisation profile'],
  'checks.fix': ['Corregir', 'Fix'],
  'checks.what': ['aplicar la corrección «{name}»', 'apply the fix "{name}"'],
  'checks.run': ['Revisar de nuevo', 'Check again'],
  'report.open': ['Abrir el informe', 'Open the report'],
  'report.pdf': ['Guardar como PDF', 'Save as PDF'],
  'report.text': ['El informe reúne tu hardware, las comprobaciones, el historial de cambios y las últimas partidas en una sola página.', 'The report gathers your hardware, the checks, the change history and the latest matches on one page.'],
  'manual.print': ['Versión para imprimir', 'Printable version'],
  'manual.pdf': ['Guardar como PDF', 'Save as PDF'],
  'updates.installed': ['Versión instalada', 'Installed version'],
  'updates.check': ['Buscar actualizaciones', 'Check for updates'],
  'updates.install': ['Instalar la nueva versión', 'Install the new version'],
  'updates.install.what': ['instalar la nueva versión de Tervalune', 'install the new version of Tervalune'],
  'updates.auto': ['Buscar actualizaciones al abrir', 'Check for updates on start'],
  'updates.available': ['Hay una versión nueva: {v}', 'A new version is available: {v}'],
  'updates.phase': ['Estado', 'Status'],

  // History
  'hist.current': ['Estado actual', 'Current state'],
  'hist.initial': ['Estado inicial', 'Initial state'],
  'hist.initial.since': ['Antes del primer cambio ({time})', 'Before the first change ({time})'],
  'hist.active': ['{n} cambios en vigor', '{n} changes in force'],
  'hist.active.one': ['1 cambio en vigor', '1 change in force'],
  'hist.active.none': ['Ningún cambio en vigor', 'No changes in force'],
  'hist.empty': ['Tervalune todavía no ha cambiado nada en tu equipo. Cuando apliques una corrección o un perfil, aparecerá aquí y podrás deshacerlo.', 'Tervalune has not changed anything on your PC yet. When you apply a fix or a profile it will appear here and you will be able to undo it.'],
  'hist.undo': ['Deshacer este y los posteriores', 'Undo this and later ones'],
  'hist.undo.what': ['deshacer «{title}» y los cambios posteriores', 'undo "{title}" and the later changes'],
  'hist.undoall': ['Volver al estado inicial', 'Back to the initial state'],
  'hist.undoall.what': ['deshacer todos los cambios de Tervalune', 'undo every change Tervalune made'],
  'hist.reverted': ['Deshecho el {time}', 'Undone on {time}'],
  'hist.reverted.errors': ['Deshecho con errores el {time}', 'Undone with errors on {time}'],
  'hist.inforce': ['En vigor', 'In force'],
  'hist.changes': ['{n} cambios', '{n} changes'],
  'hist.changes.one': ['1 cambio', '1 change'],
  'hist.game': ['Toca la configuración del juego', 'Touches the game configuration'],
  'hist.game.locked': ['El juego está abierto: los cambios de su configuración se podrán deshacer al cerrarlo.', 'The game is running: changes to its configuration can be undone once it is closed.'],
  'hist.legacy': ['Hay valores originales guardados por una versión anterior: se restaurarán al volver al estado inicial.', 'Original values saved by an earlier version are kept: they are restored when going back to the initial state.'],
  'hist.src.correccion': ['Corrección', 'Fix'],
  'hist.src.optimizar': ['Optimización', 'Optimisation'],
  'hist.src.windows': ['Windows', 'Windows'],
  'hist.errors': ['No se pudo restaurar:', 'Could not be restored:'],
  'hist.working': ['Deshaciendo…', 'Undoing…'],

  // Settings
  'set.lang': ['Idioma de Tervalune', 'Tervalune language'],
  'set.lang.text': ['Cambia los textos de la app y las respuestas de Tervalune.', 'Changes the app\'s texts and Tervalune\'s answers.'],
  'set.autostart': ['Abrir al iniciar Windows', 'Open when Windows starts'],
  'set.autostart.text': ['Tervalune se abre en la bandeja del sistema al iniciar sesión, sin ventana.', 'Tervalune opens in the system tray when you log on, without a window.'],
  'set.autostart.on.what': ['activar el inicio automático con Windows (tarea programada)', 'turn on start with Windows (scheduled task)'],
  'set.autostart.off.what': ['quitar el inicio automático con Windows', 'turn off start with Windows'],
  'set.about': ['Acerca de', 'About'],
  'set.engine': ['Motor', 'Engine'],
  'set.quit.text': ['Cierra Tervalune por completo: deja de vigilar y devuelve lo que cambió durante la partida.', 'Closes Tervalune completely: it stops watching and puts back what it changed during the match.'],
  'set.quit.confirm': ['¿Cerrar Tervalune? Dejará de vigilar tu equipo hasta que lo vuelvas a abrir.', 'Quit Tervalune? It will stop watching your PC until you open it again.'],
  // Cards and states of the areas
  'card.captures': ['Tus capturas', 'Your captures'],
  'card.matches': ['Partidas registradas', 'Recorded matches'],
  'card.overlay': ['Overlay en el juego', 'In-game overlay'],
  'card.overlay.empty': ['El overlay no está en marcha.', 'The overlay is not running.'],
  'card.overlay.nowindow': ['No se pudo abrir la ventana del overlay: no hay un navegador compatible.', 'The overlay window could not be opened: no supported browser was found.'],
  'card.crosshair': ['Mira en pantalla', 'On-screen crosshair'],
  'card.crosshair.empty': ['La mira en pantalla no está en marcha.', 'The on-screen crosshair is not running.'],
  'card.rwc': ['Hilos de render', 'Render threads'],
  'card.gpuoc': ['Límite de potencia de la GPU', 'GPU power limit'],
  'card.plan': ['Perfil de optimización', 'Optimisation profile'],
  'card.liveboost': ['Impulso mientras juegas', 'Boost while playing'],
  'card.playapps': ['Programas al jugar', 'Programs while playing'],
  'card.slim': ['Windows ligero', 'Lean Windows'],
  'card.wintools': ['Opciones de Windows', 'Windows options'],
  'card.restorepoint': ['Punto de restauración', 'Restore point'],
  'card.asesor': ['Resumen del asesor', 'Advisor summary'],
  'card.sysinfo': ['Inventario del equipo', 'PC inventory'],
  'card.devices': ['Monitores', 'Monitors'],
  'card.pad': ['Mando', 'Controller'],
  'card.pad.empty': ['La prueba del mando no está en marcha.', 'The controller test is not running.'],
  'card.checks': ['Comprobaciones del sistema', 'System checks'],
  'checks.running': ['Revisando tu equipo…', 'Checking your PC…'],
  'checks.running.text': ['La revisión tarda unos segundos; la lista aparecerá aquí sola.', 'The review takes a few seconds; the list will appear here by itself.'],
  'checks.never': ['Todavía no se revisó el equipo.', 'The PC has not been checked yet.'],
  'status.green': ['Bien', 'Good'],
  'status.yellow': ['Revisar', 'Review'],
  'status.red': ['Problema', 'Problem'],
  'status.manual': ['A mano', 'Manual'],
  'status.ignored': ['Ignorado', 'Ignored'],
  'status.info': ['Info', 'Info'],
  'status.gray': ['Informativo', 'Informative'],
  'net.server.none': ['Sin partida en curso: el servidor aparece al entrar en una.', 'No match in progress: the server shows up once you join one.'],
  'updates.none': ['El actualizador no está en marcha.', 'The updater is not running.'],
  'hist.undone': ['Deshecho', 'Undone'],
};
