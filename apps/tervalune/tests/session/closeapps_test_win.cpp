// Against the real system tools (under Wine in the cross build): a close-marked app that does not
// answer the plain close is ended by the forced one, and its pass ends. Wine's PowerShell prints
// no services, so every process is judged on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "session/closeapps.h"
#include "child_process.h"
#include "norvane-core/files/datadir.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

constexpr const char* kChildVar = "TERVALUNE_CLOSEAPPS_CHILD";

// Started again as the app to close: it has no window, so only the forced close ends it.
[[maybe_unused]] const bool g_child_mode = [] {
  const char* mode = std::getenv(kChildVar);
  if (!mode || !*mode) return false;
  std::this_thread::sleep_for(std::chrono::seconds(120));
  std::_Exit(0);
}();

TEST(CloseAppsOnWindows, AnAppThatIgnoresThePlainCloseIsEndedByForce) {
  norvane::testing::ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  // Outside the scratch folder: a path under a folder named after the program is never closed.
  const auto child_dir = std::filesystem::temp_directory_path() / ("closeapps-child-" + norvane::random_u64());
  std::filesystem::create_directories(child_dir);
  struct RemoveAfter {
    std::filesystem::path dir;
    ~RemoveAfter() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } remove_after{child_dir};
  const auto child_exe = child_dir / "closeme_child.exe";
  std::filesystem::copy_file(*norvane::executable_path(), child_exe);
  norvane::testing::set_env(kChildVar, "1");
  norvane::testing::ChildProcess child(child_exe, {});
  norvane::testing::set_env(kChildVar, nullptr);
  ASSERT_TRUE(child.started());

  AppEntry e;
  e.id = "closeme";
  e.name = "Closeme";
  e.exes = {"closeme_child.exe"};
  e.close = true;
  normalize_app_entry(e);
  save_play_apps({e});
  play_apps_reset_for_tests();
  set_closeapps_thread_starter_for_tests([](std::function<void()> body) { body(); });
  spawn_close_apps({});
  EXPECT_FALSE(close_pass_running());
  EXPECT_TRUE(child.wait_exit(std::chrono::seconds(10)).has_value());
  // Other programs of the test run may be handled too; the child must be among them.
  const auto handled = handled_processes();
  EXPECT_TRUE(std::any_of(handled.begin(), handled.end(), [&](const auto& p) { return p.first == child.pid(); }));
  const auto log = norvane::read_file_bytes(norvane::data_dir() / "tervalune.log").value_or("");
  EXPECT_NE(log.find("Cerradas mientras juegas: Closeme (servicios detenidos: )"), std::string::npos) << log;
}

}  // namespace
}  // namespace tervalune
