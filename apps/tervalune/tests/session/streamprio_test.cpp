/*
 * Covers moving stream programs onto the efficiency cores and giving them their original affinity
 * mask back. A record (pid, name, creation time, original mask) is kept for each process moved and
 * mirrored in stream_afinidad.json, from which a later run can undo what an earlier one left
 * behind. The first tests parse and restore records directly; the StreamAffinity fixture then
 * drives whole passes of reapply_stream_affinity and restore_stream_affinity over a simulated
 * machine. Settings and the apps table must be in place before a pass, since the pass takes no
 * arguments.
 */
#include "session/streamprio.h"

#include <gtest/gtest.h>

#include <map>

#include "base/engine.h"
#include "session/gamesession.h"
#include "session/playapps.h"
#include "norvane-core/files/datadir.h"
#include "records_support.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/process/proctune.h"
#include "seam_reset.h"
#include "session_machine.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

TEST(StreamAffinityRecord, ReadsOnlyWholeRecords) {
  struct Case {
    const char* name;
    const char* element;
    bool kept;
  };
  // The creation time is signed 64-bit: -5 is accepted, while 18446744073709551615 exceeds the
  // maximum of 9223372036854775807 and is refused rather than wrapped to -1. The pid and the mask
  // must not be negative.
  const Case cases[] = {
      {"complete", R"({"pid":10,"name":"obs64.exe","create":133000000000000000,"orig":255})", true},
      {"negative creation time", R"({"pid":10,"name":"a","create":-5,"orig":0})", true},
      {"missing orig", R"({"pid":10,"name":"a","create":1})", false},
      {"negative pid", R"({"pid":-1,"name":"a","create":1,"orig":1})", false},
      {"name not a text", R"({"pid":1,"name":5,"create":1,"orig":1})", false},
      {"fractional creation time", R"({"pid":1,"name":"a","create":1.5,"orig":1})", false},
      {"creation time beyond 64 bits", R"({"pid":1,"name":"a","create":18446744073709551615,"orig":1})", false},
      {"negative mask", R"({"pid":1,"name":"a","create":1,"orig":-3})", false},
      {"a list", R"([1,"a",1,1])", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_stream_affinity_record(*norvane::parse_json_text(c.element)).has_value(), c.kept) << c.name;
  auto r = parse_stream_affinity_record(*norvane::parse_json_text(cases[0].element));
  EXPECT_EQ(r->pid, 10u);
  EXPECT_EQ(r->name, "obs64.exe");
  EXPECT_EQ(r->create, 133000000000000000LL);
  EXPECT_EQ(r->orig, 255u);
}

// The machine's processes as a test lists them, and the masks set on them.
struct FakeProcesses : norvane::ProcessSystem {
  std::vector<norvane::ProcessInfo> list;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> set;
  // Counts calls to list_nt, which lets a test prove that the process list was not even requested.
  int listed = 0;
  std::vector<norvane::ProcessInfo> list_nt(std::optional<std::uint32_t>, norvane::ProcessCounters) override {
    ++listed;
    return list;
  }
  // Succeeds for any pid, even one not in the list, so a refused record shows up as a missing
  // entry in set.
  bool set_affinity(std::uint32_t pid, std::uint64_t mask) override {
    set.emplace_back(pid, mask);
    return true;
  }
};

norvane::ProcessInfo process(std::uint32_t pid, std::string name, std::int64_t create) {
  norvane::ProcessInfo p;
  p.pid = pid;
  p.name = std::move(name);
  p.create_time = create;
  return p;
}

TEST(StreamAffinityRestore, OnlyTheSameProcessInstance) {
  FakeProcesses fake;
  fake.list = {process(10, "obs64.exe", 500), process(11, "Discord.exe", 600), process(12, "chrome.exe", 700)};
  norvane::set_process_system_for_tests(&fake);
  EXPECT_EQ(restore_affinity_masks({}), 0u);
  EXPECT_EQ(fake.listed, 0) << "no records, no process list";
  const std::vector<StreamAffinityRecord> records = {
      {10, "obs64.exe", 500, 0xFF},   // the same instance
      {11, "discord.exe", 600, 0xF},  // name differs in case: another program
      {12, "chrome.exe", 701, 0xF},   // id reused by a newer process
      {13, "gone.exe", 1, 0xF},       // ended
      {10, "obs64.exe", 500, 0},      // no mask kept
  };
  // Pid, exact name and creation time must all agree and the mask must be nonzero. Only the first
  // of the five records passes, so one mask is set.
  EXPECT_EQ(restore_affinity_masks(records), 1u);
  EXPECT_EQ(fake.set, (std::vector<std::pair<std::uint32_t, std::uint64_t>>{{10, 0xFF}}));
}

// A missing log reads as empty text, so searches in it simply find nothing.
std::string log_text() { return norvane::read_file_bytes(norvane::data_dir() / "tervalune.log").value_or(""); }

TEST(StreamAffinityRestore, LeftoversOfAnEarlierRun) {
  norvane::testing::ScratchDir dir;
  // Must come before the path below is built, because data_dir() depends on it.
  norvane::set_app_dir_for_tests(dir.path());
  const auto file = norvane::data_dir() / "stream_afinidad.json";
  FakeProcesses fake;
  fake.list = {process(4321, "obs64.exe", 99)};
  norvane::set_process_system_for_tests(&fake);
  const char* kLine = "Se restauró la afinidad original de 1 proceso(s) de una sesión anterior";

  tervalune::testing::write_sealed_record(file, R"({"pid":4321})");
  restore_stream_affinity_leftovers();
  EXPECT_TRUE(std::filesystem::exists(file)) << "an object is not a list: left alone";

  tervalune::testing::write_sealed_record(file, "[]");
  restore_stream_affinity_leftovers();
  EXPECT_FALSE(std::filesystem::exists(file));
  // An empty list is cleaned up silently. This has to be checked before the next step, which does
  // write a line about affinity.
  EXPECT_EQ(log_text().find("afinidad"), std::string::npos);

  // The second element has a text as its pid and is skipped without spoiling the first, so one
  // process gets its mask 3 back.
  tervalune::testing::write_sealed_record(file, R"([{"pid":4321,"name":"obs64.exe","create":99,"orig":3},{"pid":"x"}])");
  restore_stream_affinity_leftovers();
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(fake.set, (std::vector<std::pair<std::uint32_t, std::uint64_t>>{{4321, 3}}));
  EXPECT_NE(log_text().find(kLine), std::string::npos);
}

// ---- Stream programs on the efficiency cores while a game runs.

const bool kStreamReset = norvane::testing::register_test_reset([] {
  // This state lives outside the fixture and would otherwise carry over from one test to the next.
  stream_affinity_reset_for_tests();
  game_session_reset_for_tests();
  play_apps_reset_for_tests();
});

// A machine whose processes have affinity masks (0xFF unless the test says) over an 8-processor
// system; a process answers while it is listed.
struct AffinityMachine : testing::SessionMachine {
  // Holds only masks that differ from the default or were set; a pid without an entry has 0xFF.
  std::map<std::uint32_t, std::uint64_t> masks;
  // Log of successful set_affinity calls in order. Tests clear it to see what a later pass does by
  // itself.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> set;
  std::optional<norvane::AffinityMasks> affinity_masks(std::uint32_t pid) override {
    if (!listed(pid)) return std::nullopt;
    // The contains check comes first because operator[] would insert a mask of 0 for an unknown
    // pid. The second value is the system mask, 0xFF for eight processors.
    return norvane::AffinityMasks{masks.contains(pid) ? masks[pid] : 0xFF, 0xFF};
  }
  bool set_affinity(std::uint32_t pid, std::uint64_t mask) override {
    if (!listed(pid)) return false;
    set.emplace_back(pid, mask);
    masks[pid] = mask;
    return true;
  }
  // Removes the process but not its entry in masks, so a process added later under the same pid
  // inherits the old mask unless the test sets another.
  void drop(std::uint32_t pid) {
    std::erase_if(list, [&](const auto& p) { return p.pid == pid; });
  }
};

AppEntry app(std::string id, std::string exe, bool affinity, bool priority, bool close = false) {
  // The fields are filled by position, so reordering the flags in AppEntry would swap their
  // meaning here without a compile error.
  return AppEntry{id, id, {std::move(exe)}, "", "custom", "", affinity, priority, close, false, false};
}

// Gives each test its own data folder and machine, efficiency cores at processors 4 to 7 (0xF0),
// and an empty apps table, so that only entries the test adds can match.
class StreamAffinity : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(dir_.path());
    norvane::set_process_system_for_tests(&machine_);
    set_ecore_mask_for_tests(0xF0);
    set_apps({});
  }
  static void set_apps(std::vector<AppEntry> apps) {
    auto& table = play_apps_table();
    // The table is shared state with its own lock, which is held while the whole list is replaced.
    std::lock_guard lock(table.lock);
    table.apps = std::move(apps);
  }
  // Stores the game session settings and hands the engine over to the session code. The engine is
  // shared, so a test can later change engine_->settings and the next pass sees it without another
  // call.
  void session(const char* gsession) {
    engine_->settings = Json{{"gsession", *norvane::parse_json_text(gsession)}};
    resume_leftover_throttled_apps(engine_);
  }
  std::uint64_t mask(std::uint32_t pid) { return machine_.masks.contains(pid) ? machine_.masks[pid] : 0xFF; }
  std::filesystem::path file() const { return norvane::data_dir() / "stream_afinidad.json"; }

  norvane::testing::ScratchDir dir_;
  AffinityMachine machine_;
  EngineHandle engine_ = std::make_shared<EngineShared>();
};

TEST_F(StreamAffinity, PinsTheSiblingToolAndLogsIt) {
  // No session is started and the apps table is empty: this program is pinned regardless of both.
  machine_.add(40, "Gardvik.exe");
  reapply_stream_affinity();
  EXPECT_EQ(mask(40), 0xF0u);
  EXPECT_NE(log_text().find("Modo Juego: afinidad a E-cores (0xF0) aplicada a 1 proceso(s) (total: 1)"),
            std::string::npos)
      << log_text();
  EXPECT_EQ(stream_affinity_count(), 1u);
  const auto rows = norvane::read_json_file(file());
  ASSERT_TRUE(rows);
  // orig is 255, the 0xFF mask read before pinning, and create is the time the simulated machine
  // gave pid 40. Together they let a restore recognise the instance.
  EXPECT_EQ(rows->dump(), R"([{"pid":40,"name":"Gardvik.exe","create":1040,"orig":255}])");

  // A second pass over the same machine changes nothing and logs nothing.
  const std::string before = log_text();
  // Emptied so that any entry found below comes from the second pass. Recording the process again
  // would take 0xF0 as its original mask and lose 0xFF.
  machine_.set.clear();
  reapply_stream_affinity();
  EXPECT_TRUE(machine_.set.empty());
  EXPECT_EQ(log_text(), before);

  restore_stream_affinity();
  EXPECT_EQ(mask(40), 0xFFu);
  EXPECT_NE(log_text().find("Modo Juego: afinidad restaurada en 1 proceso(s)"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(stream_affinity_count(), 0u);
}

TEST_F(StreamAffinity, OnlyAffinityOnlyEntriesAndChosenCategoriesArePinned) {
  // The flags are affinity, priority, close. The chrome entry has them all off, yet its presence
  // alone keeps chrome.exe out of the category rule.
  set_apps({app("obs", "obs64.exe", true, false), app("both", "both.exe", true, true),
            app("closer", "closer.exe", true, false, true), app("chromekeep", "chrome.exe", false, false)});
  machine_.add(50, "obs64.exe");
  machine_.add(51, "both.exe");
  machine_.add(52, "closer.exe");
  machine_.add(53, "chrome.exe");  // a browser the apps table covers
  machine_.add(54, "spotify.exe");
  machine_.add(55, "msedge.exe");
  // Browsers on the efficiency cores without slowing; music slowed and moved (not here).
  session(R"({"on":true,"cat_modes":{"browser":{"priority":false,"affinity":true},"media":{"priority":true,"affinity":true}}})");
  reapply_stream_affinity();
  EXPECT_EQ(mask(50), 0xF0u);
  EXPECT_EQ(mask(51), 0xFFu) << "affinity and priority: the session's, not pinned here";
  EXPECT_EQ(mask(52), 0xFFu) << "closed at game start, never pinned";
  EXPECT_EQ(mask(53), 0xFFu) << "covered by the apps table: never picked by category";
  EXPECT_EQ(mask(54), 0xFFu) << "its category slows it";
  EXPECT_EQ(mask(55), 0xF0u) << "the browser category";
  // Pids 50 and 55: one picked by its apps entry, the other by its category.
  EXPECT_EQ(stream_affinity_count(), 2u);
}

TEST_F(StreamAffinity, RulesSwitchedOffGiveBackAllButTheSiblingTool) {
  set_apps({app("obs", "obs64.exe", true, false), app("helper", "helper.exe", true, false)});
  machine_.add(40, "gardvik.exe");
  machine_.add(50, "obs64.exe");
  machine_.add(60, "helper.exe");
  machine_.masks[60] = 0xF0;  // already on the efficiency cores: no record
  session(R"({"on":true})");
  reapply_stream_affinity();
  // Pids 40 and 50. Pid 60 already had the target mask, so nothing was changed and there is
  // nothing to give back.
  EXPECT_EQ(stream_affinity_count(), 2u);
  engine_->settings["gsession"]["on"] = false;
  reapply_stream_affinity();
  EXPECT_EQ(mask(50), 0xFFu);
  EXPECT_EQ(mask(40), 0xF0u);
  EXPECT_EQ(stream_affinity_count(), 1u);
  // Without a record, switching the rules off leaves this mask as it was found.
  EXPECT_EQ(mask(60), 0xF0u);
}

TEST_F(StreamAffinity, AReusedPidIsLeftAlone) {
  machine_.add(40, "gardvik.exe");
  reapply_stream_affinity();
  machine_.drop(40);
  machine_.add(40, "gardvik.exe");
  machine_.list.back().create_time = 9999;  // another instance under the same id
  // Neither the pinned mask 0xF0 nor the original 0xFF, so a write of either one would show.
  machine_.masks[40] = 0x0F;
  machine_.set.clear();
  restore_stream_affinity();
  EXPECT_TRUE(machine_.set.empty());
  EXPECT_EQ(mask(40), 0x0Fu);
  // The restore still logs its line, with a count of 0.
  EXPECT_NE(log_text().find("Modo Juego: afinidad restaurada en 0 proceso(s)"), std::string::npos);
}

TEST_F(StreamAffinity, WithoutEfficiencyCoresNothingIsPinnedButRecordsStillGoBack) {
  machine_.add(40, "gardvik.exe");
  reapply_stream_affinity();
  ASSERT_EQ(stream_affinity_count(), 1u);
  // Takes the efficiency cores away after a record exists, so the next pass can only tidy up
  // records and pin nothing new.
  set_ecore_mask_for_tests(std::nullopt);
  machine_.drop(40);
  machine_.add(41, "gardvik.exe");
  reapply_stream_affinity();
  EXPECT_EQ(stream_affinity_count(), 0u) << "the ended process's record is dropped";
  EXPECT_EQ(mask(41), 0xFFu);
  // The file goes away with the last record instead of staying behind as an empty list.
  EXPECT_FALSE(std::filesystem::exists(file()));
  // Equal to the machine's whole system mask, so pinning would not narrow anything and pid 41
  // keeps 0xFF.
  set_ecore_mask_for_tests(0xFF);  // every processor an efficiency core: nothing to gain
  reapply_stream_affinity();
  EXPECT_EQ(mask(41), 0xFFu);
}

}  // namespace
}  // namespace tervalune
