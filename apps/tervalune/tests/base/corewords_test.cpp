#include "base/corewords.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/i18n.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/selfremove.h"
#include "norvane-core/process/ownprocs.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;

// What the core reports as kinds reaches the player in the program's own sentences, the ones its
// translation table holds, in both languages.
struct Worded {
  std::string es;
  std::string en;
};

void expect_worded(const std::string& text, const Worded& w) {
  EXPECT_EQ(text, w.es);
  EXPECT_EQ(translate_text(text).text, w.en) << text;
}

TEST(CoreWords, ARefusedFileReadsInBothLanguages) {
  using R = norvane::FileRefusal;
  const fs::path file = norvane::path_from_utf8("C:\\Juegos\\KQ\\ajustes.cfg");
  const struct {
    R why;
    Worded words;
  } rows[] = {
      {R::LinkAtTheFile,
       {"Tervalune no tocó C:\\Juegos\\KQ\\ajustes.cfg: en su lugar hay un enlace a otro archivo.",
        "Tervalune didn't touch C:\\Juegos\\KQ\\ajustes.cfg: a link to another file stands in its place."}},
      {R::LinkOnThePath,
       {"Tervalune no tocó C:\\Juegos\\KQ\\ajustes.cfg: una carpeta de su ruta es un enlace o una unión a otro lugar.",
        "Tervalune didn't touch C:\\Juegos\\KQ\\ajustes.cfg: a folder on its path is a link or junction to another "
        "place."}},
      {R::SecondName,
       {"Tervalune no tocó C:\\Juegos\\KQ\\ajustes.cfg: el archivo tiene más de un nombre (vínculo físico).",
        "Tervalune didn't touch C:\\Juegos\\KQ\\ajustes.cfg: the file has more than one name (a hard link)."}},
      {R::NotAFile,
       {"Tervalune no tocó C:\\Juegos\\KQ\\ajustes.cfg: no es un archivo común.",
        "Tervalune didn't touch C:\\Juegos\\KQ\\ajustes.cfg: it isn't a regular file."}},
  };
  for (const auto& r : rows) expect_worded(norvane::refuse_file(r.why, file), r.words);
}

TEST(CoreWords, AFailedRequestReadsInBothLanguages) {
  const struct {
    std::int32_t code;
    std::uint32_t flags;
    Worded words;
  } rows[] = {
      {12002, 0,
       {"error de red 12002 (tardó demasiado en responder: revisa tu internet)",
        "network error 12002 (took too long to respond: check your internet)"}},
      {12007, 0,
       {"error de red 12007 (no se encontró el servidor (DNS): revisa tu internet o el DNS)",
        "network error 12007 (server not found (DNS): check your internet or DNS)"}},
      {12029, 0,
       {"error de red 12029 (no se pudo conectar: un firewall, antivirus o VPN lo está bloqueando)",
        "network error 12029 (couldn't connect: a firewall, antivirus or VPN is blocking it)"}},
      {12030, 0,
       {"error de red 12030 (no se pudo conectar: un firewall, antivirus o VPN lo está bloqueando)",
        "network error 12030 (couldn't connect: a firewall, antivirus or VPN is blocking it)"}},
      {12180, 0,
       {"error de red 12180 (el proxy automático de Windows falló: revisa Configuración → Red → Proxy)",
        "network error 12180 (Windows automatic proxy failed: check Settings → Network → Proxy)"}},
      {12152, 0, {"error de red 12152", "network error 12152"}},
      {-5, 0, {"error de red -5", "network error -5"}},
      {12175, 0x20 | 0x08 | 0x80000000u,
       {"error de red 12175 (conexión segura rechazada: la fecha y hora de tu PC están mal: corrígelas en "
        "Configuración → Hora e idioma → Sincronizar ahora)",
        "network error 12175 (secure connection refused: your PC's date and time are wrong: fix them in Settings → "
        "Time & language → Sync now)"}},
      {12175, 0x08 | 0x10,
       {"error de red 12175 (conexión segura rechazada: Windows no confía en el certificado del sitio: casi "
        "siempre es el antivirus revisando conexiones seguras (escaneo HTTPS/SSL) o un proxy; también pasa si "
        "a Windows le faltan certificados raíz (Windows Update))",
        "network error 12175 (secure connection refused: Windows doesn't trust the site's certificate: it's almost "
        "always the antivirus scanning secure connections (HTTPS/SSL scanning) or a proxy; it also happens when "
        "Windows is missing root certificates (Windows Update))"}},
      {12175, 0x10 | 0x01,
       {"error de red 12175 (conexión segura rechazada: respondió un servidor que no es tervalune.app: revisa "
        "el antivirus, el proxy o el DNS)",
        "network error 12175 (secure connection refused: a server that isn't tervalune.app answered: check the "
        "antivirus, the proxy or the DNS)"}},
      {12175, 0x01 | 0x80000000u,
       {"error de red 12175 (conexión segura rechazada: no se pudo comprobar si el certificado sigue vigente: "
        "el firewall o la red bloquea esa consulta)",
        "network error 12175 (secure connection refused: couldn't check whether the certificate is still valid: "
        "the firewall or network is blocking that check)"}},
      {12175, 0x80000000u,
       {"error de red 12175 (conexión segura rechazada: Windows no pudo hacer la conexión segura (TLS 1.2/1.3): "
        "actualiza Windows)",
        "network error 12175 (secure connection refused: Windows couldn't make the secure connection (TLS 1.2/1.3): "
        "update Windows)"}},
      {12175, 0x02,
       {"error de red 12175 (conexión segura rechazada: falló la conexión segura: revisa la fecha y hora de tu "
        "PC y si el antivirus revisa conexiones HTTPS)",
        "network error 12175 (secure connection refused: secure connection failed: check your PC's date and time "
        "and whether the antivirus scans HTTPS connections)"}},
  };
  for (const auto& r : rows) expect_worded(norvane::network_error_text(r.code, r.flags), r.words);
}

TEST(CoreWords, AHotkeysOutcomeReadsInBothLanguages) {
  using O = norvane::HotkeyOutcome;
  const struct {
    const char* binding;
    O outcome;
    const char* keys;
    Worded words;
  } rows[] = {
      {"mira", O::Cleared, "", {"Atajo de mira desactivado.", "Crosshair hotkey turned off."}},
      {"overlay", O::Registered, "Ctrl+Shift+L", {"Atajo de overlay: Ctrl+Shift+L", "overlay hotkey: Ctrl+Shift+L"}},
      {"overlay", O::NotAKey, "Ctrl+F25", {"'Ctrl+F25' no es una tecla válida.", "'Ctrl+F25' isn't a valid key."}},
      {"mira", O::Taken, "Ctrl+Alt+K",
       {"Ctrl+Alt+K ya la usa otra aplicación o Windows. Elige otra combinación.",
        "Ctrl+Alt+K is already used by another app or Windows. Pick another combination."}},
  };
  for (const auto& r : rows) expect_worded(hotkey_words(r.binding, r.outcome, r.keys), r.words);
  // The core answers a registration in these words.
  norvane::HotkeyBinding binding("grabar", [] {});
  EXPECT_EQ(norvane::hotkey_register(binding, "Ctrl+F25").message, "'Ctrl+F25' no es una tecla válida.");
  EXPECT_EQ(norvane::hotkey_register(binding, "").message, "Atajo de grabar desactivado.");
}

// The tray's lines and notice are the system's own menu and balloon: Spanish, as they always read.
TEST(CoreWords, TheTrayReadsAsItDid) {
  const norvane::TrayWords w = tray_words();
  EXPECT_EQ(w.show, "Mostrar Tervalune");
  EXPECT_EQ(w.hide, "Ocultar la ventana");
  EXPECT_EQ(w.overlay, "Overlay en el juego");
  EXPECT_EQ(w.autostart, "Abrir al iniciar Windows");
  EXPECT_EQ(w.quit, "Salir de Tervalune");
  EXPECT_EQ(w.window_closed_title, "Tervalune sigue funcionando");
  EXPECT_EQ(w.window_closed_text,
            "Cerraste la ventana, pero la app sigue en la bandeja. Doble clic en el ícono para volver a abrirla o clic "
            "derecho → Salir para terminar.");
}

// The files, sessions and processes the core makes and knows keep the program's names.
TEST(CoreWords, TheCoreKeepsTheProgramsNames) {
  EXPECT_EQ(norvane::log_path().filename(), "tervalune.log");
#ifdef _WIN32
  EXPECT_EQ(norvane::removal_script_name(), "tervalune_desinstalar.cmd");
#else
  EXPECT_EQ(norvane::removal_script_name(), "tervalune_desinstalar.sh");
#endif
  const norvane::ProductNames& names = norvane::product_names();
  EXPECT_EQ(names.private_folder_prefix, "tervalune-");
  EXPECT_EQ(names.cpu_trace_session, "TervaluneCPU");
  EXPECT_EQ(norvane::http_user_agent({}), "Tervalune");
  std::vector<norvane::ProcessInfo> list;
  std::uint32_t pid = 10;
  for (const char* exe : {"Tervalune.exe", "sonmira.exe", "GARDVIK.EXE", "lumfor", "helvano.exe", "notepad.exe"}) {
    norvane::ProcessInfo p;
    p.name = exe;
    p.pid = pid++;
    list.push_back(p);
  }
  const norvane::ProcessSnapshot expected = {
      {10, "Tervalune"}, {11, "Sonmira"}, {12, "Gardvik"}, {13, "Lumfor"}, {14, "Helvano"}};
  EXPECT_EQ(norvane::snapshot_processes(list), expected);
}

}  // namespace TVN_TEST_NS
}  // namespace tervalune
