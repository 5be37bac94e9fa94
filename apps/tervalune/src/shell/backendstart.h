// Backend start and the backend's share of every snapshot: `backend_start` fills the backend
// record's set-once members, migrates and registers the recording hotkey and starts the background
// threads, last the engine's; `add_backend_status` adds to each snapshot what the rest of the
// program is doing; POST /api/hotkey changes, pauses and resumes the recording hotkey, whose press
// starts or stops a recording. The engine thread calls `add_backend_status`; everything else here
// runs once at start or on a request worker.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/engine.h"
#include "shell/startup.h"
#include "json.h"

namespace tervalune {

using norvane::Json;

struct BackendState;
struct AppContext;

// Start step 16: takes the start record and returns once the background threads are started.
void backend_start(EngineStartRecord record);
// Its steps 2–12 (configuration copy, recording request, the "grabar" binding, the F11 migration
// and the registration), on their own for tests.
// Steps 3–6 of the start: the recorder with its beep, its frame sink first among the frame
// listeners, and its cell.
void start_recorder(BackendState& state, const Json& config);
void start_recording_hotkey(BackendState& state);

// Adds `play`, `rec`, `prefs`, `events`, `admin`, `time`, `engine` and `overlay` to the snapshot
// being built (a key already there keeps its place and takes the new value). Engine thread only.
void add_backend_status(const EngineStartRecord& engine, Json& snapshot);

// POST /api/hotkey: {"action": "pause" | "resume"} or a new {"hotkey"}.
Json api_hotkey(BackendState& state, const Json& body);
// The settings' `record_hotkey` when the key is there, else the configuration's; "" unless a text.
std::string effective_record_hotkey(const EngineHandle& engine, const Json& config);
// The callback of the "grabar" hotkey: starts a recording with the last request, or stops it.
void toggle_recording();
// Its outcome: the error text when the recorder is missing.
std::optional<std::string> toggle_recording_outcome();
// The recorder's start/end tones on a thread of their own; nothing when beeps are off.
void spawn_record_beep(bool enabled, std::string_view event);
void record_beep_tones(bool is_start);
// Computes the system inventory in the background while a recording starts.
void sysinfo_warmup_thread();

// What the status keys read of other subsystems. Each module's attach fills its member at start
// (the start test checks that none stays empty); an empty member reads as switched off.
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

// POST /api/hotkey.
void attach_backendstart(AppContext& app);

// Tests: forget the wired neighbours.
void backendstart_reset_for_tests();

}  // namespace tervalune
