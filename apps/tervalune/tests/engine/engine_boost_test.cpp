/*
 * Checks the live boost that runs beside a game: the share of processor time spent in DPCs and
 * interrupts, the raised Windows timer, and the purge of standby memory. Ticks and game starts act
 * on one shared, locked state, whose fields the tests read back together with the log file. The
 * system calls, the clock and the purge itself are replaced, so each test decides what the system
 * answers and when time passes. Settings must be in place before the first tick or game start, and
 * a game start also sets the time from which the periodic checks count.
 */
#include "engine/engine_boost.h"

#include <gtest/gtest.h>

#include <deque>

#include "engine/engine_play.h"
#include "session/liveboost.h"
#include "norvane-core/files/datadir.h"
#include "engine_fakes.h"
#include "seam_reset.h"
#include "norvane-core/process/sysboost.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

// Clears the shared state and puts back the default thread starter, since the fixture below
// replaces that starter with one that runs nothing.
const bool kBoostReset = norvane::testing::register_test_reset([] {
  live_boost_reset_for_tests();
  set_play_thread_starter_for_tests({});
});

using Times = std::vector<norvane::ProcessorTimes>;
// idle, kernel, user, dpc, interrupt
Times two(std::int64_t kernel, std::int64_t user, std::int64_t dpc, std::int64_t intr) {
  // Both processors get the same reading, so the sums are twice the arguments.
  return {{0, kernel, user, dpc, intr}, {0, kernel, user, dpc, intr}};
}

TEST(DpcShare, NeedsABaseAndAGrowingTotal) {
  LiveBoostState st;
  EXPECT_FALSE(measure_dpc_share(st, two(1000, 1000, 10, 10))) << "no base yet";
  // The total is kernel plus user over both processors, 4000 before and 6000 now. DPC plus
  // interrupt time goes from 40 to 140, and 100 / 2000 is 5 %.
  const auto share = measure_dpc_share(st, two(1500, 1500, 35, 35));  // total +2000, dpc+intr +100
  ASSERT_TRUE(share);
  EXPECT_DOUBLE_EQ(*share, 5.0);
  EXPECT_FALSE(measure_dpc_share(st, two(1500, 1500, 90, 90))) << "the total did not grow";
  // This field sums DPC time alone, 2 × 90, with interrupts left out. Replacing the base here
  // matters for the next reading, which is measured from 180 and not from 70.
  EXPECT_EQ(st.prev_dpc, 180u) << "the base is replaced anyway";
  EXPECT_DOUBLE_EQ(*measure_dpc_share(st, two(1600, 1600, 10, -5)), 0.0) << "falling or negative counters add nothing";
  EXPECT_DOUBLE_EQ(*measure_dpc_share(st, two(1601, 1600, 500, 0)), 100.0) << "capped";
  EXPECT_FALSE(measure_dpc_share(st, {})) << "no reading";
  // The empty reading leaves the base as it was: 2 × (1601 + 1600) = 6402.
  EXPECT_EQ(st.prev_total, 2u * 3201u);
}

TEST(DpcShare, FirstFullTickNullThenANumber) {
  testing::FakeMachine machine;
  machine.times = two(1000, 1000, 0, 0);
  EXPECT_FALSE(live_boost_tick(true));
  machine.times = two(2000, 2000, 20, 0);
  const auto share = live_boost_tick(true);
  ASSERT_TRUE(share);
  EXPECT_GE(*share, 0.0);
  EXPECT_LE(*share, 100.0);
  std::lock_guard g(live_boost_state().lock);
  EXPECT_TRUE(live_boost_state().game_running);
  EXPECT_EQ(live_boost_state().dpc_share, share);
}

// The ntdll calls as the test says: memory-list answers in order (nothing once they run out) and
// timer statuses (nothing: the entry point is missing).
struct FakeNtdll final : norvane::BoostSystem {
  std::deque<std::optional<norvane::MemoryLists>> lists;
  int list_queries = 0;
  std::optional<std::int32_t> timer_status = 0;
  std::vector<bool> timer_calls;  // true: request, false: release
  // The fake registers itself on construction and is removed on destruction, so it must outlive
  // each call that reaches the boost system, and two must not overlap.
  FakeNtdll() { norvane::set_boost_system_for_tests(this); }
  ~FakeNtdll() override { norvane::set_boost_system_for_tests(nullptr); }
  std::optional<norvane::MemoryLists> memory_lists() override {
    ++list_queries;
    if (lists.empty()) return std::nullopt;
    // Copied before the pop, which destroys the front element.
    auto next = lists.front();
    lists.pop_front();
    return next;
  }
  std::optional<std::int32_t> set_timer_resolution(std::uint32_t units, bool set) override {
    // The unit is 100 ns, so 5000 is the 0.5 ms that the log line reports. The release must pass
    // the same value as the request.
    EXPECT_EQ(units, 5000u);
    timer_calls.push_back(set);
    return timer_status;
  }
};

norvane::MemoryLists lists_mb(std::uint64_t free_mb, std::uint64_t standby_mb) {
  norvane::MemoryLists m;
  // The lists count pages of 4 KiB, so 256 pages make one MiB.
  m.free = free_mb * 256;
  m.standby[3] = standby_mb * 256;
  return m;
}

class LiveBoost : public ::testing::Test {
 protected:
  norvane::testing::ScratchDir dir;
  norvane::testing::ScopedFakeClock clock;
  testing::FakeMachine machine;
  FakeNtdll ntdll;
  int purges = 0;
  // A purge fails unless a test sets a result, and the counter rises either way, so it counts
  // attempts and not successes.
  std::expected<std::uint64_t, std::string> purge_result = std::unexpected(std::string("sin permisos"));

  LiveBoost() {
    norvane::set_app_dir_for_tests(dir.path());
    // The purge thread of a game start is not run here: its own tests drive it.
    set_play_thread_starter_for_tests([](std::function<void()>) {});
  }
  void settings(const LiveBoostSettings& s) {
    auto& st = live_boost_state();
    std::lock_guard g(st.lock);
    // Marking the settings as loaded keeps the first use from reading the file and overwriting
    // them.
    st.loaded = true;
    st.settings = s;
  }
  void tick(bool game) {
    live_boost_tick(game, [&] {
      ++purges;
      return purge_result;
    });
  }
  // A missing log file reads as empty text, so comparing with "" also covers the case where
  // nothing was ever logged.
  std::string program_log() { return norvane::read_file_bytes(dir.path() / "data" / "tervalune.log").value_or(""); }
};

TEST_F(LiveBoost, SettingsTakeTheirDefaultsAndClamps) {
  using J = norvane::Json;
  struct Case {
    const char* what;
    J stored;
    LiveBoostSettings want;
  };
  // The switches count only with the number 2 as "v", while mode and threshold are read without
  // it. An unsigned whole threshold is clamped to 512..8192, so 100 gives 512, but a float or a
  // negative one is rejected and gives the default 1536.
  const Case cases[] = {
      {"no member", J::object(), {}},
      {"not an object", J{{"liveboost", 3}}, {}},
      {"all set", J{{"liveboost", {{"v", 2}, {"timer", true}, {"standby", true}, {"standby_mode", "45m"}, {"standby_min_mb", 2048}}}},
       {true, true, "45m", 2048}},
      {"switches of an older format", J{{"liveboost", {{"timer", true}, {"standby", true}, {"standby_mode", "45m"}}}},
       {false, false, "45m", 1536}},
      {"format 1", J{{"liveboost", {{"v", 1}, {"timer", true}}}}, {}},
      {"format as a text", J{{"liveboost", {{"v", "2"}, {"timer", true}}}}, {}},
      {"mode differs in case", J{{"liveboost", {{"standby_mode", "15M"}}}}, {}},
      {"threshold below", J{{"liveboost", {{"standby_min_mb", 100}}}}, {false, false, "start", 512}},
      {"threshold above", J{{"liveboost", {{"standby_min_mb", 100000}}}}, {false, false, "start", 8192}},
      {"threshold as a float", J{{"liveboost", {{"standby_min_mb", 2048.0}}}}, {}},
      {"negative threshold", J{{"liveboost", {{"standby_min_mb", -5}}}}, {}},
      {"switches of another type", J{{"liveboost", {{"v", 2}, {"timer", 1}, {"standby", "true"}}}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(load_liveboost_settings(c.stored), c.want) << c.what;

  // First use reads "ajustes.json" of the data folder.
  norvane::testing::write_file(dir.path() / "data" / "ajustes.json", R"({"liveboost":{"v":2,"timer":true,"standby_mode":"15m"}})");
  auto& st = live_boost_state();
  // The loader works on the state it is handed, so the lock is taken around the call.
  std::lock_guard g(st.lock);
  live_boost_settings_loaded(st);
  EXPECT_EQ(st.settings, (LiveBoostSettings{true, false, "15m", 1536}));
}

TEST_F(LiveBoost, TheTimerIsHeldWhileAGameIsWatchedAndGivenBackAfter) {
  settings({.timer = true});
  ntdll.timer_status = -1;  // refused: tried again on the next tick
  tick(true);
  ntdll.timer_status = 0;
  tick(true);
  tick(true);
  // The two requests are the refused one and its retry; the third tick finds the timer applied and
  // asks nothing.
  EXPECT_EQ(ntdll.timer_calls, (std::vector<bool>{true, true}));
  {
    std::lock_guard g(live_boost_state().lock);
    EXPECT_TRUE(live_boost_state().timer_applied);
  }
  tick(false);
  tick(false);
  EXPECT_EQ(ntdll.timer_calls, (std::vector<bool>{true, true, false})) << "released once, later ticks do nothing";
  std::lock_guard g(live_boost_state().lock);
  EXPECT_FALSE(live_boost_state().timer_applied);
  EXPECT_EQ(program_log(), "") << "the tick's request and release write no line";
}

TEST_F(LiveBoost, AGameStartRaisesTheTimerOnceAndLogsIt) {
  settings({.timer = true});
  live_boost_game_started();
  live_boost_game_started();  // a second game while the resolution is still raised
  EXPECT_EQ(ntdll.timer_calls, (std::vector<bool>{true}));
  EXPECT_NE(program_log().find("liveboost: reloj de Windows a 0.5 ms (juego abierto)"), std::string::npos);
}

TEST_F(LiveBoost, NoEntryPointLeavesTheTimerAlone) {
  settings({.timer = true});
  // An empty status stands for the missing entry point, which must count neither as applied nor as
  // something to log.
  ntdll.timer_status.reset();
  live_boost_game_started();
  tick(true);
  std::lock_guard g(live_boost_state().lock);
  EXPECT_FALSE(live_boost_state().timer_applied);
  EXPECT_EQ(program_log(), "");
}

TEST_F(LiveBoost, PeriodicChecksComeAMinuteApartFromTheGameStart) {
  settings({.standby = true, .standby_mode = "15m"});
  live_boost_game_started();
  clock->sleep_secs(59);
  tick(true);
  EXPECT_EQ(ntdll.list_queries, 0) << "the first check comes 60 s into the game";
  clock->sleep_secs(1);
  // Memory already qualifies here, with 1000 MB free below 1536 and 2000 MB on standby above 1024.
  // The interval since the game start is therefore the one thing that holds the purge back.
  ntdll.lists = {lists_mb(1000, 2000)};
  tick(true);
  EXPECT_EQ(ntdll.list_queries, 1);
  EXPECT_EQ(purges, 0) << "the first purge comes no earlier than one interval after the start";
  {
    std::lock_guard g(live_boost_state().lock);
    EXPECT_EQ(live_boost_state().free_mb, 1000u);
    EXPECT_EQ(live_boost_state().standby_mb, 2000u);
  }
  clock->sleep_secs(30);
  tick(true);
  EXPECT_EQ(ntdll.list_queries, 1) << "at most one check a minute";
  // This is 990 s after the start, past the 900 s interval, and over a minute since the last
  // check.
  clock->sleep_secs(900);
  ntdll.lists = {lists_mb(1000, 2000)};
  tick(true);
  EXPECT_EQ(purges, 1) << "due after the interval, free memory short, 1 GiB or more on standby";
}

TEST_F(LiveBoost, PurgeNeedsAGigabyteOnStandbyAndFreeMemoryBelowTheThreshold) {
  struct Case {
    const char* what;
    std::string mode;
    std::uint64_t free_mb, standby_mb;
    int purges;
  };
  const Case cases[] = {
      {"1400 free, 900 on standby", "15m", 1400, 900, 0},
      {"1400 free, 1024 on standby", "15m", 1400, 1024, 1},
      {"free at the threshold", "45m", 1536, 4000, 0},
      {"mode start: no periodic purge", "start", 100, 4000, 0},
  };
  for (const auto& c : cases) {
    // The clock stands still in this loop, so without the reset the one-minute limit from the
    // previous row would suppress the check. The reset also forgets any game start, which lets the
    // first tick purge at once, and drops the settings, so they are set again.
    live_boost_reset_for_tests();
    purges = 0;
    settings({.standby = true, .standby_mode = c.mode});
    ntdll.lists = {lists_mb(c.free_mb, c.standby_mb)};
    tick(true);
    EXPECT_EQ(purges, c.purges) << c.what;
  }
}

TEST_F(LiveBoost, ASuccessfulPurgeIsCountedAndLogged) {
  settings({.standby = true, .standby_mode = "15m"});
  // With a single answer queued, the query after the purge gets none. The new free figure is then
  // worked out as 1000 + 2000 = 3000 MB, and standby is recorded as 0.
  ntdll.lists = {lists_mb(1000, 4000)};  // the query after the purge fails
  purge_result = 2000;
  tick(true);
  EXPECT_EQ(purges, 1);
  EXPECT_NE(program_log().find("liveboost: Standby RAM limpiada (2000 MB liberados; libre 1000→3000 MB)"),
            std::string::npos)
      << program_log();
  {
    auto& st = live_boost_state();
    std::lock_guard g(st.lock);
    EXPECT_EQ(st.purges, 1u);
    EXPECT_EQ(st.freed_mb, 2000u);
    EXPECT_EQ(st.free_mb, 3000u);
    EXPECT_EQ(st.standby_mb, 0u);
  }
  // The backend status reads the record.
  const LiveBoostView v = live_boost_view();
  EXPECT_TRUE(v.standby_on);
  EXPECT_EQ(v.standby_mode, "15m");
  EXPECT_EQ(v.purges, 1);
  EXPECT_EQ(v.freed_mb, 2000.0);
}

TEST_F(LiveBoost, AFailedPurgeLeavesNoTraceAndTriesAgainAMinuteLater) {
  settings({.standby = true, .standby_mode = "15m"});
  ntdll.lists = {lists_mb(1000, 4000)};
  tick(true);
  EXPECT_EQ(purges, 1);
  EXPECT_EQ(program_log(), "");
  // One minute is enough for the retry although the mode is 15 minutes, so a failed purge must not
  // start the interval. The limit of one check a minute still applies.
  clock->sleep_secs(60);
  ntdll.lists = {lists_mb(1000, 4000)};
  tick(true);
  EXPECT_EQ(purges, 2);
  std::lock_guard g(live_boost_state().lock);
  EXPECT_EQ(live_boost_state().purges, 0u);
}

}  // namespace
}  // namespace tervalune
