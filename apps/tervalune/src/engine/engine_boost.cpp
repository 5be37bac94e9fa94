/*
 * Drives the live boost from the engine's ticks and from a game start, through one shared record
 * behind a lock. A game start sets the reference times and asks for the fine timer; later ticks
 * ask again if it was not granted, release it once no game is watched, and run the periodic purge.
 * The slow memory work runs with the lock released, so other threads may change the record
 * meanwhile. The processor share is a difference between two ticks, so the first tick only sets
 * the base.
 */
#include "engine/engine_boost.h"

#include <algorithm>
#include <limits>

#include "base/app.h"
#include "engine/engine_play.h"
#include "session/liveboost.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/sysboost.h"
#include "norvane-core/system/clock.h"

namespace tervalune {

namespace {

constexpr double kCheckSpacingSecs = 60.0;
constexpr std::uint64_t kPurgeMinStandbyMb = 1024;  // 262,144 pages of 4 KiB

// A negative counter adds 0, and the sum stops at the maximum instead of wrapping.
std::uint64_t add_sat(std::uint64_t a, std::int64_t v) {
  const std::uint64_t b = v > 0 ? static_cast<std::uint64_t>(v) : 0;
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// A counter that went backwards gives 0; the plain unsigned subtraction would wrap to a huge
// value.
std::uint64_t gain(std::uint64_t now, std::uint64_t before) { return now > before ? now - before : 0; }

double now_mono() { return norvane::clock().monotonic_secs(); }

// The 0.5-ms request; true when Windows took it.
bool request_timer() {
  const auto status = norvane::boost_system().set_timer_resolution(norvane::kBoostTimerResolution, true);
  return status && *status >= 0;
}

// Any other mode, such as "start", has no interval and so no periodic purge.
std::optional<double> purge_interval(const std::string& mode) {
  if (mode == "15m") return 900.0;
  if (mode == "45m") return 2700.0;
  return std::nullopt;
}

// The periodic purge of a watched game's tick. Takes the lock held by the caller and releases it
// around the memory queries and the purge.
void periodic_purge(LiveBoostState& st, std::unique_lock<std::mutex>& lock, const StandbyPurge& purge) {
  const auto interval = purge_interval(st.settings.standby_mode);
  if (!st.settings.standby || !interval) return;
  const double now = now_mono();
  if (st.last_check && now - *st.last_check < kCheckSpacingSecs) return;
  // Stamped before the query, so a failed one also waits 60 seconds for its next try.
  st.last_check = now;
  // Decided before the lock is released, from one consistent reading of the record. In "15m" mode
  // a purge at 1000 s makes the next one due from 1900 s; checks before that only refresh the
  // memory figures.
  const bool due = !st.last_purge || now - *st.last_purge >= *interval;
  const std::uint64_t threshold = st.settings.standby_min_mb;
  lock.unlock();
  const auto before = read_memory_lists();
  lock.lock();
  if (!before) return;
  st.free_mb = before->free_mb;
  st.standby_mb = before->standby_mb;
  // With a threshold of 2048, 1500 MB free and 3000 MB on standby lead to a purge; 2048 MB free,
  // or only 1000 MB on standby, do not.
  if (!due || before->standby_mb < kPurgeMinStandbyMb || before->free_mb >= threshold) return;
  lock.unlock();
  std::expected<std::uint64_t, std::string> freed = std::unexpected(std::string());
  if (purge) freed = purge();
  if (!freed) {
    lock.lock();
    return;  // nothing counted or logged: the next check tries again
  }
  const std::uint64_t free_after = record_standby_purge(*freed, before->free_mb).free_mb;
  norvane::log_line("liveboost: Standby RAM limpiada (" + std::to_string(*freed) + " MB liberados; libre " +
                    std::to_string(before->free_mb) + "→" + std::to_string(free_after) + " MB)");
  // The lock is held again on every return, as the caller expects.
  lock.lock();
}

}  // namespace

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
    // If the total grows by 1000 while DPC time grows by 30 and interrupt time by 20, the share is
    // 50 / 1000 * 100 = 5 percent.
    share = std::min(busy / static_cast<double>(total - st.prev_total) * 100.0, 100.0);
  }
  st.prev_dpc = dpc;
  st.prev_intr = intr;
  st.prev_total = total;
  return share;
}

std::optional<double> live_boost_tick(bool game_watched, const StandbyPurge& purge) {
  // Linux reads the processor times from /proc/stat (softirq as DPC, irq as interrupts).
  const auto times = norvane::perf_system().processor_times();
  auto& st = live_boost_state();
  std::unique_lock lock(st.lock);
  live_boost_settings_loaded(st);
  const auto share = measure_dpc_share(st, times);
  // A tick without a share leaves the last known one in the record, while the caller still gets
  // nothing for that tick.
  if (share) st.dpc_share = share;
  st.game_running = game_watched;
  if (!game_watched) {
    // The release's status is not looked at: the request is over either way.
    if (st.timer_applied) norvane::boost_system().set_timer_resolution(norvane::kBoostTimerResolution, false);
    st.timer_applied = false;
    return share;
  }
  // A refused request leaves the flag false, so the next watched tick asks again.
  if (st.settings.timer && !st.timer_applied && request_timer()) st.timer_applied = true;
  periodic_purge(st, lock, purge);
  return share;
}

std::optional<double> live_boost_tick(bool game_watched) { return live_boost_tick(game_watched, purge_standby_list); }

void live_boost_game_started() {
  auto& st = live_boost_state();
  std::unique_lock lock(st.lock);
  live_boost_settings_loaded(st);
  const double now = now_mono();
  st.game_running = true;
  st.game_start = now;
  // The first periodic check comes a minute into the game.
  st.last_check = now;
  if (st.settings.timer && !st.timer_applied && request_timer()) {
    st.timer_applied = true;
    norvane::log_line("liveboost: reloj de Windows a 0.5 ms (juego abierto)");
  }
  if (st.settings.standby) {
    // The periodic interval counts from the game start: in "45m" mode the first periodic purge is
    // due 2700 seconds in. The lock is released before the purge thread is started, so this call
    // does not hold up that thread's access to the record.
    st.last_purge = now;
    lock.unlock();
    start_game_start_purge();
  }
}

void start_game_start_purge() { start_play_thread(purge_standby_on_game_start_thread); }

LiveBoostView live_boost_view() {
  auto& st = live_boost_state();
  std::lock_guard lock(st.lock);
  live_boost_settings_loaded(st);
  LiveBoostView v;
  v.timer_on = st.settings.timer;
  v.timer_active = st.timer_applied;
  v.standby_on = st.settings.standby;
  v.standby_mode = st.settings.standby_mode;
  // Capped before the cast, so a huge count cannot turn negative.
  v.purges = static_cast<long long>(std::min<std::uint64_t>(st.purges, std::numeric_limits<long long>::max()));
  v.freed_mb = static_cast<double>(st.freed_mb);
  return v;
}

}  // namespace tervalune
