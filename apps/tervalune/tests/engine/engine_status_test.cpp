/*
 * Tests the views built on top of the sensor samples: hitch rate, session counts, the recording
 * banner, the frame analysis and the list of polling programs. Most of these functions keep their
 * memory in an object passed by the caller, so the tests feed a sequence of steps to one object
 * and check the result after each. Time comes from step values, the recorder's own clock or a fake
 * clock, so intervals are exact without waiting. The last test also goes through the HTTP handler
 * to check the banner's language.
 */
#include "engine/engine_status.h"

#include <gtest/gtest.h>

#include "analysis/spiketest.h"
#include "engine/engine_notices.h"
#include "engine/engine_sensors.h"
#include "frames/frames.h"
#include "frames/recorder.h"
#include "matches/matches.h"
#include "overlay/overlay.h"
#include "engine_fakes.h"
#include "http_support.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

// ---- hitch rate ------------------------------------------------------------------------------------

TEST(HitchRate, CountsAfterTheGracePeriodOnOneServer) {
  // `at` is in seconds from the start of the case, `hitches` is the running total of the frame
  // store, and `want` is the dumped result, "null" while there is nothing to show.
  struct Step {
    double at;
    Json ip;
    std::uint64_t hitches;
    std::string want;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // The first 30 s on a server are left out, and the last total seen in them is the starting
  // point. In the second case that is 4 at 29 s, so 90 s gives 10 - 4 = 6 over one minute, and 150
  // s gives 12 over two minutes, again a rate of 6. Before 90 s the divisor is held at one minute.
  const Case cases[] = {
      {"29 s on a server is too early", {{0, "1.2.3.4", 3, "null"}, {29, "1.2.3.4", 5, "null"}}},
      {"the divisor stays at one minute until 90 s",
       {{0, "1.2.3.4", 3, "null"}, {29, "1.2.3.4", 4, "null"}, {30, "1.2.3.4", 4, R"({"n":0,"rate":0.0})"},
        {90, "1.2.3.4", 10, R"({"n":6,"rate":6.0})"}, {150, "1.2.3.4", 16, R"({"n":12,"rate":6.0})"}}},
      {"a new address restarts the window",
       {{0, "1.2.3.4", 0, "null"}, {40, "1.2.3.4", 2, R"({"n":2,"rate":2.0})"}, {41, "5.6.7.8", 2, "null"},
        {70, "5.6.7.8", 9, "null"}, {71, "5.6.7.8", 9, R"({"n":0,"rate":0.0})"}}},
      {"a gap of up to 20 s keeps the count",
       {{0, "1.2.3.4", 0, "null"}, {40, "1.2.3.4", 1, R"({"n":1,"rate":1.0})"}, {60, nullptr, 2, R"({"n":2,"rate":2.0})"},
        {60.5, "1.2.3.4", 3, R"({"n":3,"rate":3.0})"}}},
      {"a longer gap drops the server",
       {{0, "1.2.3.4", 0, "null"}, {40, "1.2.3.4", 1, R"({"n":1,"rate":1.0})"}, {61, "", 1, "null"},
        {62, "1.2.3.4", 5, "null"}}},
      {"a frame store that begins again keeps the match's count",
       {{0, "1.2.3.4", 4, "null"}, {40, "1.2.3.4", 16, R"({"n":12,"rate":12.0})"},
        {50, "1.2.3.4", 2, R"({"n":14,"rate":14.0})"}, {60, "1.2.3.4", 5, R"({"n":17,"rate":17.0})"},
        {70, "1.2.3.4", 1, R"({"n":18,"rate":18.0})"}}},
      {"a frame store that begins again in the grace period counts from its zero",
       {{0, "1.2.3.4", 4, "null"}, {10, "1.2.3.4", 0, "null"}, {31, "1.2.3.4", 3, R"({"n":3,"rate":3.0})"}}},
      {"false, 0 and empty containers are no address", {{0, false, 0, "null"}, {1, 0, 0, "null"}, {2, Json::array(), 0, "null"}}},
  };
  for (const auto& c : cases) {
    // One window lives through all the steps of a case. When the total falls, the count so far is
    // kept and the new total is added: from a start of 4, a total of 16 gives 12, and a fall to 2
    // then gives 14.
    HitchRateBlock window;
    for (const auto& step : c.steps)
      EXPECT_EQ(hitch_rate_update(window, step.ip, step.hitches, 1000 + step.at).dump(), step.want)
          << c.name << " at " << step.at;
  }
}

TEST(HitchRate, NullWithoutAMatchState) {
  // The server address is there, so the null comes from the missing match state alone.
  EXPECT_TRUE(hitch_match_value(nullptr, Json{{"server", {{"server", {{"ip", "1.2.3.4"}}}}}}, 5, 1000).is_null());
}

// ---- recording step ------------------------------------------------------------------------------

struct BannerLog : NoticeSink {
  std::vector<std::string> shown;  // titles, "" for a clear
  void notice(const BannerNotice&) override {}
  // Logs every call without merging repeats, so a banner shown or cleared twice would be seen as
  // two entries.
  void banner(const std::optional<CaptureBanner>& content) override { shown.push_back(content ? content->title : ""); }
};

// ---- the game's session -----------------------------------------------------------------------------

TEST(GameSession, CarriesTheCountsOfTheSameGameOverARestartOfItsFrames) {
  using Game = std::optional<std::pair<std::uint32_t, std::int64_t>>;
  // A game is told apart by both numbers: kq_again has the same 50 as kq but counts as another
  // game.
  const Game kq{{50, 1000}}, kq_again{{50, 2000}}, other{{51, 1000}};
  struct Step {
    Game game;
    Json session;  // the frame store's; absent without a hub
    const char* want;  // `game_session`, or "" when none is added
  };
  const auto session = [](std::uint64_t hitches, double secs) { return Json{{"frames", 10}, {"duration", secs}, {"hitches", hitches}}; };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // When hitches or seconds fall, the store has begun again and its new values are added to what
  // was reached. After 12 hitches in 600 s, a session of 3 in 60 s gives 15 and 660. With 5
  // hitches on both sides only the seconds reveal it: 300 then 20 gives 320. A null session in
  // between repeats the last counts.
  const Case cases[] = {
      {"one session counts as the store does",
       {{kq, session(0, 10), R"({"hitches":0,"duration":10.0})"}, {kq, session(4, 70), R"({"hitches":4,"duration":70.0})"}}},
      {"the frame source starts again, its first frame still to come, then counts on",
       {{kq, session(12, 600), R"({"hitches":12,"duration":600.0})"}, {kq, nullptr, R"({"hitches":12,"duration":600.0})"},
        {kq, session(3, 60), R"({"hitches":15,"duration":660.0})"},
        {kq, session(0, 5), R"({"hitches":15,"duration":665.0})"},
        {kq, session(2, 30), R"({"hitches":17,"duration":690.0})"}}},
      {"a new session without hitches yet is caught by its seconds",
       {{kq, session(5, 300), R"({"hitches":5,"duration":300.0})"}, {kq, session(5, 20), R"({"hitches":10,"duration":320.0})"}}},
      {"another game, the same game started again, or none starts from nothing",
       {{kq, session(9, 100), R"({"hitches":9,"duration":100.0})"}, {other, session(1, 5), R"({"hitches":1,"duration":5.0})"},
        {kq_again, session(2, 6), R"({"hitches":2,"duration":6.0})"}, {std::nullopt, session(7, 9), ""},
        {kq_again, session(1, 3), R"({"hitches":1,"duration":3.0})"}}},
      {"no frame store, no count", {{kq, Json(), ""}}},
  };
  for (const auto& c : cases) {
    GameSessionCarry carry;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      Json fps{{"active", false}};
      // In the "frame source" case a null session is written as a null key; elsewhere it means
      // that the key is absent. The choice hangs on the case's name, so renaming that case changes
      // what it tests.
      if (!step.session.is_null() || std::string_view(c.name).starts_with("the frame source")) fps["session"] = step.session;
      game_session_step(carry, step.game, fps);
      EXPECT_EQ(fps.contains("game_session") ? fps["game_session"].dump() : "", step.want) << c.name << ", step " << i;
    }
  }
}

TEST(RecordingStep, TheBannerWaitsForTheDelayAndFollowsTheRecorder) {
  norvane::testing::ScratchDir dir;
  norvane::testing::ScopedFakeClock clock;
  testing::FakeMachine machine;
  EngineState s = testing::test_engine_state(dir.path());
  s.game = WatchedGame{"cod25-cod.exe", std::nullopt, Json::object(), 0, 0, 50};
  BannerLog log;
  set_notice_sink_for_tests(&log);
  auto rec = recorder_new(dir.path(), 100);
  double now = 5000;
  // The recorder reads `now` by reference, so raising it below moves the recording's time.
  rec->clock = [&] { return now; };
  recorder_begin(*rec, 60, 5, "", Json::object(), true);

  const Json snap = Json{{"cpu", Json::object()}};
  recording_step(s, *rec, snap);
  now += 4;
  recording_step(s, *rec, snap);
  // 4 s of the 5 s delay have passed; the next step, at 5.5 s, is the first that may show the
  // banner.
  EXPECT_TRUE(log.shown.empty()) << "still counting down";
  now += 1.5;
  // A leftover value, so the 0 expected after the step must have been written by it.
  banner_total_s = 90;
  recording_step(s, *rec, snap);
  EXPECT_EQ(log.shown, (std::vector<std::string>{"CAPTURANDO EL PERFORMANCE DEL JUEGO"}));
  EXPECT_EQ(banner_total_s, 0u);
  EXPECT_TRUE(banner_recording);
  now += 12.7;
  recording_step(s, *rec, snap);
  EXPECT_EQ(banner_elapsed_s, 13u);

  s.game.reset();
  recording_step(s, *rec, snap);
  // Repeated without a game to show that the clear is sent only once.
  recording_step(s, *rec, snap);
  EXPECT_EQ(log.shown, (std::vector<std::string>{"CAPTURANDO EL PERFORMANCE DEL JUEGO", ""})) << "cleared once";
  EXPECT_FALSE(banner_recording);
}

// ---- micro ---------------------------------------------------------------------------------------

TEST(MicroView, ClassifiesTheNewestTwentySecondsFromSixtyFrames) {
  struct Case {
    const char* name;
    std::vector<double> frames;
    std::string dur;  // the classified window's length, "null" when nothing is classified
  };
  const auto run = [](std::size_t n, double ft) { return std::vector<double>(n, ft); };
  // Oldest frames first: 100 of 200 ms, then 300 of 50 ms. Counting back from the newest, the
  // short ones cover 15 s and 25 of the long ones complete the 20 s.
  std::vector<double> long_then_short = run(100, 200);
  for (double f : run(300, 50)) long_then_short.push_back(f);
  const Case cases[] = {
      {"59 frames", run(59, 10), "null"},
      {"60 frames under 20 s use them all", run(60, 10), "0.6"},
      {"60 frames but only 50 in the last 20 s", run(60, 400), "null"},
      {"the window ends where 20 s are reached", long_then_short, "20.0"},
  };
  for (const auto& c : cases) {
    auto hub = new_frame_hub();
    for (double ft : c.frames) {
      Frame f;
      f.ft = ft;
      f.gb = ft * 0.9;
      f.cb = ft * 0.5;
      frame_store_push(*hub, f);
    }
    const Json micro = micro_view(*hub);
    EXPECT_EQ(micro.is_null() ? "null" : micro["dur"].dump(), c.dur) << c.name;
  }
}

TEST(SpikeTestView, NoTestHasRun) { EXPECT_EQ(spiketest_view(0).dump(), R"({"running":false,"result":null})"); }

// ---- pollers -------------------------------------------------------------------------------------

TEST(Pollers, TableHasItsRowsAndScansByExactLowerCaseName) {
  // Adding or removing a table row means changing this number as well.
  EXPECT_EQ(poller_table().size(), 52u);
  std::vector<norvane::ProcessInfo> list;
  const auto add = [&](std::uint32_t pid, const char* name) {
    list.push_back({});
    list.back().pid = pid;
    list.back().name = name;
  };
  add(10, "rtss.exe");
  add(11, "hwinfo64.exe");
  add(12, "HWiNFO32.EXE");
  add(13, "hwinfo64");
  add(14, "LibreHardwareMonitor.exe");
  add(15, "librehardwaremonitor.exe");
  add(16, "Core Temp.exe");
  // Two HWiNFO processes give one row. Leaving out pid 14 alone keeps the LibreHardwareMonitor
  // row, because pid 15 is a second copy that the program did not start as its own.
  EXPECT_EQ(scan_pollers(list, {14}).dump(),
            R"([{"name":"RivaTuner Statistics Server","kind":"overlay / límite de FPS"},)"
            R"({"name":"HWiNFO","kind":"sensores"},{"name":"LibreHardwareMonitor","kind":"sensores"},)"
            R"({"name":"Core Temp","kind":"sensores"}])");
  EXPECT_EQ(scan_pollers(list, {14, 15}).size(), 3u) << "the program's own tool is left out";
}

class StatusViews : public ::testing::Test {
 protected:
  norvane::testing::ScratchDir dir;
  norvane::testing::ScopedFakeClock clock;
  testing::FakeMachine machine;
  EngineState s = testing::test_engine_state(dir.path());
  EngineNeeds needs{.fps = true, .net = true};

  void SetUp() override { clock->set_unix(1'800'000'000.0); }
  Json views(bool ui_recent, bool light = false) {
    // The fps block is put in beforehand, so it comes first in the key order checked below.
    Json snap = Json::object();
    snap["fps"] = Json{{"active", false}};
    add_status_views(s, snap, ui_recent, light, needs);
    return snap;
  }
};

TEST_F(StatusViews, KeysComeInTheirOrderWithTheirDefaults) {
  {
    std::lock_guard lock(s.shared->settings_lock);
    s.shared->settings["light_play"] = true;
  }
  s.foreground = WatchedGame{"blender.exe", std::nullopt, Json::object(), 0, 0, 71};
  const Json snap = views(true, true);
  std::vector<std::string> keys;
  for (const auto& [k, v] : snap.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"fps", "suite", "micro", "spiketest", "light", "need", "pollers", "interf",
                                            "overlay", "ov", "app"}));
  EXPECT_EQ(snap["micro"], nullptr) << "no frames";
  EXPECT_EQ(snap["light"].dump(), R"({"on":true,"active":true})");
  EXPECT_EQ(snap["need"].dump(), R"({"fps":true,"cpu":false,"temp":false,"gpu":false,"procs":false,"net":true})");
  EXPECT_EQ(snap["overlay"].dump(), R"({"on":false,"hotkey":"","err":null})");
  EXPECT_EQ(snap["app"].dump(), R"({"running":true,"name":"blender.exe","pid":71,"path":null})");

  s.game = WatchedGame{"cod25-cod.exe", std::nullopt, Json::object(), 0, 0, 50};
  EXPECT_EQ(views(true)["app"].dump(), R"({"running":false})") << "a served game hides the measured app";
}

TEST_F(StatusViews, DiagnosisReadsTheEngineRowsLeavingTheGameOut) {
  s.game = WatchedGame{"cod25-cod.exe", std::nullopt, Json::object(), 0, 0, 50};
  // The name differs in case from s.game and the pid is the same. Were this row not left out,
  // bg_cpu would be 80 instead of 20.
  s.background_rows = {Json{{"name", "COD25-cod.exe"}, {"pid", 50}, {"cpu", 60.0}, {"ram_mb", 9000.0}},
                       Json{{"name", "chrome.exe"}, {"pid", 30}, {"cpu", 20.0}, {"ram_mb", 300.0}}};
  s.gpu_rows = {Json{{"pid", 31}, {"name", "obs64.exe"}, {"gpu", 7.0}, {"engine", "Video Encode"}, {"vram_mb", 200.0}}};
  const Json interf = views(true)["interf"];
  std::vector<std::string> keys;
  for (const auto& [k, v] : interf.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"summary", "clean", "items", "worst", "suite", "bg_cpu"}));
  ASSERT_EQ(interf["items"].size(), 2u);
  EXPECT_EQ(interf["items"][0]["short"], "Google Chrome · 20% CPU");
  EXPECT_EQ(interf["items"][1]["short"], "OBS Studio · 7% GPU");
  EXPECT_EQ(interf["bg_cpu"], 20.0) << "the game is not a background program";
  EXPECT_EQ(interf["summary"]["text"], "Esperando a que el juego dibuje cuadros.");
}

TEST_F(StatusViews, PollersRefreshOnlyWhileThePagesWatchEveryTenSeconds) {
  machine.add(20, "HWiNFO64.EXE");
  machine.add(21, "tervalune.exe");
  refresh_process_list(s.processes, std::nullopt);
  // tervalune.exe is running too but gives no row.
  EXPECT_EQ(views(true)["pollers"].dump(), R"([{"name":"HWiNFO","kind":"sensores"}])");

  machine.add(22, "icue.exe");
  refresh_process_list(s.processes, std::nullopt);
  // 30 s is well past the interval, so only the closed pages hold back the scan; the next view
  // with them open scans at once. From that scan, 9 s is too soon for another and 11 s is enough.
  clock->sleep_secs(30);
  EXPECT_EQ(views(false)["pollers"].size(), 1u) << "the pages are closed";
  EXPECT_EQ(views(true)["pollers"].size(), 2u);
  machine.add(23, "openrgb.exe");
  // The process list is already up to date here, so a missing row can only be due to the scan's
  // interval.
  refresh_process_list(s.processes, std::nullopt);
  clock->sleep_secs(9);
  EXPECT_EQ(views(true)["pollers"].size(), 2u) << "within 10 s of the last scan";
  clock->sleep_secs(2);
  EXPECT_EQ(views(true)["pollers"].size(), 3u);
}

// Two pages poll the metrics in two languages: the recording banner is in the language the player
// chose, whichever page polled last.
TEST(RecordingStep, TheBannerIsInThePlayersLanguageNotTheLastPolls) {
  struct Case {
    const char* chosen;
    const char* polls[2];  // in order: "en", or nothing for Spanish
    const char* title;
  };
  // In each case the last poll is in the language that was not chosen, so a banner that followed
  // the polls would get the wrong title.
  const Case cases[] = {
      {"en", {"en", nullptr}, "CAPTURING GAME PERFORMANCE"},
      {"es", {nullptr, "en"}, "CAPTURANDO EL PERFORMANCE DEL JUEGO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    norvane::testing::ScratchDir dir;
    testing::FakeMachine machine;
    EngineState s = testing::test_engine_state(dir.path());
    s.game = WatchedGame{"cod25-cod.exe", std::nullopt, Json::object(), 0, 0, 50};
    auto ctx = testing::make_context();
    // The handler and the recording step share this state, which is how the posted language
    // reaches the banner.
    ctx->engine_shared = s.shared;
    handle_request(testing::post("/api/lang", Json{{"lang", c.chosen}}.dump()), *ctx);
    for (const char* lang : c.polls) {
      std::vector<HttpHeader> headers;
      if (lang) headers.push_back({"X-Lang", lang});
      EXPECT_EQ(handle_request(testing::make_request("GET", "/api/metrics", headers), *ctx).status, 200u);
    }
    BannerLog log;
    set_notice_sink_for_tests(&log);
    auto rec = recorder_new(dir.path(), 100);
    rec->clock = [] { return 5000.0; };
    // With a delay of 0 the first step already shows the banner.
    recorder_begin(*rec, 60, 0, "", Json::object(), true);
    recording_step(s, *rec, Json{{"cpu", Json::object()}});
    EXPECT_EQ(log.shown, (std::vector<std::string>{c.title}));
    // The log ends with this pass of the loop, so the sink must let go of it first.
    set_notice_sink_for_tests(nullptr);
  }
}

}  // namespace
}  // namespace tervalune
