// The "Windows" tools tab: six optional Windows settings, the Store apps of a fixed catalogue, and
// the record of the one repair job that may run.
#include <algorithm>
#include <mutex>
#include <variant>

#include "api/routes.h"
#include "base/app.h"
#include "slimming/wintools.h"
#include "norvane-core/files/folders.h"
#include "norvane-core/process/command.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/system/registry.h"
#include "norvane-core/system/threadstarter.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace tervalune {

// Serves the tab's routes in three groups: optional Windows settings, Store apps and the repair
// job. Settings are read straight from the registry and the hibernation file, and a change is
// answered with the state read again afterwards. Store apps are listed and removed through
// PowerShell, limited to the fixed catalogue. A repair runs on its own thread and reports through
// a sink into one shared record, which the status route reads under the same lock. The three
// changing operations refuse while a game runs, and the test hooks replace the thread starter and
// the hibernation file size.
void battery_reset_for_tests();

namespace {

// Parent of kInproc. Switching the classic menu off deletes this whole tree, while switching it on
// and reading the state use the child key.
constexpr const char* kClsid = "Software\\Classes\\CLSID\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}";
constexpr const char* kInproc = "Software\\Classes\\CLSID\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}\\InprocServer32";
constexpr const char* kAiPolicy = "SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsAI";
constexpr const char* kPowerKey = "SYSTEM\\CurrentControlSet\\Control\\Power";
constexpr const char* kAdvanced = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
constexpr const char* kWuPolicy = "SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate";
constexpr const char* kHiberfil = "C:\\hiberfil.sys";
// apply_sticky_keys writes "Flags" under all three keys in this order, matching its list of
// values. The state is read from the first key alone.
constexpr const char* kStickyKeys[] = {"Control Panel\\Accessibility\\StickyKeys", "Control Panel\\Accessibility\\ToggleKeys",
                                       "Control Panel\\Accessibility\\Keyboard Response"};

// Serves both as the list shown and as the set of names that may be removed, so a new entry also
// becomes removable. Package names are compared without regard to ASCII case.
constexpr StoreAppEntry kStoreApps[] = {
    {"Microsoft.BingNews", "Microsoft News (Noticias)", "App de noticias con notificaciones y actualización en segundo plano.", "Noticias y clima"},
    {"Microsoft.BingWeather", "El Tiempo (MSN Weather)", "Widget y app de clima preinstalada.", "Noticias y clima"},
    {"Microsoft.BingSearch", "Búsqueda de Bing (app)", "Extensión de búsqueda web de Bing en Windows.", "Noticias y clima"},
    {"Microsoft.MicrosoftSolitaireCollection", "Microsoft Solitaire Collection", "Juego de solitario preinstalado con anuncios.", "Entretenimiento"},
    {"Clipchamp.Clipchamp", "Microsoft Clipchamp", "Editor de video web preinstalado de Microsoft.", "Entretenimiento"},
    {"Microsoft.ZuneVideo", "Películas y TV", "Reproductor clásico de películas de la tienda Microsoft.", "Entretenimiento"},
    {"Microsoft.ZuneMusic", "Reproductor multimedia (Groove)", "App preinstalada de música de Windows.", "Entretenimiento"},
    {"Microsoft.549981C3F5F10", "Cortana", "Asistente antiguo de Windows (descontinuado).", "Asistentes y sugerencias"},
    {"Microsoft.GetHelp", "Obtener ayuda (Get Help)", "App de soporte genérico de Microsoft.", "Asistentes y sugerencias"},
    {"Microsoft.Getstarted", "Sugerencias (Tips)", "Consejos y tutoriales introductorios de Windows.", "Asistentes y sugerencias"},
    {"Microsoft.WindowsFeedbackHub", "Centro de opiniones", "App para enviar reportes y encuestas a Microsoft.", "Asistentes y sugerencias"},
    {"Microsoft.Windows.DevHome", "Dev Home", "Panel de desarrollo preinstalado en Windows 11.", "Productividad"},
    {"Microsoft.People", "Contactos (People)", "Agenda de contactos integrada de Windows.", "Productividad"},
    {"Microsoft.Todos", "Microsoft To Do", "App de listas de tareas preinstalada.", "Productividad"},
    {"Microsoft.PowerAutomateDesktop", "Power Automate Desktop", "Automatización de flujos empresariales preinstalada.", "Productividad"},
    {"Microsoft.Office.OneNote", "OneNote para Windows", "App UWP preinstalada de notas.", "Productividad"},
    {"Microsoft.WindowsMaps", "Mapas de Windows", "App de mapas sin conexión.", "Utilidades"},
    {"Microsoft.YourPhone", "Enlace móvil (Phone Link)", "Sincroniza tu teléfono con la PC en segundo plano. Déjala si la usas.", "Utilidades"},
    {"MicrosoftCorporationII.QuickAssist", "Asistencia rápida", "Herramienta remota de Microsoft. Déjala si alguien te da soporte con ella.", "Utilidades"},
    {"MicrosoftTeams", "Microsoft Teams (personal)", "Chat personal integrado en Windows 11.", "Utilidades"},
    {"Microsoft.SkypeApp", "Skype", "App preinstalada de Skype.", "Utilidades"},
    {"Microsoft.MixedReality.Portal", "Portal de realidad mixta", "Solo para visores Windows Mixed Reality.", "Utilidades"},
};
// Adding or removing an entry has to change this count too, or the build stops.
static_assert(std::size(kStoreApps) == 22);

// ---- Registry reads.

std::optional<std::uint64_t> number_value(const char* root, std::string_view key, const char* name) {
  // Accepts both integer widths and widens them to 64 bits. A missing value and a value of another
  // type both give nothing, so callers cannot tell them apart.
  const auto v = norvane::reg_get_value(root, key, name);
  if (!v) return std::nullopt;
  if (const auto* d = std::get_if<norvane::RegDword>(&*v)) return d->value;
  if (const auto* q = std::get_if<norvane::RegQword>(&*v)) return q->value;
  return std::nullopt;
}

// The tab's own rendering of a refused write.
std::string reg_error_text(const norvane::RegError& e) {
  return e.access_denied ? "Denied" : "Other(" + norvane::format_int(e.code) + ")";
}

std::mutex g_hiberfil_lock;
// Two levels: the outer one empty means the real file is looked at, the inner one empty means a
// test pretends the file is absent.
std::optional<std::optional<std::uint64_t>> g_hiberfil_for_tests;

std::optional<std::uint64_t> hiberfil_size() {
  {
    // The lock covers only the test override and is released before the file system is asked.
    std::lock_guard hold(g_hiberfil_lock);
    if (g_hiberfil_for_tests) return *g_hiberfil_for_tests;
  }
  const auto info = norvane::entry_info(kHiberfil);
  if (!info) return std::nullopt;
  return info->size;
}

bool sticky_keys_off() {
  // A missing value, a non-string type or text that does not parse as a 32-bit number all read as
  // "not off", so the switch shows off only on clear evidence.
  const auto v = norvane::reg_get_value("HKCU", kStickyKeys[0], "Flags");
  if (!v) return false;
  std::string text;
  if (const auto* s = std::get_if<norvane::RegSz>(&*v)) text = s->text;
  else if (const auto* e = std::get_if<norvane::RegExpandSz>(&*v)) text = e->text;
  else return false;
  unsigned long long flags = 0;
  if (!norvane::parse_u64(text, flags, true) || flags > 0xffffffffULL) return false;
  // The bit with value 4 decides. 506 & 4 is 0, so the shortcut counts as off, while 510 & 4 is 4,
  // so it counts as on.
  return (flags & 4) == 0;
}

struct Outcome {
  bool ok;
  std::string msg;
};

Outcome apply_classic_menu(bool on) {
  if (!on) {
    norvane::reg_delete_key_tree("HKCU", kClsid);
    return {true, "Menú contextual moderno de Windows 11 restaurado. Toma efecto al reiniciar el Explorador."};
  }
  // The state check looks only at whether this key exists, so it is this key, and not the parent
  // alone, that makes the option show as on.
  if (const auto r = norvane::reg_set_value("HKCU", kInproc, "", norvane::RegSz{""}); !r)
    return {false, "No se pudo activar el menú clásico (" + reg_error_text(r.error()) + ")."};
  return {true, "Menú contextual clásico de Windows 11 activado. Toma efecto al reiniciar el Explorador o cerrar sesión."};
}

Outcome apply_recall(bool on) {
  if (!on) {
    norvane::reg_delete_value("HKLM", kAiPolicy, "DisableAIDataAnalysis");
    norvane::reg_delete_value("HKCU", kAiPolicy, "DisableAIDataAnalysis");
    return {true, "Directiva de Windows Recall eliminada (vuelve al valor por defecto de Windows)."};
  }
  // Both hives are attempted before the result is judged, and one successful write is enough.
  // windows_options_state likewise reports the option on when either hive holds 1.
  const bool machine = norvane::reg_set_value("HKLM", kAiPolicy, "DisableAIDataAnalysis", norvane::RegDword{1}).has_value();
  const bool user = norvane::reg_set_value("HKCU", kAiPolicy, "DisableAIDataAnalysis", norvane::RegDword{1}).has_value();
  if (machine || user) return {true, "Windows Recall (capturas con IA en segundo plano) desactivado por directiva."};
  return {false, "No se pudo escribir la directiva de Windows Recall."};
}

Outcome apply_hibernate(bool on) {
  // The option is "hibernation off", so the switch is inverted: on = true runs "powercfg /h off".
  // The tool's own output goes into the message when it exits with a nonzero code.
  const auto out = norvane::run_capture(norvane::system_tool("powercfg"), {"/h", on ? "off" : "on"}, 10);
  if (out.code != 0) return {false, "No se pudo cambiar la hibernación: " + norvane::trim_space(out.text)};
  return {true, on ? "Hibernación desactivada (se liberó el espacio de hiberfil.sys). El plan de energía Equilibrado no se "
                     "modificó."
                   : "Hibernación reactivada."};
}

Outcome apply_sticky_keys(bool on) {
  // The two values of each pair differ by 4 (506 and 510, 58 and 62, 122 and 126), the same bit
  // that sticky_keys_off tests. They are written as text because "Flags" is a string value.
  const char* values[] = {on ? "506" : "510", on ? "58" : "62", on ? "122" : "126"};
  bool all = true;
  // The write stands to the left of "&& all", so every key is still written after an earlier one
  // failed. The other order would skip the remaining writes.
  for (int i = 0; i < 3; ++i) all = norvane::reg_set_value("HKCU", kStickyKeys[i], "Flags", norvane::RegSz{values[i]}).has_value() && all;
  if (!all) return {false, "No se pudieron actualizar las claves de Teclas especiales."};
  return {true, on ? "Atajo de Teclas especiales (5× Shift) desactivado." : "Teclas especiales restauradas a su valor original de Windows."};
}

Outcome apply_show_ext(bool on) {
  // The registry value says "hide", so showing extensions writes 0 and hiding them writes 1.
  if (const auto r = norvane::reg_set_value("HKCU", kAdvanced, "HideFileExt", norvane::RegDword{on ? 0u : 1u}); !r)
    return {false, "No se pudo cambiar la visibilidad de extensiones (" + reg_error_text(r.error()) + ")."};
  return {true, on ? "Extensiones de archivos visibles en el Explorador." : "Extensiones de archivos ocultas (valor por defecto de Windows)."};
}

Outcome apply_wu_defer(const Json& body) {
  // Stays 0 when "days" is missing, negative or not an integer, and 0 takes the path that removes
  // the deferral. 7.0 is a floating-point number in JSON and therefore also counts as 0.
  long long days = 0;
  if (const auto it = body.find("days"); it != body.end() && it->is_number_integer() &&
                                         (it->is_number_unsigned() || it->get<std::int64_t>() >= 0))
    days = it->is_number_unsigned() ? static_cast<long long>(std::min<std::uint64_t>(it->get<std::uint64_t>(), 1u << 30))
                                    : it->get<std::int64_t>();
  // Both values are deleted, not set to 0, so no deferral policy from this tab remains.
  if (days == 0) {
    norvane::reg_delete_value("HKLM", kWuPolicy, "DeferFeatureUpdates");
    norvane::reg_delete_value("HKLM", kWuPolicy, "DeferFeatureUpdatesPeriodInDays");
    return {true, "Aplazamiento desactivado: Windows Update volvió a su comportamiento normal."};
  }
  // Only these four periods are accepted. An unsigned number beyond the cap above becomes
  // 1073741824, matches none of them and is refused, which also keeps the later cast to 32 bits
  // exact.
  const char* label = days == 7 ? "7 días" : days == 30 ? "1 mes (30 días)" : days == 180 ? "6 meses (180 días)"
                    : days == 365 ? "1 año (365 días)" : nullptr;
  if (!label) return {false, "Plazo no válido. Elige: Desactivado, 7 días, 1 mes, 6 meses o 1 año."};
  if (const auto r = norvane::reg_set_value("HKLM", kWuPolicy, "DeferFeatureUpdates", norvane::RegDword{1}); !r)
    return {false, "No se pudo guardar la política de Windows Update (" + reg_error_text(r.error()) + ")."};
  if (const auto r = norvane::reg_set_value("HKLM", kWuPolicy, "DeferFeatureUpdatesPeriodInDays",
                                            norvane::RegDword{static_cast<std::uint32_t>(days)});
      !r)
    return {false, "No se pudo guardar el plazo de aplazamiento (" + reg_error_text(r.error()) + ")."};
  return {true, std::string("Actualizaciones grandes de Windows aplazadas por ") + label +
                    ". Los parches de seguridad siguen llegando normalmente."};
}

// ---- Store apps.

std::vector<std::string> installed_package_names() {
  std::vector<std::string> names;
  // Names are lowered here so that list_store_apps can compare them with lowered catalogue names.
  // No answer, or one that is not an array, yields an empty list, which the tab shows as no
  // catalogue app installed.
  const auto answer = norvane::run_powershell("Get-AppxPackage | Select-Object -ExpandProperty Name | ConvertTo-Json -Compress", 12);
  if (answer && answer->is_array())
    for (const Json& v : *answer)
      if (v.is_string()) names.push_back(norvane::ascii_lower(v.get<std::string>()));
  return names;
}

Json refusal(const char* msg) { return Json{{"ok", false}, {"msg", msg}}; }

// ---- The repair job record.

struct RepairJob {
  // Guards every field below. It is not recursive, so code holding it must not call
  // repair_job_status, repair_job_log or the sink.
  std::mutex lock;
  bool running = false;
  std::string action, label;
  // Empty until a job has finished, which lets the status tell "no result yet" from a failure.
  std::optional<bool> result_ok;
  std::string summary, log;
  std::uint64_t started_at = 0;
};
RepairJob& job() {
  static RepairJob* record = new RepairJob;  // the job thread may still write while the program ends
  return *record;
}

// Doubles as the list of known actions: a null label is how start_repair_job recognises one it
// must refuse. A new action needs its label here before it can start.
const char* job_label(std::string_view action) {
  if (action == "net_reset") return "Reset completo de red (DNS + Winsock + TCP/IP)";
  if (action == "wu_reset") return "Reset de Windows Update (servicios y caché)";
  if (action == "sys_repair") return "Reparación de Windows (DISM + SFC)";
  return nullptr;
}

// Connects the repair thread to the shared record. All three fields of the ending change under one
// lock, so a status request never sees a stopped job without its outcome. The job has to end
// through finish, because until then the record stays running and further starts are refused.
struct RecordSink final : RepairJobSink {
  void append(const std::string& line) override { repair_job_log(line); }
  void finish(bool ok, const std::string& summary) override {
    std::lock_guard hold(job().lock);
    job().running = false;
    job().result_ok = ok;
    job().summary = summary;
  }
};

norvane::ThreadStarter<>& threads() {
  static norvane::ThreadStarter<> starter;
  return starter;
}

void start_thread(std::function<void()> body) { threads().start(std::move(body)); }

}  // namespace

// ---- Optional settings.

Json windows_options_state() {
  Json out = Json::object();
  out["ok"] = true;
  out["laptop"] = has_battery();
  long long defer = 0;
  // The period counts only when the deferral switch is present and nonzero, so a leftover period
  // alone reads as 0 days. A switch without a period also gives 0.
  if (const auto on = number_value("HKLM", kWuPolicy, "DeferFeatureUpdates"); on && *on != 0)
    defer = static_cast<long long>(number_value("HKLM", kWuPolicy, "DeferFeatureUpdatesPeriodInDays").value_or(0) & 0xffffffffULL);
  out["wu_defer_days"] = defer;
  const auto hiberfil = hiberfil_size();
  // Bytes become GiB with one decimal by rounding tenths: 3489660928 bytes are 3.25 GiB, times 10
  // is 32.5, rounded to 33, shown as 3.3. A missing file gives 0.0.
  out["hiberfil_gb"] = hiberfil ? norvane::round_half_away(static_cast<double>(*hiberfil) / 1073741824.0 * 10.0) / 10.0 : 0.0;
  Json tweaks = Json::object();
  const auto hibernate = number_value("HKLM", kPowerKey, "HibernateEnabled");
  // The registry value decides when it exists. Without it, the absence of the hibernation file is
  // taken as the sign that hibernation is off.
  tweaks["hibernate_off"] = hibernate ? *hibernate == 0 : !hiberfil.has_value();
  tweaks["sticky_keys_off"] = sticky_keys_off();
  // Comparing an empty optional with 1 is false, so a missing policy value does not count as off.
  tweaks["recall_off"] = number_value("HKLM", kAiPolicy, "DisableAIDataAnalysis") == 1u ||
                         number_value("HKCU", kAiPolicy, "DisableAIDataAnalysis") == 1u;
  tweaks["classic_menu"] = norvane::reg_key_exists("HKCU", kInproc);
  // A missing value is not equal to 0 and reads as extensions hidden.
  tweaks["show_ext"] = number_value("HKCU", kAdvanced, "HideFileExt") == 0u;
  out["tweaks"] = std::move(tweaks);
  return out;
}

Json apply_windows_options(const Json& body, bool game_running) {
  if (game_running) return refusal("Cierra el juego antes de aplicar ajustes opcionales de Windows.");
  // The contains check has to come before the lookup, because operator[] on a const object
  // requires the key to exist.
  const Json id = body.is_object() && body.contains("id") ? body["id"] : Json();
  // Only the JSON value true switches an option on. The number 1, the text "true" or a missing
  // member means off, which restores the Windows behaviour.
  const bool on = body.is_object() && body.contains("on") && body["on"] == Json(true);
  const std::string which = id.is_string() ? id.get<std::string>() : std::string();
  // Stays as the answer when no branch matches, including an id that is missing or not a string,
  // which becomes empty text.
  Outcome r{false, "Ajuste opcional desconocido."};
  if (which == "classic_menu") r = apply_classic_menu(on);
  else if (which == "recall_off") r = apply_recall(on);
  else if (which == "hibernate_off") r = apply_hibernate(on);
  else if (which == "sticky_keys_off") r = apply_sticky_keys(on);
  else if (which == "show_ext") r = apply_show_ext(on);
  else if (which == "wu_defer") r = apply_wu_defer(body);
  // Read after the change, so the tab shows what Windows now holds even when the change failed.
  // The "ok" of the state is then replaced by the outcome of the change.
  Json out = windows_options_state();
  out["ok"] = r.ok;
  out["msg"] = r.msg;
  return out;
}

// ---- Store apps.

std::span<const StoreAppEntry> store_app_catalogue() { return kStoreApps; }

Json list_store_apps() {
  const auto installed = installed_package_names();
  Json items = Json::array();
  for (const StoreAppEntry& e : kStoreApps)
    if (std::find(installed.begin(), installed.end(), norvane::ascii_lower(e.pkg)) != installed.end())
      items.push_back(Json{{"pkg", e.pkg}, {"name", e.name}, {"desc", e.desc}, {"cat", e.cat}});
  // Braced initialisers are evaluated from left to right, so the size is taken before the list is
  // moved away.
  return Json{{"ok", true}, {"installed_count", items.size()}, {"items", std::move(items)}};
}

Json remove_store_apps(const Json& body, bool game_running) {
  if (game_running) return refusal("Cierra el juego antes de desinstalar apps de Windows.");
  std::vector<std::string> chosen;
  if (body.is_object())
    if (const auto it = body.find("packages"); it != body.end() && it->is_array())
      for (const Json& v : *it) {
        if (!v.is_string()) continue;
        const std::string& text = v.get_ref<const std::string&>();
        // The chosen text becomes part of a PowerShell script, so only names equal to a catalogue
        // entry get through. Unknown names are dropped without an error, and the request is
        // refused only when none is left.
        if (std::any_of(std::begin(kStoreApps), std::end(kStoreApps),
                        [&](const StoreAppEntry& e) { return norvane::iequals_ascii(text, e.pkg); }))
          chosen.push_back(text);
      }
  if (chosen.empty()) return refusal("Marca al menos una aplicación de la lista para desinstalar.");
  Json removed = Json::array(), failed = Json::array();
  for (const std::string& pkg : chosen) {
    const std::string quoted = norvane::powershell_quote(pkg);
    // Two steps: the installed package is removed first, where a failure stops the script, then
    // the provisioned copy that Windows would install for new user accounts. Errors of the second
    // step are silenced.
    const std::string script = "Get-AppxPackage -Name '" + quoted +
                               "' -ErrorAction SilentlyContinue | Remove-AppxPackage -ErrorAction Stop; "
                               "Get-AppxProvisionedPackage -Online -ErrorAction SilentlyContinue | Where-Object { "
                               "$_.DisplayName -eq '" + quoted +
                               "' } | Remove-AppxProvisionedPackage -Online -ErrorAction SilentlyContinue | Out-Null";
    const auto out = norvane::run_capture(norvane::system_tool("powershell"),
                                          {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", script}, 25);
    (out.code == 0 ? removed : failed).push_back(pkg);
  }
  // Lists again after the removals, so the answer carries what is still installed. Its "ok" is
  // overwritten and is true only when no package failed.
  Json out = list_store_apps();
  out["ok"] = failed.empty();
  const std::string n = norvane::format_int(static_cast<long long>(removed.size()));
  const std::string m = norvane::format_int(static_cast<long long>(failed.size()));
  // Three outcomes: all removed, some removed and some failed, or none removed. With 3 removed and
  // 1 failed, the middle text names both counts.
  std::string msg = failed.empty() ? norvane::counted(removed.size(), "Se desinstaló {} aplicación correctamente.",
                                                      "Se desinstalaron {} aplicaciones correctamente.")
                    : !removed.empty() ? "Se desinstalaron " + n + ", pero " + m + " no se pudieron quitar (pueden estar en uso)."
                                       : "No se pudieron desinstalar las aplicaciones seleccionadas.";
  out["removed"] = std::move(removed);
  out["failed"] = std::move(failed);
  out["msg"] = std::move(msg);
  return out;
}

// ---- Repair jobs.

Json repair_job_status() {
  RepairJob& j = job();
  std::lock_guard hold(j.lock);
  return Json{{"ok", true},
              {"running", j.running},
              {"action", j.action},
              {"label", j.label},
              {"result_ok", j.result_ok ? Json(*j.result_ok) : Json()},
              {"summary", j.summary},
              {"log", j.log},
              {"started_at", j.started_at}};
}

void repair_job_log(const std::string& text) {
  RepairJob& j = job();
  std::lock_guard hold(j.lock);
  // The separator goes before each new entry and not after it, so the log never ends in an empty
  // line of its own making.
  if (!j.log.empty()) j.log += '\n';
  j.log += text;
}

Json start_repair_job(const Json& body, bool game_running) {
  if (game_running) return refusal("Cierra el juego antes de ejecutar una reparación del sistema o de red.");
  const Json action = body.is_object() && body.contains("action") ? body["action"] : Json();
  const char* label = action.is_string() ? job_label(action.get<std::string>()) : nullptr;
  if (!label) return refusal("Acción de reparación desconocida.");
  const std::string id = action.get<std::string>();
  {
    RepairJob& j = job();
    std::lock_guard hold(j.lock);
    // The check and the setting of "running" share one lock, so of two simultaneous requests only
    // one starts a job and the other gets the name of the running one.
    if (j.running) return Json{{"ok", false}, {"msg", "Ya hay una reparación en curso: " + j.label + "."}};
    j.running = true;
    j.action = id;
    j.label = label;
    // The outcome and log of the previous job are replaced here, before the new thread exists, so
    // a status request cannot mix the two jobs.
    j.result_ok.reset();
    j.summary = std::string("Ejecutando ") + label + "…";
    j.log = std::string("[Inicio] ") + label;
    // A clock before the epoch is raised to 0, because converting a negative double to an unsigned
    // integer is undefined.
    j.started_at = static_cast<std::uint64_t>(std::max(0.0, norvane::now_unix_secs()));
  }
  // Started after the lock is released: the sink takes the same lock, and a starter set by a test
  // may run the body at once on this thread. The id is captured by value because this function
  // returns while the job is still working.
  start_thread([id] {
    RecordSink sink;
    windows_repair_thread(id, sink);
  });
  // Answers with the full record, so the caller gets the same shape as from the status route. A
  // very quick job may already show as finished.
  return repair_job_status();
}

void attach_wintools(AppContext& app) {
  auto& r = *app.routes;
  r.attach(Method::Get, "/api/wintools/state", [](const RouteCall& c) { return c.json(windows_options_state()); });
  r.attach(Method::Post, "/api/wintools/apply",
           [](const RouteCall& c) { return c.json(apply_windows_options(c.body, c.game_running())); });
  r.attach(Method::Get, "/api/wintools/bloat", [](const RouteCall& c) { return c.json(list_store_apps()); });
  r.attach(Method::Post, "/api/wintools/bloat/remove",
           [](const RouteCall& c) { return c.json(remove_store_apps(c.body, c.game_running())); });
  r.attach(Method::Get, "/api/wintools/repair", [](const RouteCall& c) { return c.json(repair_job_status()); });
  r.attach(Method::Post, "/api/wintools/repair",
           [](const RouteCall& c) { return c.json(start_repair_job(c.body, c.game_running())); });
}

// Puts back the battery hook, the thread starter and the file size before clearing the job record.
// It does not wait for a job thread, so one still running could write into the cleared record.
void wintools_reset_for_tests() {
  battery_reset_for_tests();
  set_repair_thread_starter_for_tests({});
  set_hiberfil_size_for_tests(std::nullopt);
  RepairJob& j = job();
  std::lock_guard hold(j.lock);
  j.running = false;
  j.action.clear();
  j.label.clear();
  j.result_ok.reset();
  j.summary.clear();
  j.log.clear();
  j.started_at = 0;
}

// The starter receives the whole job body and decides when and on which thread it runs. An empty
// function is what the reset above passes.
void set_repair_thread_starter_for_tests(std::function<void(std::function<void()>)> starter) {
  threads().set_for_tests(std::move(starter));
}

// std::nullopt goes back to the real file, an inner empty value plays an absent file, and a number
// plays a file of that many bytes.
void set_hiberfil_size_for_tests(std::optional<std::optional<std::uint64_t>> size) {
  std::lock_guard hold(g_hiberfil_lock);
  g_hiberfil_for_tests = size;
}

}  // namespace tervalune
