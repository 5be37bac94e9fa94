/*
 * Checks how the engine chooses what to measure, a running game or the app in front, and what
 * follows from it: graphics card, monitor, refresh rate and input lag. Foreground checks make a
 * window the target, recompute_measure_target turns the target into the record in s.measure, and
 * store_refresh_rate passes the rate to the frame hub. Fake windows, processes, sources and clock
 * let a test run these steps singly or as whole ticks. The closing test uses the machine's real
 * sources instead.
 */
#include "engine/engine_target.h"

#include <gtest/gtest.h>

#include "devices/padtest.h"
#include "engine/engine_detect.h"
#include "engine/engine_tick.h"
#include "frames/frames.h"
#include "frames/presentmon.h"
#include "norvane-core/files/datadir.h"
#include "norvane-sys/display.h"
#include "engine_fakes.h"
#include "norvane-sys/gpu.h"
#include "norvane-sys/nvml.h"
#include "test_support.h"
#include "norvane-core/desktop/win.h"

namespace tervalune {
namespace TVN_TEST_NS {

// The target choice always passes over this program's own process, so a made-up id must not be the
// test's own. They are odd: Windows (and Wine) hands out multiples of 4.
constexpr std::uint32_t kApp = 701;

// Registers itself on construction and unregisters on destruction, so the global pointer never
// outlives the object. A process without an entry in monitor_of has no main window.
struct FakeWindows : norvane::WindowSystem {
  std::optional<std::uint32_t> foreground;
  std::string title = "Sin título";
  std::map<std::uint32_t, std::string> monitor_of;  // pid → monitor device name of its main window
  FakeWindows() { norvane::set_window_system_for_tests(this); }
  ~FakeWindows() override { norvane::set_window_system_for_tests(nullptr); }
  std::optional<std::uint32_t> foreground_pid() override { return foreground; }
  std::string foreground_title() override { return title; }
  std::optional<norvane::WindowHandle> main_window(std::uint32_t pid) override {
    if (!monitor_of.contains(pid)) return std::nullopt;
    // The handle is just the process id in pointer form and is never dereferenced here;
    // monitor_info casts it back to find the monitor.
    return reinterpret_cast<norvane::WindowHandle>(static_cast<std::uintptr_t>(pid));
  }
  std::optional<std::string> monitor_info(norvane::WindowHandle w) override {
    const auto it = monitor_of.find(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(w)));
    if (it == monitor_of.end()) return std::nullopt;
    return it->second;
  }
};

// Answers with whatever the test has put in its fields, so a test can change the machine between
// two recomputations. hint_seen and display_reads go the other way and record what the engine
// asked for. Registration follows the object's lifetime, as with the windows.
struct FakeSources : MeasureSources {
  std::vector<Json> monitors;
  std::map<std::string, std::string> adapters;
  bool counters = false;
  std::optional<std::string> luid;
  std::optional<NvmlCardPick> card;
  std::optional<std::string> hint_seen;
  int display_reads = 0;
  FakeSources() { set_measure_sources_for_tests(this); }
  ~FakeSources() override { set_measure_sources_for_tests(nullptr); }
  std::vector<Json> display_modes(EngineState&) override {
    ++display_reads;
    return monitors;
  }
  std::map<std::string, std::string> directx_adapters(EngineState&) override { return adapters; }
  bool gpu_process_counters(EngineState&) override { return counters; }
  std::optional<std::string> process_gpu_luid(EngineState&, std::uint32_t) override { return luid; }
  std::optional<NvmlCardPick> nvml_gpu_of_process(EngineState&, std::uint32_t,
                                                  const std::optional<std::string>& hint) override {
    hint_seen = hint;
    return card;
  }
};

// The current rate is fixed at 60 and differs from the maximum passed in, so an expected 240 can
// only have come from max_hz.
Json display(const char* name, double max_hz, bool primary = false) {
  return Json{{"name", name}, {"adapter", "0x00000000_0x0000c5a6"}, {"primary", primary}, {"width", 2560},
              {"height", 1440}, {"hz", 60.0},  {"max_hz", max_hz}};
}

// The engine state is declared last and therefore destroyed first, while the fake clock, machine,
// windows and sources are still in place.
class Target : public ::testing::Test {
 protected:
  norvane::testing::ScratchDir dir;
  norvane::testing::ScopedFakeClock clock;
  testing::FakeMachine machine;
  FakeWindows windows;
  FakeSources sources;
  EngineState s = testing::test_engine_state(dir.path());

  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so a clash of ids does not show up
    // as a failure.
    for (const std::uint32_t made_up : {kApp, 801u, 999u})
      if (norvane::current_process_id() == made_up) GTEST_SKIP() << "this test's own id is one of the made-up ones";
    clock->set_unix(1'800'000'000.0);
    s.capture.hub = new_frame_hub();
    machine.add(kApp, "Blender.exe");
    machine.add(801, "chrome.exe");
    s.processes.list = machine.processes;
  }
  // One foreground check, then the clock moves on by the checks' spacing.
  void check() {
    foreground_target_step(s);
    clock->sleep_secs(2);
  }
  // The first check makes the app a candidate and the second takes it. The clock then stands 2 s
  // after the taking, so the next check is due at once. A failed assertion here leaves only this
  // helper, not the calling test.
  void take_app() {
    windows.foreground = kApp;
    check();
    check();
    ASSERT_TRUE(s.foreground);
  }
  // A capture of the target whose current attempt started now.
  void run_capture() {
    // Assembled by hand, without starting a capture program. The start time below is what the
    // silence limit is counted from, so calling this again begins a new attempt.
    s.capture.capture = FrameCaptureHandle{"TervalunePM", new_presentmon_session(),
                                           std::make_shared<std::atomic<bool>>(false),
                                           std::make_shared<PresentMonChildSlot>()};
    s.capture.capture->session->started_at = norvane::now_unix_secs();
  }
  // Copies the rate out under the hub's own lock, since the hub is shared with other holders.
  std::optional<double> hub_refresh() {
    std::lock_guard lock(s.capture.hub->refresh_hz_lock);
    return s.capture.hub->refresh_hz;
  }
};

TEST_F(Target, AnAppInFrontOnTwoChecksBecomesTheTarget) {
  windows.foreground = kApp;
  foreground_target_step(s);
  EXPECT_FALSE(s.foreground) << "one sighting is only a candidate";
  clock->sleep_secs(1.5);
  foreground_target_step(s);
  EXPECT_FALSE(s.foreground) << "a check within 2 s of the last one does not count";
  // 1.5 + 0.5 s makes exactly 2 s since the first check, which is enough for this one to count.
  clock->sleep_secs(0.5);
  foreground_target_step(s);
  ASSERT_TRUE(s.foreground);
  EXPECT_EQ(s.foreground->exe, "Blender.exe");
  EXPECT_EQ(s.foreground->pid, kApp);
  // An app in front has no game entry behind it.
  EXPECT_TRUE(s.foreground->entry.is_null());
  ASSERT_TRUE(s.capture.foreground_target);
  EXPECT_EQ(s.capture.foreground_target->pid, kApp);
  // Taking a target also leaves a line in the capture log. A log that cannot be read becomes empty
  // text and fails the search.
  EXPECT_NE(norvane::read_file_bytes(presentmon_log_path(s.capture)).value_or("").find("app al frente: Blender.exe"),
            std::string::npos);

  recompute_measure_target(s);
  ASSERT_TRUE(s.measure);
  EXPECT_EQ((*s.measure)["kind"], "app");
  EXPECT_EQ((*s.measure)["name"], "Blender.exe");
}

TEST_F(Target, AGameThatStartsTakesOverFromTheApp) {
  take_app();
  recompute_measure_target(s);
  on_game_started(s, WatchedGame{"cod25-cod.exe", std::nullopt, Json{{"title", "Black Ops 7"}}, 0, 0, 900});
  EXPECT_FALSE(s.foreground);
  EXPECT_FALSE(s.capture.foreground_target);
  ASSERT_TRUE(s.capture.game);
  EXPECT_EQ(s.capture.game->pid, 900u);
  // The record in s.measure was computed for the app with id 701, so it has to be recomputed
  // before it is used.
  EXPECT_TRUE(measure_target_stale(s));
}

TEST_F(Target, ExcludedProgramsAndTheOwnWindowNeverBecomeTargets) {
  struct Case {
    const char* exe;
    const char* title;
  };
  // The first four are refused by executable, whatever the letter case. The last is an ordinary
  // program refused for its window title alone, which begins with this program's name.
  const Case cases[] = {
      {"chrome.exe", "Nueva pestaña"}, {"OBS64.EXE", "OBS"}, {"Discord.exe", "Discord"},
      {"tervalune.exe", "Tervalune"},  {"Blender.exe", "Tervalune — en vivo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe);
    machine.processes.clear();
    machine.add(kApp, c.exe);
    s.processes.list = machine.processes;
    windows.foreground = kApp;
    windows.title = c.title;
    // Four checks are twice what a normal app needs to become the target.
    for (int i = 0; i < 4; ++i) check();
    EXPECT_FALSE(s.foreground);
    EXPECT_FALSE(s.fg_candidate);
  }
  // Pins the size of the list, so adding or removing an exclusion has to be matched here.
  EXPECT_EQ(foreground_exclusions().size(), 54u);
}

TEST_F(Target, ACandidateMissingFromTheProcessListIsKeptAndTheOwnProcessClearsIt) {
  windows.foreground = kApp;
  check();
  ASSERT_EQ(s.fg_candidate, kApp);
  // An id that cannot be looked up yet neither replaces nor clears the candidate; the earlier app
  // keeps its first sighting.
  windows.foreground = 999;  // in front, not yet listed
  check();
  EXPECT_EQ(s.fg_candidate, kApp);
  windows.foreground = norvane::current_process_id();
  check();
  EXPECT_FALSE(s.fg_candidate);
  windows.foreground.reset();
  check();
  EXPECT_FALSE(s.foreground);
}

TEST_F(Target, ATargetSilentInFrontIsDroppedAndIgnoredForTwoMinutes) {
  take_app();
  run_capture();
  clock->sleep_secs(8);
  foreground_target_step(s);
  EXPECT_TRUE(s.foreground) << "8 s exactly is still within the limit";

  // Now 9 s without a frame. The last check was only 1 s ago, so the silence limit does not wait
  // for the 2 s spacing that sightings need.
  clock->sleep_secs(1);
  foreground_target_step(s);
  EXPECT_FALSE(s.foreground);
  EXPECT_FALSE(s.capture.foreground_target);
  // The capture goes together with the target; otherwise it would go on recording a process that
  // is no longer measured.
  EXPECT_FALSE(s.capture.capture);

  for (int i = 0; i < 55; ++i) check();  // 110 s more in front
  EXPECT_FALSE(s.foreground);
  // These checks run from 110 s to 122 s after the drop, so the last one falls beyond the 120 s
  // ban.
  for (int i = 0; i < 7; ++i) check();
  EXPECT_TRUE(s.foreground) << "the ban expires after 120 s";
}

TEST_F(Target, FramesOrTheWindowBehindKeepTheTarget) {
  take_app();
  run_capture();
  clock->sleep_secs(5);
  Frame frame;
  frame.ft = 16.6;
  frame_store_push(*s.capture.hub, frame);
  // The frame is 10 s old at the check, longer than the 8 s limit. One frame since the attempt
  // started is enough, because the limit is for targets that never deliver.
  clock->sleep_secs(10);
  foreground_target_step(s);
  EXPECT_TRUE(s.foreground) << "frames arrived since the attempt started";

  // A new attempt, so the earlier frame no longer counts for it. It stays silent for 10 s, and
  // only the other window in front saves the target.
  run_capture();
  clock->sleep_secs(10);
  windows.foreground = 801;
  foreground_target_step(s);
  EXPECT_TRUE(s.foreground) << "a window in the background is not dropped";

  // The list in s is not refreshed here and still names the process, yet the target has to go.
  machine.remove(kApp);
  foreground_target_step(s);
  EXPECT_FALSE(s.foreground) << "its process ended";
}

TEST_F(Target, TheNvmlCardChangeIsAnEventAndNamesTheStatisticsCard) {
  // Set directly, with the id of the fake Blender process; the record takes its name from the
  // game, not from the process list.
  s.game = WatchedGame{"cod25-cod.exe", std::nullopt, Json{{"title", "Black Ops 7"}}, 0, 0, kApp};
  sources.counters = true;
  sources.luid = "0x00000000_0x0000c5a6";
  sources.adapters = {{"0x00000000_0x0000c5a6", "Gráficos Orvik RX 9070"}};
  sources.card = NvmlCardPick{"Velkar GT 5080", true};
  recompute_measure_target(s);
  ASSERT_TRUE(s.measure);
  // The game's card comes from looking up the adapter id, the statistics card from the NVML pick,
  // so the two may differ. The monitor is null because the fake window system knows no window for
  // this process.
  EXPECT_EQ(s.measure->dump(),
            R"({"pid":701,"kind":"game","name":"cod25-cod.exe","game_gpu":"Gráficos Orvik RX 9070",)"
            R"("stats_gpu":"Velkar GT 5080","luid":"0x00000000_0x0000c5a6","monitor":null,"monitors":0})");
  // The card name found through the adapter id is handed to NVML as a hint, so that lookup has to
  // come first.
  EXPECT_EQ(sources.hint_seen, "Gráficos Orvik RX 9070");
  ASSERT_EQ(s.start.events.size(), 1u);
  EXPECT_EQ(s.start.events[0]["kind"], "info");
  EXPECT_EQ(s.start.events[0]["text"], "Se mide la tarjeta donde corre el juego: Velkar GT 5080");
  ASSERT_TRUE(s.game_gpu);
  EXPECT_EQ((*s.game_gpu)["luid"], "0x00000000_0x0000c5a6");

  // The event hangs on the changed flag; without it each recomputation would add the same line
  // again.
  sources.card = NvmlCardPick{"Velkar GT 5080", false};
  recompute_measure_target(s);
  EXPECT_EQ(s.start.events.size(), 1u) << "the same card again records nothing";
}

TEST_F(Target, WithoutNvmlOrAListedAdapterTheGpusAreNullButTheLuidStays) {
  s.game = WatchedGame{"cod25-cod.exe", std::nullopt, Json::object(), 0, 0, kApp};
  sources.counters = true;
  sources.luid = "0x00000000_0x0000d1e0";
  // The list holds a different adapter id, so no name can be given, but the id itself is still
  // recorded.
  sources.adapters = {{"0x00000000_0x0000c5a6", "Gráficos Orvik RX 9070"}};
  recompute_measure_target(s);
  ASSERT_TRUE(s.measure);
  EXPECT_TRUE((*s.measure)["game_gpu"].is_null());
  EXPECT_TRUE((*s.measure)["stats_gpu"].is_null());
  EXPECT_EQ((*s.measure)["luid"], "0x00000000_0x0000d1e0");

  // The source would still return an adapter id, but it must not be used once the counters are
  // gone.
  sources.counters = false;
  recompute_measure_target(s);
  EXPECT_TRUE((*s.measure)["luid"].is_null()) << "no per-process counters, no adapter";
}

TEST_F(Target, TheMonitorOfTheWindowGivesTheFrameStoreItsRefreshRate) {
  s.fallback_max_hz = 60.0;
  s.game = WatchedGame{"cod25-cod.exe", std::nullopt, Json::object(), 0, 0, kApp};
  // The primary display runs at 144 and the window sits on the other one, so 240 shows that the
  // window decides.
  sources.monitors = {display("\\\\.\\DISPLAY1", 144.0, true), display("\\\\.\\DISPLAY2", 240.0)};
  windows.monitor_of[kApp] = "\\\\.\\DISPLAY2";
  recompute_measure_target(s);
  store_refresh_rate(s);
  EXPECT_EQ((*s.measure)["monitor"], display("\\\\.\\DISPLAY2", 240.0));
  EXPECT_EQ((*s.measure)["monitors"], 2);
  EXPECT_EQ(hub_refresh(), 240.0);

  windows.monitor_of[kApp] = "\\\\.\\DISPLAY9";  // a monitor the list does not know
  recompute_measure_target(s);
  store_refresh_rate(s);
  EXPECT_TRUE((*s.measure)["monitor"].is_null());
  // An unknown monitor does not fall back to the primary display's 144 but to the rate kept in the
  // state.
  EXPECT_EQ(hub_refresh(), 60.0) << "the fallback rate";
  EXPECT_EQ(sources.display_reads, 1) << "the displays are read again only after 30 s";

  clock->sleep_secs(31);
  recompute_measure_target(s);
  EXPECT_EQ(sources.display_reads, 2);
}

TEST_F(Target, TheCachedTargetIsStaleOnceItsProcessIsNoLongerMeasured) {
  // With neither a game nor a record there is nothing to be out of date. After that, a game
  // without a record, a changed process id and a vanished game each make it stale.
  EXPECT_FALSE(measure_target_stale(s));
  s.game = WatchedGame{"cod25-cod.exe", std::nullopt, Json::object(), 0, 0, kApp};
  EXPECT_TRUE(measure_target_stale(s));
  recompute_measure_target(s);
  EXPECT_FALSE(measure_target_stale(s));
  s.game->pid = kApp + 1;
  EXPECT_TRUE(measure_target_stale(s));
  s.game.reset();
  EXPECT_TRUE(measure_target_stale(s));
  recompute_measure_target(s);
  // Recomputing without a target clears the record and the card, and with no fallback rate set
  // here no refresh rate is left either.
  EXPECT_FALSE(s.measure);
  EXPECT_FALSE(s.game_gpu);
  EXPECT_FALSE(effective_max_hz(s));
}

TEST_F(Target, FullTicksMeasureTheAppInFrontAndHandTheFrameStoreItsRate) {
  norvane::set_app_dir_for_tests(dir.path());
  s.fallback_max_hz = 75.0;
  sources.monitors = {display("\\\\.\\DISPLAY1", 165.0, true)};
  windows.monitor_of[kApp] = "\\\\.\\DISPLAY1";
  windows.foreground = kApp;
  api_metrics(s.shared, std::string("live"));
  engine_turn(s, 1);
  EXPECT_FALSE(s.measure) << "one sighting only";
  EXPECT_EQ(hub_refresh(), 75.0);
  clock->sleep_secs(2);
  // Within one tick the foreground check has to come before the recomputation; the other way round
  // the new target would be measured a tick late and the hub would still hold 75.
  engine_turn(s, 2);
  ASSERT_TRUE(s.measure) << "the new target is measured on the tick that takes it";
  EXPECT_EQ((*s.measure)["kind"], "app");
  EXPECT_EQ(hub_refresh(), 165.0);
  EXPECT_EQ(effective_max_hz(s), 165.0);
}


TEST(InputLagEstimate, ChosenMeasuredControllerMonitorAndSource) {
  norvane::testing::ScratchDir dir;
  EngineState s = testing::test_engine_state(dir.path());
  s.measure = Json{{"monitor", display("\\\\.\\DISPLAY1", 144)}};
  Json fps = {{"active", true}, {"pc_latency", {{"value", 12.5}, {"src", "pm"}}}};
  add_input_lag_estimate(s, fps);
  EXPECT_FALSE(fps.contains("input_lag"));  // no controller-test cell yet

  auto pad = std::make_shared<PadState>();
  pad->document_path = dir.path() / "control.json";
  pad->engine = std::make_shared<EngineShared>();
  // The measured display is second in the list and is found by its device name. Taking the first
  // entry would estimate with 60 Hz.
  pad->engine->inventory = {{"monitors", Json::array({Json{{"name", "Other"}, {"device", "\\\\.\\DISPLAY2"}, {"hz", 60}},
                                                      Json{{"name", "LG"}, {"device", "\\\\.\\DISPLAY1"}, {"hz", 144}}})}};
  pad->document = Json{{"devices", Json::array({Json{{"key", "K"}, {"name", "Pad"}, {"hz", 1000},
                                                      {"measured_hz", 1000}, {"conn", "usb"}}})},
                       {"selected", "K"}};
  // The estimate is given only the engine state and the frame data, so it finds the controller
  // through this program-wide state.
  publish_pad_state(pad);
  add_input_lag_estimate(s, fps);
  ASSERT_TRUE(fps.contains("input_lag"));
  // At 1000 Hz a report comes every 1 ms, and the expected delay is half of that.
  EXPECT_DOUBLE_EQ(fps["input_lag"]["device"].get<double>(), 0.5);
  EXPECT_EQ(fps["input_lag"]["est"], false);
  EXPECT_DOUBLE_EQ(fps["input_lag"]["display"].get<double>(), 6.57);  // the measured monitor at 144 Hz

  fps["pc_latency"]["src"] = "est";
  add_input_lag_estimate(s, fps);
  EXPECT_EQ(fps["input_lag"]["est"], true);
  // Without a usable value the earlier estimate stays untouched.
  fps["pc_latency"]["value"] = nullptr;
  // No estimate could produce this text, so finding it afterwards proves that the key was neither
  // rewritten nor removed.
  fps["input_lag"] = "kept";
  add_input_lag_estimate(s, fps);
  EXPECT_EQ(fps["input_lag"], "kept");
  // The published controller state is global and would otherwise leak into the tests that follow.
  reset_pad_state_for_tests();
}

// The machine's own sources: the platform's displays and adapters, the engine's per-process GPU
// weights and its NVML state.
TEST(MeasureSourcesOfTheMachine, ReadTheEnginesRecordsAndThePlatform) {
  // Delivers no data; it is there only to make the query pointer non-null, which is what counts as
  // having per-process counters.
  struct NoQuery final : norvane::CounterQuery {
    norvane::CounterArrays collect_arrays() override { return {}; }
    std::vector<std::pair<std::string, double>> collect_values() override { return {}; }
  };
  norvane::testing::ScratchDir dir;
  EngineState s = testing::test_engine_state(dir.path());
  // Passing null takes away any test sources, so measure_sources() gives the machine's own.
  set_measure_sources_for_tests(nullptr);
  MeasureSources& src = measure_sources();
  EXPECT_FALSE(src.gpu_process_counters(s)) << "no per-process set opened";
  s.gpu_processes.query = std::make_unique<NoQuery>();
  // The adapter with the largest weight is the process's card: 120 beats 3. A process without
  // weights, like 7 below, has none.
  s.gpu_processes.adapter_weights[4242] = {{"0x00000000_0x0000c5a6", 120.0}, {"0x00000000_0x00000001", 3.0}};
  EXPECT_TRUE(src.gpu_process_counters(s));
  EXPECT_EQ(src.process_gpu_luid(s, 4242), "0x00000000_0x0000c5a6");
  EXPECT_EQ(src.process_gpu_luid(s, 7), std::nullopt);

  s.nvml = norvane::NvmlState{};
  // A fresh NVML state is not usable, which gives no pick at all rather than one with an empty
  // name.
  EXPECT_EQ(src.nvml_gpu_of_process(s, 4242, std::nullopt), std::nullopt) << "NVML not usable";
  s.nvml.usable = true;
  s.nvml.name = "NVIDIA GeForce RTX 4070";
  const auto one_card = src.nvml_gpu_of_process(s, 4242, std::nullopt);
  ASSERT_TRUE(one_card);
  EXPECT_EQ(one_card->name, "NVIDIA GeForce RTX 4070");
  EXPECT_FALSE(one_card->changed) << "one card: nothing to switch";

  const Json modes = norvane::display_modes();
  // Compared with the platform's own answer, so the test also holds on a machine without displays;
  // an answer that is not an array has to become an empty list.
  EXPECT_EQ(Json(src.display_modes(s)), modes.is_array() ? modes : Json::array());
  const auto adapters = norvane::directx_adapters();
  EXPECT_EQ(src.directx_adapters(s), (std::map<std::string, std::string>(adapters.begin(), adapters.end())));
}

}  // namespace
}  // namespace tervalune
