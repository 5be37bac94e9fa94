// Settings profile export and import.
#include "slimming/wintools_profile.h"

#include <cmath>
#include <filesystem>
#include <mutex>

#include "api/routes.h"
#include "base/app.h"
#include "base/backend.h"
#include "base/cellcall.h"
#include "base/engine.h"
#include "base/product.h"
#include "base/records.h"
#include "base/settings.h"
#include "slimming/slimstore.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/command.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace {

namespace fs = std::filesystem;

// Exports the player's choices from four data-folder files as one bundle and imports such a bundle
// back. An import validates the document, copies the current files to a new backup folder, saves
// each usable section, and only then lets the running modules take the files that were saved.
// Reads and writes go through read_file and save, which treat record files and plain files
// differently. The settings section is filtered by settings_choices in both directions, and the
// slimming section carries four preferences instead of the whole document.
constexpr const char* kFormat = "tervalune_profile";
constexpr const char* kSettingsFile = "ajustes.json";
constexpr const char* kPlayAppsFile = "apps_modo_juego.json";
constexpr const char* kOptimizeFile = "optimizacion.json";
constexpr const char* kSlimFile = "windows_ligero.json";

// A record counts only when a seal vouches for it (base/records.h); other files as they read.
std::optional<Json> read_file(const char* name) {
  const fs::path path = norvane::data_dir() / name;
  return is_record_file(name) ? read_record(path).trusted_doc() : norvane::read_json_file(path);
}

// A file that gives nothing becomes an empty object, so an export still has every section. On
// import, an empty "playapps" or "optimizacion" section is skipped, so it cannot wipe the
// receiving machine's table.
Json read_or_empty(const char* name) {
  auto v = read_file(name);
  return v ? std::move(*v) : Json::object();
}

// An imported profile's settings with this machine's own records kept as they stand.
Json imported_settings(const Json& profile) {
  Json settings = settings_choices(profile);
  const Json current = read_or_empty(kSettingsFile);
  // Runs after the profile's choices are in place, so this machine's value wins wherever both have
  // the key. A record missing from the current file adds nothing here.
  for (const char* key : kSettingsMachineRecords)
    if (const auto it = current.find(key); it != current.end()) settings[key] = *it;
  return settings;
}

// A member of the slimming document as it is, else its default.
Json member_or(const Json& doc, const char* key, Json def) {
  // The member is returned whatever its type, and the default stands in only for a missing key or
  // a document that is no object. The type checks happen on import.
  if (doc.is_object())
    if (const auto it = doc.find(key); it != doc.end()) return *it;
  return def;
}

std::uint64_t whole_secs() {
  const double now = norvane::now_unix_secs();
  // Fractions are dropped, so 1700000000.9 gives 1700000000. A clock at or before the epoch gives
  // 0, because converting a negative double to an unsigned type is undefined.
  return now > 0 ? static_cast<std::uint64_t>(std::floor(now)) : 0;
}

// A new backup folder: "respaldo_perfil_{secs}", or with "_2", "_3"… when an import of the same
// second made that one already (it holds the files from before that import and must stay).
fs::path make_backup_dir(std::uint64_t secs) {
  const fs::path base = norvane::data_dir();
  std::error_code ec;
  // The data folder has to exist first, because create_directory in the loop makes only the last
  // level of a path.
  fs::create_directories(base, ec);
  const std::string stem = "respaldo_perfil_" + std::to_string(secs);
  for (int n = 1; n < 1000; ++n) {
    const fs::path dir = base / (n == 1 ? stem : stem + "_" + std::to_string(n));
    std::error_code made;
    // create_directory returns false without an error when the folder already exists, and that
    // case goes on to the next number. With "respaldo_perfil_100" taken, n = 2 tries
    // "respaldo_perfil_100_2".
    if (fs::create_directory(dir, made)) return dir;
    if (made) return dir;  // cannot be made: the copies below fail quietly, as any backup error
  }
  return base / stem;
}

bool non_empty_object(const Json& v) { return v.is_object() && !v.empty(); }

bool save(const char* name, const Json& doc) {
  const fs::path path = norvane::data_dir() / name;
  // Must choose the same way as read_file: a record file saved without save_record_json would not
  // be vouched for when it is read back.
  return (is_record_file(name) ? save_record_json(path, doc) : norvane::save_json_atomic(path, doc)).has_value();
}

// The running modules take the imported files, so their next save keeps what was imported.
void hand_to_running_modules(bool settings, bool play_apps, bool optimize, bool slim, const ProfileLiveCopies& live) {
  if (settings && live.engine) {
    // Reads the saved file again instead of taking the imported section, so the live settings
    // match what a restart would load. The build is finished before the lock is taken, which keeps
    // the lock short.
    const auto doc = read_file(kSettingsFile);
    Json built = build_user_settings(live.app_config, doc);
    std::lock_guard hold(live.engine->settings_lock);
    // The overlay and the notices speak the imported language from now on.
    live.engine->player_english.store(settings_english(built), std::memory_order_relaxed);
    // The move comes last, since settings_english above still needs the built document.
    live.engine->settings = std::move(built);
  }
  if (optimize && live.backend) {
    auto doc = read_file(kOptimizeFile);
    std::lock_guard hold(live.backend->optimize_lock);
    live.backend->optimize_doc = doc && doc->is_object() ? std::move(*doc) : Json::object();
  }
  if (slim) slim_state_reload();
  if (play_apps)
    call_cell("ProfileNeighbours.play_apps_imported", profile_neighbours().play_apps_imported);
}

}  // namespace

ProfileNeighbours& profile_neighbours() {
  static ProfileNeighbours* cells = new ProfileNeighbours;  // read by request workers until the process ends
  return *cells;
}

Json export_settings_profile() {
  // Only the four preferences below leave the slimming document. Its other members stay on this
  // machine.
  const Json slim = read_or_empty(kSlimFile);
  // Closing apps while playing is on unless the player turned it off: a file without the key
  // exports it as on, so importing the export does not switch it off.
  Json prefs = Json{{"uses", member_or(slim, "uses", Json::object())},
                    {"pause_on", member_or(slim, "pause_on", true)},
                    {"pause_mode", member_or(slim, "pause_mode", "standard")},
                    {"close_on", member_or(slim, "close_on", true)}};
  const auto pc = norvane::env_var("COMPUTERNAME");
  return Json{{"ok", true},
              {"format", kFormat},
              {"schema", 1},
              {"app_version", kVersion},
              {"pc", pc && !pc->empty() ? *pc : std::string("PC")},
              {"exported_at", whole_secs()},
              {"data", Json{{"ajustes", settings_choices(read_or_empty(kSettingsFile))},
                            {"playapps", read_or_empty(kPlayAppsFile)},
                            {"optimizacion", read_or_empty(kOptimizeFile)},
                            {"slim_prefs", std::move(prefs)}}}};
}

Json import_settings_profile(const Json& body, bool game_running, const ProfileLiveCopies& live) {
  auto refuse = [](const char* msg) { return Json{{"ok", false}, {"msg", msg}}; };
  if (game_running) return refuse("Cierra el juego antes de importar un perfil de configuración.");
  // Points into the body without copying it. A "profile" member, when present, replaces the body
  // as the candidate, so both the bare and the wrapped form pass the same checks.
  const Json* profile = &body;
  if (body.is_object())
    if (const auto it = body.find("profile"); it != body.end()) profile = &*it;
  const auto format = profile->is_object() ? profile->find("format") : profile->end();
  if (!profile->is_object() || format == profile->end() || !format->is_string() || format->get<std::string>() != kFormat)
    return refuse("El archivo no es un perfil válido de Tervalune (falta format = tervalune_profile).");
  const auto data_it = profile->find("data");
  if (data_it == profile->end() || !data_it->is_object()) return refuse("El archivo de perfil no contiene la sección 'data'.");
  const Json& data = *data_it;

  // Made after validation and before the first save, so the copies hold the state from before this
  // import.
  const fs::path backup = make_backup_dir(whole_secs());
  for (const char* name : {kSettingsFile, kPlayAppsFile, kOptimizeFile, kSlimFile}) {
    const fs::path from = norvane::data_dir() / name;
    std::error_code ec;
    // A file that does not exist yet has no copy in the backup. The error_code overloads keep a
    // failed copy from throwing out of the request.
    if (fs::is_regular_file(from, ec)) fs::copy_file(from, backup / name, fs::copy_options::overwrite_existing, ec);
  }

  std::vector<std::string> restored;
  // Each flag becomes true only when its section was usable and its save succeeded, so a running
  // module never reloads for a section that was not written.
  bool settings = false, play_apps = false, optimize = false, slim = false;
  // Unlike the next two sections, an empty object is accepted here, since imported_settings adds
  // this machine's records to it.
  if (const auto it = data.find("ajustes");
      it != data.end() && it->is_object() && save(kSettingsFile, imported_settings(*it))) {
    settings = true;
    restored.emplace_back("Preferencias, mira y overlay");
  }
  if (const auto it = data.find("playapps"); it != data.end() && non_empty_object(*it) && save(kPlayAppsFile, *it)) {
    play_apps = true;
    restored.emplace_back("Matriz «Mientras juegas»");
  }
  if (const auto it = data.find("optimizacion"); it != data.end() && non_empty_object(*it) && save(kOptimizeFile, *it)) {
    optimize = true;
    restored.emplace_back("Reglas conservadas e hilos de render");
  }
  if (const auto it = data.find("slim_prefs"); it != data.end() && it->is_object()) {
    // Starts from the current document, so members the profile does not carry survive the import.
    auto file = read_file(kSlimFile);
    Json doc = file && file->is_object() ? std::move(*file) : Json::object();
    auto copy = [&](const char* key, bool (Json::*kind)() const noexcept) {
      // A member of the wrong type is passed over and the current value stays: "pause_on": 1 is a
      // number, not a boolean, and changes nothing.
      if (const auto v = it->find(key); v != it->end() && ((*v).*kind)()) doc[key] = *v;
    };
    copy("uses", &Json::is_object);
    copy("pause_on", &Json::is_boolean);
    copy("pause_mode", &Json::is_string);
    copy("close_on", &Json::is_boolean);
    if (save(kSlimFile, doc)) {
      slim = true;
      restored.emplace_back("«Lo que sí usas» y modo de pausa");
    }
  }
  if (restored.empty()) return refuse("El perfil no contenía secciones para importar.");
  // Has to follow all the saves, because the modules take their new state from the files.
  hand_to_running_modules(settings, play_apps, optimize, slim, live);

  Json labels = Json::array();
  for (const auto& r : restored) labels.push_back(r);
  const std::string folder = norvane::path_to_utf8(backup.filename());
  return Json{{"ok", true},
              {"restored", std::move(labels)},
              {"backup_dir", norvane::path_to_utf8(backup)},
              {"msg", norvane::fill_placeholders("Perfil importado ({}). Se guardó un respaldo automático en data\\{}. "
                                                 "Reinicia Tervalune para recargar todos los módulos.",
                                                 {norvane::join_texts(restored, ", "), folder})}};
}

void attach_wintools_profile(AppContext& app) {
  auto& r = *app.routes;
  r.attach(Method::Get, "/api/wintools/profile/export",
           [](const RouteCall& c) { return c.raw_json(export_settings_profile()); });
  // Captured by value in the handler, so the handler does not refer to this local after the
  // function returns. The configuration is the one held when the route is attached.
  ProfileLiveCopies live{app.engine, app.config, app.backend};
  r.attach(Method::Post, "/api/wintools/profile/import", [live](const RouteCall& c) {
    return c.json(import_settings_profile(c.body, c.game_running(), live));
  });
}

void wintools_profile_reset_for_tests() { profile_neighbours() = {}; }

}  // namespace tervalune
