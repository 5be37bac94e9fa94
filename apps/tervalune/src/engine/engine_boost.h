// The live boost's record and the engine's share of it: while a game is watched the Windows timer
// resolution is held at 0.5 ms when the player asked for it and given back when no game is
// watched, the standby memory list is purged at the chosen interval when free memory runs short,
// and every full tick measures the share of processor time that went to deferred procedure calls
// and interrupts since the previous one.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json.h"
#include "sysperf.h"

namespace tervalune {

struct AppContext;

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

// Measures the DPC and interrupt share against the record's base and replaces the base (also when
// no share comes out). Empty times give nothing and leave the base.
std::optional<double> measure_dpc_share(LiveBoostState& st, const std::vector<norvane::ProcessorTimes>& times);

// A standby purge: the MiB freed, or why it failed.
using StandbyPurge = std::function<std::expected<std::uint64_t, std::string>()>;

// Once per full tick: the DPC share of this tick (null on the first tick), the game flag, the
// 0.5-ms request or its release, and the periodic standby purge through `purge`.
std::optional<double> live_boost_tick(bool game_watched, const StandbyPurge& purge);
std::optional<double> live_boost_tick(bool game_watched);

// The live boost's step of a game start: the game flag, the start instant (also the time of the
// last periodic check), the 0.5-ms request with its log line, and with the standby purge on the
// standby reference time and the purge at start.
void live_boost_game_started();

// The backend status's view of the record (`play`.`timer` and `play`.`standby`).
void wire_live_boost_status();
void attach_engine_boost(AppContext& app);

}  // namespace tervalune
