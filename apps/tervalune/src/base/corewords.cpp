// The program's names and words for the core library.
#include "base/corewords.h"

#include "base/product.h"
#include "norvane-core/system/gcc_warning.h"
#include "norvane-core/text/numtext.h"

namespace tervalune {

namespace {

// What was wrong with a refused secure connection, and what the player can check.
std::string secure_failure_detail(norvane::SecureFaultKind kind) {
  using K = norvane::SecureFaultKind;
  // The clauses carry no final period because network_fault_words sets them inside parentheses.
  // Without a default label, a compiler that warns about unhandled enumerators points here when a
  // kind is added.
  switch (kind) {
    case K::WrongClock:
      return "la fecha y hora de tu PC están mal: corrígelas en Configuración → Hora e idioma → "
             "Sincronizar ahora";
    case K::UntrustedCertificate:
      return "Windows no confía en el certificado del sitio: casi siempre es el antivirus revisando "
             "conexiones seguras (escaneo HTTPS/SSL) o un proxy; también pasa si a Windows le faltan "
             "certificados raíz (Windows Update)";
    case K::OtherServer:
      return std::string("respondió un servidor que no es ") + kProductDomain +
             ": revisa el antivirus, el proxy o el DNS";
    case K::RevocationUnchecked:
      return "no se pudo comprobar si el certificado sigue vigente: el firewall o la red bloquea esa "
             "consulta";
    case K::OldChannel:
      return "Windows no pudo hacer la conexión segura (TLS 1.2/1.3): actualiza Windows";
    // A refusal with no known cause still gets the general advice below, so the parentheses are
    // not left empty.
    case K::None:
    case K::Other:
      break;
  }
  return "falló la conexión segura: revisa la fecha y hora de tu PC y si el antivirus revisa "
         "conexiones HTTPS";
}

}  // namespace

// The names go over as one value, but the wordings go over as functions, because their text
// depends on the file, fault or key of each event. Changing a signature here means changing what
// the core's setter accepts.
void install_core_product() {
  norvane::set_product_names(core_product_names());
  norvane::set_file_refusal_words(file_refusal_words);
  norvane::set_network_fault_words(network_fault_words);
  norvane::set_hotkey_words(hotkey_words);
}

norvane::ProductNames core_product_names() {
  norvane::ProductNames n;
  n.display = kProductName;
  // Only the display name comes from kProductName; the stem and the names below are written out,
  // so a rename has to change them one by one.
  n.stem = "tervalune";
  n.log_file = "tervalune.log";
  n.removal_script = "tervalune_desinstalar";
  n.private_folder_prefix = "tervalune-";
  n.cpu_trace_session = "TervaluneCPU";
  // Each pair gives the lower-case form first and the capitalised one second.
  n.siblings = {{"sonmira", "Sonmira"}, {"gardvik", "Gardvik"}, {"lumfor", "Lumfor"}, {"helvano", "Helvano"}};
  return n;
}

std::string file_refusal_words(norvane::FileRefusal why, std::string_view file) {
  // The product's name is written out here too and does not follow kProductName. The cases add
  // only the reason: SecondName for "a.json" gives "Tervalune no tocó a.json: el archivo tiene más
  // de un nombre (vínculo físico)."
  std::string text = "Tervalune no tocó ";
  text += file;
  switch (why) {
    case norvane::FileRefusal::LinkAtTheFile:
      return text + ": en su lugar hay un enlace a otro archivo.";
    case norvane::FileRefusal::LinkOnThePath:
      return text + ": una carpeta de su ruta es un enlace o una unión a otro lugar.";
    case norvane::FileRefusal::SecondName:
      return text + ": el archivo tiene más de un nombre (vínculo físico).";
    // Leaves the switch for the last return, which also catches a value outside the enumeration,
    // so some reason is given in either case.
    case norvane::FileRefusal::NotAFile:
      break;
  }
  return text + ": no es un archivo común.";
}

std::string network_fault_words(const norvane::NetworkFault& fault) {
  using K = norvane::NetworkFaultKind;
  // The number opens the text for every kind, so the player can quote it even when the advice does
  // not help.
  const std::string text = "error de red " + norvane::format_int(fault.code);
  switch (fault.kind) {
    case K::TimedOut:
      return text + " (tardó demasiado en responder: revisa tu internet)";
    case K::NameNotResolved:
      return text + " (no se encontró el servidor (DNS): revisa tu internet o el DNS)";
    case K::CannotConnect:
      return text + " (no se pudo conectar: un firewall, antivirus o VPN lo está bloqueando)";
    // The one kind that reads fault.secure; its clause is nested after the colon, as in "(conexión
    // segura rechazada: la fecha y hora de tu PC están mal: ...)".
    case K::SecureRefused:
      return text + " (conexión segura rechazada: " + secure_failure_detail(fault.secure) + ")";
    case K::AutoProxyFailed:
      return text + " (el proxy automático de Windows falló: revisa Configuración → Red → Proxy)";
    // With no advice to give, the text is the bare number, such as "error de red 5".
    case K::Other:
      break;
  }
  return text;
}

std::string hotkey_words(std::string_view binding, norvane::HotkeyOutcome outcome, std::string_view keys) {
  using O = norvane::HotkeyOutcome;
  // Stays empty if the outcome is none of the four below.
  std::string text;
  // Not every outcome uses both arguments: Cleared names only the binding, NotAKey and Taken only
  // the keys. Registered joins them, so "grabar" and "Ctrl+0" give "Atajo de grabar: Ctrl+0".
  switch (outcome) {
    case O::Cleared:
      text = "Atajo de ";
      text += binding;
      text += " desactivado.";
      break;
    case O::Registered:
      text = "Atajo de ";
      text += binding;
      text += ": ";
      text += keys;
      break;
    case O::NotAKey:
      // GCC 12 false positive inside std::string (a text put before or over a string).
      NORVANE_GCC_WARNING_OFF("-Wrestrict")
      text = "'";
      text += keys;
      text += "' no es una tecla válida.";
      NORVANE_GCC_WARNING_ON
      break;
    case O::Taken:
      // Here the keys open the sentence, so they replace the empty text instead of being added to
      // a prefix.
      text = keys;
      text += " ya la usa otra aplicación o Windows. Elige otra combinación.";
      break;
  }
  return text;
}

norvane::TrayWords tray_words() {
  norvane::TrayWords w;
  w.show = std::string("Mostrar ") + kProductName;
  w.hide = "Ocultar la ventana";
  w.overlay = "Overlay en el juego";
  w.autostart = "Abrir al iniciar Windows";
  w.quit = std::string("Salir de ") + kProductName;
  w.window_closed_title = std::string(kProductName) + " sigue funcionando";
  // The notice sends the player to the quit entry by its first word, "Salir", so a new wording of
  // w.quit has to be carried over here.
  w.window_closed_text =
      "Cerraste la ventana, pero la app sigue en la bandeja. Doble clic en el ícono para volver a abrirla o "
      "clic derecho → Salir para terminar.";
  return w;
}

}  // namespace tervalune
