/*
 * Checks the steps of quitting: removing the instance file, closing the tray and, when asked, the
 * app window, and ending PresentMon. All tests go through run_quit_steps, whose argument says
 * whether the window gets a close message. Desktop, process list, tray and runner are replaced by
 * recorders, and the clock is a fake one. The last test also starts a real child process, so it
 * waits in real time for the threads and the process to finish.
 */
#include "shell/quit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "frames/presentmon.h"
#include "shell/instance.h"
#include "norvane-core/desktop/appwin.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/child.h"
#include "norvane-core/process/processes.h"
#include "scripted_runner.h"
#include "standin_support.h"
#include "test_support.h"
#include "norvane-core/desktop/tray.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

struct QuitFixture : ::testing::Test {
  norvane::testing::ScratchDir dir;
  // Pauses of the quit sequence move this clock forward and not the real one, so their length can
  // be compared exactly.
  norvane::testing::ScopedFakeClock clock;
  void SetUp() override { norvane::set_app_dir_for_tests(dir.path()); }
};

TEST_F(QuitFixture, OwnInstanceFileGoesThenFourHundredMilliseconds) {
  write_instance_file(8765);
  const double before = clock->monotonic_secs();
  run_quit_steps(true);
  // The whole sequence accounts for 0.4 seconds. Any further wait on this clock would show up
  // here.
  EXPECT_NEAR(clock->monotonic_secs() - before, 0.4, 1e-9);
  EXPECT_FALSE(std::filesystem::exists(norvane::data_dir() / "instancia.json"));
}

TEST_F(QuitFixture, InstanceFileOfANewerCopyStays) {
  const auto file = norvane::data_dir() / "instancia.json";
  // A process id other than our own marks the file as belonging to another copy. Removing it would
  // hide that running copy, so it must come through unchanged.
  const Json other{{"port", 8766}, {"pid", norvane::current_process_id() + 1}, {"version", "2.4.0"}};
  ASSERT_TRUE(norvane::save_json_atomic(file, other));
  run_quit_steps(false);
  EXPECT_EQ(norvane::read_json_file(file), other);
}

// The app window and its processes as the quit sequence meets them.
struct QuitDesktop : norvane::AppWindowSystem {
  std::vector<norvane::WindowHandle> closed;
  std::vector<norvane::BrowserCandidate> browser_candidates() override {
    return {{std::filesystem::path("C:/b/chrome.exe"), "chrome.exe"}};
  }
  bool is_browser_file(const std::filesystem::path&) override { return true; }
  // Makes the handle out of the first process id, so a closed window tells which process it was
  // found for: id 77 comes back as handle 77.
  std::optional<norvane::WindowHandle> window_of(const std::vector<std::uint32_t>& pids, const std::string&) override {
    return reinterpret_cast<norvane::WindowHandle>(static_cast<std::uintptr_t>(pids.front()));
  }
  void post_close(norvane::WindowHandle w) override { closed.push_back(w); }
};

// Lists one browser process whose command line names a profile folder. The test sets that folder,
// since it is what ties the process to the app's own window.
struct QuitProcesses : norvane::ProcessSystem {
  std::string profile;
  std::vector<norvane::ProcessEntry> list_toolhelp() override { return {{"chrome.exe", 77}}; }
  std::optional<std::string> command_line(std::uint32_t) override { return "chrome.exe --user-data-dir=" + profile; }
};

struct QuitTray : norvane::TrayHost {
  int closes = 0;
  void close() override { ++closes; }
};

TEST_F(QuitFixture, TheAppWindowGetsItsCloseMessageOnlyWhenAskedAndTheTrayCloses) {
  QuitDesktop desktop;
  QuitProcesses procs;
  QuitTray tray;
  // Uses the function that gives the app window's own profile folder, so the listed chrome.exe
  // passes for it. The value must be set before the quit reads the command line.
  procs.profile = norvane::path_to_utf8(norvane::browser_profile_dir("ventana", "chrome.exe"));
  norvane::set_app_window_system_for_tests(&desktop);
  norvane::set_process_system_for_tests(&procs);
  norvane::set_tray_host_for_tests(&tray);
  run_quit_steps(false);
  EXPECT_TRUE(desktop.closed.empty()) << "POST /api/quit leaves the window to the page";
  EXPECT_EQ(tray.closes, 1);
  run_quit_steps(true);
  ASSERT_EQ(desktop.closed.size(), 1u);
  EXPECT_EQ(desktop.closed[0], reinterpret_cast<norvane::WindowHandle>(std::uintptr_t{77}));
  // The tray is closed on both runs, whatever the argument says about the window.
  EXPECT_EQ(tray.closes, 2);
}

TEST_F(QuitFixture, PresentMonReadersStopSessionsEndAndOwnPresentMonIsEnded) {
  // A PresentMon this program started (the stand-in's steady stream, running until ended).
  testing::StandIn standin(Json::object());
  auto started = norvane::start_child({norvane::path_to_utf8(testing::standin_exe()), {"--session_name", "TervalunePM_quit"}, true, nullptr});
  ASSERT_TRUE(started) << started.error();
  char buf[64];
  // Output from the child proves that it is running; otherwise its end further down would say
  // nothing about the quit.
  ASSERT_TRUE(started->output->read(buf, sizeof buf).value_or(0) > 0) << "it runs";

  norvane::testing::ScriptedRunner runner;
  norvane::testing::ScopedRunner scoped(&runner);
  // The program folder's vouched helper, whose session ends the runner records.
  const std::string helper = norvane::path_to_utf8(standin.exe());
  stop_presentmon_leftovers(standin.exe());
  // The leftover stops arrive from the background. Waiting up to 500 times 10 ms, 5 seconds, for
  // four of them keeps late ones from being counted as the quit's.
  for (int i = 0; i < 500 && runner.lines().size() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::size_t before = runner.lines().size();
  run_quit_steps(false);
  EXPECT_TRUE(presentmon_quitting());
  const auto lines = runner.lines();
  ASSERT_EQ(lines.size(), before + 2);
  // The two stops run side by side, each with the quit's short limit.
  EXPECT_EQ(std::set<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
            (std::set<std::string>{helper + " --terminate_existing_session --session_name TervalunePM",
                                   helper + " --terminate_existing_session --session_name TervalunePM_bf6"}));
  {
    // seen is shared with the threads that run commands, so it is read under the runner's lock.
    std::lock_guard g(runner.lock);
    for (std::size_t i = before; i < runner.seen.size(); ++i) EXPECT_EQ(runner.seen[i].timeout_secs, kQuitStopSessionSecs);
  }
  bool ended = false;
  // Up to 1000 checks 10 ms apart, 10 seconds of real time, as the child's end does not follow the
  // fake clock.
  for (int i = 0; i < 1000 && !ended; ++i) {
    ended = started->child.exited() == true;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended) << "the PresentMon this program started was ended";
  // If the quit failed to end the child, the test does it, so that no process outlives the run.
  if (!ended) started->child.terminate(1);
}

}  // namespace
}  // namespace tervalune
