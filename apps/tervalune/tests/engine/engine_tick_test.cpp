/*
 * Runs single engine turns against a fake machine and a fake clock, then reads back the snapshot
 * each turn published. A test first creates demand, through a page poll, a setting or a watched
 * game, and then calls engine_turn with a tick number of its choice, because the tick decides what
 * is refreshed and what is reused. The results are the returned wait in seconds, the JSON in the
 * shared snapshot and the counters kept by the state and the fake. Without demand a turn takes the
 * idle path and publishes a shorter object.
 */
#include "engine/engine_tick.h"

#include <gtest/gtest.h>

#include "frames/recorder.h"
#include "overlay/ovlines.h"
#include "norvane-core/files/datadir.h"
#include "engine_fakes.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

using testing::FakeMachine;

// The keys come in the object's own order, not sorted, so comparing against a list also pins the
// order in which the engine adds them.
std::vector<std::string> keys_of(const Json& obj) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : obj.items()) keys.push_back(k);
  return keys;
}

// The overlay list comes from settings, so it may hold anything: the number 7 and an unrecognised
// name add no need, and null in place of a list gives no needs at all. Beeps add the frame need on
// top of the items, which is why "cpu" with beeps expects both fps and cpu.
TEST(EngineNeeds, OverlayItemsDecideWhatIsRead) {
  struct Case {
    Json items;
    bool beeps;
    EngineNeeds needs;
  };
  const Case cases[] = {
      {Json{"cputemp", "ping"}, false, {.temp = true, .net = true}},
      {Json{"diag"}, false, {.fps = true, .cpu = true, .gpu = true, .procs = true, .net = true}},
      {Json{"gpuenc", 7, "lim", "unknown"}, false, {.fps = true, .gpu = true}},
      {Json{"cpu"}, true, {.fps = true, .cpu = true}},
      {Json(nullptr), false, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(needs_from_overlay_items(c.items, c.beeps), c.needs) << c.items.dump();
}

// Declaration order matters here: the state is built from dir.path(), so the folder has to exist
// before it, and members are destroyed in reverse, so the state goes before the machine and the
// folder.
class EngineLoop : public ::testing::Test {
 protected:
  norvane::testing::ScratchDir dir;
  norvane::testing::ScopedFakeClock clock;
  FakeMachine machine;
  EngineState s = testing::test_engine_state(dir.path() / "data");

  void SetUp() override {
    // No recorder unless a test gives one, whatever backend an earlier test published.
    set_backend_recorder_for_tests(RecorderHandle{});
    norvane::set_app_dir_for_tests(dir.path());
    std::filesystem::create_directories(dir.path() / "data");
    clock->set_unix(1'800'000'000.0);
  }
  // Called for its side effect: the request marks a page as present, which is what makes the next
  // turn a full one. Without a tab name the page counts as present but not as the detail view.
  void poll(std::optional<std::string> tab = std::nullopt) { api_metrics(s.shared, std::move(tab)); }
  // Sleeping on the fake clock moves its time forward without any real waiting.
  void advance(double secs) { clock->sleep_secs(secs); }
  // Returns a copy, so a snapshot held by a test stays as it was when later turns publish new
  // ones.
  Json published() { return *snapshot_handle(s.shared); }
  // Puts the process on the machine and also sets it as the watched game directly, so a test does
  // not depend on a detection tick. A second call with another pid replaces the game but leaves
  // the earlier process listed.
  void watch_game(std::uint32_t pid) {
    machine.add(pid, "cod25-cod.exe", 1 << 30);
    s.game = WatchedGame{"cod25-cod.exe", std::nullopt, Json{{"title", "Black Ops 7"}, {"main", true}}, 0, 0, pid};
  }
  void set_setting(const char* key, Json value) {
    std::lock_guard lock(s.shared->settings_lock);
    s.shared->settings[key] = std::move(value);
  }
};

// The second poll starts the window again, so the 8 seconds count from there and not from the
// first poll. At 6 seconds the demand is still complete, at 8 it is gone.
TEST_F(EngineLoop, ThePagesKeepTheEngineActiveForSevenSeconds) {
  EXPECT_FALSE(engine_demand(s).needs.any());
  poll("live");
  EXPECT_TRUE(engine_demand(s).detail);
  advance(6.0);
  EXPECT_EQ(engine_demand(s).needs, (EngineNeeds{true, true, true, true, true, true}));
  poll("Live");
  EXPECT_FALSE(engine_demand(s).detail) << "the tab name is case-sensitive";
  EXPECT_TRUE(engine_demand(s).ui_recent);
  advance(8.0);
  EXPECT_FALSE(engine_demand(s).needs.any());
}

TEST_F(EngineLoop, BeepsDuringAGameNeedOnlyFrames) {
  set_setting("alert_beep", true);
  EXPECT_FALSE(engine_demand(s).needs.any()) << "no game, no beeps";
  watch_game(50);
  EXPECT_EQ(engine_demand(s).needs, EngineNeeds{.fps = true});
  // The text "true" is not the boolean true: a setting of the wrong type counts as off.
  set_setting("alert_beep", "true");
  EXPECT_FALSE(engine_demand(s).needs.any());
}

TEST_F(EngineLoop, IdleTickPublishesTheSmallFormEveryTwoSeconds) {
  s.fallback_max_hz = 144.0;
  // No page has asked and no game is watched, so this turn is idle and asks for the longer wait of
  // 2 seconds instead of 1.
  EXPECT_DOUBLE_EQ(engine_turn(s, 0), 2.0);
  const Json idle = published();
  EXPECT_EQ(keys_of(idle), (std::vector<std::string>{"idle", "max_hz", "game", "play", "rec", "prefs", "events",
                                                      "admin", "time", "engine", "overlay"}));
  EXPECT_EQ(idle["idle"], true);
  EXPECT_EQ(idle["max_hz"], 144.0);
  EXPECT_EQ(idle["game"].dump(), R"({"running":false})");
  EXPECT_FALSE(game_running(s.shared));

  // Added after tick 0 has already looked for games, so the next chance to find it is tick 2.
  machine.add(77, "BF6.exe");
  engine_turn(s, 1);
  EXPECT_FALSE(published()["game"]["running"]) << "odd ticks do not detect";
  engine_turn(s, 2);
  const Json game = published()["game"];
  EXPECT_EQ(game.dump(), R"({"running":true,"name":"BF6.exe","pid":77,"title":"Battlefield 6","main":false,)"
                         R"("path":"C:\\Juegos\\77.exe","no_fps":true})");
  EXPECT_TRUE(game_running(s.shared));
}

TEST_F(EngineLoop, FullTickStartsWithTheSensorSample) {
  poll();
  // The fake clock does not move during this turn, so the whole one-second period is left as the
  // wait.
  EXPECT_DOUBLE_EQ(engine_turn(s, 0), 1.0);
  const Json snap = published();
  EXPECT_EQ(keys_of(snap), (std::vector<std::string>{"cpu", "gpu", "game", "ram", "net", "sensor_hint", "fps", "top",
                                                      "gpu_top", "streaming", "server", "cctx", "stutter_causes", "alerts",
                                                      "max_hz", "measure", "admin", "time", "suite", "micro",
                                                      "spiketest", "light", "need", "pollers", "interf", "overlay",
                                                      "ov", "app", "play", "rec", "prefs", "events", "engine"}))
      << "without the recorder there is no match line and no hitch rate";
  EXPECT_EQ(snap["ov"].size(), overlay_items().size()) << "every overlay item has its row";
  EXPECT_EQ(snap["fps"].dump(), R"({"active":false,"capture":"PresentMon no instalado: ejecuta Instalar.bat"})")
      << "nothing measured, no PresentMon in the program folder";
  EXPECT_TRUE(s.active);
  EXPECT_EQ(snap["ram"]["total"], 16ull << 30);
}

TEST_F(EngineLoop, WithTheRecorderTheLiveTabGetsTheMatchKeys) {
  // The recorder must be published before the turn: it is what adds match_ov and hitch_match,
  // between "time" and "suite". The other keys keep the places they have without it.
  set_backend_recorder_for_tests(recorder_new(dir.path() / "data", 100));
  poll("live");
  engine_turn(s, 0);
  const Json snap = published();
  EXPECT_EQ(keys_of(snap),
            (std::vector<std::string>{"cpu",     "gpu",     "game",        "ram",      "net",       "sensor_hint", "fps",
                                      "top",     "gpu_top", "streaming",   "server",   "cctx",      "stutter_causes",
                                      "alerts",  "max_hz",  "measure",     "admin",    "time",      "match_ov",
                                      "hitch_match", "suite", "micro",     "spiketest", "light",    "need",
                                      "pollers", "interf",  "overlay",     "ov",       "app",       "play",
                                      "rec",     "prefs",   "events",      "engine"}));
  EXPECT_EQ(snap["match_ov"].dump(), R"(["Modo análisis apagado","gray"])");
  EXPECT_TRUE(snap["hitch_match"].is_null()) << "no match state";
  EXPECT_TRUE(snap["streaming"].is_null()) << "the streaming view is whole or null from the first snapshot on";
  EXPECT_EQ(snap["ov"].size(), overlay_items().size());
  EXPECT_EQ(snap["spiketest"].dump(), R"({"running":false,"result":null})");
}

// Without a game server the overlay's stutter count is the game's session: it outlives the
// frame source starting again (after the engine idled without a page, or a capture restarted),
// and a new game starts from nothing.
TEST_F(EngineLoop, TheOverlaysStutterCountOutlivesARestartOfTheFrameSource) {
  watch_game(50);
  s.capture.hub = new_frame_hub();
  // Writes the store as a source running at 60 FPS would leave it: 600 seconds give 36,000 frames
  // and a frame-time sum of 600,000. The lock is the store's own, as for any other writer.
  const auto measured = [&](std::uint64_t hitches, double secs) {
    std::lock_guard g(s.capture.hub->store_lock);
    s.capture.hub->store.total_frames = static_cast<std::uint64_t>(secs * 60);
    s.capture.hub->store.hist_sum = secs * 1000;
    s.capture.hub->store.hitches = hitches;
  };
  // Shared by all readings, so each one runs as a later tick of the same engine and keeps the
  // state of the turns before it.
  std::uint64_t tick = 0;
  // Polls first so that the turn is a full one, since the idle form has no "ov" rows. A missing
  // row comes back as text, which shows up in the failed comparison.
  const auto stutters = [&] {
    poll();
    engine_turn(s, tick++);
    const Json snap = published();
    for (const Json& row : snap["ov"])
      if (row["id"] == "stut") return row["value"].get<std::string>();
    return std::string("no row");
  };
  measured(12, 600);
  EXPECT_EQ(stutters(), "12");
  frame_store_reset(*s.capture.hub);
  EXPECT_EQ(stutters(), "12") << "before the first frame of the new source";
  // The new source counts from zero, and its 3 are added to the 12 carried over: 15.
  measured(3, 60);
  EXPECT_EQ(stutters(), "15");
  // No turn runs between this reset and the next count, so the engine does not get to see the
  // empty store, yet the earlier 15 must still be kept: 15 + 2 = 17.
  frame_store_reset(*s.capture.hub);
  measured(2, 30);
  EXPECT_EQ(stutters(), "17");

  // Same exe name, different pid: that is enough to be a new game, and the 17 is dropped.
  watch_game(51);
  frame_store_reset(*s.capture.hub);
  measured(1, 10);
  EXPECT_EQ(stutters(), "1") << "a new game";
}

TEST_F(EngineLoop, ALongTickIsFollowedByAShortWait) {
  poll();
  // Listing the processes now takes 1.3 seconds of fake time, more than the one-second period. The
  // remainder would be -0.3, so the wait stops at its floor of 0.05.
  machine.on_list = [&] { advance(1.3); };
  EXPECT_DOUBLE_EQ(engine_turn(s, 0), 0.05);
}

TEST_F(EngineLoop, LightPlayReusesTheSampleBetweenEveryFifthTick) {
  watch_game(50);
  set_setting("light_play", true);
  poll();  // no tab: not the detail view
  engine_turn(s, 1);
  // The baseline is taken after one turn, which leaves a sample for the following ticks to reuse.
  const auto calls = s.sample_calls;
  for (std::uint64_t tick : {3u, 7u, 9u}) {
    engine_turn(s, tick);
    EXPECT_EQ(s.sample_calls, calls) << tick;
    // "net" is fifth in a freshly sampled snapshot too, so a reused sample still goes in first and
    // in the same order.
    EXPECT_EQ(keys_of(published())[4], "net");
  }
  engine_turn(s, 11);
  EXPECT_EQ(s.sample_calls, calls) << "11 is no multiple of 5";
  engine_turn(s, 15);
  EXPECT_EQ(s.sample_calls, calls + 1) << "multiples of 5 sample afresh";

  poll("live");
  // 17 is no multiple of 5 either, so this extra sample comes from the detail view alone.
  engine_turn(s, 17);
  EXPECT_EQ(s.sample_calls, calls + 2) << "the live tab turns light mode off";
}

// Light play needs a watched game. With just a foreground program, ticks 1, 3 and 7 each take
// their own sample although none is a multiple of 5.
TEST_F(EngineLoop, AForegroundTargetAloneIsNeverLight) {
  set_setting("light_play", true);
  s.foreground = WatchedGame{"app.exe", std::nullopt, Json::object(), 0, 0, 60};
  poll();
  for (std::uint64_t tick : {1u, 3u, 7u}) engine_turn(s, tick);
  EXPECT_EQ(s.sample_calls, 3u);
}

TEST_F(EngineLoop, AnEmptyProcessListIsRefreshedOnTheNextFreshTick) {
  watch_game(50);
  set_setting("alert_beep", true);  // active with only the frame need: no process need
  engine_turn(s, 3);
  EXPECT_EQ(machine.lists, 1);
  engine_turn(s, 7);
  EXPECT_EQ(machine.lists, 1) << "a listed machine waits for the tenth tick";
  engine_turn(s, 11);
  EXPECT_EQ(machine.lists, 1);
  // An empty list overrides the ten-tick rhythm: tick 13 would otherwise have waited, as 7 and 11
  // did.
  s.processes.list.clear();
  engine_turn(s, 13);
  EXPECT_EQ(machine.lists, 2);
}

TEST_F(EngineLoop, TopListsGoStaleEightSecondsAfterTheLastDiagnosis) {
  poll();
  s.top = {Json{{"name", "a.exe"}}};
  s.gpu_top = {Json{{"name", "b.exe"}}};
  s.diag_time = norvane::now_unix_secs() - 7.9;
  engine_turn(s, 7);
  EXPECT_EQ(s.top.size(), 1u);
  // 7.9 + 0.2 makes 8.1 seconds since the diagnosis, just past the limit, and both lists are
  // emptied together.
  advance(0.2);
  engine_turn(s, 9);
  EXPECT_TRUE(s.top.empty());
  EXPECT_TRUE(s.gpu_top.empty());
}

TEST_F(EngineLoop, AFailingStepIsLoggedOnceAndTheLoopGoesOn) {
  poll();
  machine.on_list = [] { throw std::runtime_error("lista de procesos rota (prueba)"); };
  // The exception stays inside the turn, which still returns its normal wait, so one broken step
  // does not stop the loop.
  EXPECT_DOUBLE_EQ(engine_turn(s, 0), 1.0);
  EXPECT_DOUBLE_EQ(engine_turn(s, 10), 1.0);
  const std::string log = norvane::read_file_bytes(dir.path() / "data" / "tervalune.log").value_or("");
  const auto first = log.find("lista de procesos rota (prueba)");
  // Has to be an ASSERT: with npos, first + 1 wraps round to 0 and the next search would pass on a
  // log that lacks the message.
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("lista de procesos rota (prueba)", first + 1), std::string::npos);
  machine.on_list = nullptr;
  engine_turn(s, 20);
  EXPECT_TRUE(published().contains("cpu"));
}

// Notices wait in the shared queue until a full turn moves them into the snapshot's events; the
// third field of the notice becomes the event's text.
TEST_F(EngineLoop, QueuedNoticesAreTakenEveryFullTick) {
  {
    std::lock_guard lock(s.shared->notices_lock);
    s.shared->notices.push_back({"info", "info", "Servicios en pausa mientras juegas: wuauserv"});
  }
  engine_turn(s, 0);
  EXPECT_EQ(s.shared->notices.size(), 1u) << "idle ticks leave them";
  poll();
  engine_turn(s, 1);
  EXPECT_TRUE(s.shared->notices.empty());
  ASSERT_EQ(published()["events"].size(), 1u);
  EXPECT_EQ(published()["events"][0]["text"], "Servicios en pausa mientras juegas: wuauserv");
}

}  // namespace
}  // namespace tervalune
