// The built-in Spanish-to-English table. Every user-facing Spanish text the program produces has
// its row here, with "{0}"-style placeholders where numbers or names are filled in; a text
// containing another row's text is covered through that row. Rows are written as a player would
// read them: short, natural, the same tone as the Spanish.
#include "i18n.h"

namespace tervalune {

// Returns a view of one fixed JSON text compiled into the program, so a call reads no file and
// allocates nothing. The compiler sees only characters: a missing comma, an unescaped quote or a
// trailing comma after the last row still builds and shows up only when the text is parsed as
// JSON. Each member of "entries" is a pair with the Spanish first and the English second. Both
// halves of a pair carry the same placeholder numbers, as in "{0} núcleos / {1} hilos" and "{0}
// cores / {1} threads"; an edit that drops or renumbers one breaks the correspondence between the
// two texts.
std::string_view builtin_translation_document() {
  // In a raw literal the compiler leaves backslashes alone, so escapes in the rows belong to JSON.
  // The "\n\n" of the uninstall question is four characters here and becomes two line feeds only
  // after parsing; a double quote inside a text must be written \" and a backslash \\. Plain
  // parentheses such as "({0})" are fine, because the literal ends only at a closing parenthesis
  // followed by I18N and a quote. The opening brace sits directly after the delimiter, so no line
  // feed precedes the JSON. Accents and arrows must be compiled as UTF-8 for the bytes to form
  // valid JSON text.
  static constexpr std::string_view kDocument = R"I18N({
  "entries": [
    ["Acción desconocida", "Unknown action"],
    ["Más FPS: {0} % ({1} → {2}).", "More FPS: {0} % ({1} → {2})."],
    ["{0} núcleos / {1} hilos", "{0} cores / {1} threads"],
    ["Error al revertir: {0}", "Revert error: {0}"],
    ["No había nada que deshacer después de ese punto.", "There was nothing to undo after that point."],
    ["Listo: volviste al estado inicial ({0} punto(s) deshecho(s), {1} valor(es) restaurado(s)).", "Done: you went back to the initial state ({0} point(s) undone, {1} value(s) restored)."],

    ["Listo: volviste al punto elegido ({0} punto(s) deshecho(s), {1} valor(es) restaurado(s)).", "Done: you went back to the chosen point ({0} point(s) undone, {1} value(s) restored)."],
    ["al punto elegido", "to the chosen point"],
    ["al estado inicial", "to the initial state"],
    ["Hay ajustes del archivo de KQ en un punto más viejo: cierra el juego y vuelve a pulsar para seguir.", "There are KQ file settings at an older point: close the game and press again to continue."],
    ["{0} no se pudieron restaurar.", "{0} could not be restored."],
    ["falta el respaldo de {0}", "backup missing for {0}"],
    ["valor no válido para {0}", "invalid value for {0}"],
    ["acceso denegado", "access denied"],
    ["Corrección: {0}", "Fix: {0}"],
    ["Optimizar PC", "Optimize PC"],
    ["Hilos de render → {0}", "Render threads → {0}"],
    ["Reaplicar ajustes tras parche", "Reapply settings after patch"],
    ["Windows ligero", "Slim Windows"],
    ["Confirma los cambios antes de aplicarlos.", "Confirm the changes before applying them."],

    ["token inválido", "invalid token"],
    ["no encontrado", "not found"],
    ["no existe", "doesn't exist"],
    ["Todavía no está en Tervalune 2 (versión de prueba).", "Not in Tervalune 2 yet (preview version)."],
    ["El juego está abierto: ciérralo antes de optimizar. Con el juego en ejecución Tervalune no cambia nada (el juego lee su configuración al abrir y la sobrescribe al salir).", "The game is open: close it before optimizing. While the game is running Tervalune changes nothing (the game reads its config when it opens and overwrites it when it exits)."],
    ["El juego está abierto: ciérralo antes de optimizar.", "The game is open: close it before optimizing."],
    ["El overlay no está disponible.", "The overlay isn't available."],
    ["La mira en pantalla no está disponible.", "The on-screen crosshair isn't available."],
    ["Cierra el juego antes: la prueba llena tu conexión unos segundos.", "Close the game first: the test maxes out your connection for a few seconds."],
    ["Listo: se liberaron {0}. Los FPS aparecen en unos segundos.", "Done: freed {0}. FPS will show up in a few seconds."],
    ["Windows no dejó cerrar: {0}. Tervalune intentará leer los FPS por otro camino.", "Windows wouldn't let us close: {0}. Tervalune will try to read FPS another way."],
    ["No había sesiones que liberar.", "There were no sessions to free."],
    ["backend sin iniciar", "backend not started"],
    ["grabador sin iniciar", "recorder not started"],
    ["partidas sin iniciar", "matches not started"],
    ["Imprimir", "Print"],

    ["Abrir al iniciar Windows", "Open when Windows starts"],
    ["Abre {0} en la bandeja del sistema al iniciar sesion.", "Opens {0} in the system tray when you sign in."],
    ["{0} se abrirá en la bandeja del sistema al iniciar Windows.", "{0} will open in the system tray when Windows starts."],
    ["{0} ya no se abrirá al iniciar Windows.", "{0} will no longer open when Windows starts."],
    ["No se pudo activar el inicio con Windows (requiere ejecutar {0} como administrador). {1}", "Couldn't turn on start with Windows (you need to run {0} as administrator). {1}"],
    ["No se pudo quitar el inicio con Windows: {0}", "Couldn't turn off start with Windows: {0}"],

    ["URL no válida", "Invalid URL"],
    ["error de red {0} ({1})", "network error {0} ({1})"],
    ["error de red {0}", "network error {0}"],
    ["tardó demasiado en responder: revisa tu internet", "took too long to respond: check your internet"],
    ["no se encontró el servidor (DNS): revisa tu internet o el DNS", "server not found (DNS): check your internet or DNS"],
    ["no se pudo conectar: un firewall, antivirus o VPN lo está bloqueando", "couldn't connect: a firewall, antivirus or VPN is blocking it"],
    ["conexión segura rechazada: {0}", "secure connection refused: {0}"],
    ["el proxy automático de Windows falló: revisa Configuración → Red → Proxy", "Windows automatic proxy failed: check Settings → Network → Proxy"],
    ["la fecha y hora de tu PC están mal: corrígelas en Configuración → Hora e idioma → Sincronizar ahora", "your PC's date and time are wrong: fix them in Settings → Time & language → Sync now"],
    ["Windows no confía en el certificado del sitio: casi siempre es el antivirus revisando conexiones seguras (escaneo HTTPS/SSL) o un proxy; también pasa si a Windows le faltan certificados raíz (Windows Update)", "Windows doesn't trust the site's certificate: it's almost always the antivirus scanning secure connections (HTTPS/SSL scanning) or a proxy; it also happens when Windows is missing root certificates (Windows Update)"],
    ["respondió un servidor que no es {0}: revisa el antivirus, el proxy o el DNS", "a server that isn't {0} answered: check the antivirus, the proxy or the DNS"],
    ["no se pudo comprobar si el certificado sigue vigente: el firewall o la red bloquea esa consulta", "couldn't check whether the certificate is still valid: the firewall or network is blocking that check"],
    ["Windows no pudo hacer la conexión segura (TLS 1.2/1.3): actualiza Windows", "Windows couldn't make the secure connection (TLS 1.2/1.3): update Windows"],
    ["falló la conexión segura: revisa la fecha y hora de tu PC y si el antivirus revisa conexiones HTTPS", "secure connection failed: check your PC's date and time and whether the antivirus scans HTTPS connections"],

    ["Aviso: sin permisos de administrador. FPS (PresentMon) y algunas correcciones no funcionarán.", "Warning: no administrator rights. FPS (PresentMon) and some fixes won't work."],
    ["No se pudo abrir el servidor local de Tervalune (puertos ocupados).", "Couldn't start Tervalune's local server (ports in use)."],
    ["puertos ocupados", "ports in use"],
    ["Tervalune v{0} ({1}) en marcha · {2}", "Tervalune v{0} ({1}) running · {2}"],
    ["Ya hay un Tervalune abierto (v{0}) y esta es la v{1}.\n\nCiérralo desde su ícono en la bandeja del sistema (clic derecho → Salir) y vuelve a abrir Tervalune para usar la versión nueva.", "Tervalune is already open (v{0}) and this is v{1}.\n\nClose it from its icon in the system tray (right-click → Exit) and open Tervalune again to use the new version."],
    ["Tervalune está listo", "Tervalune is ready"],
    ["Tervalune está en la bandeja", "Tervalune is in the tray"],
    ["Se abrió con Windows y espera en la bandeja. Doble clic en el ícono para ver la ventana.", "It started with Windows and is waiting in the tray. Double-click the icon to see the window."],
    ["Doble clic en el ícono para abrir la ventana. Clic derecho para el menú y salir.", "Double-click the icon to open the window. Right-click for the menu and to exit."],
    ["Cerraste la ventana, pero la app sigue en la bandeja. Doble clic en el ícono para volver a abrirla o clic derecho → Salir para terminar.", "You closed the window, but the app is still in the tray. Double-click the icon to open it again, or right-click → Exit to quit."],
    ["{0} sigue funcionando", "{0} is still running"],
    ["Ocultar la ventana", "Hide the window"],
    ["Mostrar el overlay en ventana", "Show the overlay in a window"],
    ["Overlay en el juego", "In-game overlay"],
    ["Encender / apagar mira (Crosshair)", "Crosshair on / off"],
    ["Salir de {0}", "Exit {0}"],
    ["No se pudo abrir la ventana del overlay.", "Couldn't open the overlay window."],
    ["Limpieza de la versión en Python: se quitó {0}", "Python version cleanup: removed {0}"],
    ["Se restauró la afinidad original de {0} proceso(s) de una sesión anterior", "Restored the original affinity of {0} process(es) from a previous session"],

    ["¿Desinstalar Tervalune de esta PC?\n\nCarpeta: {0}\n\n¿Quieres regresar tu PC como estaba antes de usar Tervalune (deshacer todos los cambios del historial: Windows, driver de video, archivo del juego, límite de potencia de la GPU)?\n\n• Sí: regresar todo como estaba y desinstalar.\n• No: desinstalar y dejar las optimizaciones como están.\n• Cancelar: no hacer nada.", "Uninstall Tervalune from this PC?\n\nFolder: {0}\n\nDo you want to put your PC back the way it was before Tervalune (undo every change in the history: Windows, graphics driver, game file, GPU power limit)?\n\n• Yes: put everything back and uninstall.\n• No: uninstall and keep the optimizations as they are.\n• Cancel: do nothing."],
    ["¿Quitar también PawnIO?\n\nEs el driver que usa LibreHardwareMonitor para leer temperaturas. Otras apps (FanControl, LibreHardwareMonitor u otras de monitoreo) también lo usan: si tienes alguna, elige No.", "Remove PawnIO too?\n\nIt's the driver LibreHardwareMonitor uses to read temperatures. Other apps (FanControl, LibreHardwareMonitor or other monitoring tools) use it too: if you have any of them, choose No."],
    ["Desinstalar Tervalune", "Uninstall Tervalune"],
    ["Desinstalación terminada; se borra la carpeta de la app.", "Uninstall finished; the app folder is being deleted."],
    ["El juego está abierto ({0}). Ciérralo por completo y vuelve a abrir el desinstalador.", "The game is open ({0}). Close it completely and run the uninstaller again."],
    ["No encontré tervalune.exe en esta carpeta. Abre el desinstalador desde la carpeta de Tervalune.", "Couldn't find tervalune.exe in this folder. Run the uninstaller from Tervalune's folder."],
    ["No se pudo quitar PawnIO: quítalo desde Configuración → Aplicaciones.", "Couldn't remove PawnIO: remove it from Settings → Apps."],
    ["PawnIO se desinstaló.", "PawnIO was uninstalled."],
    ["Tervalune se desinstaló.", "Tervalune was uninstalled."],
    ["Borra a mano la carpeta {0}.", "Delete the folder {0} by hand."],
    ["No se quitó .NET (es de Microsoft y lo usan otras apps). Gracias por usar Tervalune.", ".NET was not removed (it's Microsoft's and other apps use it). Thanks for using Tervalune."]
  ],
  "skip_keys": ["dev", "device", "exe", "file", "files", "ft", "game_file", "id", "key", "kind", "md", "notes_html", "path", "proc", "profile", "rec_raw", "rule", "sha256", "target", "token", "topic", "type", "uid", "url"],
  "code_keys": ["conn_kind", "level", "limit", "phase_id", "state", "status"],
  "min_anchor": 7
})I18N";
  // Only a pointer and a length are handed out, and the characters live in static storage, so the
  // view stays valid for the whole run of the program and callers may keep it or slices of it
  // without copying. The length was counted up to the first zero byte when the view was built from
  // the literal; a raw zero byte typed into the table would cut the document short there, while a
  // JSON escape for one would not.
  return kDocument;
}

}  // namespace tervalune
