#include "engine_boost.h"

#include <algorithm>
#include <limits>

namespace tervalune {

namespace {

std::uint64_t add_sat(std::uint64_t a, std::int64_t v) {
  const std::uint64_t b = v > 0 ? static_cast<std::uint64_t>(v) : 0;
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t gain(std::uint64_t now, std::uint64_t before) { return now > before ? now - before : 0; }

}  // namespace

LiveBoostState& live_boost_state() {
  static LiveBoostState st;
  return st;
}

void live_boost_reset_for_tests() {
  auto& st = live_boost_state();
  std::lock_guard g(st.lock);
  st.game_running = false;
  st.dpc_share.reset();
  st.prev_dpc = st.prev_intr = st.prev_total = 0;
}

std::optional<double> measure_dpc_share(LiveBoostState& st, const std::vector<norvane::ProcessorTimes>& times) {
  if (times.empty()) return std::nullopt;
  std::uint64_t total = 0, dpc = 0, intr = 0;
  for (const auto& t : times) {
    total = add_sat(add_sat(total, t.kernel), t.user);
    dpc = add_sat(dpc, t.dpc);
    intr = add_sat(intr, t.interrupt);
  }
  std::optional<double> share;
  if (st.prev_total != 0 && total > st.prev_total) {
    const double busy = static_cast<double>(gain(dpc, st.prev_dpc)) + static_cast<double>(gain(intr, st.prev_intr));
    share = std::min(busy / static_cast<double>(total - st.prev_total) * 100.0, 100.0);
  }
  st.prev_dpc = dpc;
  st.prev_intr = intr;
  st.prev_total = total;
  return share;
}

std::optional<double> live_boost_tick(bool game_watched) {
  // Linux reads the processor times from /proc/stat (softirq as DPC, irq as interrupts).
  const auto times = norvane::perf_system().processor_times();
  auto& st = live_boost_state();
  std::lock_guard g(st.lock);
  const auto share = measure_dpc_share(st, times);
  if (share) st.dpc_share = share;
  st.game_running = game_watched;
  // The 0.5-ms timer request and release (NtSetTimerResolution) and the periodic standby purge
  // (the memory-list query and purge_standby_list) arrive with the live-boost settings of the
  // optimisation tools; until then no timer is raised and nothing is purged.
  return share;
}

}  // namespace tervalune
