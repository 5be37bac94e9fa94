// The engine's share of the live boost (its record is in session/liveboost.h): while a game is
// watched the Windows timer resolution is held at 0.5 ms when the player asked for it and given
// back when no game is watched, the standby memory list is purged at the chosen interval when free
// memory runs short, and every full tick measures the share of processor time that went to
// deferred procedure calls and interrupts since the previous one.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "session/liveboost.h"
#include "norvane-core/system/sysperf.h"
#include "norvane-core/text/json.h"

namespace tervalune {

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
// Starts the game-start purge thread (purge_standby_on_game_start_thread) through play mode's
// thread start, which tests replace.
void start_game_start_purge();

// The backend status's view of the record (`play`.`timer` and `play`.`standby`).
struct LiveBoostView {
  bool timer_on = false;
  bool timer_active = false;   // the 0.5 ms timer resolution is applied now
  bool standby_on = false;
  std::string standby_mode = "start";
  long long purges = 0;
  double freed_mb = 0;
};
LiveBoostView live_boost_view();

}  // namespace tervalune
