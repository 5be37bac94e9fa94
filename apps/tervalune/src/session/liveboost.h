// Live boost's record, actions and routes: the process-wide record with its settings, the
// memory-list figures, the standby-list purge (at game start, on request and by the engine's
// periodic check), the timer resolution's restore at game exit and quit, and the three routes that
// show the record, change the settings and purge now. The engine's tick lives in engine_boost.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/handles.h"
#include "norvane-core/text/json.h"

namespace tervalune {

struct AppContext;
using norvane::Json;

// The "liveboost" member of the user settings.
struct LiveBoostSettings {
  bool timer = false;
  bool standby = false;
  std::string standby_mode = "start";  // "start", "15m" or "45m"
  std::uint64_t standby_min_mb = 1536;  // 512..8192
  bool operator==(const LiveBoostSettings&) const = default;
};
// The settings from the whole user-settings object: defaults for what is missing or of another
// type (the switches only from format `v` 2 on), the mode "start" unless exactly "15m" or "45m", the threshold kept within 512..8192.
LiveBoostSettings load_liveboost_settings(const norvane::Json& settings);
// A JSON integer that is not negative; nothing for fractions, negatives and other types.
std::optional<std::uint64_t> unsigned_integer(const norvane::Json& v);

// The process-wide live-boost record behind one lock; the settings are read from "ajustes.json"
// of the data folder on first use (`live_boost_settings_loaded`).
struct LiveBoostState {
  std::mutex lock;
  bool loaded = false;
  LiveBoostSettings settings;
  bool timer_applied = false;  // the 0.5-ms request is in force
  bool game_running = false;
  std::optional<double> game_start;  // monotonic seconds
  std::optional<double> dpc_share;   // percent, the last measured
  // Base of the next measurement, 100-ns units summed over all processors; total 0 = no base yet.
  std::uint64_t prev_dpc = 0, prev_intr = 0, prev_total = 0;
  std::optional<double> last_check;  // monotonic seconds of the last periodic purge check
  std::optional<double> last_purge;  // monotonic seconds of the last purge (the standby reference)
  std::uint64_t purges = 0;
  std::uint64_t freed_mb = 0;  // saturating
  std::uint64_t free_mb = 0, standby_mb = 0;
};
LiveBoostState& live_boost_state();
// Loads the settings when they are not loaded yet; the caller holds the record's lock.
void live_boost_settings_loaded(LiveBoostState& st);
void live_boost_reset_for_tests();

// Free MB (zeroed + free pages) and standby MB (the eight standby lists), 4-KiB pages.
struct MemoryFigures {
  std::uint64_t free_mb = 0;
  std::uint64_t standby_mb = 0;
};
// One memory-list query; nothing when the native call is missing or fails.
std::optional<MemoryFigures> read_memory_lists();
// Empties the standby lists: the MB freed (standby before minus after), or why it failed
// ("ntdll no disponible", "sin permisos de Administrador (…)", "código Windows 0x…").
std::expected<std::uint64_t, std::string> purge_standby_list();
// Counts a successful purge in the record: measures the figures after it (or takes `free_before`
// + `freed` and 0 when they cannot be read), stores them and returns them.
MemoryFigures record_standby_purge(std::uint64_t freed, std::uint64_t free_before);
// The game-start purge thread's body: 3 s later, with the game still watched and the purge on and
// at least 256 MB on standby, purges and logs.
void purge_standby_on_game_start_thread();
// Game exit and quit: the game flag off and the 0.5-ms request given back (with its log line).
void restore_timer_resolution();

// GET /api/liveboost.
Json liveboost_state();
// POST /api/liveboost: the settings from the body, stored as the "liveboost" member of the
// engine block's settings and saved, applied at once; the status with `ok` true.
Json liveboost_set(const EngineHandle& engine, const Json& body);
// POST /api/liveboost/purge.
Json liveboost_purge();

void attach_liveboost(AppContext& app);

}  // namespace tervalune
