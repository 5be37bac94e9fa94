/*
 * Checks how background programs are slowed while a game runs and given back afterwards, against a
 * fake machine instead of real processes. Stored JSON rules are normalized, a pass plans a
 * priority class and core choice for each process, applies them, and records the earlier class in
 * a map mirrored by a crash file; a restore reads those rows back. The fixture shares one scratch
 * folder, fake machine, settings holder and session state between test body and session threads. A
 * test must create or adopt the state before using it, and the threads must end before the fixture
 * goes away.
 */
#include "session/gamesession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "base/engine.h"
#include "session/playapps.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/system/clock.h"
#include "records_support.h"
#include "process_rows.h"
#include "norvane-core/process/proctune.h"
#include "seam_reset.h"
#include "session_machine.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

using norvane::ProcessInfo;

using norvane::testing::proc;

// The length limit of 120 applies before the extension is added: 120 letters pass and become a
// 124-character name, while 121 give an empty result. A path that ends in a separator has no file
// name left, so it is empty too.
TEST(NormalizeExeName, Cases) {
  const std::pair<std::string, std::string> cases[] = {
      {"  \"C:\\Apps\\Discord.EXE\"  ", "discord.exe"},
      {"obs64", "obs64.exe"},
      {"C:\\x\\", ""},
      {"", ""},
      {std::string(121, 'a'), ""},
      {std::string(120, 'a'), std::string(120, 'a') + ".exe"},
      {"D:/Games/Tool.exe", "tool.exe"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_exe_name(in), out) << in;
}

// Dereferences the parse result without a check, so the text must be valid JSON.
Json parse(const char* text) { return *norvane::parse_json_text(text); }

// The key order is compared as well as the values, since the list is built by walking the object.
// Media and chat are missing from the default categories, which is why their modes have both
// switches off while rgb has both on.
TEST(SessionSettings, DefaultsInOrder) {
  const Json g = normalize_session_settings(Json::object());
  std::vector<std::string> keys;
  for (auto it = g.begin(); it != g.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"on", "cats", "cats_v2", "ecores", "ecores_v1", "cat_modes", "keep",
                                            "excl_groups", "trim", "trim_v2"}));
  EXPECT_EQ(g["cats"], parse(R"(["browser","launcher","sync","updaters","wallpaper","windows","adobe","rgb"])"));
  EXPECT_EQ(g["cat_modes"]["media"], parse(R"({"priority":false,"affinity":false})"));
  EXPECT_EQ(g["cat_modes"]["chat"], parse(R"({"priority":false,"affinity":false})"));
  EXPECT_EQ(g["cat_modes"]["rgb"], parse(R"({"priority":true,"affinity":true})"));
  EXPECT_EQ(g["excl_groups"].size(), 7u);
  EXPECT_EQ(normalize_session_settings(Json(5)), g) << "a non-object reads as {}";
}

// Each version marker decides whether a stored value is honoured or upgraded. Without cats_v2 the
// stored list gains updaters, windows and rgb; without ecores_v1 or trim_v2 a stored false turns
// into true.
TEST(SessionSettings, Migrations) {
  const Json a = normalize_session_settings(parse(R"({"on":false,"cats":["browser"]})"));
  EXPECT_EQ(a["on"], false);
  EXPECT_EQ(a["cats"], parse(R"(["browser","updaters","windows","rgb"])"));
  EXPECT_EQ(active_session_categories(a), (std::vector<std::string>{"browser", "updaters", "windows", "rgb"}));

  // A cats value that is not a list reads as empty and then gains the same three categories.
  // Because ecores_v1 is present, ecores stays false, and the modes derived from it get priority
  // without affinity.
  const Json b = normalize_session_settings(parse(R"({"cats":"x","ecores":false,"ecores_v1":true})"));
  EXPECT_EQ(b["cats"], parse(R"(["updaters","windows","rgb"])"));
  EXPECT_EQ(b["ecores"], false);
  EXPECT_EQ(b["cat_modes"]["windows"], parse(R"({"priority":true,"affinity":false})"));

  EXPECT_EQ(normalize_session_settings(parse(R"({"ecores":false})"))["ecores"], true);
  EXPECT_EQ(normalize_session_settings(parse(R"({"trim":false})"))["trim"], true);
  EXPECT_EQ(normalize_session_settings(parse(R"({"trim":false,"trim_v2":true})"))["trim"], false);
  // With cats_v2 set, the empty list is taken as a real choice and nothing is added, so browser
  // gets a mode with both switches off.
  const Json c = normalize_session_settings(parse(R"({"cat_modes":{"media":{"priority":true}},"cats_v2":true,"cats":[]})"));
  EXPECT_EQ(c["cat_modes"]["media"], parse(R"({"priority":true})")) << "existing entries stay as they are";
  EXPECT_EQ(c["cat_modes"]["browser"], parse(R"({"priority":false,"affinity":false})"));
}

// Loading keeps all four raw keep entries; only session_keep_set drops the number and the object.
// Group ids must match exactly, so VOICE and launcher are refused while voice and launchers pass.
TEST(SessionSettings, LoadsFromTheHolderAndReadsTheKeepList) {
  auto engine = std::make_shared<EngineShared>();
  engine->settings = parse(R"({"gsession":{"keep":["obs64.exe",3,{"a":1},"discord.exe"]}})");
  const Json g = load_session_settings(engine);
  EXPECT_EQ(g["keep"].size(), 4u);
  EXPECT_EQ(session_keep_set(g), (std::unordered_set<std::string>{"obs64.exe", "discord.exe"}));
  EXPECT_FALSE(engine->settings["gsession"].contains("on")) << "loading never writes back";
  EXPECT_TRUE(session_keep_set(parse(R"({"keep":"x"})")).empty());
  EXPECT_EQ(valid_exclusion_groups(parse(R"(["voice","VOICE",3,"launcher","launchers"])")),
            (std::vector<std::string>{"voice", "launchers"}));
}

// ---- The running session.

const bool kSessionReset = norvane::testing::register_test_reset([] {
  // The session state, apps table and process tuning live outside the fixture, so a new fixture
  // alone would not clear what an earlier test left in them.
  game_session_reset_for_tests();
  play_apps_reset_for_tests();
  norvane::process_tuning_reset_for_tests();
});

using testing::SessionMachine;
using testing::kNormal;
using testing::kIdle;
using testing::kBelow;
using testing::kHigh;

// The fake machine and the folder are members, so session threads may use them only until TearDown
// has returned.
class Session : public ::testing::Test {
 protected:
  // The folder is redirected first so that the crash file and log land in the scratch folder. The
  // fake is installed by address, and the empty apps table leaves the decision to the categories
  // unless a test fills it.
  void SetUp() override {
    norvane::set_app_dir_for_tests(dir_.path());
    norvane::set_process_system_for_tests(&fake_);
    set_apps({});
  }
  // Ends the session without restoring anything. The wait must come after the cancel, otherwise it
  // could last until a sleeping apply thread is due for its next pass; without the wait a thread
  // could still reach the fake after it is destroyed.
  void TearDown() override {
    if (state_) {
      state_->active = false;
      {
        std::lock_guard lock(state_->cancel_lock);
        state_->cancel->cancel();
      }
      wait_session_threads(*state_);
    }
  }
  // The apps table as the test gives it (loaded once, then replaced).
  static void set_apps(std::vector<AppEntry> apps) {
    auto& table = play_apps_table();
    std::lock_guard lock(table.lock);
    table.apps = std::move(apps);
  }
  // Replaces the whole settings object and the session state. TearDown waits only for the state
  // held last, so call this before starting threads, not after. The returned reference is good
  // until state_ is replaced.
  GameSessionState& state(const char* gsession = "{}") {
    engine_->settings = Json{{"gsession", parse(gsession)}};
    state_ = std::make_shared<GameSessionState>(engine_);
    return *state_;
  }
  Json rules() { return load_session_settings(engine_); }
  // The plan as {name: [class, e_cores]}.
  std::map<std::string, std::pair<std::uint32_t, bool>> planned() {
    // Keyed by process name, so processes that share a name fold into one entry and the last one
    // planned wins.
    std::map<std::string, std::pair<std::uint32_t, bool>> out;
    for (const auto& t : plan_session_pass(*state_, rules(), fake_.list))
      out[t.process.name] = {t.target_class, t.e_cores};
    return out;
  }
  std::filesystem::path crash_file() const { return norvane::data_dir() / "apps_frenadas.json"; }

  norvane::testing::ScratchDir dir_;
  SessionMachine fake_;
  EngineHandle engine_ = std::make_shared<EngineShared>();
  GameSessionHandle state_;
};

using Plan = std::map<std::string, std::pair<std::uint32_t, bool>>;

TEST_F(Session, PlanFollowsTheCategoryRules) {
  // An empty want means that the process must not appear in the plan at all.
  struct Case {
    const char* gsession;
    const char* exe;
    std::optional<std::pair<std::uint32_t, bool>> want;
  };
  // Priority is the switch that puts a process in the plan: browser with affinity alone gives
  // nothing. A mode without an affinity key still gets efficiency cores. Chat and media go to the
  // below-normal class, browser and launcher programs to idle.
  const Case cases[] = {
      {"{}", "steamwebhelper.exe", std::pair{kIdle, true}},
      {R"({"cat_modes":{"chat":{"priority":true,"affinity":false}}})", "Discord.exe", std::pair{kBelow, false}},
      {R"({"cat_modes":{"media":{"priority":true,"affinity":true}}})", "Spotify.exe", std::pair{kBelow, true}},
      {R"({"cat_modes":{"browser":{"priority":true,"affinity":false}}})", "chrome.exe", std::pair{kIdle, false}},
      {R"({"cat_modes":{"browser":{"priority":true}}})", "chrome.exe", std::pair{kIdle, true}},
      {R"({"cat_modes":{"browser":{"priority":false,"affinity":true}}})", "chrome.exe", std::nullopt},
      {"{}", "Discord.exe", std::nullopt},  // chat is off by default
      {"{}", "notepad.exe", std::nullopt},
  };
  // The process list is cleared and the state rebuilt for each case, so the plan can hold at most
  // the one process just added.
  for (const auto& c : cases) {
    fake_.list.clear();
    fake_.add(40, c.exe);
    state(c.gsession);
    const Plan plan = planned();
    if (c.want)
      EXPECT_EQ(plan, (Plan{{c.exe, *c.want}})) << c.gsession << " " << c.exe;
    else
      EXPECT_TRUE(plan.empty()) << c.gsession << " " << c.exe;
  }
}

TEST_F(Session, PlanNeverTouchesProtectedProcesses) {
  // Every category on; the kept discord.exe and all it started are left alone, however deep.
  Json modes = Json::object();
  // Turning on both switches everywhere means that an empty plan comes from the protections, not
  // from a category being off.
  for (const auto& c : session_categories()) modes[c.id] = {{"priority", true}, {"affinity", true}};
  fake_.add(10, "Discord.exe");
  fake_.add(11, "chrome.exe", 10);
  fake_.add(12, "Spotify.exe", 11);
  fake_.add(13, "steam.exe", 12);
  fake_.add(14, "svchost.exe");
  fake_.add(15, "EASYANTICHEAT.EXE");
  fake_.add(16, "gardvik.exe");
  fake_.add(17, "msedge.exe", 16);  // a sibling tool's window
  fake_.add(18, "steam.exe");       // the game, as the engine registered it
  // The temporary string behind c_str() lives until the end of this statement, which is enough
  // because state() parses it before returning.
  state(Json{{"cat_modes", modes}, {"keep", {"discord.exe"}}}.dump().c_str());
  state_->game_pids.insert(18);
  EXPECT_TRUE(planned().empty());
  // Asks the candidate step directly, so these two names are shown to be left out there already,
  // whatever the case of the letters.
  EXPECT_TRUE(collect_session_candidates({proc(14, "svchost.exe"), proc(15, "EASYANTICHEAT.EXE")},
                                         {"browser", "windows"}, {})
                  .empty());
}

TEST_F(Session, AppsTableProgramsMarkedForSlowing) {
  // An entry with neither switch goes in the untouched group, which is how the table says to leave
  // a program alone.
  auto entry = [](const char* exe, bool affinity, bool priority) {
    AppEntry e;
    e.id = e.name = exe;
    e.exes = {exe};
    e.group = affinity || priority ? "companion" : "untouched";
    e.affinity = affinity;
    e.priority = priority;
    return e;
  };
  set_apps({entry("discord.exe", true, true), entry("tool.exe", false, true), entry("chrome.exe", false, false)});
  fake_.add(20, "Discord.exe");
  fake_.add(21, "tool.exe");
  fake_.add(22, "chrome.exe");  // the browser category would slow it; the table keeps it
  fake_.add(23, "tool.exe");    // the game
  // The table outranks the rules here: discord.exe is on the keep list and its chat mode has
  // affinity off, yet its table entry still gives it the below-normal class and efficiency cores.
  // tool.exe is slowed through its entry alone.
  state(R"({"keep":["discord.exe"],"cat_modes":{"chat":{"priority":true,"affinity":false}}})");
  state_->game_pids.insert(23);
  EXPECT_EQ(planned(), (Plan{{"Discord.exe", {kBelow, true}}, {"tool.exe", {kBelow, false}}}));
}

// Four starting points are covered: normal, already idle, raised to high, and with CPU sets of its
// own. The raised one is skipped entirely and gets no row.
TEST_F(Session, ApplyRecordsTheClassBeforeAndSkipsRaisedProcesses) {
  fake_.add(30, "steam.exe", 0, 300 * 1048576ull);
  fake_.add(31, "steamwebhelper.exe", 0, 100 * 1048576ull);
  fake_.add(32, "EpicWebHelper.exe", 0, 50 * 1048576ull);
  fake_.add(33, "Origin.exe");
  fake_.tuning[31].cls = kIdle;
  fake_.tuning[32].cls = kHigh;
  fake_.tuning[33].cpu_sets = {7};                        // sets of its own stay
  fake_.tuning[30].working_set_after_trim = 100 * 1048576ull;  // 200 MiB freed
  fake_.tuning[31].working_set_after_trim = 150 * 1048576ull;  // grew meanwhile: adds 0
  GameSessionState& s = state();
  EXPECT_TRUE(run_session_pass(s, rules()));

  // Each row holds the class before the pass, so 31 is recorded as idle and a restore would leave
  // it idle. The last field says whether this session assigned the cores, which is false for 33
  // because its own set was kept.
  std::map<std::uint32_t, ThrottledProcess> want = {
      {30, {30, "steam.exe", 1030, kNormal, true}},
      {31, {31, "steamwebhelper.exe", 1031, kIdle, true}},
      {33, {33, "Origin.exe", 1033, kNormal, false}},
  };
  EXPECT_EQ(s.throttled, want);
  EXPECT_EQ(fake_.tuning[31].cls, kIdle);
  EXPECT_TRUE(fake_.tuning[31].throttled);
  EXPECT_EQ(fake_.tuning[31].trims, 1) << "an idle process is still trimmed";
  EXPECT_EQ(fake_.tuning[32].cls, kHigh);
  EXPECT_FALSE(fake_.tuning[32].throttled);
  EXPECT_EQ(fake_.tuning[30].cpu_sets, (std::vector<std::uint32_t>{258, 259}));
  EXPECT_EQ(fake_.tuning[33].cpu_sets, std::vector<std::uint32_t>{7});
  // The total is (300 - 100) + 0 = 200 MiB; the process that grew from 100 to 150 does not
  // subtract 50.
  EXPECT_EQ(session_status_json(s)["trimmed_mb"], 200.0);

  // The crash file mirrors the rows; a second pass records nothing new.
  const Json file = *norvane::read_json_file(crash_file());
  ASSERT_EQ(file.size(), 3u);
  EXPECT_EQ(file[0].dump(), R"({"pid":30,"prio":32,"name":"steam.exe","create":1030,"ecores":true})");
  // The return value tells whether the pass recorded anything new, and every eligible process
  // already has its row.
  EXPECT_FALSE(run_session_pass(s, rules()));
}

// The process is still slowed and recorded on such a machine; at() would throw if the row were
// missing. Only the core part is dropped.
TEST_F(Session, OneKindOfCoreGivesNoEfficiencyCores) {
  fake_.records = norvane::cpu_set_records_for({0, 1, 2, 3}, std::nullopt, std::nullopt);
  fake_.add(30, "steam.exe");
  GameSessionState& s = state();
  run_session_pass(s, rules());
  EXPECT_FALSE(s.throttled.at(30).ecores);
  EXPECT_TRUE(fake_.tuning[30].cpu_sets.empty());
  EXPECT_EQ(session_status_json(s)["ecores"], 0);
}

// A process id can be reused, so a row counts only if the creation time matches too. The fake
// gives process 40 the time 1040, which agrees with its row; 41 has 1041 against 9999 and is left
// untouched.
TEST_F(Session, RestorePutsBackOnlyTheSameProcess) {
  fake_.add(40, "steam.exe");
  fake_.add(41, "upc.exe");
  fake_.tuning[40] = {kIdle, true, {258}, 0, 0};
  fake_.tuning[41] = {kIdle, true, {258}, 0, 0};
  restore_throttled_processes({{40, "steam.exe", 1040, kNormal, true},
                               {41, "upc.exe", 9999, kNormal, true},  // the id now names another process
                               {42, "gone.exe", 1042, kNormal, true}});
  EXPECT_EQ(fake_.tuning[40].cls, kNormal);
  EXPECT_FALSE(fake_.tuning[40].throttled);
  EXPECT_TRUE(fake_.tuning[40].cpu_sets.empty());
  EXPECT_EQ(fake_.tuning[41].cls, kIdle);
  EXPECT_TRUE(fake_.tuning[41].throttled);
  // Uses count() because operator[] would insert the very entry whose absence is being checked.
  EXPECT_EQ(fake_.tuning.count(42), 0u);
}

TEST_F(Session, StartEndAndStatus) {
  fake_.add(50, "steam.exe");
  state();
  EXPECT_EQ(session_status_json(*state_).dump(), R"({"active":false,"n":0,"apps":[],"ecores":0,"trimmed_mb":0.0})");
  spawn_session_apply(state_);
  spawn_session_apply(state_);
  {
    std::lock_guard lock(state_->threads_lock);
    EXPECT_EQ(state_->threads_running, 1) << "two starts give one apply thread";
  }
  // The pass runs on its own thread, so the test polls for up to 30 seconds (3000 waits of 10 ms).
  // The loop also ends on timeout, which is why the checks after it are still needed.
  for (int i = 0; i < 3000 && session_status_json(*state_)["n"] != 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  {
    std::lock_guard lock(state_->trimmed_lock);
    // A half shows the rounding: 12.5 is reported as 13.0. The total also survives the end of the
    // session, while the count and names go back to empty.
    state_->trimmed_mb = 12.5;
  }
  EXPECT_EQ(session_status_json(*state_).dump(), R"({"active":true,"n":1,"apps":["steam.exe"],"ecores":1,"trimmed_mb":13.0})");
  EXPECT_EQ(fake_.tuning[50].cls, kIdle);
  spawn_session_restore(state_);
  // The restore runs on a session thread, so the class and the crash file can be checked only
  // after this wait.
  wait_session_threads(*state_);
  EXPECT_EQ(fake_.tuning[50].cls, kNormal);
  EXPECT_FALSE(std::filesystem::exists(crash_file()));
  EXPECT_EQ(session_status_json(*state_).dump(), R"({"active":false,"n":0,"apps":[],"ecores":0,"trimmed_mb":13.0})");

  // Off rules start nothing.
  engine_->settings = Json{{"gsession", {{"on", false}}}};
  spawn_session_apply(state_);
  EXPECT_FALSE(state_->active);
}

// Fifteen rows carry thirteen names, a to m, with a.exe used three times. The count covers all
// fifteen processes, but the name list drops repeats and stops at twelve, so m.exe is missing.
// Even indexes 0 to 14 give the eight on efficiency cores.
TEST_F(Session, StatusListsTwelveDistinctNames) {
  GameSessionState& s = state();
  for (std::uint32_t i = 0; i < 15; ++i) {
    const std::string name = std::string(1, static_cast<char>('a' + (i < 13 ? i : 0))) + ".exe";
    s.throttled[100 + i] = {100 + i, name, 1, kNormal, i % 2 == 0};
  }
  const Json status = session_status_json(s);
  EXPECT_EQ(status["n"], 15);
  EXPECT_EQ(status["ecores"], 8);
  EXPECT_EQ(status["apps"], parse(R"(["a.exe","b.exe","c.exe","d.exe","e.exe","f.exe","g.exe","h.exe","i.exe","j.exe","k.exe","l.exe"])"));
}

TEST_F(Session, NewSessionWaitsForTheRestoreBeforeIt) {
  // The old session set steam.exe to idle; its restore is still on its way when rules change.
  fake_.add(60, "steam.exe");
  fake_.tuning[60].cls = kIdle;
  state();
  state_->active = true;
  state_->throttled[60] = {60, "steam.exe", 1060, kNormal, false};
  fake_.slow_class = kNormal;
  spawn_session_restore(state_);
  // Started straight after the restore, without a wait in between. If the new session read the
  // class too early it would record idle as the earlier class, and its own restore would then
  // leave steam.exe slowed for good.
  spawn_session_apply(state_);
  for (int i = 0; i < 3000 && session_status_json(*state_)["n"] != 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::lock_guard lock(state_->throttled_lock);
  ASSERT_EQ(state_->throttled.size(), 1u);
  EXPECT_EQ(state_->throttled.at(60).prio, kNormal) << "the class the process had before the old session";
}

TEST_F(Session, CrashFileOfAnEarlierRun) {
  fake_.add(70, "steam.exe");
  fake_.add(71, "upc.exe");
  fake_.tuning[70].cls = kIdle;
  fake_.tuning[71] = {kIdle, true, {258}, 0, 0};
  // Only the first two rows are complete and name a process on the fake machine with a matching
  // creation time. The others lack the creation time, hold the id as text, or carry the classes
  // 256 and 128; the logged count of 2 shows that they add nothing.
  tervalune::testing::write_sealed_record(crash_file(), R"([
    {"pid":70,"prio":32,"name":"steam.exe","create":1070,"ecores":false},
    {"pid":71,"prio":16384,"name":"upc.exe","create":1071,"ecores":true},
    {"pid":72,"prio":32,"name":"x.exe"},
    {"pid":"73","prio":32,"create":1073},
    {"pid":74,"prio":256,"create":1074},
    {"pid":75,"prio":128,"create":1075}])");
  const auto published = resume_leftover_throttled_apps(engine_);
  EXPECT_EQ(game_session_state(), published);
  EXPECT_EQ(fake_.tuning[70].cls, kNormal);
  EXPECT_EQ(fake_.tuning[71].cls, kBelow);
  EXPECT_TRUE(fake_.tuning[71].cpu_sets.empty());
  EXPECT_FALSE(std::filesystem::exists(crash_file()));
  const auto log = norvane::read_file_bytes(norvane::data_dir() / "tervalune.log");
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("Se restauraron 2 app(s) que quedaron frenadas de una sesión anterior"), std::string::npos);

  // A missing name does not reject a row; it reads as an empty string. A negative creation time
  // keeps its bits as an unsigned value, so -5 becomes 18446744073709551611.
  EXPECT_EQ(read_throttled_row(parse(R"({"pid":71,"prio":16384,"create":-5})"))->name, "");
  EXPECT_EQ(read_throttled_row(parse(R"({"pid":71,"prio":16384,"create":-5})"))->create,
            static_cast<std::uint64_t>(-5));

  // A JSON object is not the rows: it stays where it is.
  norvane::testing::write_file(crash_file(), R"({"pid":70,"prio":32,"create":1070})");
  fake_.tuning[70].cls = kIdle;
  resume_leftover_throttled_apps(engine_);
  EXPECT_TRUE(std::filesystem::exists(crash_file()));
  EXPECT_EQ(fake_.tuning[70].cls, kIdle);
}

TEST_F(Session, QuitRestoresAtOnce) {
  fake_.add(80, "steam.exe");
  resume_leftover_throttled_apps(engine_);
  // Adopts the state published by the resume call, so that the polling below watches the right
  // session and TearDown stops its threads.
  state_ = game_session_state();
  session_game_started(81);
  for (int i = 0; i < 3000 && session_status_json(*state_)["n"] != 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(fake_.tuning[80].cls, kIdle);
  EXPECT_TRUE(std::filesystem::exists(crash_file()));
  // Works on the calling thread: the checks follow with no wait, since a quitting program has no
  // later moment to finish the restore.
  restore_game_session();
  EXPECT_EQ(fake_.tuning[80].cls, kNormal);
  EXPECT_FALSE(std::filesystem::exists(crash_file()));
  EXPECT_FALSE(state_->active);
  EXPECT_EQ(session_slowed_count(), 0);
}

// Between passes the apply thread sleeps until the next pass is due or the session is cancelled:
// no wake-ups in between, and a cancel ends it at once.
TEST_F(Session, ApplyThreadSleepsUntilTheNextPassOrItsCancel) {
  fake_.add(50, "steam.exe");
  state();
  // Installed before the apply thread starts, so that the sleeps of that thread are counted from
  // the first one.
  norvane::testing::ScopedCountingClock counting;
  spawn_session_apply(state_);
  for (int i = 0; i < 3000 && session_status_json(*state_)["n"] != 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(session_status_json(*state_)["n"], 1);
  const int after_pass = counting.sleeps();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(counting.sleeps(), after_pass) << "the thread woke between passes";

  const auto t0 = std::chrono::steady_clock::now();
  {
    // Only the token is cancelled and active stays true, so the quick end below is due to the
    // cancel itself.
    std::lock_guard lock(state_->cancel_lock);
    state_->cancel->cancel();
  }
  wait_session_threads(*state_);
  // Far from what a cancel takes (it wakes the thread), well short of the 10 s a thread the cancel
  // left asleep would still wait for its next pass.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

// Once the engine hands its lists over, a due pass plans on the list of the engine's next tick and
// takes none of its own; an engine that stays silent leaves the pass to take its own.
TEST_F(Session, APassPlansOnTheListTheEngineHandsOver) {
  fake_.add(30, "steam.exe");
  fake_.add(31, "Origin.exe");
  engine_->settings = Json{{"gsession", Json::object()}};
  resume_leftover_throttled_apps(engine_);
  state_ = game_session_state();
  EXPECT_FALSE(session_wants_process_list());
  hand_process_list_to_session({});  // the engine's first tick: nobody waits, nothing is kept
  EXPECT_TRUE(state_->handed_list.empty());

  // Holds only Origin.exe while the machine also runs steam.exe, so the single row for 31 tells
  // which list the pass planned on.
  const std::vector<norvane::ProcessInfo> engine_list = {fake_.list[1]};
  std::thread engine([&] {
    // Waits until the pass asks for a list, because one handed over while nobody waits is dropped.
    // The pass runs on the test thread and blocks meanwhile, so the engine needs a thread of its
    // own.
    for (int i = 0; i < 6000 && !session_wants_process_list(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    hand_process_list_to_session(engine_list);
  });
  EXPECT_TRUE(run_session_pass(*state_, rules()));
  engine.join();
  EXPECT_EQ(state_->throttled.size(), 1u);
  EXPECT_TRUE(state_->throttled.contains(31)) << "planned on the engine's list";
  EXPECT_FALSE(session_wants_process_list());

  // The engine hands nothing: the pass takes the machine's list after the wait.
  const auto own = session_process_list(*state_, 0.05);
  EXPECT_EQ(own.size(), 2u);
  EXPECT_FALSE(session_wants_process_list());
}

// ---- POST /api/gsession.

TEST_F(Session, RulesSwitchedOffInPlayEndTheSession) {
  fake_.add(50, "steam.exe");
  state();
  spawn_session_apply(state_);
  for (int i = 0; i < 3000 && session_status_json(*state_)["n"] != 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The last argument says whether a game is running. The reply comes back before the restore has
  // finished, hence the wait before the class is checked.
  const Json reply = handle_gsession_api(state_, parse(R"({"on":false})"), true);
  EXPECT_EQ(reply.dump(), R"({"ok":true,"msg":"Reglas de procesos mientras juegas: desactivado"})");
  wait_session_threads(*state_);
  EXPECT_FALSE(state_->active);
  EXPECT_EQ(fake_.tuning[50].cls, kNormal);
  EXPECT_EQ(engine_->settings["gsession"]["on"], false);

  // Switched on with no game: saved, nothing started.
  EXPECT_EQ(handle_gsession_api(state_, parse(R"({"on":true})"), false)["msg"],
            "Reglas de procesos mientras juegas: activado");
  EXPECT_FALSE(state_->active);
  EXPECT_EQ(engine_->settings["gsession"]["on"], true);
}

TEST_F(Session, CategoryChangesAnswerWithTheSavedRules) {
  state();
  // Only priority is sent, so affinity keeps its earlier value of false, and switching priority on
  // also adds media to the category list.
  Json reply = handle_gsession_api(state_, parse(R"({"cat_update":{"id":"media","priority":true}})"), false);
  EXPECT_EQ(reply["msg"], "Reglas del grupo actualizadas.");
  EXPECT_EQ(reply["cfg"], engine_->settings["gsession"]);
  EXPECT_EQ(reply["cfg"]["cat_modes"]["media"], parse(R"({"priority":true,"affinity":false})"));
  const auto& cats = reply["cfg"]["cats"];
  EXPECT_NE(std::find(cats.begin(), cats.end(), Json("media")), cats.end());
  EXPECT_EQ(reply.items().begin().key(), "ok");

  // An unknown id, an id that is not text and a body that is not an object all get the plain
  // status reply, without a cfg part.
  for (const char* body : {R"({"cat_update":{"id":"games","priority":true}})", R"({"cat_update":{"id":5}})", "[1]"}) {
    reply = handle_gsession_api(state_, parse(body), false);
    EXPECT_EQ(reply.dump(), R"({"ok":true,"msg":"Reglas de procesos mientras juegas: activado"})") << body;
  }
}

// Category updates sent at once each keep their change.
TEST_F(Session, CategoryUpdatesAtOnceAreAllKept) {
  state();
  std::vector<std::thread> clients;
  std::vector<std::string> ids;
  for (const auto& c : session_categories()) ids.push_back(c.id);
  // One thread per category, so every thread writes a different entry of the same settings object.
  // If reading, changing and saving were not one step, a thread could save an old copy over
  // another's change.
  for (size_t i = 0; i < ids.size(); ++i)
    clients.emplace_back([&, i] {
      for (int round = 0; round < 40; ++round) {
        // The last round is 39, which is odd, so each category must end with priority true.
        const Json body = Json{{"cat_update", Json{{"id", ids[i]}, {"priority", round % 2 == 1}, {"affinity", false}}}};
        (void)handle_gsession_api(state_, body, false);
      }
    });
  for (auto& t : clients) t.join();
  const Json modes = engine_->settings["gsession"]["cat_modes"];
  for (const auto& id : ids) EXPECT_EQ(modes[id], parse(R"({"priority":true,"affinity":false})")) << id;
}

TEST_F(Session, CategoryListFollowsTheStoredEfficiencyCoreChoice) {
  state(R"({"ecores":false,"ecores_v1":true,"cat_modes":{"media":{"priority":true,"affinity":true}}})");
  // Sending a category list rebuilds every mode: media loses its explicit switches, and browser
  // gets priority but no affinity because ecores is stored as false. The unknown id and the number
  // are dropped.
  Json reply = handle_gsession_api(state_, parse(R"({"cats":["browser","nope",3]})"), false);
  for (const auto& c : session_categories()) {
    const bool browser = std::string(c.id) == "browser";
    EXPECT_EQ(reply["cfg"]["cat_modes"][c.id], (Json{{"priority", browser}, {"affinity", false}})) << c.id;
  }
  EXPECT_EQ(reply["cfg"]["cats"], parse(R"(["browser"])"));

  // A reset gives each default category both switches, so affinity comes back on even though the
  // state began with ecores false.
  reply = handle_gsession_api(state_, parse(R"({"reset_cats":true})"), false);
  for (const auto& c : session_categories())
    EXPECT_EQ(reply["cfg"]["cat_modes"][c.id], (Json{{"priority", c.on_by_default}, {"affinity", c.on_by_default}}))
        << c.id;
  EXPECT_EQ(reply["cfg"]["cats"].size(), 8u);
}

TEST_F(Session, KeepListAndExcludedGroups) {
  state();
  // Names are normalized before duplicates are removed: the two spellings of discord.exe merge,
  // the path shrinks to obs64.exe, and the number and empty string fall out, leaving two.
  const char* body = R"({"keep":["Discord.EXE","C:\\Tools\\obs64.exe","discord.exe",7,""]})";
  EXPECT_EQ(handle_gsession_api(state_, parse(body), false)["msg"], "Exclusiones actualizadas (2 apps).");
  EXPECT_EQ(engine_->settings["gsession"]["keep"], parse(R"(["discord.exe","obs64.exe"])"));
  EXPECT_EQ(handle_gsession_api(state_, parse(body), false)["msg"], "Reglas de procesos mientras juegas: activado")
      << "nothing changed";

  Json many = Json::array();
  // Sent in descending order, from app1149 to app1000. The list is sorted before it is cut to 100;
  // cutting first would have kept app1050 to app1149 instead.
  for (int i = 149; i >= 0; --i) many.push_back("app" + std::to_string(1000 + i));
  handle_gsession_api(state_, Json{{"keep", many}}, false);
  const Json& kept = engine_->settings["gsession"]["keep"];
  ASSERT_EQ(kept.size(), 100u);
  EXPECT_EQ(kept.front(), "app1000.exe");
  EXPECT_EQ(kept.back(), "app1099.exe");

  // A change of groups alone also reports the size of the keep list, which is still 100 here.
  EXPECT_EQ(handle_gsession_api(state_, parse(R"({"excl_groups":["voice","nope"]})"), false)["msg"],
            "Exclusiones actualizadas (100 apps).");
  EXPECT_EQ(engine_->settings["gsession"]["excl_groups"], parse(R"(["voice"])"));
  EXPECT_EQ(handle_gsession_api(state_, parse(R"({"excl_groups":["voice"]})"), false)["msg"],
            "Reglas de procesos mientras juegas: activado");
}

TEST_F(Session, AKeepChangeInPlayRestartsTheActiveSession) {
  fake_.add(50, "steam.exe");
  state();
  spawn_session_apply(state_);
  for (int i = 0; i < 3000 && session_status_json(*state_)["n"] != 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The active session must restart for the new keep list to free a process that is already
  // slowed. Both halves run on session threads, so the class is polled, and active must still be
  // true afterwards.
  handle_gsession_api(state_, parse(R"({"keep":["steam.exe"]})"), true);
  // The old session gives steam back, the new one keeps it.
  for (int i = 0; i < 3000 && fake_.tuning[50].cls != kNormal; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(fake_.tuning[50].cls, kNormal);
  EXPECT_TRUE(state_->active);
}

}  // namespace
}  // namespace tervalune
