// What the backend's status keys (`play`, `overlay`) read of other subsystems: one cell per
// reading, filled by the owning module's attach at start (the start test checks that none stays
// empty). The engine thread reads the cells each tick; a cell read while empty (a fault of the
// start, base/cellcall.h) reads as switched off.
// Holds no state of its own beyond the cells.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "norvane-core/json.h"

namespace tervalune {

using norvane::Json;

struct LiveBoostView {
  bool timer_on = false;
  bool timer_active = false;   // the 0.5 ms timer resolution is applied now
  bool standby_on = false;
  std::string standby_mode = "start";
  long long purges = 0;
  double freed_mb = 0;
};
struct GameSessionView {
  bool on = false;
  long long n = 0;
};
struct BackendStatusNeighbours {
  // Windows slimming: the Windows Update pause switch and the services paused now; the pause mode;
  // the closing of background programs; the silenced notifications.
  std::function<std::pair<bool, long long>()> slim_pause_on;
  std::function<std::string()> slim_pause_mode;
  std::function<bool()> slim_close_on;
  std::function<bool()> notif_quiet_setting;
  // Game session control: the session rules (nothing while its cell is empty) and the live boost.
  std::function<std::optional<GameSessionView>()> game_session;
  std::function<LiveBoostView()> live_boost;
  // Overlay: its status object, nothing while its cell is empty.
  std::function<std::optional<Json>()> overlay_status;
  // Every cell by name, for the start test that finds one left empty; a new cell is listed here.
  template <class F>
  void visit_cells(F&& f) const {
    f("slim_pause_on", slim_pause_on);
    f("slim_pause_mode", slim_pause_mode);
    f("slim_close_on", slim_close_on);
    f("notif_quiet_setting", notif_quiet_setting);
    f("game_session", game_session);
    f("live_boost", live_boost);
    f("overlay_status", overlay_status);
  }
};
static_assert(sizeof(BackendStatusNeighbours) == 7 * sizeof(std::function<void()>), "a new cell of BackendStatusNeighbours is listed in visit_cells");
BackendStatusNeighbours& backend_status_neighbours();

}  // namespace tervalune
