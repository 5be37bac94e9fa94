/*
 * Looks for a newer release, downloads and checks its package, and hands the unpacked files to a
 * helper process before asking the app to quit. One shared state, created once per process, links
 * the HTTP handlers with the detached check and install threads; its lock guards the status,
 * progress and manifest they exchange. Requests change the status first, then start a thread, and
 * the page follows progress by asking for the status view. The last check time, the manifest and
 * the dismissed version also go to disk, so they outlive a restart. The install relies on a
 * manifest fetched by this process, not on the stored one.
 */
#include "updater/updater.h"

#include <cmath>
#include <system_error>
#include <thread>

#include "api/routes.h"
#include "base/app.h"
#include "base/engine.h"
#include "base/foldergate.h"
#include "base/records.h"
#include "base/product.h"
#include "norvane-core/system/setonce.h"
#include "report/mdhtml.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/files.h"
#include "norvane-core/files/safefile.h"
#include "norvane-core/net/web.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/text.h"
#include "norvane-update/sha.h"

namespace tervalune {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCheckFailedPrefix = "No se pudo buscar actualizaciones: ";
constexpr const char* kRefused = "Esta versión no se puede instalar desde la app: descárgala del sitio.";
constexpr const char* kPackageGone =
    "el paquete ya no está en el servidor (salió una versión más nueva). Pulsa «Buscar actualizaciones» y vuelve a "
    "intentar.";

norvane::SetOnceCell<UpdateState> g_cell;
// Overrides the key source when set. Check and install threads read it without a lock, so set it
// while neither runs.
std::function<std::optional<norvane::UpdatePublicKey>(const fs::path&)> g_key_lookup;
std::optional<fs::path> g_helper_exe;
std::optional<std::uint32_t> g_old_process;

std::optional<norvane::UpdatePublicKey> public_key(const fs::path& app_folder) {
  return g_key_lookup ? g_key_lookup(app_folder) : norvane::update_public_key(app_folder);
}

fs::path update_folder(const UpdateState& state) { return state.data_folder / "actualizacion"; }

// JSON has no form for NaN or infinity, so a non-finite clock value becomes null, which
// update_check_due counts as 0.
Json now_json() {
  const double now = norvane::now_unix_secs();
  return std::isfinite(now) ? Json(now) : Json(nullptr);
}

// While one of these is the status, the install thread owns it: a check must not overwrite it and
// a second install must not start.
bool is_install_phase(const std::string& status) {
  return status == "downloading" || status == "verifying" || status == "installing";
}

// `latest` counts when it is a non-empty object whose version is above the running one.
bool latest_is_newer(const UpdateState& state) {
  if (!state.latest.is_object() || state.latest.empty()) return false;
  const auto v = state.latest.find("version");
  const std::string text = norvane::py_str_of_value(v == state.latest.end() ? Json(nullptr) : *v);
  return norvane::version_newer(norvane::version_parts(text), norvane::version_parts(state.version));
}

// The release notes carry HTML only when this process rendered it.
void drop_stored_notes(Json& latest) {
  if (!latest.is_object()) return;
  const auto changes = latest.find("changes");
  if (changes == latest.end() || !changes->is_array()) return;
  for (auto& change : *changes)
    if (change.is_object()) change.erase("notes_html");
}

// The caller must hold state.lock. Status, progress and message are left out of the file, so an
// interrupted phase is not brought back by a restart. The save result is discarded: the state in
// memory stands even if writing fails.
void save_state_locked(UpdateState& state) {
  std::error_code ec;
  fs::create_directories(update_folder(state), ec);
  Json doc = Json::object();
  doc["last_check"] = state.last_check;
  doc["latest"] = state.latest;
  doc["dismissed"] = state.dismissed;
  (void)norvane::save_json_atomic(update_folder(state) / "estado.json", doc);
}

void start_thread(void (*body)(const UpdateHandle&), const UpdateHandle& state) {
  // The lambda copies the shared handle, which keeps the state alive for as long as the detached
  // thread runs.
  std::thread([body, state] { body(state); }).detach();
}

}  // namespace

UpdateHandle make_update_state(const EngineHandle& engine, std::function<void()> quit) {
  auto state = std::make_shared<UpdateState>();
  state->data_folder = norvane::data_dir();
  state->app_folder = norvane::app_dir();
  const fs::path folder = update_folder(*state);
  std::error_code ec;
  fs::create_directories(folder, ec);
  // A missing file or one that is not an object leaves the defaults. The stored manifest can be
  // shown in the status view, but latest_fetched is not set here, so it does not by itself allow a
  // download.
  if (const auto stored = norvane::read_json_file(folder / "estado.json"); stored && stored->is_object()) {
    state->last_check = stored->value("last_check", Json(0));
    state->latest = stored->value("latest", Json(nullptr));
    state->dismissed = stored->value("dismissed", Json(nullptr));
    drop_stored_notes(state->latest);
  }
  if (auto result = norvane::read_json_file(folder / "resultado.json")) {
    // Deleted on reading, so a result is reported by one run and not again at the next start. It
    // stays in memory and appears in each status view of this run.
    fs::remove(folder / "resultado.json", ec);
    state->result = std::move(*result);
  }
  state->version = kVersion;
  const char* dry = std::getenv("KQ_UPD_DRY_RUN");
  // Only the exact text "1" turns the dry run on; an unset variable or any other text leaves it
  // off.
  state->dry_run = dry && std::string_view(dry) == "1";
  state->engine = engine;
  state->quit = std::move(quit);
  return state;
}

UpdateHandle update_state_init(const EngineHandle& engine, std::function<void()> quit) {
  return g_cell.get_or_set([&] { return make_update_state(engine, std::move(quit)); });
}

UpdateHandle update_state() { return g_cell.get(); }

void update_set_status(UpdateState& state, const std::string& status, std::optional<std::uint32_t> pct,
                       const std::string& msg) {
  std::lock_guard hold(state.lock);
  state.status = status;
  // Without a percentage the old one stays: the change to "verifying" keeps the bar where the
  // download left it.
  if (pct) state.pct = *pct;
  state.msg = msg;
}

void update_set_progress(UpdateState& state, std::uint32_t pct) {
  std::lock_guard hold(state.lock);
  state.pct = pct;
}

// Returns the stored JSON value as it is, not a bool, so callers test it with json_truthy. Without
// an engine, a settings object or the key, the answer is true.
Json update_check_enabled(const EngineHandle& engine) {
  if (!engine) return true;
  std::lock_guard hold(engine->settings_lock);
  if (!engine->settings.is_object()) return true;
  const auto it = engine->settings.find("update_check");
  return it == engine->settings.end() ? Json(true) : *it;
}

// Takes the lock itself; code that already holds it calls save_state_locked instead.
void save_update_state(UpdateState& state) {
  std::lock_guard hold(state.lock);
  save_state_locked(state);
}

// The status is tested and set under one lock, so of two checks started together the second sees
// "checking" and returns. "available" and the install phases also end the check before any
// request. The network work then runs unlocked, so status requests are not held up by a slow
// server.
void update_check_thread(const UpdateHandle& state) {
  {
    std::lock_guard hold(state->lock);
    if (state->status != "idle" && state->status != "uptodate" && state->status != "error") return;
    state->status = "checking";
    state->msg = "Buscando actualizaciones…";
  }
  const auto manifest = norvane::update_fetch_manifest(state->version, public_key(state->app_folder));
  const auto info = norvane::update_evaluate(manifest, state->version);
  {
    std::lock_guard hold(state->lock);
    // The time moves only when a manifest was read, so a failed check does not count as today's
    // check at the next start.
    if (info.manifest_read) state->last_check = now_json();
    if (info.latest && info.latest->is_object()) {
      state->latest = *info.latest;
      state->latest_fetched = true;
    }
    // An install that started meanwhile tells its own phase.
    if (!is_install_phase(state->status)) {
      state->status = info.status;
      state->msg = info.msg;
    }
  }
  save_update_state(*state);
}

// Expects the status to be "downloading" already, as the "install" action sets it. Each failure
// goes through `fail` and leaves the thread; the steps from download to helper start depend on
// their order, since each uses what the one before has checked.
void update_install_thread(const UpdateHandle& state) {
  const fs::path folder = update_folder(*state);
  // Names the part file only while this thread must delete it: set once `out` has given it up,
  // cleared after the rename. Outside that span `fail` has no file to remove.
  fs::path partial;
  const auto fail = [&](std::string text) {
    std::error_code ec;
    if (!partial.empty()) fs::remove(partial, ec);
    // Turns the "HTTP Error 404" built below into words that tell the user to search again.
    if (text.find("404") != std::string::npos) text = kPackageGone;
    update_set_status(*state, "error", 0, "No se pudo actualizar: " + text);
  };

  // 1. The manifest once more.
  const auto manifest = norvane::update_fetch_manifest(state->version, public_key(state->app_folder));
  const auto info = norvane::update_evaluate(manifest, state->version);
  bool trusted = false;
  {
    std::unique_lock hold(state->lock);
    if (info.manifest_read) {
      state->last_check = now_json();
      // The release may have been withdrawn or the manifest changed since the button was shown;
      // then the install ends here without an error.
      if (info.status == "uptodate") {
        state->status = "uptodate";
        state->msg = info.msg;
        save_state_locked(*state);
        return;
      }
      if (info.status == "available" && info.latest && info.latest->is_object()) {
        state->latest = *info.latest;
        state->latest_fetched = true;
      }
    }
    // Also true when this fetch failed but an earlier check in the same process succeeded; the
    // install then goes on with that manifest.
    trusted = state->latest_fetched;
  }
  if (!trusted) {
    // The stored manifest was only read from the data folder: never download what it names.
    std::string text = info.msg;
    // The text comes from the check and has its own opening; it is cut because `fail` puts "No se
    // pudo actualizar: " in front.
    if (text.starts_with(kCheckFailedPrefix)) text.erase(0, kCheckFailedPrefix.size());
    fail(text);
    return;
  }
  // Unelevated, a program folder that only administrators may change (an elevated start narrowed
  // it) would fail halfway through the install: said before anything is downloaded.
  if (!norvane::process_is_elevated() && !norvane::folder_takes_new_files(state->app_folder)) {
    fail("la carpeta de Tervalune solo la pueden cambiar los administradores. Abre Tervalune como administrador y "
         "vuelve a intentarlo.");
    return;
  }
  // 2.
  Json latest;
  {
    std::lock_guard hold(state->lock);
    save_state_locked(*state);
    // A private copy lets the long steps below run unlocked and keeps url, size and digest from
    // one manifest, even if a check replaces the shared one meanwhile.
    latest = state->latest;
  }
  // 3.
  std::error_code ec;
  fs::create_directories(folder, ec);
  const auto version_member = latest.is_object() && latest.contains("version") ? latest["version"] : Json(nullptr);
  const std::string new_version = norvane::py_str_of_value(version_member);
  const fs::path package = folder / (std::string(kProductName) + "_v" + new_version + ".zip");
  // 4.-5.
  if (!latest.is_object() || !latest.contains("url") || !latest["url"].is_string()) return fail(norvane::kUrlInvalid);
  const std::string url = latest["url"].get<std::string>();
  std::uint64_t size = 0;
  // A missing, negative or fractional size stays 0, which turns progress updates off and avoids a
  // division by zero; the download itself goes on.
  if (const auto it = latest.find("size"); it != latest.end() && it->is_number_integer() && (it->is_number_unsigned() || it->get<std::int64_t>() >= 0)) size = it->get<std::uint64_t>();
  // 6. A part left by a download cut short goes first (the name itself: a link there is removed,
  // never followed); the new part is then created exclusively and written through its handle, so
  // nothing put at the name meanwhile is written through either.
  fs::path part = package;
  part += ".part";
  fs::remove(part, ec);
  auto out = norvane::NewFile::create(part);
  if (!out) return fail(out.error().error);
  // 7.
  auto hasher = norvane::sha256_new();
  std::uint64_t received = 0;
  std::optional<std::string> write_error;
  const norvane::HttpHeaders headers = {
      {"User-Agent", std::string(kProductName) + "/" + state->version + " (actualizaciones)"},
      {"Cache-Control", "no-cache"}};
  // Each piece is written first and then hashed, so the digest covers exactly the bytes sent to
  // the file and no second read is needed. Returning false after a write error stops the transfer.
  const auto response = norvane::http_request("GET", url, headers, std::nullopt, 30000, [&](std::string_view piece) {
    if (auto written = out->write(piece); !written) {
      write_error = written.error();
      return false;
    }
    norvane::sha256_update(hasher, piece);
    received += piece.size();
    // Received 500 of 2000 bytes gives 25. The cap of 99 holds when all 2000 have arrived, or more
    // than announced; 100 is set only once the package is unpacked.
    if (size > 0) update_set_progress(*state, static_cast<std::uint32_t>(std::min<std::uint64_t>(received * 100 / size, 99)));
    return true;
  });
  // 8. A failed download's part goes with `out`.
  if (!response) return fail(response.error());
  if (write_error) return fail(*write_error);
  // The body of an error answer has been written and hashed like a package, so the status must be
  // tested before the file is kept.
  if (response->status >= 400) return fail("HTTP Error " + std::to_string(response->status));
  // 9.
  const std::string digest = norvane::sha256_hex(norvane::sha256_finish(std::move(hasher)));
  // From here the part no longer disappears with `out`, so `partial` takes over and `fail` deletes
  // it if a later step goes wrong.
  if (auto kept = out->keep(); !kept) return fail(kept.error());
  partial = part;
  update_set_status(*state, "verifying", std::nullopt, "Comprobando el archivo…");
  // 10.
  std::string expected;
  // Lower-cased because the comparison is exact. A manifest without a digest leaves this empty,
  // which no computed digest equals, so the install stops.
  if (const auto it = latest.find("sha256"); it != latest.end() && it->is_string()) expected = norvane::ascii_lower(it->get<std::string>());
  if (digest != expected) return fail("el archivo descargado no coincide con el publicado (SHA-256 distinto)");
  // 11.
  if (const auto moved = norvane::rename_replacing(partial, package)) return fail(norvane::os_error_text(moved));
  partial.clear();
  // 12.
  const fs::path fresh = folder / "nuevo";
  if (const auto extracted = norvane::zip_extract(package, fresh); !extracted) return fail(extracted.error());
  // 13.-14.
  update_set_status(*state, "installing", 100, "Instalando: Tervalune se cerrará y volverá a abrir en unos segundos…");
  // A dry run has by now downloaded, checked and unpacked the package. It starts no helper, does
  // not quit, and leaves the status at "installing".
  if (state->dry_run) return;
  // 15. Asked again at the start itself: the installer copy is written into the program folder's
  //     data/actualizacion and started from there.
  if (auto refused = program_path_refusal(kGateUpdateInstaller, state->app_folder / "data" / "actualizacion"))
    return fail(*refused);
  // The helper is told whether a game is running at this moment, not when the install was
  // requested.
  const bool game = game_running(state->engine);
  const auto started =
      g_helper_exe ? norvane::start_update_helper_from(*g_helper_exe, state->app_folder, fresh, new_version, state->version, game,
                                                       g_old_process)
                   : norvane::start_update_helper(state->app_folder, fresh, new_version, state->version, game);
  if (!started) return fail(started.error());
  // 16.
  norvane::clock().sleep_secs(1.5);
  // Runs on this detached thread, and only after the helper has started: a failed start returns
  // above and leaves the app open.
  if (state->quit) state->quit();
}

// Takes state.lock itself, so handlers call it after releasing theirs. The settings are read
// before that, so the settings lock and the state lock are not held together here.
Json update_status_json(UpdateState& state) {
  const Json automatic = update_check_enabled(state.engine);
  std::error_code ec;
  const bool exe_ok = fs::exists(state.app_folder / norvane::executable_file_name("tervalune"), ec);
  std::lock_guard hold(state.lock);
  const bool newer = latest_is_newer(state);
  // Renders into the shared manifest, so the copy taken next carries the notes too; that is why it
  // comes first.
  if (newer && state.latest.contains("changes")) render_release_notes_in(state.latest["changes"]);
  const Json copy = state.latest.is_object() && !state.latest.empty() ? state.latest : Json::object();
  Json view = Json::object();
  view["current"] = state.version;
  // After an update has been installed, a remembered "available" must not outlast the comparison
  // with the running version; it is shown as "uptodate".
  view["phase"] = state.status == "available" && !newer ? std::string("uptodate") : state.status;
  view["pct"] = state.pct;
  view["msg"] = state.msg;
  view["auto"] = automatic;
  view["last_check"] = state.last_check;
  view["available"] = newer;
  view["latest"] = newer ? copy : Json(nullptr);
  view["dismissed"] = state.dismissed;
  // Needs the program's executable in the app folder, a newer version and a truthy "signed" in the
  // manifest. The "install" action tests this same field, so the button and the server agree.
  view["can_install"] = exe_ok && newer && norvane::json_truthy(copy.value("signed", Json(nullptr)));
  view["blocked"] = nullptr;
  view["game_open"] = state.engine ? game_running(state.engine) : false;
  view["result"] = state.result;
  const Json page = copy.value("page", Json(nullptr));
  view["page"] = norvane::json_truthy(page) ? page : Json(kProductSite);
  return view;
}

// Keys in `extra` win over those of the view, which is how a refusal replaces "msg". If either
// side is not an object, the status comes back unchanged.
Json update_status_fields(Json status, const Json& extra) {
  if (!status.is_object() || !extra.is_object()) return status;
  for (const auto& [key, value] : extra.items()) status[key] = value;
  return status;
}

Json handle_update_api(const Json& body, const UpdateHandle& state) {
  const auto action_it = body.is_object() ? body.find("action") : body.end();
  // A body that is not an object, or an action that is missing or not a string, becomes "", which
  // falls through to the plain status at the end.
  const std::string action = body.is_object() && action_it != body.end() && action_it->is_string() ? action_it->get<std::string>() : "";
  if (action == "auto") {
    const bool on = norvane::json_truthy(body.value("on", Json(false)));
    if (state->engine) {
      // Without an engine nothing is saved, yet the reply still confirms the choice.
      const auto saved = edit_settings_saved(state->engine, [&](Json& settings) {
        if (!settings.is_object()) settings = Json::object();
        settings["update_check"] = on;
      });
      if (!saved)
        return update_status_fields(update_status_json(*state), {{"ok", false}, {"msg2", unsaved_change_words(saved.error())}});
    }
    return update_status_fields(update_status_json(*state),
                                {{"msg2", on ? "Buscar actualizaciones al abrir: activado"
                                             : "Buscar actualizaciones al abrir: desactivado"}});
  }
  if (action == "dismiss") {
    {
      std::lock_guard hold(state->lock);
      // Remembers the version, not a flag, so the page can tell a later release from the dismissed
      // one; null when there is no manifest.
      state->dismissed = state->latest.is_object() ? state->latest.value("version", Json(nullptr)) : Json(nullptr);
    }
    save_update_state(*state);
  } else if (action == "install") {
    const Json view = update_status_json(*state);
    if (view["can_install"] != Json(true)) return update_status_fields(view, {{"msg", kRefused}, {"ok", false}});
    // The installer copy would run from the program folder: said before anything is downloaded.
    if (auto refused = program_path_refusal(kGateUpdateInstaller, state->app_folder / "data"))
      return update_status_fields(view, {{"msg", *refused}, {"ok", false}});
    {
      std::lock_guard hold(state->lock);
      // The view above was built before this lock, so the phase is tested again. A second click
      // finds "downloading" and gets ok without starting another thread.
      if (is_install_phase(state->status)) return update_status_fields(view, {{"ok", true}});
      // Set before the thread starts, so the reply already shows the download and a check arriving
      // now backs off.
      state->status = "downloading";
      state->pct = 0;
      state->msg = "Descargando…";
    }
    start_thread(update_install_thread, state);
    return update_status_fields(update_status_json(*state), {{"ok", true}});
  } else if (action == "check") {
    start_thread(update_check_thread, state);
    // Gives the new thread a moment to set "checking", so the reply can usually show it; nothing
    // depends on it having done so.
    norvane::clock().sleep_secs(0.15);
  }
  return update_status_json(*state);
}

bool update_check_due(UpdateState& state) {
  std::lock_guard hold(state.lock);
  const double now = norvane::now_unix_secs();
  // A last check that is null or not a number counts as 0, so the check is due.
  const double last = state.last_check.is_number() ? state.last_check.get<double>() : 0.0;
  // More than a day must have passed: 86400 seconds exactly is not due, 86401 is. A status other
  // than "idle" means something already ran or is running.
  return now - last > 86400.0 && state.status == "idle";
}

void start_update_check(const EngineHandle& engine, std::function<void()> quit) {
  const auto state = update_state_init(engine, std::move(quit));
  const bool due = update_check_due(*state);
  // The setting limits only this check at start; the "check" action does not ask for it.
  if (norvane::json_truthy(update_check_enabled(engine)) && due) start_thread(update_check_thread, state);
}

void attach_updater(AppContext& app) {
  app.routes->attach(Method::Get, "/api/update", [](const RouteCall& c) {
    // Looked up on each request, not captured, so the routes can be attached before the state
    // exists; until then they answer with c.unset().
    const auto state = update_state();
    return state ? c.json(update_status_json(*state)) : c.unset();
  });
  app.routes->attach(Method::Post, "/api/update", [](const RouteCall& c) {
    const auto state = update_state();
    return state ? c.json(handle_update_api(c.body, state)) : c.unset();
  });
}

void set_update_key_lookup_for_tests(std::function<std::optional<norvane::UpdatePublicKey>(const fs::path&)> lookup) {
  g_key_lookup = std::move(lookup);
}

// `old_process` is passed on only when `exe` is set; otherwise the normal helper start is used and
// it has no effect.
void set_update_helper_exe_for_tests(std::optional<fs::path> exe, std::optional<std::uint32_t> old_process) {
  g_helper_exe = std::move(exe);
  g_old_process = old_process;
}

// Clears the shared state together with all three overrides, so nothing carries over into the next
// test.
void update_reset_for_tests() {
  g_cell.clear_for_tests();
  g_key_lookup = nullptr;
  g_helper_exe.reset();
  g_old_process.reset();
}

}  // namespace tervalune
