// The host through which the match tracker reaches the rest of the program: the settings, the
// configuration, the running game, the review's facts, the game-configuration analysis, the game
// choice and the map recognition, as 18 operations in a fixed order. `BackendHost` is the
// backend's implementation; it holds no data and reaches everything through the process-wide
// cells (the backend record, its engine block, the overlay module).
// The operations run on their callers' threads (engine thread, request workers); each takes at
// most one lock at a time, only to copy or replace a value.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// The match tracker calls these by position; keep the order.
struct MatchHost {
  virtual ~MatchHost() = default;
  virtual Json host_settings() = 0;                                                        // 1
  virtual void host_set_settings(Json settings) = 0;                                        // 2
  virtual Json host_overlay_items() = 0;                                                    // 3
  virtual bool host_game_running() = 0;                                                     // 4
  virtual std::optional<Json> host_current_game() = 0;                                      // 5
  virtual Json host_review_info() = 0;                                                      // 6
  virtual Json host_config() = 0;                                                           // 7
  virtual std::optional<Json> host_game_config_context() = 0;                               // 8
  virtual Json host_cpu_topology() = 0;                                                     // 9
  virtual Json host_analyze_game_config(const Json& config, const Json& context) = 0;      // 10
  virtual Json host_game_config_options() = 0;                                              // 11
  virtual bool host_skip_config_analysis() = 0;                                             // 12
  virtual std::expected<Json, std::string> host_write_game_config(const std::string& path,
                                                                  const Json& changes) = 0;  // 13
  virtual void host_record_game_config_change(const Json& written) = 0;                     // 14
  virtual bool host_flag() = 0;                                                             // 15
  virtual void start_map_ocr() = 0;                                                         // 16
  virtual std::optional<std::string> current_ocr_map(double since) = 0;                     // 17
  // 18: applies `edit` to the user settings and saves them as one step, so no other settings
  // change made meanwhile is lost. A host without a settings lock reads and writes through 1 and 2.
  virtual void host_edit_settings(const std::function<void(Json&)>& edit) {
    Json settings = host_settings();
    edit(settings);
    host_set_settings(std::move(settings));
  }
};

// Operation 14 belongs to the fix catalogue above the matches and reaches it through this cell;
// while it is empty nothing is recorded.
struct MatchHostNeighbours {
  // The written files {path, backup} into the change history (the fix catalogue's record, filled
  // by its attach).
  std::function<void(const Json& written)> record_game_config_change;
  // Every cell by name, for the start test that finds one left empty; a new cell is listed here.
  template <class F>
  void visit_cells(F&& f) const {
    f("record_game_config_change", record_game_config_change);
  }
};
static_assert(sizeof(MatchHostNeighbours) == 1 * sizeof(std::function<void()>), "a new cell of MatchHostNeighbours is listed in visit_cells");
MatchHostNeighbours& match_host_neighbours();

// The backend's host as a shared handle, for the match store to keep.
std::shared_ptr<MatchHost> make_backend_host();

void matchhost_reset_for_tests();

}  // namespace tervalune
