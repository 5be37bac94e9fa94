// Toasts silenced while playing, where OneDrive is installed and whether it runs, OneDrive started
// again after play, and POST /api/play/notif.
#include <filesystem>
#include <mutex>
#include <variant>

#include "api/routes.h"
#include "base/app.h"
#include "base/backend.h"
#include "base/engine.h"
#include "base/records.h"
#include "slimming/extras.h"
#include "slimming/hwaccel.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/folders.h"
#include "norvane-core/process/command.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/registry.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace {

constexpr const char* kToastKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings";
constexpr const char* kToastValue = "NOC_GLOBAL_SETTING_TOASTS_ENABLED";

// Guards g_notif_silenced alone, not the registry value or the state file. Each accessor takes and
// releases it, so notif_silence can call the getter and later the setter without locking this
// non-recursive mutex twice.
std::mutex g_notif_lock;
bool g_notif_silenced = false;

void set_notif_flag(bool on) {
  std::lock_guard hold(g_notif_lock);
  g_notif_silenced = on;
}

std::filesystem::path notif_state_path() { return norvane::data_dir() / "notificaciones_estado.json"; }
std::filesystem::path onedrive_state_path() { return norvane::data_dir() / "onedrive_estado.json"; }

// The Windows folder's explorer, which starts a program with the signed-in user's ordinary rights.
std::string explorer_program() {
  if (auto root = norvane::env_var("SystemRoot"); root && !root->empty()) return *root + "\\explorer.exe";
  return "explorer.exe";
}

}  // namespace

bool notif_quiet_setting() {
  const auto backend = backend_state();
  if (!backend || !*backend || !(*backend)->engine_shared) return false;
  EngineShared& engine = *(*backend)->engine_shared;
  std::lock_guard hold(engine.settings_lock);
  const auto it = engine.settings.find("notif_quiet");
  // The order of the tests matters: get<bool> throws on a value of another type, so it is reached
  // only once the entry is known to exist and to be a Boolean.
  return it == engine.settings.end() || !it->is_boolean() || it->get<bool>();
}

bool notif_silenced_flag() {
  std::lock_guard hold(g_notif_lock);
  return g_notif_silenced;
}

void notif_silence() {
  // A second call while silenced must stop here: it would read the 0 written by the first one and
  // save that as the value to restore.
  if (!notif_quiet_setting() || notif_silenced_flag()) return;
  // Stays null when the value is missing from the registry, which makes notif_restore delete the
  // value instead of writing a number.
  Json prev;
  if (const auto value = norvane::reg_get_value("HKCU", kToastKey, kToastValue)) {
    if (const auto* d = std::get_if<norvane::RegDword>(&*value)) prev = d->value;
    else if (const auto* q = std::get_if<norvane::RegQword>(&*value)) prev = q->value;
  }
  // Written before the switch changes: a crash in between still leaves the old value to restore.
  (void)save_record_json(notif_state_path(), Json{{"prev", prev}});
  if (!norvane::reg_set_value("HKCU", kToastKey, kToastValue, norvane::RegDword{0})) return;
  set_notif_flag(true);
  norvane::log_line("Notificaciones silenciadas mientras juegas");
}

void notif_restore() {
  // A file no seal vouches for is not acted on and stays as it is.
  const auto state = read_record(notif_state_path()).trusted_doc();
  // No usable record means nothing to put back: the registry is left alone and only the flag is
  // cleared.
  if (!state) {
    set_notif_flag(false);
    return;
  }
  const Json prev = state->is_object() && state->contains("prev") ? (*state)["prev"] : Json();
  // A recorded 1 is written back as DWORD 1; a null, negative or non-numeric prev deletes the
  // value, which is how things stood when silencing found none.
  if (prev.is_number_unsigned() || (prev.is_number_integer() && prev.get<std::int64_t>() >= 0))
    (void)norvane::reg_set_value("HKCU", kToastKey, kToastValue,
                                 norvane::RegDword{static_cast<std::uint32_t>(prev.get<std::uint64_t>())});
  else
    norvane::reg_delete_value("HKCU", kToastKey, kToastValue);
  // Removed only after the registry call, so an interruption between the two leaves the record and
  // the restore can run again.
  remove_record(notif_state_path());
  set_notif_flag(false);
  norvane::log_line("Notificaciones de vuelta como estaban");
}

std::vector<std::string> onedrive_install_paths() {
  static const std::pair<const char*, const char*> kPlaces[] = {{"LOCALAPPDATA", "Microsoft\\OneDrive\\OneDrive.exe"},
                                                                {"ProgramFiles", "Microsoft OneDrive\\OneDrive.exe"},
                                                                {"ProgramFiles(x86)", "Microsoft OneDrive\\OneDrive.exe"}};
  std::vector<std::string> out;
  for (const auto& [var, rest] : kPlaces)
    if (auto base = norvane::env_var(var); base && !base->empty()) out.push_back(norvane::join_subfolders(*base, rest));
  return out;
}

std::vector<norvane::ProcessEntry> cloud_sync_processes() {
  std::vector<norvane::ProcessEntry> found;
  for (auto& p : norvane::list_processes_toolhelp())
    if (norvane::iequals_ascii(p.exe_name, "onedrive.exe") || norvane::iequals_ascii(p.exe_name, "OneDrive.Sync.Service.exe"))
      found.push_back(std::move(p));
  return found;
}

namespace {
// The client's image at one of its install places (the closing step records what runs).
bool onedrive_exe_known(std::string_view path) {
  const auto entry = norvane::entry_info(path);
  if (!entry || entry->kind != norvane::EntryKind::File) return false;
  for (const std::string& known : onedrive_install_paths()) {
    std::error_code ec;
    // equivalent compares the files themselves rather than the spelling of their paths, so a path
    // in other letter case or in short 8.3 form still matches. An install place with no file there
    // sets ec and counts as no match.
    if (std::filesystem::equivalent(norvane::path_from_utf8(known), norvane::path_from_utf8(path), ec) && !ec) return true;
  }
  return false;
}
}  // namespace

void onedrive_reopen() {
  // A file no seal vouches for is not acted on and stays as it is.
  const Record record = read_record(onedrive_state_path());
  const auto& state = record.doc;
  // Cleared on every path through the method, also when the record is refused below.
  clear_onedrive_paused_flag();
  if (!record.trusted() || !state) return;
  const Json exe = state->is_object() && state->contains("exe") ? (*state)["exe"] : Json();
  const std::string path = exe.is_string() ? exe.get<std::string>() : std::string();
  // The closing step records the client's image path: of an earlier version's file any other
  // program is never started, and its file stays for the user to see.
  if (record.trust == RecordTrust::Earlier && !path.empty() && norvane::target_info(path) && !onedrive_exe_known(path)) {
    // The flag outlives the call, so a refusal that repeats after each game is logged once per
    // program run; the early return keeps the record file.
    static std::mutex told_lock;
    static bool told = false;
    std::lock_guard g(told_lock);
    if (!told) norvane::log_line("Archivo de OneDrive: no aplicado, cambiado fuera de Tervalune: " + path);
    told = true;
    return;
  }
  // Removed before the start is attempted, so one record leads to one attempt at most, and a
  // vanished executable does not leave its record behind.
  remove_record(onedrive_state_path());
  if (path.empty() || !norvane::target_info(path)) return;
  if (!cloud_sync_processes().empty()) return;
  // An elevated process would pass its rights on to a child it starts, so in that case the path
  // goes through explorer; that route carries no /background argument.
  if (norvane::process_is_elevated())
    (void)norvane::spawn_hidden(explorer_program(), {path});
  else
    (void)norvane::spawn_hidden(path, {"/background"});
  norvane::log_line("OneDrive abierto de nuevo al cerrar el juego");
}

Json handle_notif_quiet(bool on, bool running) {
  // Saving comes first because notif_silence reads the setting again: with the old false still
  // stored it would do nothing. A failed save returns before the toast switch is touched.
  if (const auto backend = backend_state(); backend && *backend && (*backend)->engine_shared)
    if (auto saved = edit_settings_saved((*backend)->engine_shared, [on](Json& settings) { settings["notif_quiet"] = on; });
        !saved)
      return Json{{"ok", false}, {"msg", unsaved_change_words(saved.error())}};
  if (running) {
    if (on) notif_silence();
    else notif_restore();
  }
  return Json{{"ok", true},
              {"msg", on ? "Silenciar notificaciones mientras juegas: activado."
                         : "Silenciar notificaciones mientras juegas: desactivado."}};
}

void attach_extras_play(AppContext& app) {
  app.routes->attach(Method::Post, "/api/play/notif", [](const RouteCall& c) {
    // A body that is not an object, or an "on" that is missing or not a Boolean, counts as off.
    const Json on = c.body.is_object() && c.body.contains("on") ? c.body["on"] : Json();
    return c.json(handle_notif_quiet(on.is_boolean() && on.get<bool>(), c.game_running()));
  });
}

void extras_play_reset_for_tests() { set_notif_flag(false); }

}  // namespace tervalune
