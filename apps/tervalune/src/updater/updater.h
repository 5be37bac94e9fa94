// The updater inside the program: the one shared update state with its file "estado.json", the
// status view of GET /api/update, the actions of POST /api/update, the check thread, the start-up
// check and the download-and-install thread. The manifest fetch, its evaluation, the package
// reader and the apply-update run are the updater library's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/handles.h"
#include "norvane-core/text/json.h"
#include "norvane-update/lib.h"

namespace tervalune {

using norvane::Json;

struct AppContext;

// The address the status view's `page` falls back to.
inline constexpr const char* kProductSite = "https://tervalune.app";

struct UpdateState {
  // Fixed at creation.
  std::filesystem::path data_folder;
  std::filesystem::path app_folder;
  std::string version;
  Json result;  // "resultado.json" of the last install, shown during this run only
  EngineHandle engine;
  std::function<void()> quit;
  bool dry_run = false;

  // Guarded by `lock`.
  std::mutex lock;
  std::string status = "idle";
  std::string msg;
  Json last_check = 0;
  Json latest = nullptr;
  Json dismissed = nullptr;
  std::uint32_t pct = 0;
  // Whether `latest` came from a fetch made by this process: one only read from "estado.json"
  // (which anyone who can write the data folder could have written) is shown but never installed.
  bool latest_fetched = false;
};
using UpdateHandle = std::shared_ptr<UpdateState>;

// Creates the process-wide state on first call (later calls give the same one).
UpdateHandle update_state_init(const EngineHandle& engine, std::function<void()> quit);
// The published state, or null before the start made it.
UpdateHandle update_state();
// A state on its own (the cell's creation steps), for the entry and the tests.
UpdateHandle make_update_state(const EngineHandle& engine, std::function<void()> quit);

void update_set_status(UpdateState& state, const std::string& status, std::optional<std::uint32_t> pct,
                       const std::string& msg);
void update_set_progress(UpdateState& state, std::uint32_t pct);
Json update_check_enabled(const EngineHandle& engine);
void save_update_state(UpdateState& state);

void update_check_thread(const UpdateHandle& state);
void update_install_thread(const UpdateHandle& state);

Json update_status_json(UpdateState& state);
Json update_status_fields(Json status, const Json& extra);
Json handle_update_api(const Json& body, const UpdateHandle& state);

// Start step: creates the state with the program's quit (what the end of an install calls) and
// starts a check when automatic checks are on and the last one is more than a day old.
void start_update_check(const EngineHandle& engine, std::function<void()> quit);
// The check-is-due rule of the start, on a given state.
bool update_check_due(UpdateState& state);

void attach_updater(AppContext& app);

// Seams: the key lookup, the executable the apply-update run is started from, and the process
// that run waits for (this one unless a test names its stand-in old process).
void set_update_key_lookup_for_tests(
    std::function<std::optional<norvane::UpdatePublicKey>(const std::filesystem::path&)> lookup);
void set_update_helper_exe_for_tests(std::optional<std::filesystem::path> exe,
                                     std::optional<std::uint32_t> old_process = std::nullopt);
void update_reset_for_tests();

}  // namespace tervalune
