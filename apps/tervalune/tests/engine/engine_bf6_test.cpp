/*
 * Checks the watch that runs before Battlefield 6 starts, which notes whether the game is
 * installed and whether its anti-cheat service is running. The profile lookup is replaced by a
 * fake, while the process list is set directly in the engine state and time comes from a fake
 * clock. Repeated calls on the same state show which answers are cached and which are taken
 * afresh.
 */
#include "engine/engine_bf6.h"

#include <gtest/gtest.h>

#include "gamesettings/bf6cfg.h"
#include "engine_fakes.h"
#include "seam_reset.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

// With no install folders and empty file texts, the fake can point to an installation solely
// through the profile path.
struct FakeProfile final : Bf6Files {
  std::optional<std::string> file;
  std::optional<std::string> profsave_file() override { return file; }
  std::vector<std::string> install_folders() override { return {}; }
  std::expected<std::string, std::string> read_text(const std::string&) override { return std::string(); }
};

norvane::ProcessInfo process(std::uint32_t pid, const char* name) {
  norvane::ProcessInfo p;
  p.pid = pid;
  p.name = name;
  return p;
}

class Bf6Watch : public ::testing::Test {
 protected:
  void SetUp() override {
    set_bf6_files_for_tests(&profile);
    clock->set_unix(1'800'000'000.0);
  }
  // The folder is declared before the state because members are built in this order and the state
  // takes its path.
  norvane::testing::ScratchDir dir;
  norvane::testing::ScopedFakeClock clock;
  FakeProfile profile;
  EngineState s = testing::test_engine_state(dir.path());
};

TEST_F(Bf6Watch, InstalledIsAskedAgainEveryTwoMinutes) {
  bf6_trace_prestart(s);
  EXPECT_FALSE(s.bf6_installed);
  profile.file = "C:\\Users\\ana\\Documents\\Battlefield 6\\settings\\PROFSAVE_profile";
  clock->sleep_secs(119);
  bf6_trace_prestart(s);
  EXPECT_FALSE(s.bf6_installed) << "the answer holds for two minutes";
  // This makes 121 s since the first question, just past the two minutes.
  clock->sleep_secs(2);
  bf6_trace_prestart(s);
  EXPECT_TRUE(s.bf6_installed);

  // The profile is removed first, so the cached path is the one source left that can answer yes.
  profile.file.reset();
  norvane::testing::write_file(dir.path() / "bf6_ruta.json", R"({"exe":"D:\\BF6\\bf6.exe"})");
  clock->sleep_secs(121);
  bf6_trace_prestart(s);
  EXPECT_TRUE(s.bf6_installed) << "the install cache counts too";
  EXPECT_TRUE(bf6_installed_now(dir.path()));
  EXPECT_FALSE(bf6_installed_now(dir.path() / "other"));
}

TEST_F(Bf6Watch, TheAntiCheatServiceIsNoted) {
  profile.file = "PROFSAVE_profile";
  // The service name is matched without regard to case. The clock does not move in this test, so
  // the flag changing on the next call shows that the process list is read on each call, unlike
  // the cached install answer.
  s.processes.list = {process(4, "System"), process(90, "eaanticheat.gameservice.EXE")};
  bf6_trace_prestart(s);
  EXPECT_TRUE(s.bf6_installed);
  EXPECT_TRUE(s.ea_anticheat_seen);
  s.processes.list = {process(4, "System")};
  bf6_trace_prestart(s);
  EXPECT_FALSE(s.ea_anticheat_seen);
  // With the game itself running nothing is looked at.
  s.processes.list = {process(90, "EAAntiCheat.GameService.exe")};
  s.game = WatchedGame{};
  s.game->exe = "BF6.exe";
  bf6_trace_prestart(s);
  EXPECT_FALSE(s.ea_anticheat_seen);
}

}  // namespace
}  // namespace tervalune
