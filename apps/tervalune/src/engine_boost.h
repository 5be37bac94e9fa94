// The engine's per-tick live-boost step: the share of processor time that went to deferred
// procedure calls and interrupts since the previous full tick, kept in the live-boost record.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "sysperf.h"

namespace tervalune {

// The process-wide live-boost record (the engine writes it; the live-boost views read it).
struct LiveBoostState {
  std::mutex lock;
  bool game_running = false;
  std::optional<double> dpc_share;  // percent, the last measured
  // Base of the next measurement, 100-ns units summed over all processors; total 0 = no base yet.
  std::uint64_t prev_dpc = 0, prev_intr = 0, prev_total = 0;
};
LiveBoostState& live_boost_state();
void live_boost_reset_for_tests();

// Measures the DPC and interrupt share against the record's base and replaces the base (also when
// no share comes out). Empty times give nothing and leave the base.
std::optional<double> measure_dpc_share(LiveBoostState& st, const std::vector<norvane::ProcessorTimes>& times);

// Once per full tick: the DPC share of this tick (null on the first tick) and whether a game is
// watched.
std::optional<double> live_boost_tick(bool game_watched);

}  // namespace tervalune
