// The Windows and game-mode rows.
#include "checkwin.h"

#include <optional>
#include <string>
#include <vector>

#include "checkdefs.h"
#include "checkrun.h"
#include "command.h"
#include "datadir.h"
#include "fixprobes.h"
#include "hwaccel.h"
#include "registry.h"
#include "text.h"

namespace tervalune {
namespace {

// Compares Windows settings that affect games with recommended values and appends one JSON row per
// finding. windows_rows calls the builders in list order; each reads the registry, the output of
// powercfg or an app's settings file, picks a status and text, and adds an action where there is
// something to change. steam_hwacc_row is a separate entry point for the one app that has to be
// changed by hand. The builders share only the rows array and do not depend on each other's
// results. Nothing here changes a setting: the actions only describe the fix and the question to
// confirm.
constexpr unsigned kUsbQueryTimeout = 10;
// Both GUIDs go to powercfg as query arguments in usb_suspend_row: the first selects the USB group
// of a power plan, the second the selective suspend setting inside it.
constexpr const char* kUsbSubgroup = "2a737441-1930-4402-8d77-b2bebba308a3";
constexpr const char* kUsbSetting = "48e6b7a6-50f5-4782-a5d4-53bb8f07e226";
constexpr const char* kHwaccCommon =
    "Con la aceleración activada, esta app usa la tarjeta de video aunque esté en segundo plano y le quita tiempo al "
    "juego.";
// Edge is judged the other way round from the other apps, and this text gives the user the reason.
// Both Edge rows, on and off, show it.
constexpr const char* kEdgeText =
    "Las apps de la Norvane (por ejemplo, los videos de Gardvik) se muestran con Microsoft Edge: con la aceleración por "
    "hardware apagada, los videos no se ven. Por eso Tervalune la deja encendida.";
constexpr const char* kMpoDetail =
    "Cambio manual: OPTIMIZAR no lo toca. El MPO (Multiplane Overlay) deja que Windows muestre el juego y otras "
    "ventanas en capas separadas. SÍ conviene apagarlo si tienes dos o más monitores y hay tirones, parpadeos o "
    "pantalla negra cuando en el otro monitor corre un video, el navegador, Discord o TikTok LIVE Studio, si tus "
    "monitores tienen Hz distintos, o si juegas en ventana sin bordes y parpadea al hacer Alt+Tab o al abrir "
    "overlays. NO se recomienda si juegas en pantalla completa con un solo monitor y no tienes esos síntomas: ahí casi "
    "no cambia nada. Puede afectar: sin MPO, lo que va en ventana pasa por el compositor de Windows y puede sumar un "
    "cuadro de retraso, y los videos usan un poco más la tarjeta. No arregla tirones del procesador, de sombreadores o "
    "de texturas (revisa la fila «Tirones (stuttering)»). Hay que reiniciar la PC. Con «Encender MPO» regresa a como "
    "viene Windows.";

std::optional<norvane::RegValue> reg(std::string_view root, std::string_view key, std::string_view name) {
  return norvane::reg_get_value(root, key, name);
}

// The result is often compared directly with a number. An empty optional never equals one, so a
// value that gives no number fails both "== 0u" and "== 1u", and each row decides what that means
// by the side it tests.
std::optional<std::uint64_t> number(const std::optional<norvane::RegValue>& v) { return check_reg_number(v); }
std::optional<std::string> text(const std::optional<norvane::RegValue>& v) { return check_reg_text(v); }

// Case is ignored but length is not: "HIGH" passes, while "High " with a trailing blank or an
// absent value does not.
bool is_high(const std::optional<std::string>& v) { return v && v->size() == 4 && norvane::iequals_ascii(*v, "high"); }

void game_mode_row(Json& rows) {
  // Only an explicit 0 counts as off. Windows has Game Mode on by default, so an absent value must
  // land in the green branch.
  if (number(reg("HKCU", "Software\\Microsoft\\GameBar", "AutoGameModeEnabled")) == 0u) {
    rows.push_back(check_item("game_mode", kCatWindows, "Modo de juego", "red", "Desactivado", "Activado",
                              "Prioriza el juego y evita que Windows Update instale drivers mientras juegas.",
                              check_action_fix("Activar", "¿Activar el Modo de juego de Windows?", false)));
  } else {
    rows.push_back(check_item("game_mode", kCatWindows, "Modo de juego", "green", "Activado", "Activado",
                              "Prioriza el juego frente a tareas en segundo plano."));
  }
}

void game_dvr_row(Json& rows) {
  constexpr const char* kDvr = "Software\\Microsoft\\Windows\\CurrentVersion\\GameDVR";
  // These three flags work the opposite way to Game Mode: only an explicit 1 counts as on, so
  // absent values lead to the green row.
  const bool background = number(reg("HKCU", kDvr, "HistoricalCaptureEnabled")) == 1u;
  const bool capture = number(reg("HKCU", kDvr, "AppCaptureEnabled")) == 1u;
  const bool dvr = number(reg("HKCU", "System\\GameConfigStore", "GameDVR_Enabled")) == 1u;
  const Json fix = check_action_fix("Desactivar", "¿Desactivar las capturas de Xbox Game Bar? (OBS no se ve afectado)", false);
  // Background recording is tested first because it is the worse state. With both it and
  // AppCaptureEnabled set to 1, the user gets the single red row and not the yellow one.
  if (background) {
    rows.push_back(check_item("game_dvr", kCatWindows, "Grabación en segundo plano (Game Bar)", "red", "Grabando siempre",
                              "Desactivada", "Graba los últimos minutos todo el tiempo: consume GPU/disco. Para streams usa OBS.",
                              fix));
  } else if (capture || dvr) {
    rows.push_back(check_item("game_dvr", kCatWindows, "Capturas de Game Bar", "yellow", "Habilitadas", "Desactivadas",
                              "Si no grabas con Game Bar, desactivarlo quita un hook de captura. OBS no se ve afectado.", fix));
  } else {
    rows.push_back(check_item("game_dvr", kCatWindows, "Capturas de Game Bar", "green", "Desactivadas", "Desactivadas", ""));
  }
}

void hwacc_rows(Json& rows) {
  for (const HwaccTarget& app : hwacc_target_table()) {
    const std::string id = app.id;
    const std::optional<std::string> file = hwacc_targets(id);
    // No path means no row for this app, so the number of rows added here varies from PC to PC.
    if (!file) continue;
    const bool edge = id == "hwacc_edge";
    std::optional<bool> off;
    // An Edge policy overrides the user's own preference, so a 0 here settles the state without
    // opening the file. Any other policy value, or none, leaves the decision to the file.
    if (edge && number(reg("HKCU", "Software\\Policies\\Microsoft\\Edge", "HardwareAccelerationModeEnabled")) == 0u) {
      off = true;
    } else {
      const std::optional<std::string> content = norvane::read_file_bytes(norvane::path_from_utf8(*file));
      // When the file cannot be read, or its content cannot be parsed below, the row is left out
      // instead of showing a guessed state.
      if (!content) continue;
      off = hwacc_off_in_file(id, *content);
      if (!off) continue;
    }
    const std::string name = std::string("Aceleración por hardware de ") + app.label;
    // For Edge, off is the yellow state and on the green one. The continue below keeps it out of
    // the general branch, which would recommend turning acceleration off.
    if (edge) {
      if (*off) {
        rows.push_back(check_item(id, kCatWindows, name, "yellow", "Desactivada", "Activada",
                                  std::string(kEdgeText) +
                                      " Toma efecto la próxima vez que abras Edge (si sigue en segundo plano, al reiniciar la PC).",
                                  check_action_fix("Activar", "¿Volver a activar la aceleración por hardware de Microsoft Edge?", false)));
      } else {
        rows.push_back(check_item(id, kCatWindows, name, "green", "Activada", "Activada", kEdgeText));
      }
      continue;
    }
    if (*off) {
      rows.push_back(check_item(id, kCatWindows, name, "green", "Desactivada", "Desactivada", kHwaccCommon));
      continue;
    }
    std::string detail = std::string(kHwaccCommon) + " " + app.note +
                         " Cierra la app antes de aplicar; toma efecto la próxima vez que la abras.";
    // When app.note is empty, the joins above leave two blanks in a row; this turns them into one.
    norvane::replace_all(detail, "  ", " ");
    rows.push_back(check_item(id, kCatWindows, name, "yellow", "Activada", "Desactivada", detail,
                              check_action_fix("Desactivar",
                                               std::string("¿Desactivar la aceleración por hardware de ") + app.label +
                                                   "? Ciérrala primero.",
                                               false)));
  }
}

void mpo_row(Json& rows) {
  constexpr const char* kDwm = "SOFTWARE\\Microsoft\\Windows\\Dwm";
  // Either value alone is enough to count MPO as off. With neither set as tested here, the row
  // reports the factory state, on.
  const bool off = number(reg("HKLM", kDwm, "OverlayTestMode")) == 5u || number(reg("HKLM", kDwm, "DisableOverlays")) == 1u;
  // Only the opposite of the current state is offered. Turning MPO off asks for confirmation with
  // a restart notice, while going back to the factory state has an empty confirm text.
  const Json item = off ? Json{{"id", "mpo_on"}, {"label", "Encender MPO (de fábrica)"}, {"confirm", ""}}
                        : Json{{"id", "mpo_off"},
                               {"label", "Apagar MPO"},
                               {"confirm", "¿Apagar el MPO? Solo conviene si tienes los síntomas que se describen en la "
                                           "fila. Hay que reiniciar la PC."}};
  // The status is green whether MPO is on or off, because the better choice depends on the
  // symptoms listed in the detail text and not on the setting itself.
  Json row = check_item("mpo", kCatWindows, "MPO (Multiplane Overlay)", "green", off ? "Apagado" : "Encendido (de fábrica)",
                        "Apagarlo solo si te aplica", kMpoDetail, Json{{"type", "multi"}, {"items", Json::array({item})}});
  row["credit"] = kMpoCredit;
  rows.push_back(std::move(row));
}

void mmcss_row(Json& rows) {
  constexpr const char* kProfile = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile";
  const std::string games = std::string(kProfile) + "\\Tasks\\Games";
  const auto sr = number(reg("HKLM", kProfile, "SystemResponsiveness"));
  const auto nti = number(reg("HKLM", kProfile, "NetworkThrottlingIndex"));
  const auto gp = number(reg("HKLM", games, "GPU Priority"));
  const auto pr = number(reg("HKLM", games, "Priority"));
  const auto sc = text(reg("HKLM", games, "Scheduling Category"));
  const auto sf = text(reg("HKLM", games, "SFIO Priority"));
  std::vector<std::string> todo;
  // An absent value counts as pending, as a wrong one does. The value_or number is only for
  // display: with no SystemResponsiveness stored the text reads "reserva 20 % → 10 %", while a
  // stored 10 or less adds nothing.
  if (!(sr && *sr <= 10)) todo.push_back("reserva " + std::to_string(sr.value_or(20)) + " % → 10 %");
  // 4294967295 is 0xFFFFFFFF, the largest DWORD, which Windows takes as throttling disabled. It is
  // not a rate, so the text shows no number.
  if (!(nti && *nti == 4294967295u)) todo.push_back("estrangulamiento de red → desactivado");
  // GPU Priority must be exactly 8, while Priority on the next line passes with 6 or more.
  if (!(gp && *gp == 8)) todo.push_back("GPU Priority " + std::to_string(gp.value_or(0)) + " → 8");
  if (!(pr && *pr >= 6)) todo.push_back("Priority " + std::to_string(pr.value_or(2)) + " → 6");
  if (!is_high(sc)) todo.push_back("Scheduling → High");
  if (!is_high(sf)) todo.push_back("SFIO → High");
  constexpr const char* kName = "Perfil «Games» de Windows (MMCSS)";
  // An empty list proves that sr holds a value of 10 or less and gp is 8, so the dereference of sr
  // and the fixed "GPU prio 8" in the text below both hold. A new condition that lets an absent sr
  // through would break this.
  if (todo.empty()) {
    rows.push_back(check_item("mmcss", kCatWindows, kName, "green",
                              "Optimizado (reserva " + std::to_string(*sr) + " %, GPU prio 8)", "Prioridad alta para juegos",
                              "El planificador multimedia de Windows ya da prioridad alta de CPU, GPU y disco a tus juegos "
                              "(dejando 10 % para audio/stream)."));
    return;
  }
  std::string joined;
  for (const std::string& t : todo) joined += (joined.empty() ? "" : " · ") + t;
  // The count in the value is the number of pending entries, from 1 to 6. A PC with none of the
  // six values stored shows "De fábrica (6 ajuste(s) por mejorar)".
  rows.push_back(check_item(
      "mmcss", kCatWindows, kName, "yellow", "De fábrica (" + std::to_string(todo.size()) + " ajuste(s) por mejorar)",
      "Prioridad alta para juegos",
      "Windows reserva por defecto 20 % del procesador para segundo plano y deja el perfil Games en prioridad media. Por "
      "ajustar: " + joined + ". No afecta descargas ni apps de transmisión.",
      check_action_fix("Optimizar MMCSS",
                       "¿Optimizar el perfil «Games» de Windows (MMCSS)? Se guarda respaldo para deshacer.", false)));
}

void usb_suspend_row(Json& rows) {
  // SCHEME_CURRENT makes powercfg answer for the active power plan, so the row can change when the
  // user switches plans.
  const auto out = norvane::run_capture(norvane::system_tool("powercfg"),
                                        {"/query", "SCHEME_CURRENT", kUsbSubgroup, kUsbSetting}, kUsbQueryTimeout);
  // The output is parsed only after exit code 0. A failed query and output without a usable index
  // both end as an empty value and give the gray row. Only the mains (AC) index is looked at, not
  // the battery one.
  const std::optional<std::uint32_t> ac = out.code == 0 ? parse_powercfg_ac_index(out.text) : std::nullopt;
  constexpr const char* kName = "Suspensión selectiva de USB";
  if (!ac) {
    rows.push_back(check_item("usb_suspend", kCatWindows, kName, "gray", "No disponible en este plan", "Desactivada",
                              "El plan de energía actual no expone este ajuste."));
  } else if (*ac != 0) {
    rows.push_back(check_item("usb_suspend", kCatWindows, kName, "yellow", "Activada", "Desactivada",
                              "Windows puede poner a dormir los puertos USB para ahorrar energía, provocando micro-cortes "
                              "o lag en mouse/controles de alto polling rate.",
                              check_action_fix("Desactivar",
                                               "¿Desactivar la suspensión selectiva de USB en el plan de energía actual?",
                                               false)));
  } else {
    rows.push_back(check_item("usb_suspend", kCatWindows, kName, "green", "Desactivada", "Desactivada",
                              "Windows no duerme tus puertos USB: evita micro-cortes o latencia en mouse y controles de "
                              "1000–8000 Hz."));
  }
}

void mouse_raw_row(Json& rows) {
  constexpr const char* kMouse = "Control Panel\\Mouse";
  const auto speed = text(reg("HKCU", kMouse, "MouseSpeed"));
  // The thresholds are more lenient than MouseSpeed: an absent threshold counts as off, but an
  // absent speed does not. The values are stored as text, so they are trimmed and compared with
  // "0" as strings.
  auto threshold_off = [&](const char* name) {
    const auto t = text(reg("HKCU", kMouse, name));
    return !t || norvane::trim_space(*t) == "0";
  };
  // All three must agree. MouseSpeed "0" with MouseThreshold1 at "6" still gives the yellow row.
  const bool off = speed && norvane::trim_space(*speed) == "0" && threshold_off("MouseThreshold1") &&
                   threshold_off("MouseThreshold2");
  constexpr const char* kName = "Aceleración del puntero de Windows (movimiento 1:1)";
  if (off) {
    rows.push_back(check_item("mouse_raw", kCatWindows, kName, "green", "Desactivada (1:1)", "Desactivada (1:1)",
                              "«Mejorar la precisión del puntero» está apagado: el cursor en mapa, inventario y menús "
                              "responde 1:1 a tu mano sin aceleración."));
  } else {
    rows.push_back(check_item(
        "mouse_raw", kCatWindows, kName, "yellow", "Con aceleración", "Desactivada (1:1)",
        "Windows trae activado «Mejorar la precisión del puntero», que cambia la distancia del cursor según la velocidad "
        "de tu mano. Apagarlo deja respuesta 1:1 exacta.",
        check_action_fix("Dejar mouse 1:1",
                         "¿Apagar la aceleración del puntero de Windows («Mejorar la precisión del puntero») para "
                         "movimiento 1:1? Aplica al iniciar sesión o reconectar el mouse.",
                         false)));
  }
}

void win_transp_row(Json& rows) {
  constexpr const char* kName = "Efectos de transparencia de Windows";
  // Only an explicit 0 is green. An absent value is treated as transparency being on, so it gives
  // the yellow row with its fix.
  if (number(reg("HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", "EnableTransparency")) == 0u) {
    rows.push_back(check_item("win_transp", kCatWindows, kName, "green", "Desactivados", "Desactivados",
                              "Sin desenfoque acrílico en barras y ventanas de fondo: menos carga de composición en DWM."));
  } else {
    rows.push_back(check_item("win_transp", kCatWindows, kName, "yellow", "Activados", "Desactivados",
                              "El efecto translúcido de la barra de tareas y ventanas abiertas en otro monitor consume "
                              "composición en la GPU (DWM). Apagarlo libera ese margen.",
                              check_action_fix("Apagar transparencias", "¿Desactivar los efectos de transparencia de Windows?",
                                               false)));
  }
}

}  // namespace

// Gives three answers: true when the file says acceleration is off, false when it does not say so,
// and nothing when the content is not JSON. Spotify's file is plain lines, so that branch always
// answers true or false. False therefore also covers a setting that was never written, which
// hwacc_rows shows as on.
std::optional<bool> hwacc_off_in_file(std::string_view id, std::string_view content) {
  if (id == "hwacc_spotify") {
    std::size_t start = 0;
    // The <= lets an empty file or a final newline through: start then equals the size, substr
    // gives an empty line, and the search for the next newline fails and ends the loop.
    while (start <= content.size()) {
      const std::size_t end = content.find('\n', start);
      const std::string_view line = content.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      // Trimming also removes the carriage return left by splitting at '\n', so files with Windows
      // line ends match too. The rest of the line must match exactly.
      if (norvane::trim_space(line) == "ui.hardware_acceleration=false") return true;
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    return false;
  }
  const std::optional<Json> doc = norvane::parse_json_text(content);
  if (!doc) return std::nullopt;
  if (id == "hwacc_discord") return doc->is_object() && doc->contains("enableHardwareAcceleration") &&
                                    (*doc)["enableHardwareAcceleration"] == false;
  // A file without this section holds no choice by the user, so it counts as not off. The contains
  // tests must come before each [] because the document is const and a missing key cannot be added
  // on access.
  if (!doc->is_object() || !doc->contains("hardware_acceleration_mode")) return false;
  const Json& mode = (*doc)["hardware_acceleration_mode"];
  return mode.is_object() && mode.contains("enabled") && mode["enabled"] == false;
}

// The call order is the order of the rows in the list. Every builder adds exactly one row except
// hwacc_rows, which adds between none and one per app in its table.
void windows_rows(Json& rows) {
  game_mode_row(rows);
  game_dvr_row(rows);
  hwacc_rows(rows);
  mpo_row(rows);
  mmcss_row(rows);
  usb_suspend_row(rows);
  mouse_raw_row(rows);
  win_transp_row(rows);
}

void steam_hwacc_row(Json& rows) {
  const std::optional<std::string> base = norvane::env_var("ProgramFiles(x86)");
  const std::string exe = base ? join_folder(*base, "Steam\\steam.exe") : join_folder("", "Steam\\steam.exe");
  // The row appears only when steam.exe is found at this path, so PCs without it there are not
  // told to change a Steam setting.
  if (!check_file_exists(exe)) return;
  // The status is "manual" and the action null: the detail text gives the steps, and there is no
  // button to press.
  rows.push_back(check_item("hwacc_steam", kCatWindows, "Aceleración por hardware de Steam", "manual", "Revisa en Steam",
                            "Desactivada",
                            "Steam no guarda este ajuste en un lugar que Tervalune pueda cambiar con seguridad. Hazlo a "
                            "mano: Steam → Steam (arriba a la izquierda) → Configuración → Interfaz → desactiva «Activar "
                            "la renderización acelerada por GPU en vistas web» → reinicia Steam.",
                            nullptr));
}

}  // namespace tervalune
