/*
 * Checks what happens around a game session: the log lines and files written at start and exit,
 * the game mode banners, and the watch that looks for apps to close while a game runs. Most tests
 * edit a fake machine and call detect_game, which leads to the start and exit steps. The body of
 * the banner thread is kept in a queue, so a test decides when it runs, on its own thread. Notices
 * go to a recording sink. The executable slot, the paused flag of OneDrive and the close watch are
 * global and are reset between tests.
 */
#include "engine/engine_play.h"

#include <gtest/gtest.h>

#include <deque>

#include "engine/engine_boost.h"
#include "engine/engine_detect.h"
#include "engine/engine_notices.h"
#include "gamesettings/nvdrs.h"
#include "slimming/extras.h"
#include "norvane-core/files/datadir.h"
#include "engine_fakes.h"
#include "seam_reset.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

using testing::FakeMachine;

// The banner thread of a game start is held, never run, unless a test takes its body.
void hold_play_threads() {
  // Drops the body without running it, so a test that starts a game by the way shows no late
  // banner.
  set_play_thread_starter_for_tests([](std::function<void()>) {});
}
// The lambda runs while static objects are set up, so the holding starter is there before the
// first test. The registered reset puts it back afterwards, because a fixture's starter points to
// that fixture.
const bool kPlayReset = [] {
  hold_play_threads();
  return norvane::testing::register_test_reset([] {
    // Comes before the starter is held again, so the reset of the module cannot undo that.
    engine_play_reset_for_tests();
    hold_play_threads();
    clear_onedrive_paused_flag();
    set_notice_sink_for_tests(nullptr);
  });
}();

// Installs itself as the sink for its own lifetime, and keeps the notices while ignoring capture
// banners, which these tests do not compare.
struct RecordedNotices final : NoticeSink {
  std::vector<BannerNotice> notices;
  RecordedNotices() { set_notice_sink_for_tests(this); }
  ~RecordedNotices() override { set_notice_sink_for_tests(nullptr); }
  void notice(const BannerNotice& n) override { notices.push_back(n); }
  void banner(const std::optional<CaptureBanner>&) override {}
};

class PlayMode : public ::testing::Test {
 protected:
  norvane::testing::ScratchDir dir;
  FakeMachine machine;
  RecordedNotices sink;
  EngineState s = testing::test_engine_state(dir.path());
  // Thread bodies in the order they were started. Nothing takes them out, so a test can run the
  // same body twice.
  std::deque<std::function<void()>> threads;

  PlayMode() {
    set_play_thread_starter_for_tests([this](std::function<void()> body) { threads.push_back(std::move(body)); });
  }
  std::string presentmon_log() { return norvane::read_file_bytes(dir.path() / "presentmon.log").value_or(""); }
  void detect() { detect_game(s, /*active_now=*/false); }
};

TEST_F(PlayMode, AGameStartLogsTheGameAndHandsItsExeOn) {
  // 5 bytes over 1536 MiB, so the 1536 MB in the log show that the size is cut to whole megabytes.
  machine.add(10, "cod25-cod.exe", (1536ull << 20) + 5);
  detect();
  ASSERT_TRUE(s.game);
  EXPECT_NE(presentmon_log().find("juego detectado: cod25-cod.exe (pid 10, 1536 MB)"), std::string::npos)
      << presentmon_log();
  EXPECT_EQ(current_game_exe_slot(), "cod25-cod.exe");
  EXPECT_EQ(threads.size(), 1u) << "the game-mode banner thread";
  // The saved path is for Battlefield 6, so another game must not write it.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "bf6_ruta.json"));

  // A pid the engine's list does not hold counts 0 MB.
  WatchedGame other;
  other.exe = "cs2.exe";
  other.pid = 77;
  // The cod flag decides whether the slot is changed, so the slot keeps the name from the start
  // above.
  other.entry = {{"cod", false}};
  on_game_started(s, other);
  EXPECT_NE(presentmon_log().find("juego detectado: cs2.exe (pid 77, 0 MB)"), std::string::npos);
  EXPECT_EQ(current_game_exe_slot(), "cod25-cod.exe") << "a game that is no Call of Duty build leaves the slot";
}

// The name matches the entry whatever its case, and the path is saved exactly as the system
// reports it, capitals included, as the one key of the file.
TEST_F(PlayMode, ABattlefieldStartRemembersTheInstallPathAsRead) {
  machine.add(20, "BF6.EXE", 1 << 30);
  machine.images[20] = "D:\\EA Games\\Battlefield 6\\BF6.EXE";
  // The entry carries cfg "bf6" and cod false: it leads to the saved path and leaves the slot
  // empty.
  s.config = {{"games", {{{"name", "Battlefield 6"}, {"exe", "bf6.exe"}, {"cfg", "bf6"}, {"cod", false}}}}};
  detect();
  ASSERT_TRUE(s.game);
  const auto saved = norvane::read_json_file(dir.path() / "bf6_ruta.json");
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, (Json{{"exe", "D:\\EA Games\\Battlefield 6\\BF6.EXE"}}));
  EXPECT_FALSE(current_game_exe_slot()) << "the driver-settings slot is for Call of Duty builds";
}

TEST_F(PlayMode, AGameExitLogsWhatIsLeftAndForgetsTheGame) {
  machine.add(10, "cod25-cod.exe", 1 << 30);
  detect();
  // One row has the pid as the text "10". It stays after the exit, because just a numeric pid
  // equal to the game's counts as a match.
  s.top = {Json{{"pid", 10}, {"name", "cod25-cod.exe"}}, Json{{"pid", 5}}, Json{{"pid", "10"}}};
  s.gpu_top = {Json{{"pid", 9}}, Json{{"pid", 10}}};
  machine.remove(10);
  // Brings the engine's list up to date first, so the log can say that no process of that name is
  // left.
  refresh_process_list(s.processes, std::nullopt);
  detect();
  EXPECT_FALSE(s.game);
  EXPECT_NE(presentmon_log().find("juego cerrado: cod25-cod.exe (pid 10, sigue vivo: false; procesos con ese "
                                  "nombre: ninguno)"),
            std::string::npos)
      << presentmon_log();
  EXPECT_EQ(s.top, (std::vector<Json>{Json{{"pid", 5}}, Json{{"pid", "10"}}})) << "only rows with the game's pid go";
  EXPECT_EQ(s.gpu_top, (std::vector<Json>{Json{{"pid", 9}}}));
  EXPECT_EQ(current_game_exe_slot(), "cod25-cod.exe") << "the catalogue's main game";
  EXPECT_TRUE(sink.notices.empty()) << "nothing was paused, slowed, silenced or closed";
}

// The log takes its two facts from different places: whether the pid still runs comes from the
// machine, and the processes of the same name come from the engine's list. The names are compared
// without regard to case, and 512 MiB are written as 512 MB.
TEST_F(PlayMode, AnExitWhileAnotherProcessOfTheNameIsListedNamesIt) {
  machine.add(10, "cod25-cod.exe", 1 << 30);
  detect();
  // Filled by hand and not refreshed, so the list holds the twin alone, which the machine does not
  // know.
  s.processes.list.clear();
  norvane::ProcessInfo twin;
  twin.pid = 11;
  twin.name = "COD25-cod.exe";
  twin.working_set = 512ull << 20;
  s.processes.list.push_back(twin);
  machine.running.erase(10);
  // Called directly, because a pass of detect_game could read the list again and lose the twin.
  on_game_closed(s);
  EXPECT_NE(presentmon_log().find("sigue vivo: false; procesos con ese nombre: 11 (512 MB))"), std::string::npos)
      << presentmon_log();

  // Without a watched game nothing is logged, and the slot still goes back to the main game.
  set_current_game_exe("otro.exe");
  const auto before = presentmon_log();
  on_game_closed(s);
  EXPECT_EQ(presentmon_log(), before);
  EXPECT_EQ(current_game_exe_slot(), "cod25-cod.exe");
}

TEST_F(PlayMode, TheMainCatalogueExe) {
  using J = Json;
  // Without a catalogue, or with a main entry that has no exe, the built-in name is used.
  // Otherwise the entry marked main wins over an earlier one without the mark.
  EXPECT_EQ(main_catalogue_exe(J::object()), "cod25-cod.exe");
  EXPECT_EQ(main_catalogue_exe(J{{"games", {{{"name", "A"}, {"exe", "a.exe"}}, {{"name", "B"}, {"exe", "b.exe"}, {"main", true}}}}}),
            "b.exe");
  EXPECT_EQ(main_catalogue_exe(J{{"games", {{{"name", "A"}, {"main", true}}}}}), "cod25-cod.exe")
      << "a main entry without exe";
}

TEST_F(PlayMode, GameModeBanners) {
  // Nothing to report gives no notice at all, not one without lines.
  EXPECT_FALSE(game_mode_on_notice({}, false));
  EXPECT_FALSE(game_mode_off_notice({}, false));
  // In order: the services switch and count, the background apps switch and count, silenced
  // notifications, and OneDrive closed. That gives four lines in both banners.
  const GameModeCounts all{true, 3, true, 5, true, true};
  const auto on = game_mode_on_notice(all, false);
  ASSERT_TRUE(on);
  EXPECT_EQ(on->title, "MODO JUEGO ACTIVADO");
  EXPECT_EQ(on->lines, (std::vector<std::string>{"Servicios de Windows apagados: 3",
                                                 "Apps en 2.º plano con baja prioridad: 5", "Notificaciones en silencio",
                                                 "OneDrive cerrado"}));
  EXPECT_EQ(on->color, 0xFF6BF59Au);
  const auto off = game_mode_off_notice(all, true);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->title, "GAME MODE OFF");
  EXPECT_EQ(off->lines, (std::vector<std::string>{"Windows services restored: 3",
                                                  "Background apps back to normal priority: 5",
                                                  "Notifications back on", "OneDrive reopened"}));
  EXPECT_EQ(off->color, 0xFFFFB627u);
  // The start banner counts only what its switch is on for; the end banner counts what is held.
  const GameModeCounts switched_off{false, 3, false, 5, false, false};
  EXPECT_FALSE(game_mode_on_notice(switched_off, false));
  EXPECT_EQ(game_mode_off_notice(switched_off, false)->lines.size(), 2u);
}

// The body waits 4 s on the fake clock, which starts at 1000, and then looks at the machine again.
// A game that closed in the meantime gets no banner.
TEST_F(PlayMode, TheStartBannerWaitsAndNeedsTheGameStillRunning) {
  norvane::testing::ScopedFakeClock clock;
  // Gives the banner something to say, so the empty list below is due to the closed game and not
  // to a lack of lines.
  set_onedrive_paused_flag();
  machine.add(10, "cod25-cod.exe", 1 << 30);
  detect();
  ASSERT_EQ(threads.size(), 1u);
  machine.remove(10);  // closed 3 s after starting
  threads.front()();
  EXPECT_TRUE(sink.notices.empty());
  EXPECT_GE(clock->monotonic_secs(), 1004.0) << "the banner waits 4 s first";

  machine.add(10, "cod25-cod.exe", 1 << 30);
  // The same body runs again, this time with a process of that pid present, and shows the banner.
  threads.front()();
  ASSERT_EQ(sink.notices.size(), 1u);
  EXPECT_EQ(sink.notices[0].title, "MODO JUEGO ACTIVADO");
  EXPECT_EQ(sink.notices[0].lines, (std::vector<std::string>{"OneDrive cerrado"}))
      << "without the game session there is no background-apps line";
}

TEST_F(PlayMode, TheEndBannerSaysWhatComesBack) {
  machine.add(10, "cod25-cod.exe", 1 << 30);
  detect();
  // Set after the start and before the exit, so the end banner reports OneDrive as coming back.
  set_onedrive_paused_flag();
  machine.remove(10);
  detect();
  ASSERT_EQ(sink.notices.size(), 1u);
  EXPECT_EQ(sink.notices[0].title, "MODO JUEGO DESACTIVADO");
  EXPECT_EQ(sink.notices[0].lines, (std::vector<std::string>{"OneDrive abierto de nuevo"}));
}

// An entry that may be closed, with the id also used as its name; a case differs in the id and the
// executables.
AppEntry app(const char* id, std::vector<std::string> exes) {
  AppEntry e;
  e.id = id;
  e.name = id;
  e.exes = std::move(exes);
  e.close = true;
  e.group = "closeable";
  return e;
}

// An app needs the worker when one of its executables runs, is not kept by the rules and was not
// handled before. A handled process is known by pid and creation time together: {40, 400} is the
// running one, while {40, 399} was an earlier process with the same pid and does not count.
TEST_F(PlayMode, TheCloseWatchStartsTheWorkerOnlyForUnhandledProcesses) {
  machine.add(30, "OneDrive.exe").create_time = 300;
  machine.add(40, "discord.exe").create_time = 400;
  machine.add(50, "wsl.exe").create_time = 500;
  machine.images = {{30, "C:\\Users\\ana\\AppData\\Local\\Microsoft\\OneDrive\\OneDrive.exe"},
                    {40, "C:\\Users\\ana\\AppData\\Local\\Discord\\app-1.0\\Discord.exe"},
                    {50, "C:\\Program Files\\WSL\\wsl.exe"}};
  // A copy of the processes, taken after their creation times are set, so the cases compare
  // against the same list.
  const auto procs = machine.processes;
  const std::vector<AppEntry> onedrive{app("onedrive", {"onedrive.exe"})};
  const std::vector<AppEntry> wsl{app("wsl", {"wsl.exe", "wslservice.exe"})};
  const std::vector<AppEntry> discord{app("discord", {"discord.exe"})};
  struct Case {
    const char* what;
    std::vector<AppEntry> apps;
    KeepSet rules;
    std::set<ProcessInstance> handled;
    bool worker;
  };
  const Case cases[] = {
      {"OneDrive running, not handled", onedrive, {}, {}, true},
      {"OneDrive kept by the session rules", onedrive, {"onedrive.exe"}, {}, false},
      {"OneDrive already handled", onedrive, {}, {{30, 300}}, false},
      {"WSL is never closed process by process", wsl, {}, {}, false},
      {"an app not handled yet", discord, {}, {}, true},
      {"the same instance handled", discord, {}, {{40, 400}}, false},
      {"a new process reusing the pid", discord, {}, {{40, 399}}, true},
      {"kept by the session rules", discord, {"discord.exe"}, {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(close_watch_wants_worker(c.apps, c.rules, procs, c.handled), c.worker) << c.what;
}

// The first pass with a game stores its time, 1000. At 1010 no new pass is due and the stored time
// stays; at 1015 the full 15 s have gone by and it moves on. Without a game the time is cleared,
// so the next game gets its first pass at once.
TEST_F(PlayMode, TheCloseWatchForgetsItsRecordsWhenNoGameRuns) {
  norvane::testing::ScopedFakeClock clock;
  play_hooks_tick(s);
  EXPECT_FALSE(close_check_time());
  s.game = WatchedGame{"cod25-cod.exe", std::nullopt, Json::object(), 0, 0, 10};
  play_hooks_tick(s);
  EXPECT_EQ(close_check_time(), 1000.0);
  clock->sleep_secs(10);
  play_hooks_tick(s);
  EXPECT_EQ(close_check_time(), 1000.0) << "a pass at most every 15 s";
  clock->sleep_secs(5);
  play_hooks_tick(s);
  EXPECT_EQ(close_check_time(), 1015.0);
  s.game.reset();
  play_hooks_tick(s);
  EXPECT_FALSE(close_check_time());
}

}  // namespace
}  // namespace tervalune
