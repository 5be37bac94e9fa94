// The backend's host for the match tracker.
#include "matches/matchhost.h"

#include <mutex>
#include <stdexcept>

#include "base/app.h"
#include "base/backend.h"
#include "base/cellcall.h"
#include "gamesettings/gameanalysis.h"
#include "gamesettings/gamechoice.h"
#include "gamesettings/gamewrite.h"
#include "matches/mapocr.h"
#include "overlay/ovcontrol.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace {

// The backend record, or the failure every operation that needs it gives.
BackendState& backend() {
  auto state = backend_state();
  if (!state) throw std::runtime_error(state.error());
  return **state;
}

// The copy is made while the guard is still alive, so a caller gets one consistent set of settings
// and can read it without the lock.
Json copy_settings(EngineShared& engine) {
  std::lock_guard g(engine.settings_lock);
  return engine.settings;
}

// Each operation that needs the backend looks the record up again through `backend()`, so this
// object can be made before the record exists. Until then those operations throw with the record's
// own error text.
struct BackendHost final : MatchHost {
  Json host_settings() override { return copy_settings(*backend().engine_shared); }

  void host_set_settings(Json settings) override {
    const EngineHandle engine = backend().engine_shared;
    {
      // The inner block ends the lock before `save_settings` is called, so the lock covers only
      // the replacement.
      std::lock_guard g(engine->settings_lock);
      engine->settings = std::move(settings);
    }
    save_settings(engine);
  }

  // Replaces the default read, edit and write through operations 1 and 2, where a change made by
  // another thread between the read and the write would be overwritten.
  void host_edit_settings(const std::function<void(Json&)>& edit) override {
    edit_settings(backend().engine_shared, edit);
  }

  Json host_overlay_items() override { return overlay_items_for_matches(); }

  bool host_game_running() override { return game_running(backend().engine_shared); }
  std::optional<Json> host_current_game() override { return process_entry_copy(backend().engine_shared); }
  Json host_review_info() override { return review_info(backend()); }

  Json host_config() override {
    BackendState& state = backend();
    std::lock_guard g(state.config_lock);
    return state.app_config;
  }

  std::optional<Json> host_game_config_context() override { return game_config_context(backend()); }

  Json host_cpu_topology() override {
    const Json info = review_info(backend());
    // A missing, null or empty topology comes back as an empty object.
    if (auto it = info.find("cpu_topology"); it != info.end() && norvane::json_truthy(*it)) return *it;
    return Json::object();
  }

  Json host_analyze_game_config(const Json& config, const Json& context) override {
    return analyze_game_config(config, context);
  }

  Json host_game_config_options() override { return list_game_config_options(backend()); }
  bool host_skip_config_analysis() override { return false; }

  // Backups go where the optimisation's game-file writes keep theirs.
  std::expected<Json, std::string> host_write_game_config(const std::string& path, const Json& changes) override {
    auto written =
        write_game_config_changes(path, changes, norvane::path_to_utf8(norvane::data_dir() / "respaldos_juego"));
    if (!written) return std::unexpected(written.error());
    return std::move(written->items);
  }

  void host_record_game_config_change(const Json& written) override {
    call_cell("MatchHostNeighbours.record_game_config_change", match_host_neighbours().record_game_config_change, written);
  }

  bool host_flag() override { return true; }

  void start_map_ocr() override {
    // Without a backend record this does nothing, whereas the operations that go through
    // `backend()` throw.
    if (auto state = backend_state()) tervalune::start_map_ocr((*state)->engine_shared);
  }

  // The `tervalune::` qualifier is needed: the bare name would find this member first and call
  // itself without end.
  std::optional<std::string> current_ocr_map(double since) override { return tervalune::current_ocr_map(since); }
};

}  // namespace

MatchHostNeighbours& match_host_neighbours() {
  // Built on the first call, so a cell can be filled from any start-up code without depending on
  // the order of static initialisation.
  static MatchHostNeighbours n;
  return n;
}

std::shared_ptr<MatchHost> make_backend_host() { return std::make_shared<BackendHost>(); }

// Empties every cell, so a test that needs one must attach it again.
void matchhost_reset_for_tests() { match_host_neighbours() = {}; }

}  // namespace tervalune
