// The Windows and game-mode rows.
#include "checks/checkwin.h"

#include <optional>
#include <string>
#include <vector>

#include "base/cellcall.h"
#include "base/checkdefs.h"
#include "base/checkfix.h"
#include "checks/checkrun.h"
#include "checks/checks.h"
#include "checks/fixprobes.h"
#include "hardware/cputopo.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/command.h"
#include "norvane-core/system/registry.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace {

// Builds the Windows and game-mode rows of the check: each builder reads one piece of system
// state, picks a status and appends a row to the shared JSON list. The values counted as good come
// mostly from the fix catalogue, so a row and its fix agree on the target. Three entry points
// besides windows_rows add rows for Steam, Defender, and security with power; the last also
// returns the active plan's name. Rows appear in call order. State that cannot be read leads to a
// gray row, no row or an assumed default, depending on the builder. The source of browser and app
// settings must be filled in before windows_rows runs.
constexpr const char* kHwaccCommon =
    "Con la aceleración activada, esta app usa la tarjeta de video aunque esté en segundo plano y le quita tiempo al "
    "juego.";
// Used for both states of the Edge row, where acceleration on is the wanted state, unlike the
// other apps.
constexpr const char* kEdgeText =
    "Las apps de la Norvane (por ejemplo, los videos de Gardvik) se muestran con Microsoft Edge: con la aceleración por "
    "hardware apagada, los videos no se ven. Por eso Tervalune la deja encendida.";
// The last sentence quotes the button label that mpo_row builds, so the two texts have to change
// together.
constexpr const char* kMpoDetail =
    "Cambio manual: OPTIMIZAR no lo toca. El MPO (Multiplane Overlay) deja que Windows muestre el juego y otras "
    "ventanas en capas separadas. SÍ conviene apagarlo si tienes dos o más monitores y hay tirones, parpadeos o "
    "pantalla negra cuando en el otro monitor corre un video, el navegador, Discord o TikTok LIVE Studio, si tus "
    "monitores tienen Hz distintos, o si juegas en ventana sin bordes y parpadea al hacer Alt+Tab o al abrir "
    "overlays. NO se recomienda si juegas en pantalla completa con un solo monitor y no tienes esos síntomas: ahí casi "
    "no cambia nada. Puede afectar: sin MPO, lo que va en ventana pasa por el compositor de Windows y puede sumar un "
    "cuadro de retraso, y los videos usan un poco más la tarjeta. No arregla tirones del procesador, de sombreadores o "
    "de texturas (revisa la fila «Tirones (stuttering)»). Hay que reiniciar la PC. Con «Encender MPO (de fábrica)» "
    "regresa a como viene Windows.";

std::optional<norvane::RegValue> reg(std::string_view root, std::string_view key, std::string_view name) {
  return norvane::reg_get_value(root, key, name);
}
// A value where the fix of its entry writes it.
std::optional<norvane::RegValue> reg(const FixRegValue& v) { return norvane::reg_get_value(v.hive, v.path, v.name); }

// An empty optional never equals a number, so the rows can compare the result directly without
// testing first whether the value exists.
std::optional<std::uint64_t> number(const std::optional<norvane::RegValue>& v) { return check_reg_number(v); }
std::optional<std::string> text(const std::optional<norvane::RegValue>& v) { return check_reg_text(v); }

// A text value the fix writes as `want`, ASCII case aside.
bool is_text(const std::optional<std::string>& v, std::string_view want) { return v && norvane::iequals_ascii(*v, want); }

// Only a value written off turns the row red: Windows keeps Game Mode on without one.
void game_mode_row(Json& rows) {
  // A missing value compares unequal to 0 and so ends in the green branch.
  if (number(reg(check_fix_value("game_mode", "AutoGameModeEnabled"))) == 0u) {
    rows.push_back(
        check_item(check_fix("game_mode").id, kCatWindows, "Modo de juego", "red", "Desactivado", "Activado",
                   "Prioriza el juego y evita que Windows Update instale drivers mientras juegas.",
                   check_action_fix(check_fix("game_mode"), "Activar", "¿Activar el Modo de juego de Windows?")));
  } else {
    rows.push_back(check_item(check_fix("game_mode").id, kCatWindows, "Modo de juego", "green", "Activado", "Activado",
                              "Prioriza el juego frente a tareas en segundo plano."));
  }
}

// A capture counts while its value is written on (1).
void game_dvr_row(Json& rows) {
  // Each of the three captures has its own value, and a missing one counts as off here because an
  // empty optional is not equal to 1.
  const bool background = number(reg(check_fix_value("game_dvr", "HistoricalCaptureEnabled"))) == 1u;
  const bool capture = number(reg(check_fix_value("game_dvr", "AppCaptureEnabled"))) == 1u;
  const bool dvr = number(reg(check_fix_value("game_dvr", "GameDVR_Enabled"))) == 1u;
  // Built once because the red and the yellow row offer the same action; the green row gets none.
  const Json fix = check_action_fix(check_fix("game_dvr"), "Desactivar",
                                    "¿Desactivar las capturas de Xbox Game Bar? (OBS no se ve afectado)");
  // Background recording is tested first since it is the costlier case. With all three values on,
  // the list still gets a single row, the red one.
  if (background) {
    rows.push_back(check_item(
        check_fix("game_dvr").id, kCatWindows, "Grabación en segundo plano (Game Bar)", "red", "Grabando siempre",
        "Desactivada", "Graba los últimos minutos todo el tiempo: consume GPU/disco. Para streams usa OBS.", fix));
  } else if (capture || dvr) {
    rows.push_back(check_item(
        check_fix("game_dvr").id, kCatWindows, "Capturas de Game Bar", "yellow", "Habilitadas", "Desactivadas",
        "Si no grabas con Game Bar, desactivarlo quita un hook de captura. OBS no se ve afectado.", fix));
  } else {
    rows.push_back(check_item(check_fix("game_dvr").id, kCatWindows, "Capturas de Game Bar", "green", "Desactivadas",
                              "Desactivadas", ""));
  }
}

// Adds one row per app whose settings can be read. The app list comes through a function slot in
// windows_row_neighbours, and an unfilled slot ends the method without rows. An app without a
// settings file, with an unreadable file or with content that does not parse is skipped, so no
// state is claimed for it.
void hwacc_rows(Json& rows) {
  const auto& apps = windows_row_neighbours().hwacc_apps;
  if (!cell_filled("WindowsRowNeighbours.hwacc_apps", apps)) return;
  for (const HwaccApp& app : apps()) {
    const std::string& id = app.id;
    const std::optional<std::string>& file = app.settings_file;
    if (!file) continue;
    // Edge turns the judgement round: for it, off is the yellow state and the action switches
    // acceleration back on.
    const bool edge = id == "hwacc_edge";
    std::optional<bool> off;
    // The policy value is looked at before the settings file. When it holds the off value the file
    // is not read at all, so Edge gets its row even if that file is unreadable.
    if (edge && number(reg(kEdgeHwaccPolicy)) == kEdgeHwaccPolicy.dword) {
      off = true;
    } else {
      const std::optional<std::string> content = norvane::read_file_bytes(norvane::path_from_utf8(*file));
      if (!content) continue;
      off = hwacc_off_in_file(id, *content);
      // An empty result means the content could not be parsed, which is different from a setting
      // that is not there; the latter counts as on.
      if (!off) continue;
    }
    const std::string name = std::string("Aceleración por hardware de ") + app.label;
    if (edge) {
      if (*off) {
        rows.push_back(check_item(
            id, kCatWindows, name, "yellow", "Desactivada", "Activada",
            std::string(kEdgeText) +
                " Toma efecto la próxima vez que abras Edge (si sigue en segundo plano, al reiniciar la PC).",
            check_action_fix(check_fix_family("hwacc_"), "Activar",
                             "¿Volver a activar la aceleración por hardware de Microsoft Edge?")));
      } else {
        rows.push_back(check_item(id, kCatWindows, name, "green", "Activada", "Activada", kEdgeText));
      }
      // Edge is finished here; falling through would judge it by the opposite rule below.
      continue;
    }
    if (*off) {
      rows.push_back(check_item(id, kCatWindows, name, "green", "Desactivada", "Desactivada", kHwaccCommon));
      continue;
    }
    std::string detail = std::string(kHwaccCommon) + " " + app.note +
                         " Cierra la app antes de aplicar; toma efecto la próxima vez que la abras.";
    // An empty note leaves two spaces in a row between the joined sentences; this brings them back
    // to one.
    norvane::replace_all(detail, "  ", " ");
    // The action comes from the family entry shared by the "hwacc_" rows, while the row carries
    // the id of its own app.
    rows.push_back(check_item(id, kCatWindows, name, "yellow", "Activada", "Desactivada", detail,
                              check_action_fix(check_fix_family("hwacc_"), "Desactivar",
                                               std::string("¿Desactivar la aceleración por hardware de ") + app.label +
                                                   "? Ciérrala primero.")));
  }
}

// MPO is off while any value its fix writes holds what that fix puts there.
void mpo_row(Json& rows) {
  bool off = false;
  // A missing value is not equal to the number, so with none of the values written MPO counts as
  // on, the Windows default.
  for (const FixRegValue& v : check_fix("mpo_off").reg) off = off || number(reg(v)) == v.dword;
  // Offers just the opposite of the current state: the mpo_on entry when MPO is off, the mpo_off
  // entry when it is on. Switching back to the default needs no confirmation text.
  const Json item =
      off ? Json{{"id", std::string(check_fix("mpo_on").id)}, {"label", "Encender MPO (de fábrica)"}, {"confirm", ""}}
          : Json{{"id", std::string(check_fix("mpo_off").id)},
                 {"label", "Apagar MPO"},
                 {"confirm",
                  "¿Apagar el MPO? Solo conviene si tienes los síntomas que se describen en la "
                  "fila. Hay que reiniciar la PC."}};
  // The row is green in both states because MPO is a matter of symptoms, not a fault. Its action
  // has the "multi" form, a list of items, though it holds one item.
  Json row = check_item("mpo", kCatWindows, "MPO (Multiplane Overlay)", "green", off ? "Apagado" : "Encendido (de fábrica)",
                        "Apagarlo solo si te aplica", kMpoDetail, Json{{"type", "multi"}, {"items", Json::array({item})}});
  row["credit"] = kMpoCredit;
  rows.push_back(std::move(row));
}

// A smaller reserve or a higher priority than the fix writes is as good; the absent values stand at
// Windows's defaults (20 % reserve, network throttling on, GPU priority 8, priority 2, medium
// scheduling, normal disk priority), as History words them: a value whose default is what the fix
// writes is nothing to improve, and the row counts only the values the fix changes.
void mmcss_row(Json& rows) {
  constexpr std::uint32_t kWindowsGpuPriority = 8;
  // These references are bound at compile time to the catalogue entries, so the comparisons and
  // the texts below follow a changed target by themselves.
  constexpr const FixRegValue& kSr = check_fix_value("mmcss", "SystemResponsiveness");
  constexpr const FixRegValue& kNti = check_fix_value("mmcss", "NetworkThrottlingIndex");
  constexpr const FixRegValue& kGp = check_fix_value("mmcss", "GPU Priority");
  constexpr const FixRegValue& kPr = check_fix_value("mmcss", "Priority");
  constexpr const FixRegValue& kSc = check_fix_value("mmcss", "Scheduling Category");
  constexpr const FixRegValue& kSf = check_fix_value("mmcss", "SFIO Priority");
  const auto sr = number(reg(kSr));
  const auto nti = number(reg(kNti));
  const auto gp = number(reg(kGp));
  const auto pr = number(reg(kPr));
  const auto sc = text(reg(kSc));
  const auto sf = text(reg(kSf));
  std::vector<std::string> todo;
  // A missing reserve counts as work to do and is shown as 20. With a target of 10, the values 0
  // and 10 pass, while 20 gives "reserva 20 % → 10 %".
  if (!(sr && *sr <= kSr.dword))
    todo.push_back("reserva " + std::to_string(sr.value_or(20)) + " % → " + std::to_string(kSr.dword) + " %");
  // Needs the exact value, and a missing one fails because Windows throttles without it.
  if (!(nti && *nti == kNti.dword)) todo.push_back("estrangulamiento de red → desactivado");
  // Here the default is put in before the comparison, so a missing value passes when the fix would
  // write 8 as well. Unlike the reserve and Priority, a different number on either side counts as
  // work to do.
  const std::uint32_t gpu_priority = gp.value_or(kWindowsGpuPriority);
  if (gpu_priority != kGp.dword)
    todo.push_back("GPU Priority " + std::to_string(gpu_priority) + " → " + std::to_string(kGp.dword));
  // A higher priority passes. A missing value does not, and is shown as 2.
  if (!(pr && *pr >= kPr.dword))
    todo.push_back("Priority " + std::to_string(pr.value_or(2)) + " → " + std::to_string(kPr.dword));
  // Both texts are compared without regard to ASCII case, and a missing text counts as work to do.
  if (!is_text(sc, kSc.text)) todo.push_back("Scheduling → " + std::string(kSc.text));
  if (!is_text(sf, kSf.text)) todo.push_back("SFIO → " + std::string(kSf.text));
  constexpr const char* kName = "Perfil «Games» de Windows (MMCSS)";
  if (todo.empty()) {
    // Reading the reserve through the pointer is valid here: an empty list means the reserve test
    // passed, and that test requires a value.
    rows.push_back(
        check_item(check_fix("mmcss").id, kCatWindows, kName, "green",
                   "Optimizado (reserva " + std::to_string(*sr) + " %, GPU prio " + std::to_string(gpu_priority) + ")",
                   "Prioridad alta para juegos",
                   "El planificador multimedia de Windows ya da prioridad alta de CPU, GPU y disco a tus juegos "
                   "(dejando 10 % para audio/stream)."));
    return;
  }
  // Puts the separator before every piece except the first, giving for example "SFIO → High · ..."
  // style lists without a dangling dot at either end.
  std::string joined;
  for (const std::string& t : todo) joined += (joined.empty() ? "" : " · ") + t;
  rows.push_back(check_item(
      check_fix("mmcss").id, kCatWindows, kName, "yellow",
      norvane::counted(todo.size(), "De fábrica ({} ajuste por mejorar)", "De fábrica ({} ajustes por mejorar)"),
      "Prioridad alta para juegos",
      "Windows reserva por defecto 20 % del procesador para segundo plano y deja el perfil Games en prioridad media. Por "
      "ajustar: " +
          joined + ". No afecta descargas ni apps de transmisión.",
      check_action_fix(check_fix("mmcss"), "Optimizar MMCSS",
                       "¿Optimizar el perfil «Games» de Windows (MMCSS)? Se guarda respaldo para deshacer.")));
}

// Reads the setting from the current plan and has three outcomes. No reading gives a gray row
// without an action, since there is nothing that a fix could change.
void usb_suspend_row(Json& rows) {
  constexpr const FixPlanValue& kUsb = check_fix("usb_suspend").plan.front();
  // The comparison uses the AC value the fix writes. The rule table in checks.cpp calls any value
  // other than 0 harmful, so this row and the power-plan row agree as long as that AC value is 0.
  const std::optional<std::uint32_t> ac = query_plan_setting(kUsb);
  constexpr const char* kName = "Suspensión selectiva de USB";
  if (!ac) {
    rows.push_back(check_item(check_fix("usb_suspend").id, kCatWindows, kName, "gray", "No disponible en este plan",
                              "Desactivada", "El plan de energía actual no expone este ajuste."));
  } else if (*ac != kUsb.ac) {
    rows.push_back(
        check_item(check_fix("usb_suspend").id, kCatWindows, kName, "yellow", "Activada", "Desactivada",
                   "Windows puede poner a dormir los puertos USB para ahorrar energía, provocando micro-cortes "
                   "o lag en mouse/controles de alto polling rate.",
                   check_action_fix(check_fix("usb_suspend"), "Desactivar",
                                    "¿Desactivar la suspensión selectiva de USB en el plan de energía actual?")));
  } else {
    rows.push_back(
        check_item(check_fix("usb_suspend").id, kCatWindows, kName, "green", "Desactivada", "Desactivada",
                   "Windows no duerme tus puertos USB: evita micro-cortes o latencia en mouse y controles de "
                   "1000–8000 Hz."));
  }
}

// Acceleration is off once the speed holds what the fix writes; a threshold may also be missing.
void mouse_raw_row(Json& rows) {
  constexpr const FixRegValue& kSpeed = check_fix_value("mouse_raw", "MouseSpeed");
  const auto speed = text(reg(kSpeed));
  // The thresholds are stored as text, so they are trimmed before comparing. A missing threshold
  // passes, because with the speed switched off it has no effect.
  auto threshold_off = [&](const FixRegValue& v) {
    const auto t = text(reg(v));
    return !t || norvane::trim_space(*t) == v.text;
  };
  // The speed itself must be present: without it the row turns yellow, since Windows accelerates
  // the pointer by default.
  const bool off = speed && norvane::trim_space(*speed) == kSpeed.text &&
                   threshold_off(check_fix_value("mouse_raw", "MouseThreshold1")) &&
                   threshold_off(check_fix_value("mouse_raw", "MouseThreshold2"));
  constexpr const char* kName = "Aceleración del puntero de Windows (movimiento 1:1)";
  if (off) {
    rows.push_back(check_item(check_fix("mouse_raw").id, kCatWindows, kName, "green", "Desactivada (1:1)",
                              "Desactivada (1:1)",
                              "«Mejorar la precisión del puntero» está apagado: el cursor en mapa, inventario y menús "
                              "responde 1:1 a tu mano sin aceleración."));
  } else {
    rows.push_back(check_item(
        check_fix("mouse_raw").id, kCatWindows, kName, "yellow", "Con aceleración", "Desactivada (1:1)",
        "Windows trae activado «Mejorar la precisión del puntero», que cambia la distancia del cursor según la velocidad "
        "de tu mano. Apagarlo deja respuesta 1:1 exacta.",
        check_action_fix(check_fix("mouse_raw"), "Dejar mouse 1:1",
                         "¿Apagar la aceleración del puntero de Windows («Mejorar la precisión del puntero») para "
                         "movimiento 1:1? Aplica al iniciar sesión o reconectar el mouse.")));
  }
}

void win_transp_row(Json& rows) {
  constexpr const char* kName = "Efectos de transparencia de Windows";
  constexpr const FixRegValue& kTransparency = check_fix_value("win_transp", "EnableTransparency");
  // A missing value is not equal to the target and gives the yellow row, which fits the Windows
  // default of transparency being on.
  if (number(reg(kTransparency)) == kTransparency.dword) {
    rows.push_back(
        check_item(check_fix("win_transp").id, kCatWindows, kName, "green", "Desactivados", "Desactivados",
                   "Sin desenfoque acrílico en barras y ventanas de fondo: menos carga de composición en DWM."));
  } else {
    rows.push_back(check_item(check_fix("win_transp").id, kCatWindows, kName, "yellow", "Activados", "Desactivados",
                              "El efecto translúcido de la barra de tareas y ventanas abiertas en otro monitor consume "
                              "composición en la GPU (DWM). Apagarlo libera ese margen.",
                              check_action_fix(check_fix("win_transp"), "Apagar transparencias",
                                               "¿Desactivar los efectos de transparencia de Windows?")));
  }
}


// Goes with a high-performance or power-saver plan, where the plan itself has to change.
constexpr const char* kSwitchLabel = "Cambiar a Equilibrado y ajustar PCIe/USB";
constexpr const char* kSwitchConfirm =
    "¿Cambiar el plan de energía a Equilibrado (compatible con Windows Thread Director) y quitar el ahorro en turbo del "
    "procesador, PCI Express y USB?";
// Goes with every other plan that is not green; the plan stays and its options are adjusted.
constexpr const char* kAdjustLabel = "Ajustar turbo, PCIe y USB";
constexpr const char* kAdjustConfirm =
    "¿Quitar el ahorro de energía solo en turbo del procesador, PCI Express y USB (conservando tu plan actual)?";
// Shared by the VBS and the hypervisor row, which both lead to the same Windows dialog.
constexpr const char* kFeaturesLabel = "Abrir Características de Windows";

// Gives a reference to the member, or to a static null when the object is not one or lacks the
// key, so lookups can be chained without exceptions. The reference points into the object passed
// in: a temporary argument is fine within one expression, but the result must not be kept beyond
// it.
const Json& member_of(const Json& obj, const char* key) {
  static const Json null;
  if (!obj.is_object()) return null;
  const auto it = obj.find(key);
  return it == obj.end() ? null : *it;
}

// The last component of a Windows path (the whole path without a backslash).
std::string last_component(const std::string& path) {
  const auto at = path.rfind('\\');
  return at == std::string::npos ? path : path.substr(at + 1);
}

// The type is tested first because reading a number from a text or null would throw. The text "2"
// and the fraction 2.0 do not count.
bool is_integer_two(const Json& v) { return v.is_number_integer() && v.get<long long>() == 2; }

// Memory integrity counts as on if the registry enables it or if the list of running services
// contains the code 2. The second source catches a machine where it runs although the registry
// value is absent or off. The action opens Windows Security instead of changing anything, because
// this is a security feature the user has to decide on.
void core_isolation_row(const Json& devguard, Json& rows) {
  bool on = number(reg("HKLM", "SYSTEM\\CurrentControlSet\\Control\\DeviceGuard\\Scenarios\\HypervisorEnforcedCodeIntegrity",
                       "Enabled")) == 1u;
  // The registry answer is enough by itself; the list is walked only when that value did not
  // already say on, and anything but an array is ignored.
  if (const Json& running = member_of(devguard, "Running"); !on && running.is_array())
    for (const Json& code : running) on = on || is_integer_two(code);
  constexpr const char* kName = "Aislamiento del núcleo (Integridad de memoria)";
  constexpr const char* kRec = "Desactivado (para máximo rendimiento)";
  if (on) {
    rows.push_back(check_item(check_fix("core_isolation").id, kCatWindows, kName, "yellow", "Activado", kRec,
                              "Puede costar FPS en algunos juegos. Es una función de seguridad: desactívala solo si "
                              "aceptas ese intercambio. No es requisito de KQ.",
                              check_action_open("Abrir Seguridad de Windows", "coreisolation")));
  } else {
    rows.push_back(check_item(check_fix("core_isolation").id, kCatWindows, kName, "green", "Desactivado", kRec, ""));
  }
}

// Judges the active plan together with its power-saving options. Dual-CCD X3D processors have
// their own rule and leave early. For the rest the order of the tests matters: power saver, high
// performance, options unreadable, options harmful, and finally green. The processor type changes
// the wording, while the plan and its readings decide the status.
void power_plan_row(const std::string& cpu, const ActivePowerScheme& scheme, Json& rows) {
  constexpr const char* kName = "Plan de energía";
  const bool known = scheme.guid.has_value();
  if (is_dual_ccd_x3d(cpu)) {
    // An unknown plan is not taken for Balanced: it shows "?" in yellow and still offers the
    // change.
    const bool balanced = known && *scheme.guid == kBalancedPlan;
    rows.push_back(
        check_item(check_fix("power_plan").id, kCatWindows, kName, balanced ? "green" : "yellow",
                   known ? scheme.name.value_or("") : "?", "Equilibrado (CPU X3D de 2 CCD)",
                   "Con Ryzen X3D de dos CCD, AMD recomienda Equilibrado para que el driver ubique el juego en "
                   "los núcleos con V-Cache.",
                   balanced ? Json(nullptr)
                            : check_action_fix(check_fix("power_plan"), "Cambiar a Equilibrado",
                                               "¿Cambiar el plan de energía a Equilibrado?")));
    // Leaves before the option queries, so these processors are judged by the plan GUID alone and
    // no powercfg call is spent on the options.
    return;
  }
  std::string upper = cpu;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // The trailing space makes "Core(TM) Ultra 7" match as a separate word. Other Intel processors
  // depend on the topology advice, where a missing "hybrid" member is null and so compares unequal
  // to true.
  const bool hybrid = upper.find("INTEL") != std::string::npos &&
                      (upper.find("ULTRA ") != std::string::npos ||
                       member_of(cpu_topology_advice(cpu, std::nullopt, std::nullopt), "hybrid") == true);
  const std::vector<PowerSettingReading> readings = powercfg_query();
  // Disk idling is kept apart because it is just an optional hint. If DISKIDLE is the sole harmful
  // option, the row stays green and the hint is appended to the detail.
  std::vector<std::pair<std::string, std::string>> harmful, disk;
  for (const PowerSettingRule* rule : harmful_power_settings(readings)) {
    if (std::string_view(rule->setting) == "DISKIDLE") disk.emplace_back(rule->label, rule->reason);
    else harmful.emplace_back(rule->label, rule->reason);
  }
  const bool named = known && scheme.name && !scheme.name->empty();
  // Two fallbacks for a plan without a name: the first reads well inside a sentence, the second
  // stands alone as the row's value.
  const std::string display = named ? *scheme.name : "Plan activo";
  const std::string value_name = named ? *scheme.name : "Desconocido";
  const bool high = is_high_performance_plan(scheme.guid, named ? scheme.name : std::nullopt);
  const std::string disk_text = disk.empty() ? "" : " Opcional: " + format_label_pairs(disk) + ".";
  // Tested on its own because is_high_performance_plan does not know this GUID and would go on to
  // judge the plan by its name.
  const bool saver = known && *scheme.guid == kPowerSaverPlan;
  // Tells whether at least one of the three judged options could be read. Without this, an empty
  // harmful list would look like "no saving" even when every query failed. A disk reading alone is
  // not enough.
  bool keyed = false;
  for (const auto& [key, v] : readings)
    keyed = keyed || key == "PERFBOOSTMODE" || key == "ASPM" || key == check_fix("usb_suspend").plan.front().setting;

  // Starts as yellow; two branches below turn it green, so a new branch that forgets the status
  // shows up as a warning.
  std::string status = "yellow", value, detail;
  // Comes before the high-performance test, so a power-saver plan renamed to "High performance" is
  // still reported as a power saver.
  if (saver) {
    value = display;
    detail = "El plan Economizador recorta frecuencias del procesador y mete tirones. Cambia a Equilibrado sin ahorro en "
             "turbo, PCI Express ni USB.";
  } else if (high) {
    value = display + " (afecta Thread Director)";
    const std::string also = harmful.empty() ? "" : " Además ahorra energía en: " + format_label_pairs(harmful) + ".";
    // Both wordings list the harmful options and the disk hint, which are empty strings when there
    // is nothing to report.
    detail = hybrid ? "⚠ Tu plan «" + display +
                          "» puede deshabilitar o desajustar Windows Thread Director en tu procesador híbrido (P-cores + "
                          "E-cores), mandando hilos del juego a núcleos lentos." +
                          also + disk_text +
                          " Recomendación: cambia a Equilibrado y quita el ahorro solo en turbo del procesador, PCI "
                          "Express y USB."
                    : "⚠ Tu plan «" + display +
                          "» puede deshabilitar Windows Thread Director y no hace falta en Windows 11." + also + disk_text +
                          " Recomendación: usa Equilibrado y quita el ahorro solo en turbo del procesador, PCI Express y "
                          "USB.";
  } else if (!keyed) {
    // With no judged option readable, the GUID is all that is left: Balanced is accepted as green,
    // any other plan stays yellow.
    value = value_name;
    if (known && *scheme.guid == kBalancedPlan) {
      status = "green";
      detail = "Plan Equilibrado activo (compatible con Windows Thread Director).";
    } else {
      detail = "Usa Equilibrado sin ahorro en turbo del procesador, PCI Express ni USB.";
    }
  } else if (!harmful.empty()) {
    // The plan is acceptable here but at least one option still saves power, so the text names
    // those options and the button leaves the plan in place.
    value = display;
    detail = "Tu plan «" + display + "» todavía ahorra energía en: " + format_label_pairs(harmful) + "." + disk_text +
             " El botón ajusta solo esas opciones dentro de tu plan actual (sin cambiar a Alto/Máximo rendimiento).";
  } else {
    status = "green";
    value = display + " (turbo, PCIe y USB sin ahorro)";
    detail = "Plan «" + display +
             "» listo para jugar: compatible con Windows Thread Director, turbo del procesador activo, PCI Express y USB "
             "sin ahorro de energía." +
             disk_text;
  }
  // Green rows have no action. A high-performance or power-saver plan gets the switch to Balanced;
  // a plan with only harmful options, for example PERFBOOSTMODE at 0, gets the adjustment. Both
  // use the same fix entry and differ in label and confirmation.
  Json action = nullptr;
  if (status != "green")
    action = high || saver ? check_action_fix(check_fix("power_plan"), kSwitchLabel, kSwitchConfirm)
                           : check_action_fix(check_fix("power_plan"), kAdjustLabel, kAdjustConfirm);
  rows.push_back(check_item(check_fix("power_plan").id, kCatWindows, kName, status, value,
                            "Equilibrado (sin ahorro en turbo, PCIe y USB)", detail, action));
}

void cpu_max_state_row(Json& rows) {
  // The DC value is unpacked but not judged, so a limit on battery does not affect this row.
  const auto [ac, dc] = proc_throttle_max();
  (void)dc;
  // An unreadable setting gives no row at all, in contrast to the gray row for USB suspend.
  if (!ac) return;
  constexpr const char* kName = "Estado máximo del procesador";
  // A value of 99 already gives a red row showing "99%", while 100 is green.
  if (*ac >= 100) {
    rows.push_back(check_item(check_fix("cpu_max_state").id, kCatWindows, kName, "green", "100%", "100%", ""));
  } else {
    rows.push_back(check_item(check_fix("cpu_max_state").id, kCatWindows, kName, "red", std::to_string(*ac) + "%",
                              "100%", "Tu plan de energía está limitando el CPU.",
                              check_action_fix(check_fix("cpu_max_state"), "Poner al 100%",
                                               "¿Fijar el estado máximo del procesador en 100%?")));
  }
}

void reboot_row(Json& rows) {
  // Windows marks a pending restart by the existence of these keys, so their contents are not
  // read. Either one is enough, and the row has no action because the user has to restart.
  const bool pending =
      norvane::reg_key_exists("HKLM", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update\\RebootRequired") ||
      norvane::reg_key_exists("HKLM", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing\\RebootPending");
  if (pending) {
    rows.push_back(check_item(check_fix("reboot").id, kCatWindows, "Reinicio pendiente", "yellow", "Sí", "No",
                              "Hay actualizaciones o cambios que esperan reinicio; reinicia antes de jugar."));
  } else {
    rows.push_back(check_item(check_fix("reboot").id, kCatWindows, "Reinicio pendiente", "green", "No", "No", ""));
  }
}

}  // namespace

// One shared object for the whole program, created on the first call. It is returned as a
// changeable reference so that other code can fill in its functions; hwacc_rows adds nothing while
// the slot is empty.
WindowsRowNeighbours& windows_row_neighbours() {
  static WindowsRowNeighbours n;
  return n;
}

// Tells from the text of a settings file whether hardware acceleration is off. Spotify's file is
// searched line by line, the others are parsed as JSON. A setting that is not there means false,
// because the apps run with acceleration on by default. An empty result is reserved for JSON that
// does not parse, and the caller then drops the row.
std::optional<bool> hwacc_off_in_file(std::string_view id, std::string_view content) {
  if (id == "hwacc_spotify") {
    const std::string off = std::string(kSpotifyHwaccKey) + "=" + std::string(kSpotifyHwaccOff);
    std::size_t start = 0;
    // The limit includes the size itself, so text after the last newline is compared too, even
    // when it is empty. The loop ends through the break once no newline is left.
    while (start <= content.size()) {
      const std::size_t end = content.find('\n', start);
      const std::string_view line = content.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      // The whole trimmed line has to match, so the same key with another value, or a longer key
      // that contains it, does not count.
      if (norvane::trim_space(line) == off) return true;
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    return false;
  }
  const std::optional<Json> doc = norvane::parse_json_text(content);
  if (!doc) return std::nullopt;
  // Discord keeps the switch at the top level. It must be the JSON value false; a missing member
  // or the text "false" counts as on.
  if (id == "hwacc_discord") return doc->is_object() && doc->contains(kDiscordHwaccMember) &&
                                    (*doc)[kDiscordHwaccMember] == false;
  if (!doc->is_object() || !doc->contains(kChromiumHwaccMember)) return false;
  // The other apps nest the switch one level deeper, so the outer member must be an object before
  // the switch is looked up.
  const Json& mode = (*doc)[kChromiumHwaccMember];
  return mode.is_object() && mode.contains(kChromiumHwaccSwitch) && mode[kChromiumHwaccSwitch] == false;
}

// The order of the calls is the order of the rows. The Steam, Defender and security rows are not
// part of this group and have to be requested separately.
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
  // Without the environment variable the path is built from an empty base, and the existence test
  // below then decides.
  const std::string exe = base ? norvane::join_subfolders(*base, "Steam\\steam.exe") : norvane::join_subfolders("", "Steam\\steam.exe");
  // No row is shown when Steam is not found at this path.
  if (!check_file_exists(exe)) return;
  rows.push_back(
      check_item(check_fix("hwacc_steam").id, kCatWindows, "Aceleración por hardware de Steam", "manual",
                 "Revisa en Steam", "Desactivada",
                 "Steam no guarda este ajuste en un lugar que Tervalune pueda cambiar con seguridad. Hazlo a "
                 "mano: Steam → Steam (arriba a la izquierda) → Configuración → Interfaz → desactiva «Activar "
                 "la renderización acelerada por GPU en vistas web» → reinicia Steam.",
                 nullptr));
}

// Turns the folder scan into one of four rows: no answer, no folders, some folders not excluded,
// or all of them excluded. Only the third offers the fix.
void defender_row(const Json& info, const Json& config, Json& rows) {
  constexpr const char* kName = "Exclusión de shaders y juego en Windows Defender";
  constexpr const char* kRec = "Carpetas de juego y shaders excluidas";
  const std::optional<ExclusionScan> scan = find_game_shader_caches(info, config);
  if (!scan) {
    rows.push_back(check_item(
        check_fix("defender_excl").id, kCatWindows, kName, "gray", "No se pudo leer (¿otro antivirus activo?)", kRec,
        "Windows Defender no respondió (puede estar desactivado o administrado por otro antivirus)."));
  } else if (scan->folders.empty()) {
    // Has to be tested before the list of missing exclusions: with no folders that list is empty
    // as well, and the row would turn green with a count of 0.
    rows.push_back(check_item(check_fix("defender_excl").id, kCatWindows, kName, "gray", "Sin carpetas detectadas",
                              kRec, "No se encontraron carpetas del juego ni cachés de shaders todavía."));
  } else if (!scan->missing.empty()) {
    std::string names;
    // Shows just the folder names to keep the text short; "C:\Games\MW4" appears as "MW4".
    for (const std::string& folder : scan->missing) names += (names.empty() ? "" : ", ") + last_component(folder);
    rows.push_back(check_item(
        check_fix("defender_excl").id, kCatWindows, kName, "yellow",
        norvane::counted(scan->missing.size(), "Falta {} carpeta", "Faltan {} carpetas"),
        "Excluir juego y caché de shaders",
        "MW4 escribe y lee gigabytes de caché de shaders; si Windows Defender las escanea en vivo mete tirones de 30–100 "
        "ms. Por excluir: " +
            names + ". Solo se excluyen esas carpetas concretas y se puede deshacer desde el historial.",
        check_action_fix(
            check_fix("defender_excl"), "Excluir carpetas",
            "¿Agregar exclusiones en Windows Defender solo para la carpeta del juego y las cachés de shaders "
            "(NVIDIA/AMD/DirectX)? Se puede deshacer desde el historial.")));
  } else {
    rows.push_back(
        check_item(check_fix("defender_excl").id, kCatWindows, kName, "green",
                   norvane::counted(scan->folders.size(), "Excluida ({} carpeta)", "Excluidas ({} carpetas)"), kRec,
                   "Windows Defender no escanea en tiempo real las carpetas del juego ni las cachés de shaders "
                   "(evita tirones al compilar o cargar texturas)."));
  }
}

// Adds the security rows, then the processor and power rows, then the restart row. The facts may
// lack either section, in which case an empty object takes its place and the lookups give null.
// Returns the name of the active plan for the caller, or null when powercfg gave no scheme.
Json security_and_power_rows(const Json& facts, const std::string& cpu, Json& rows) {
  const Json devguard = member_of(facts, "devguard").is_object() ? member_of(facts, "devguard") : Json::object();
  const Json cs = member_of(facts, "cs").is_object() ? member_of(facts, "cs") : Json::object();
  core_isolation_row(devguard, rows);
  const Json& vbs = member_of(devguard, "VirtualizationBasedSecurityStatus");
  const bool vbs_running = is_integer_two(vbs);
  // A missing status gives no VBS row, so an unanswered query is not shown as "Apagada".
  if (!vbs.is_null()) {
    constexpr const char* kName = "Seguridad basada en virtualización (VBS)";
    // Running VBS stays green although the text recommends turning it off, because it is not meant
    // to lower the score. The action just opens the Windows dialog.
    if (vbs_running) {
      rows.push_back(check_item(
          check_fix("vbs").id, kCatWindows, kName, "green", "En ejecución", "Se recomienda apagarla",
          "Recomendación: VBS puede costar ~5–10 % de FPS en CPU. Corre aunque Integridad de memoria esté apagada si "
          "Hyper-V, WSL, la Plataforma de máquina virtual o la Plataforma de hipervisor de Windows están activas. Si no "
          "usas Docker, WSL ni máquinas virtuales, desmárcalas en «Características de Windows» y reinicia; no es "
          "requisito de KQ, así que no resta en la calificación.",
          check_action_open(kFeaturesLabel, "features")));
    } else {
      rows.push_back(check_item(check_fix("vbs").id, kCatWindows, kName, "green", "Apagada", "Apagada", ""));
    }
  }
  // Shown only when VBS is not running, since VBS itself needs the hypervisor and the row above
  // already covers that case. A missing member is null, which is not equal to true.
  if (member_of(cs, "HypervisorPresent") == true && !vbs_running) {
    rows.push_back(check_item(
        check_fix("hypervisor").id, kCatWindows, "Hipervisor de Windows (Hyper-V / WSL 2)", "yellow", "Activo",
        "Apagado si no lo usas",
        "Windows está corriendo sobre su hipervisor aunque VBS esté apagada. Lo encienden Hyper-V, WSL 2, la Plataforma "
        "de máquina virtual, Windows Sandbox o emuladores de Android. Añade un poco de latencia y puede bajar el 1% low. "
        "Si no usas nada de eso, desmárcalos en «Características de Windows» y reinicia. No es requisito de KQ.",
        check_action_open(kFeaturesLabel, "features")));
  }
  // Queried once, so the power-plan row and the returned name describe the same plan.
  const ActivePowerScheme scheme = active_power_scheme();
  x3d_driver_row(cpu, rows);
  power_plan_row(cpu, scheme, rows);
  cpu_max_state_row(rows);
  reboot_row(rows);
  return scheme.guid && scheme.name ? Json(*scheme.name) : Json(nullptr);
}

}  // namespace tervalune
