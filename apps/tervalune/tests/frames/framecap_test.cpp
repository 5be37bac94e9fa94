// Capture control on the engine's capture record: which target runs in which mode (and which
// never starts), stopping and parking, restarting for a foreground application, and the priority
// step, with the stand-in PresentMon as the measured tool.
#include "frames/framecap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "base/foldergate.h"
#include "folder_gate_support.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/processes.h"
#include "scripted_runner.h"
#include "standin_support.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

using norvane::testing::ScopedFakeClock;
using norvane::testing::ScopedRunner;
using norvane::testing::ScriptedRunner;

// Polls from the test thread, because captures and delayed session ends finish on other threads.
// The condition is tested before the deadline, so one that already holds returns true at once, and
// a condition that stays false gives false after about secs seconds.
bool wait_for(const std::function<bool()>& done, double secs = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// An unreadable log counts as empty text, so a search in it fails as an ordinary expectation.
std::string log_text(const FrameCaptureState& s) {
  return norvane::read_file_bytes(presentmon_log_path(s)).value_or("");
}

// A capture record with the stand-in PresentMon (its steady stream) and a data folder of its own.
struct CaptureFixture : ::testing::Test {
  testing::StandIn standin{Json::object()};
  // Declared before scoped, since members are destroyed in reverse order: scoped goes first and
  // never outlives the runner it was given.
  ScriptedRunner runner;  // session ends go through the command runner
  std::optional<ScopedRunner> scoped;
  FrameCaptureState s;
  void SetUp() override {
    scoped.emplace(&runner);
    s.presentmon_path = standin.exe();
    s.hub = new_frame_hub();
    s.data_dir = standin.dir.path();
    s.active = true;
  }
  void TearDown() override {
    if (s.capture) stop_frame_capture(s);
    // Checked after the stop above, because stopping can park a capture instead of ending it. A
    // parked one has to be ended by hand through its flag and its child.
    if (s.parked_capture) {
      s.parked_capture->stop->store(true);
      capture_session_signal_stop(*s.parked_capture->child);
    }
    // The delayed session ends run on threads of their own; they finish before the runner goes.
    wait_for([&] { return runner.lines().size() >= expected_session_ends; }, 5);
  }
  // Each test that causes session ends sets this to the number of runner lines it leaves behind;
  // at 0 the wait in TearDown returns at once. Too high a number costs the full 5 seconds, as the
  // result of that wait is not checked.
  std::size_t expected_session_ends = 0;
  bool frames_arrive() {
    return wait_for([&] { return frame_store_total_frames(*s.hub) >= 5; });
  }
};

using CaptureControl = CaptureFixture;

TEST_F(CaptureControl, NothingStartsWithoutATargetOrPresentMonOrWhileOneRuns) {
  start_frame_capture(s);
  EXPECT_FALSE(s.capture) << "no game and no foreground application";
  // The test's own process id names a process that is sure to be alive for the whole test.
  s.foreground_target = CaptureTarget{"app.exe", norvane::current_process_id()};
  const auto path = s.presentmon_path;
  s.presentmon_path.reset();
  start_frame_capture(s);
  EXPECT_FALSE(s.capture) << "no PresentMon";
  s.presentmon_path = path;
  start_frame_capture(s);
  ASSERT_TRUE(s.capture);
  // Session identity tells a capture left alone from one that was replaced under the same name.
  const auto first = s.capture->session;
  start_frame_capture(s);
  EXPECT_EQ(s.capture->session, first) << "a running capture stays";
  expected_session_ends = 1;
}

// Elevated from a program folder another account could change, no capture starts (the engine's
// status says why), and one starts as soon as the gate lets it.
TEST_F(CaptureControl, NothingStartsElevatedFromAnOpenFolder) {
  norvane::set_app_dir_for_tests(standin.dir.path());
  s.foreground_target = CaptureTarget{"app.exe", norvane::current_process_id()};
  {
    // The scope ends the gate's effect, so the second start below runs with the same state and
    // differs only in the gate.
    testing::ElevatedFromAnOpenFolder gate;
    start_frame_capture(s);
    EXPECT_FALSE(s.capture);
    EXPECT_EQ(gate.times_logged(gate.refusal(kGatePresentMon), norvane::data_dir() / "tervalune.log"), 1u);
  }
  start_frame_capture(s);
  EXPECT_TRUE(s.capture);
  expected_session_ends = 1;
}

TEST_F(CaptureControl, BattlefieldSixNeverStartsButTheLogAndStoreStartAfresh) {
  // 2,097,153 bytes is one more than 2 MiB. The start cuts the log to 524,288 bytes, and that
  // exact size also shows that no command line was added for the refused game.
  std::string big(2'097'153, 'x');
  norvane::testing::write_file(presentmon_log_path(s), big);
  Frame one;
  one.ft = 10;
  // One stored frame makes the later count of 0 prove that the store was emptied although no
  // capture started.
  frame_store_push(*s.hub, one);
  s.game = CaptureGame{"BF6.EXE", Json{{"cod", false}}, 77};
  start_frame_capture(s);
  EXPECT_FALSE(s.capture);
  EXPECT_EQ(frame_store_total_frames(*s.hub), 0u);
  EXPECT_EQ(log_text(s).size(), 524'288u);
}

TEST_F(CaptureControl, ProcessIdModeForCallOfDutyAndForegroundApplications) {
  struct Case { std::optional<CaptureGame> game; std::optional<CaptureTarget> target; };
  const std::uint32_t me = norvane::current_process_id();
  // The first case has no "cod" key, so the executable name alone must select process id mode. The
  // second adds a foreground target with id 1, which must lose to the game: the log is expected to
  // show this process's id.
  const Case cases[] = {{CaptureGame{"cod.exe", Json::object(), me}, std::nullopt},
                        {CaptureGame{"cod.exe", Json{{"cod", true}}, me}, CaptureTarget{"other.exe", 1}},
                        {std::nullopt, CaptureTarget{"app.exe", me}}};
  for (const auto& c : cases) {
    s.game = c.game;
    s.foreground_target = c.target;
    start_frame_capture(s);
    ASSERT_TRUE(s.capture);
    EXPECT_EQ(s.capture->session_name, "TervalunePM");
    EXPECT_TRUE(frames_arrive());
    EXPECT_NE(log_text(s).find("--- --process_id " + std::to_string(me) +
                               " --output_stdout --stop_existing_session --session_name TervalunePM "
                               "--terminate_on_proc_exit --no_console_stats --track_pc_latency"),
              std::string::npos)
        << log_text(s);
    // The cases share one state, so each capture must be gone before the next start, which would
    // otherwise leave the running one in place.
    stop_frame_capture(s);
    ++expected_session_ends;
    EXPECT_FALSE(s.capture);
  }
}

TEST_F(CaptureControl, NameModeForOtherCatalogueGamesAndTheStop) {
  s.game = CaptureGame{"r5apex_dx12.exe", Json{{"cod", false}}, 4242};
  start_frame_capture(s);
  ASSERT_TRUE(s.capture);
  // The session suffix is the executable name without ".exe" and the underscore: r5apex_dx12.exe
  // gives r5apexdx12.
  EXPECT_EQ(s.capture->session_name, "TervalunePM_r5apexdx12");
  EXPECT_TRUE(frames_arrive());
  EXPECT_TRUE(capture_session_flag(*s.capture->session));
  EXPECT_EQ(capture_session_status_text(*s.capture->session), "Capturando cuadros");
  // The game is chosen by name here, so its id 4242 does not appear and need not belong to a live
  // process.
  EXPECT_NE(log_text(s).find("--- --process_name r5apex_dx12.exe --output_stdout --stop_existing_session "
                             "--session_name TervalunePM_r5apexdx12 --no_console_stats"),
            std::string::npos);
  // Copied because the stop empties s.capture; the copy shares the stop flag and session, which
  // the checks below still read.
  const FrameCaptureHandle running = *s.capture;
  stop_frame_capture(s);
  EXPECT_FALSE(s.capture);
  EXPECT_TRUE(running.stop->load());
  // The run ends (the child was ended) and the session is ended a moment later.
  EXPECT_TRUE(wait_for([&] { return !capture_session_child_pid(*running.session); }));
  EXPECT_TRUE(wait_for([&] { return runner.lines().size() == 1; }));
  EXPECT_EQ(runner.lines()[0], norvane::path_to_utf8(*s.presentmon_path) +
                                   " --terminate_existing_session --session_name TervalunePM_r5apexdx12");
}

TEST_F(CaptureControl, TheBattlefieldSessionIsParkedAndTakenBack) {
  // Builds a capture by hand with an empty child slot, so parking is tested without a PresentMon
  // process.
  auto handle = [](std::string name) {
    return FrameCaptureHandle{std::move(name), new_presentmon_session(), std::make_shared<std::atomic<bool>>(false),
                              std::make_shared<PresentMonChildSlot>()};
  };
  s.capture = handle("TervalunePM_bf6");
  const auto parked_session = s.capture->session;
  stop_frame_capture(s);
  ASSERT_TRUE(s.parked_capture);
  EXPECT_FALSE(s.capture);
  EXPECT_FALSE(s.parked_capture->stop->load()) << "a parked capture keeps running";
  // A second one while one is parked ends normally.
  s.capture = handle("TervalunePM_bf6");
  // Kept before the stop, which drops the handle that holds it.
  const auto second_stop = s.capture->stop;
  stop_frame_capture(s);
  EXPECT_TRUE(second_stop->load());
  EXPECT_EQ(s.parked_capture->session, parked_session);
  // A game whose session name is the parked one's takes the parked capture back.
  s.game = CaptureGame{"bf_6.exe", Json{{"cod", false}}, 9};
  // bf_6.exe loses ".exe" and its underscore, giving TervalunePM_bf6, the name of the parked
  // session.
  start_frame_capture(s);
  ASSERT_TRUE(s.capture);
  EXPECT_EQ(s.capture->session, parked_session);
  EXPECT_FALSE(s.parked_capture);
  // Ended by hand: with nothing parked any more, stop_frame_capture would park a session of this
  // name again.
  s.capture->stop->store(true);
  s.capture.reset();
  // Only the second capture was ended through stop_frame_capture.
  expected_session_ends = 1;
}

TEST_F(CaptureControl, RestartForAForegroundApplication) {
  s.active = false;
  restart_frame_capture(s, CaptureTarget{"game.exe", norvane::current_process_id()});
  EXPECT_FALSE(s.capture) << "an idle engine only notes the target";
  ASSERT_TRUE(s.foreground_target);
  EXPECT_EQ(s.foreground_target->exe, "game.exe");
  EXPECT_NE(log_text(s).find(" app al frente: game.exe (pid " + std::to_string(norvane::current_process_id()) + ")\n"),
            std::string::npos);
  s.active = true;
  restart_frame_capture(s, CaptureTarget{"game2.exe", norvane::current_process_id()});
  ASSERT_TRUE(s.capture);
  EXPECT_TRUE(frames_arrive());
  // With neither a target nor a game left, the restart amounts to a stop that also empties the
  // store.
  restart_frame_capture(s, std::nullopt);
  EXPECT_FALSE(s.capture);
  EXPECT_FALSE(s.foreground_target);
  EXPECT_EQ(frame_store_total_frames(*s.hub), 0u);
  expected_session_ends = 1;
}

TEST(CapturePriority, LowersTheRunningPresentMonOnce) {
  // Records each priority call instead of changing a real process, so both the process id and the
  // number of calls can be checked.
  struct Priorities : norvane::ProcessSystem {
    std::vector<std::pair<std::uint32_t, bool>> set;
    void set_priority(std::uint32_t pid, bool throttle) override { set.emplace_back(pid, throttle); }
  } fake;
  norvane::set_process_system_for_tests(&fake);
  ScopedFakeClock clock;
  auto session = new_presentmon_session();
  // Called directly rather than on a thread, so its effects can be checked as soon as it returns.
  presentmon_priority_thread(session);
  EXPECT_TRUE(fake.set.empty()) << "no PresentMon runs yet";
  EXPECT_EQ(presentmon_process_id(), 0u);
  // Setting the id by hand stands for a started child; the next run must make exactly one call for
  // 321, with throttle false, and publish that id.
  session->child_pid = 321;
  presentmon_priority_thread(session);
  EXPECT_EQ(fake.set, (std::vector<std::pair<std::uint32_t, bool>>{{321, false}}));
  EXPECT_EQ(presentmon_process_id(), 321u);
}

}  // namespace
}  // namespace tervalune
