/*
 * Checks the two live helpers for a running game: the finer Windows timer and the purge of standby
 * memory. A fake ntdll plays back queued memory readings and preset results, and records timer
 * requests and purges, so each test can compare calls, replies and log lines. The routes and the
 * game's start and exit act on one shared state guarded by a lock, which the fixture fills
 * directly. The order of queued readings matters, because every memory query uses one up.
 */
#include "session/liveboost.h"

#include <gtest/gtest.h>

#include <deque>

#include "engine/engine_boost.h"
#include "engine/engine_play.h"
#include "norvane-core/files/datadir.h"
#include "seam_reset.h"
#include "norvane-core/process/sysboost.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

// Also drops the thread starter a test has put in, since that one refers to a vector local to the
// test.
const bool kLiveBoostReset = norvane::testing::register_test_reset([] {
  live_boost_reset_for_tests();
  set_play_thread_starter_for_tests({});
});

// ntdll as the test says: memory-list answers in order, timer statuses and resolution, and the
// purge's outcome.
struct FakeNtdll final : norvane::BoostSystem {
  // Each query takes the front reading; an empty queue answers that there is no reading.
  std::deque<std::optional<norvane::MemoryLists>> lists;
  std::optional<std::int32_t> timer_status = 0;
  std::optional<std::uint32_t> resolution;
  std::vector<bool> timer_calls;
  // Holds either the Windows status of the purge, where 0 is success, or the reason it could not
  // be tried.
  std::expected<std::int32_t, norvane::PurgeRefusal> purge = 0;
  int purges = 0;
  // Installs itself on construction and is taken out by the destructor, so the installed pointer
  // does not outlive the object.
  FakeNtdll() { norvane::set_boost_system_for_tests(this); }
  ~FakeNtdll() override { norvane::set_boost_system_for_tests(nullptr); }
  std::optional<norvane::MemoryLists> memory_lists() override {
    if (lists.empty()) return std::nullopt;
    auto next = lists.front();
    lists.pop_front();
    return next;
  }
  // The resolution asked for is ignored; what is kept is whether the call requested the timer or
  // released it.
  std::optional<std::int32_t> set_timer_resolution(std::uint32_t, bool set) override {
    timer_calls.push_back(set);
    return timer_status;
  }
  std::optional<std::uint32_t> timer_resolution() override { return resolution; }
  std::expected<std::int32_t, norvane::PurgeRefusal> purge_standby() override {
    ++purges;
    return purge;
  }
};

// Counts are in 4 KiB pages, 256 to a MB, split evenly over two lists. For 1200 MB on standby each
// list gets 153,600 pages, so code that missed one of them would report half.
norvane::MemoryLists lists_mb(std::uint64_t free_mb, std::uint64_t standby_mb) {
  norvane::MemoryLists m;
  m.zeroed = free_mb * 128;
  m.free = free_mb * 128;
  m.standby[0] = standby_mb * 128;
  m.standby[7] = standby_mb * 128;
  return m;
}

class LiveBoostRoutes : public ::testing::Test {
 protected:
  LiveBoostRoutes() {
    norvane::set_app_dir_for_tests(dir_.path());
    engine_->settings_path = norvane::path_to_utf8(settings_file());
  }
  std::filesystem::path settings_file() const { return norvane::data_dir() / "ajustes.json"; }
  // Marking the state as loaded keeps these values from being replaced by a read of the settings
  // file. It also says whether a game is running, which decides if the timer acts now or waits.
  void settings(const LiveBoostSettings& s, bool game = false) {
    auto& st = live_boost_state();
    std::lock_guard g(st.lock);
    st.loaded = true;
    st.settings = s;
    st.game_running = game;
  }
  bool timer_active() {
    std::lock_guard g(live_boost_state().lock);
    return live_boost_state().timer_applied;
  }
  // A log that does not exist yet reads as empty, so a search in it simply finds nothing.
  std::string log() { return norvane::read_file_bytes(norvane::data_dir() / "tervalune.log").value_or(""); }

  norvane::testing::ScratchDir dir_;
  norvane::testing::ScopedFakeClock clock_;
  FakeNtdll ntdll_;
  EngineHandle engine_ = std::make_shared<EngineShared>();
};

TEST_F(LiveBoostRoutes, StatusShowsTheSettingsTheTimerAndTheFigures) {
  settings({.timer = true, .standby = true, .standby_mode = "45m"});
  // In 100-ns units: 156250 is 15.625 ms, shown as 15.63.
  ntdll_.resolution = 156250;
  ntdll_.lists = {lists_mb(3000, 1200)};
  EXPECT_EQ(liveboost_state().dump(),
            R"({"timer":true,"timer_state":"standby","timer_active":false,"timer_ms":15.63,"standby":true,)"
            R"("standby_mode":"45m","standby_state":"standby","standby_min_mb":1536,"free_mb":3000,"standby_mb":1200,)"
            R"("purges":0,"freed_mb":0,"dpc_pct":0.0})");
  ntdll_.resolution = 0;
  settings({}, true);
  const Json off = liveboost_state();
  EXPECT_EQ(off["timer_ms"], nullptr) << "a resolution of 0 is no reading";
  EXPECT_EQ(off["timer_state"], "off");
  // The one queued reading was used by the first status, so this call gets none and falls back on
  // the earlier figures.
  EXPECT_EQ(off["free_mb"], 3000) << "no new figures keep the last ones";
}

TEST_F(LiveBoostRoutes, SettingsFromTheBodyKeepTheirRules) {
  struct Case {
    const char* body;
    const char* key;
    Json want;
  };
  // Whole numbers are held between 512 and 8192, but a negative one or a fraction type such as
  // 2048.0 gives the default 1536 instead. The mode must match in case, the switches accept
  // nothing but booleans, and a body that is not an object changes nothing.
  const Case cases[] = {
      {R"({"standby_min_mb":100})", "standby_min_mb", 512},
      {R"({"standby_min_mb":100000})", "standby_min_mb", 8192},
      {R"({"standby_min_mb":2048.0})", "standby_min_mb", 1536},
      {R"({"standby_min_mb":-5})", "standby_min_mb", 1536},
      {R"({"standby_mode":"15M"})", "standby_mode", "start"},
      {R"({"standby_mode":"45m"})", "standby_mode", "45m"},
      {R"({"timer":1,"standby":"true"})", "timer", false},
      {R"([true])", "standby", false},
  };
  // Each row starts from default settings, so an accepted value such as "45m" cannot carry over to
  // the next.
  for (const auto& c : cases) {
    live_boost_reset_for_tests();
    settings({});
    const Json reply = liveboost_set(engine_, *norvane::parse_json_text(c.body));
    EXPECT_EQ(reply[c.key], c.want) << c.body;
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply.items().begin().key(), "timer");
  }
}

TEST_F(LiveBoostRoutes, SavedSettingsSurviveALaterSaveOfOtherSettings) {
  // The old liveboost entry sits between two others to show that it is replaced in place. If the
  // change went to the file but not to these settings, the later save would bring the old timer
  // value back.
  engine_->settings = Json{{"hotkey", "F10"}, {"liveboost", {{"timer", false}}}, {"lang", "es"}};
  settings({});
  liveboost_set(engine_, Json{{"timer", true}});
  // Another setting changes later and the whole object is written again.
  edit_settings(engine_, [](Json& s) { s["hotkey"] = "F9"; });
  const auto saved = norvane::read_json_file(settings_file());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->dump(),
            R"({"hotkey":"F9","liveboost":{"v":2,"timer":true,"standby":false,"standby_mode":"start",)"
            R"("standby_min_mb":1536},"lang":"es"})");
  // And the next run reads the timer back on.
  live_boost_reset_for_tests();
  // The lock is held while the settings are loaded, because loading writes to the shared state.
  std::lock_guard g(live_boost_state().lock);
  live_boost_settings_loaded(live_boost_state());
  EXPECT_TRUE(live_boost_state().settings.timer);
}

TEST_F(LiveBoostRoutes, TheTimerFollowsTheSwitchAtOnce) {
  settings({});
  liveboost_set(engine_, Json{{"timer", true}});
  EXPECT_TRUE(ntdll_.timer_calls.empty()) << "no game: the request waits for the next game start";
  EXPECT_EQ(liveboost_state()["timer_state"], "standby");

  settings({.timer = false}, true);
  liveboost_set(engine_, Json{{"timer", true}});
  EXPECT_TRUE(timer_active());
  EXPECT_NE(log().find("liveboost: reloj de Windows a 0.5 ms activado"), std::string::npos);
  liveboost_set(engine_, Json{{"timer", false}});
  EXPECT_FALSE(timer_active());
  // One request and one release: switching on during a game acts at once, and the earlier switch
  // without a game added no call.
  EXPECT_EQ(ntdll_.timer_calls, (std::vector<bool>{true, false}));
  // The line break right after the text tells this line from the one written at game exit, which
  // goes on with "(juego cerrado)".
  EXPECT_NE(log().find("liveboost: reloj de Windows restaurado\n"), std::string::npos) << log();
}

TEST_F(LiveBoostRoutes, GameExitGivesTheTimerBack) {
  settings({.timer = true});
  live_boost_game_started();
  ASSERT_TRUE(timer_active());
  restore_timer_resolution();
  EXPECT_FALSE(timer_active());
  EXPECT_NE(log().find("liveboost: reloj de Windows restaurado (juego cerrado)"), std::string::npos);
  // A second call finds the timer already released and must not release it again.
  restore_timer_resolution();
  EXPECT_EQ(ntdll_.timer_calls, (std::vector<bool>{true, false})) << "nothing more to give back";
  EXPECT_EQ(liveboost_state()["timer_state"], "standby");
}

TEST_F(LiveBoostRoutes, PurgeNowAnswersWhatItFreedOrWhyNot) {
  struct Case {
    std::expected<std::int32_t, norvane::PurgeRefusal> outcome;
    const char* msg;
  };
  // The first two could not be tried at all. The last was tried and failed, and its status is
  // shown as eight hexadecimal digits.
  const Case refusals[] = {
      {std::unexpected(norvane::PurgeRefusal::NoEntry), "No se pudo limpiar Standby RAM: ntdll no disponible"},
      {std::unexpected(norvane::PurgeRefusal::NoPrivilege),
       "No se pudo limpiar Standby RAM: sin permisos de Administrador (SeProfileSingleProcessPrivilege)"},
      {static_cast<std::int32_t>(0xC0000061), "No se pudo limpiar Standby RAM: código Windows 0xC0000061"},
  };
  settings({});
  for (const auto& c : refusals) {
    ntdll_.purge = c.outcome;
    EXPECT_EQ(liveboost_purge(), (Json{{"ok", false}, {"msg", c.msg}}));
  }
  ntdll_.purge = 0;
  // Free before, standby before, standby after, figures after.
  ntdll_.lists = {lists_mb(1000, 3000), lists_mb(1000, 3000), lists_mb(2900, 1100), lists_mb(2900, 1100)};
  // Standby memory fell from 3000 to 1100 MB, so 1900 MB were freed; free memory rose by the same
  // amount.
  EXPECT_EQ(liveboost_purge().dump(), R"({"ok":true,"freed_mb":1900,"free_mb":2900,"standby_mb":1100,)"
                                      R"("msg":"Standby RAM limpiada: ~1900 MB liberados (RAM libre ahora: 2900 MB)."})");
  // A second purge right after frees nothing but still counts.
  ntdll_.lists = {lists_mb(2900, 1100), lists_mb(2900, 1100), lists_mb(2900, 1100)};
  EXPECT_EQ(liveboost_purge()["freed_mb"], 0);
  const Json status = liveboost_state();
  // The three refused attempts are not counted, and the freed total is 1900 + 0.
  EXPECT_EQ(status["purges"], 2);
  EXPECT_EQ(status["freed_mb"], 1900);
  EXPECT_EQ(log().find("Standby"), std::string::npos) << "a purge on request writes no log line";
}

TEST_F(LiveBoostRoutes, TheGameStartPurgeWaitsThreeSecondsAndNeedsStandbyMemory) {
  std::vector<std::function<void()>> started;
  // Keeps the thread's work instead of running it, so the test can run the same body several times
  // and change the memory readings in between.
  set_play_thread_starter_for_tests([&](std::function<void()> body) { started.push_back(std::move(body)); });
  settings({.standby = true});
  live_boost_game_started();
  ASSERT_EQ(started.size(), 1u);
  // Under 256 MB on standby: nothing.
  ntdll_.lists = {lists_mb(500, 255)};
  // The three seconds are measured on the fake clock.
  const double t0 = clock_->monotonic_secs();
  started[0]();
  EXPECT_GE(clock_->monotonic_secs() - t0, 3.0);
  EXPECT_EQ(ntdll_.purges, 0);
  ntdll_.lists = {lists_mb(500, 2000), lists_mb(500, 2000), lists_mb(2300, 200), lists_mb(2300, 200)};
  started[0]();
  EXPECT_EQ(ntdll_.purges, 1);
  // 2000 MB on standby before and 200 after make 1800 freed.
  EXPECT_NE(log().find("liveboost: Standby RAM limpiada al iniciar el juego (1800 MB liberados; libre 500→2300 MB)"),
            std::string::npos)
      << log();
  // The game already gone: nothing.
  restore_timer_resolution();
  // There is enough standby memory here to purge, so the exit of the game is what stops it.
  ntdll_.lists = {lists_mb(500, 2000)};
  started[0]();
  EXPECT_EQ(ntdll_.purges, 1);
}

}  // namespace
}  // namespace tervalune
