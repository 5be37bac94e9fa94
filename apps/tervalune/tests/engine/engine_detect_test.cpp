/*
 * Checks how detect_game picks the game to watch, follows it and lets it go, against a fake
 * machine whose process list the tests edit. A pass of detect() reads that list, updates the
 * engine's own game and publishes it to the shared state and to the capture. The tests compare
 * these places, the PresentMon log, and the number of lists the machine was asked for. The first
 * test calls the choice directly, without the rest of a pass.
 */
#include "engine/engine_detect.h"

#include <gtest/gtest.h>

#include "norvane-core/files/datadir.h"
#include "engine_fakes.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

using testing::FakeMachine;

// The machine keeps its processes between calls, so a test describes a change with add and remove
// and then runs one detect() to let the engine notice it.
class GameDetection : public ::testing::Test {
 protected:
  norvane::testing::ScratchDir dir;
  FakeMachine machine;
  EngineState s = testing::test_engine_state(dir.path());

  void detect() { detect_game(s, /*active_now=*/false); }
  // Reads the published game as other threads would, under game_lock. Empty means that no game is
  // published, which is different from a pid of 0.
  std::optional<std::uint32_t> current_pid() {
    std::lock_guard lock(s.shared->game_lock);
    if (!s.shared->current_game) return std::nullopt;
    return static_cast<std::uint32_t>(s.shared->current_game->pid);
  }
  std::string presentmon_log() {
    return norvane::read_file_bytes(dir.path() / "presentmon.log").value_or("");
  }
};

// The main flag is compared first and the working set second. In the first case cod25-cod.exe with
// 1 MiB beats cs2.exe with 8 GiB; in the second neither is main, so 2 MiB beats 1 MiB.
TEST_F(GameDetection, ChoosesMainTitlesFirstThenTheLargerWorkingSet) {
  struct Case {
    const char* what;
    std::vector<std::tuple<std::uint32_t, const char*, std::uint64_t>> procs;
    std::uint32_t chosen;
  };
  const Case cases[] = {
      {"main with a small working set", {{10, "cs2.exe", 8ull << 30}, {11, "cod25-cod.exe", 1 << 20}}, 11},
      {"equal status, larger working set", {{10, "cs2.exe", 1 << 20}, {11, "r5apex.exe", 2 << 20}}, 11},
      {"equal keys keep list order", {{10, "cs2.exe", 1 << 20}, {11, "r5apex.exe", 1 << 20}}, 10},
      {"no game at all", {{10, "explorer.exe", 1 << 30}}, 0},
  };
  for (const auto& c : cases) {
    // The machine and the engine's list carry over between the cases, so the old processes must go
    // and the list must be read again before choosing.
    machine.processes.clear();
    for (const auto& [pid, name, ws] : c.procs) machine.add(pid, name, ws);
    refresh_process_list(s.processes, std::nullopt);
    const auto g = choose_game_candidate(s);
    // No candidate counts as 0, the value the last case expects.
    EXPECT_EQ(g ? g->pid : 0u, c.chosen) << c.what;
  }
}

TEST_F(GameDetection, FollowsTheGameFromStartToExit) {
  machine.add(1, "explorer.exe");
  machine.add(10, "cod25-cod.exe", 1 << 30);
  detect();
  ASSERT_TRUE(s.game);
  EXPECT_EQ(s.game->pid, 10u);
  EXPECT_EQ(s.game->path, "C:\\Juegos\\10.exe");
  EXPECT_EQ(current_pid(), 10u);
  {
    std::lock_guard lock(s.shared->game_lock);
    EXPECT_EQ(s.shared->current_game->process["name"], "cod25-cod.exe");
    EXPECT_EQ(s.shared->current_game->process["pid"], 10);
    EXPECT_EQ(s.shared->current_game->process["main"], true);
  }
  ASSERT_TRUE(s.capture.game);
  EXPECT_EQ(s.capture.game->pid, 10u);

  // Taken after the first detection, so the comparison covers the second pass alone.
  const int lists = machine.lists;
  detect();
  EXPECT_EQ(machine.lists, lists) << "a running watched game needs no new list";

  machine.remove(10);
  detect();
  // The exit has to reach the engine, the shared state and the capture in the same pass; a
  // leftover in one of them would keep a dead pid in use.
  EXPECT_FALSE(s.game);
  EXPECT_FALSE(current_pid());
  EXPECT_FALSE(s.capture.game);
}

// Without a game the engine asks for names alone, which the fake counts in name_lists. The full
// list, counted in lists, is read in the pass where cod.exe shows up among the names.
TEST_F(GameDetection, AnIdleEngineReadsTheFullListOnlyWhenAGameNameRuns) {
  machine.add(1, "explorer.exe");
  detect();
  EXPECT_EQ(machine.name_lists, 1);
  EXPECT_EQ(machine.lists, 0);
  EXPECT_FALSE(s.game);
  machine.add(10, "cod.exe");
  detect();
  EXPECT_EQ(machine.lists, 1);
  ASSERT_TRUE(s.game);
  EXPECT_EQ(s.game->pid, 10u);
}

TEST_F(GameDetection, ARestartUnderTheSameNameIsAProcessChange) {
  machine.add(10, "cod.exe");
  detect();
  const double detected = s.game->detected_at;
  machine.remove(10);
  // The same name in other letter case still counts as the same game, with a new pid.
  machine.add(11, "COD.EXE");
  detect();
  ASSERT_TRUE(s.game);
  EXPECT_EQ(s.game->pid, 11u);
  EXPECT_EQ(current_pid(), 11u);
  EXPECT_GE(s.game->detected_at, detected);
  const std::string log = presentmon_log();
  EXPECT_NE(log.find(" el juego cambió de proceso: COD.EXE (pid 10 → 11)\n"), std::string::npos) << log;
  // Searches again from one past the first hit, so a second line would be found. The check above
  // must hold for this to mean anything: with no first hit, npos + 1 wraps to 0 and the search
  // would just start over.
  EXPECT_EQ(log.find("cambió", log.find("cambió") + 1), std::string::npos) << "one line";
}

// The old pid is gone and two other games run. The main title wins with a working set of 1 byte
// against 1 GiB, and because its name differs from the old one the log gets a close and a
// detection.
TEST_F(GameDetection, AnotherGameReplacingTheWatchedOneIsANewGame) {
  machine.add(10, "cod.exe", 1 << 20);
  detect();
  machine.remove(10);
  machine.add(11, "cs2.exe", 1 << 30);
  machine.add(12, "cod25-cod.exe", 1);
  detect();
  ASSERT_TRUE(s.game);
  EXPECT_EQ(s.game->pid, 12u);
  EXPECT_EQ(current_pid(), 12u);
  const std::string log = presentmon_log();
  EXPECT_EQ(log.find("el juego cambió de proceso"), std::string::npos) << "a new game, not a process change";
  EXPECT_NE(log.find("juego cerrado: cod.exe (pid 10,"), std::string::npos) << log;
  EXPECT_NE(log.find("juego detectado: cod25-cod.exe (pid 12,"), std::string::npos) << log;
}

}  // namespace
}  // namespace tervalune
