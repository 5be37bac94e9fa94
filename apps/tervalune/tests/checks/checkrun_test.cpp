// The check run: its frame with nothing answered, the QoS clean-up, the installed games over a
// seeded registry, the drive letters, the facts script and the firmware rows with fake neighbours.
#include "checks/checkrun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "base/backend.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/command.h"
#include "norvane-core/system/registry.h"
#include "scripted_runner.h"
#include "seam_reset.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

using norvane::testing::ScopedRunner;
using norvane::testing::ScriptedRunner;

// The comma operator resets the module's state during static initialisation, before a test body
// runs, and then registers the same reset with the test support. The bool exists only so that this
// code has a place to run.
const bool kModuleReset = (checkrun_reset_for_tests(), norvane::testing::register_test_reset([] { checkrun_reset_for_tests(); }));

// Gives a pointer into `rows`, not a copy, so `rows` must outlive it. The first row with the id
// wins, and null means there is no such row.
const Json* find_row(const Json& rows, std::string_view id) {
  for (const Json& row : rows)
    if (row["id"] == id) return &row;
  return nullptr;
}

// A data folder of its own (the registry stand-in lives there), nothing on disk, a UEFI machine.
class CheckRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(scratch_.path());
    // The lambda reads `files_` at each call, so a test can change the set after SetUp. It holds
    // `this` and is only usable while the fixture lives.
    check_run_seams().file_exists = [this](const std::string& path) { return files_.contains(path); };
    check_run_seams().firmware_type = [] { return std::optional<std::string>("UEFI"); };
  }
  // The facts script answered with `facts` (nothing printed when null), every other command with
  // success and no output.
  void answer_facts(const Json& facts) {
    // `facts` is captured by value because the reference parameter is gone by the time the runner
    // is asked.
    runner_.answer = [facts](const norvane::CommandSpec& c) -> norvane::CommandOutput {
      // Stopping one short of the end means the flag only counts when an argument, the script
      // itself, follows it. Writing `i + 1 < size` also keeps an empty list from wrapping the
      // unsigned size.
      for (std::size_t i = 0; i + 1 < c.args.size(); ++i)
        if (c.args[i] == "-EncodedCommand" && !facts.is_null()) return {0, norvane::dump_compact(facts)};
      return {0, ""};
    };
  }
  norvane::testing::ScratchDir scratch_;
  std::set<std::string> files_;
  ScriptedRunner runner_;
  // Declared after `runner_`, whose address it holds: members are destroyed in reverse order, so
  // the runner is still alive when this one goes.
  ScopedRunner scoped_{&runner_};
};

TEST_F(CheckRunTest, NothingAnsweredGivesTheEmptyFactsAndTheRequirementRows) {
  // A null value makes the script succeed with empty output, so every expectation below describes
  // what the run does without facts.
  answer_facts(nullptr);
  const Json result = run_system_checks(Json::object(), std::nullopt, Json::object());
  const Json& info = result["info"];
  std::vector<std::string> keys;
  for (const auto& [k, v] : info.items()) keys.push_back(k);
  // Stops the test here if there are fewer than eight keys, since `keys.begin() + 8` would
  // otherwise run past the end. Only the first eight are compared, so further keys may follow
  // them. The expected order is not alphabetical, so the object has to keep insertion order.
  ASSERT_GE(keys.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 8),
            (std::vector<std::string>{"installs", "cpu", "cpu_base_mhz", "os", "board", "bios", "firmware", "disk_style"}));
  EXPECT_EQ(info["cpu"], "");
  EXPECT_TRUE(info["cpu_base_mhz"].is_null());
  EXPECT_EQ(info["os"], "");
  EXPECT_EQ(info["board"], Json::object());
  EXPECT_EQ(info["bios"], Json::object());
  EXPECT_EQ(info["firmware"], "UEFI");
  EXPECT_TRUE(info["disk_style"].is_null());
  EXPECT_FALSE(info.contains("bios_check"));
  EXPECT_TRUE(info["balance"].is_object());

  const Json& cats = result["categories"];
  // Must hold before `cats[8]` is read below.
  ASSERT_EQ(cats.size(), 9u);
  EXPECT_EQ(cats[0], "Requisitos de KQ (Ricochet)");
  EXPECT_EQ(cats[8], "Configuración gráfica de KQ (archivo)");

  const Json& rows = result["checks"];
  EXPECT_EQ(find_row(rows, "board"), nullptr);
  EXPECT_EQ(find_row(rows, "bios_ver"), nullptr);
  const Json* sb = find_row(rows, "secure_boot");
  ASSERT_TRUE(sb);
  EXPECT_EQ((*sb)["status"], "red");
  EXPECT_EQ((*sb)["value"], "Desactivado");
  EXPECT_EQ((*sb)["action"], (Json{{"type", "guide"}, {"label", "Ver instrucciones"}, {"topic", "secureboot"}}));
  const Json* tpm = find_row(rows, "tpm");
  ASSERT_TRUE(tpm);
  // The trailing blank is part of the expected text: the version goes after it, and here there is
  // none.
  EXPECT_EQ((*tpm)["status"], "red");
  EXPECT_EQ((*tpm)["value"], "TPM ");
  // The firmware rows come first, then the Windows rows.
  EXPECT_EQ(rows[0]["id"], "secure_boot");
  EXPECT_EQ(rows[2]["id"], "game_mode");

  // The facts script ran once through PowerShell's encoded command, with the 90 s limit.
  int scripts = 0;
  for (const auto& c : runner_.seen)
    if (c.args.size() >= 2 && c.args[c.args.size() - 2] == "-EncodedCommand") {
      ++scripts;
      EXPECT_EQ(c.timeout_secs, 90u);
    }
  EXPECT_EQ(scripts, 1);
}

// Traces raw facts to displayed text: the processor name loses its outer blanks, the maker's long
// name becomes "MSI", two modules of type 34 give DDR5 with a count of 2, and only "2.0" of the
// TPM's "2.0, 0, 1.59" is shown.
TEST_F(CheckRunTest, FactsFillTheBasicFactsAndTheBoardRow) {
  // The facts name a board this time, so the version lookup is replaced with one that finds
  // nothing.
  check_run_seams().latest_bios = [](const Json&, const Json&, double) { return std::optional<LatestBios>(); };
  answer_facts(Json{{"secureboot", "unsupported"},
                    {"tpm", Json{{"IsEnabled_InitialValue", true}, {"SpecVersion", "2.0, 0, 1.59"}}},
                    {"board", Json{{"Manufacturer", "Micro-Star International Co., Ltd."}, {"Product", "MAG B550 TOMAHAWK (MS-7C91)"}}},
                    {"bios", Json{{"Manufacturer", "American Megatrends"}, {"SMBIOSBIOSVersion", "A.90"}, {"Date", "2023-05-09"}}},
                    {"sysstyle", "GPT"},
                    {"cpu", Json{{"Name", "  AMD Ryzen 7 5800X3D 8-Core Processor  "}, {"MaxClockSpeed", 3400}}},
                    {"os", Json{{"Caption", "Microsoft Windows 11 Pro"}}},
                    {"mem", Json::array({Json{{"SMBIOSMemoryType", 34}}, Json{{"SMBIOSMemoryType", 34}}})}});
  const Json result = run_system_checks(Json::object(), std::nullopt, Json::object());
  const Json& info = result["info"];
  EXPECT_EQ(info["cpu"], "AMD Ryzen 7 5800X3D 8-Core Processor");
  EXPECT_EQ(info["cpu_base_mhz"], 3400);
  EXPECT_EQ(info["os"], "Microsoft Windows 11 Pro");
  EXPECT_EQ(info["disk_style"], "GPT");
  EXPECT_EQ(info["balance"]["args"]["mem"]["ddr"], "DDR5");
  EXPECT_EQ(info["balance"]["args"]["mem"]["modules"], 2);
  const Json& rows = result["checks"];
  // With board facts present this row takes index 0, which `secure_boot` holds when nothing is
  // answered.
  ASSERT_EQ(rows[0]["id"], "board");
  EXPECT_EQ(rows[0]["status"], "green");
  EXPECT_EQ(rows[0]["value"], "MSI MAG B550 TOMAHAWK (MS-7C91)");
  // "UEFI" comes from the seam set in SetUp, while the BIOS version, its date and GPT come from
  // the facts.
  EXPECT_EQ(rows[0]["detail"], "BIOS A.90 (2023-05-09) · arranque UEFI · disco del sistema GPT");
  EXPECT_EQ(find_row(rows, "secure_boot")->at("value"), "No soportado / BIOS Legacy");
  EXPECT_EQ(find_row(rows, "tpm")->at("status"), "green");
  EXPECT_EQ(find_row(rows, "tpm")->at("value"), "TPM 2.0 activo");
}

TEST_F(CheckRunTest, QosCleanupStartsOnceAndTheRunDoesNotWaitForIt) {
  // A runner that holds the PowerShell clean-up until the test lets it go.
  struct HoldingRunner final : norvane::CommandRunner {
    // Guards `released` and `qos`, which the test thread and the clean-up thread both touch.
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    std::vector<norvane::CommandSpec> qos;
    norvane::CommandOutput run(const norvane::CommandSpec& c) override {
      std::unique_lock l(lock);
      // The run's own probes (MSI devices, adapters) also run PowerShell commands: only the
      // clean-up is held.
      if (c.args.size() == 3 && c.args[1] == "-Command" && c.args[2].starts_with("Get-NetQosPolicy")) {
        qos.push_back(c);
        changed.notify_all();
        // Waiting gives up the lock, so other commands can still pass through `run` while the
        // clean-up is held. The predicate covers spurious wake-ups, and the 60 s limit keeps a
        // forgotten release from hanging for good.
        changed.wait_for(l, std::chrono::seconds(60), [&] { return released; });
      }
      return {0, ""};
    }
    bool spawn(const norvane::CommandSpec&) override { return true; }
  } holder;
  // Takes the place of the fixture's runner for this test. It is declared after `holder`, so it is
  // destroyed before the runner it points to.
  ScopedRunner scoped(&holder);
  // The clean-up starts only once, so an earlier run could have used up that start. Without
  // rearming, `qos` might stay empty. `released` is not set until further down, so both runs below
  // are made while the clean-up is held.
  rearm_qos_cleanup_for_tests();
  (void)run_system_checks(Json::object(), std::nullopt, Json::object());
  (void)run_system_checks(Json::object(), std::nullopt, Json::object());
  EXPECT_TRUE(qos_cleanup_started());
  std::unique_lock l(holder.lock);
  // The clean-up arrives on its own thread, perhaps before this wait and perhaps after it. The
  // predicate handles both, because an entry already recorded ends the wait at once.
  ASSERT_TRUE(holder.changed.wait_for(l, std::chrono::seconds(60), [&] { return !holder.qos.empty(); }));
  // Two runs were made, so a single entry shows that the second one started nothing.
  ASSERT_EQ(holder.qos.size(), 1u);
  const auto& c = holder.qos[0];
  EXPECT_EQ(c.program, norvane::system_tool("powershell"));
  EXPECT_EQ(c.args[0], "-NoProfile");
  EXPECT_EQ(c.args[2],
            "Get-NetQosPolicy -ErrorAction SilentlyContinue | Where-Object { $_.Name -like 'Tervalune_*' } | "
            "Remove-NetQosPolicy -Confirm:$false -ErrorAction SilentlyContinue");
  EXPECT_EQ(c.timeout_secs, 15u);
  // Changed under the lock, so the waiting thread cannot miss it between testing the predicate and
  // going to sleep. That thread can only return from its wait once `l` is unlocked.
  holder.released = true;
  holder.changed.notify_all();
  l.unlock();
  // Let the clean-up thread leave the runner before it goes away.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

class InstalledProgramsTest : public CheckRunTest {
 protected:
  static constexpr const char* kHklm = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  static constexpr const char* kWow = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  static constexpr const char* kHkcu = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  void SetUp() override {
    CheckRunTest::SetUp();
    // Also cleans before the test, in case an interrupted run left its keys behind.
    clean();
  }
  void TearDown() override { clean(); }
  // Each key name used by `entry` in these tests has to be in this list, or its entries carry over
  // into the next test. Both uninstall views are cleared for each name.
  void clean() {
    for (const char* sub : {"TervaluneTest KQ", "Steam App 1938090", "TervaluneTest Bnet"}) {
      norvane::reg_delete_key_tree("HKLM", std::string(kHklm) + "\\" + sub);
      norvane::reg_delete_key_tree("HKLM", std::string(kWow) + "\\" + sub);
    }
    norvane::reg_delete_key_tree("HKCU", "Software\\Valve\\TervaluneTest");
  }
  // Returns void because gtest's ASSERT macros need that. A failed write ends this helper.
  void entry(const char* parent, const char* sub, const char* name, const char* location) {
    const std::string key = std::string(parent) + "\\" + sub;
    ASSERT_TRUE(norvane::reg_set_value("HKLM", key, "DisplayName", norvane::RegSz{name}));
    ASSERT_TRUE(norvane::reg_set_value("HKLM", key, "InstallLocation", norvane::RegSz{location}));
  }
  // Keeps only the entries under the tests' own folder, so games that are really installed on the
  // machine do not change the counts.
  static Json ours(const Json& installs) {
    Json out = Json::array();
    for (const Json& e : installs["cod"])
      if (e["path"].get<std::string>().starts_with("D:\\TervaluneTest")) out.push_back(e);
    return out;
  }
};

TEST_F(InstalledProgramsTest, DefaultBattleNetPathsTheLaterWins) {
  // Both default locations exist here, so the result shows which one takes precedence.
  files_ = {"C:\\Program Files (x86)\\Battle.net\\Battle.net.exe", "C:\\Program Files\\Battle.net\\Battle.net.exe"};
  EXPECT_EQ(installed_programs()["bnet"], "C:\\Program Files\\Battle.net\\Battle.net.exe");
  files_ = {};
  EXPECT_TRUE(installed_programs()["bnet"].is_null());
}

TEST_F(InstalledProgramsTest, UninstallEntriesGiveGamesAndLauncher) {
  entry(kHklm, "Steam App 1938090", "Call of Duty®", "D:\\TervaluneTest\\Steam\\KQ");
  entry(kHklm, "TervaluneTest KQ", "Call of Duty HQ", "D:\\TervaluneTest\\KQ");
  entry(kWow, "TervaluneTest KQ", "Call of Duty HQ", "D:\\TervaluneTest\\KQ");
  entry(kWow, "Steam App 1938090", "Call of Duty®", "");  // no folder: not listed
  // The blanks around the name are deliberate: the entry must still be recognised as the launcher.
  entry(kHklm, "TervaluneTest Bnet", " Battle.net ", "D:\\TervaluneTest\\Battle.net");
  // The default location exists as well, so the last expectation shows that the folder from the
  // uninstall entry is preferred to it.
  files_ = {"D:\\TervaluneTest\\Battle.net\\Battle.net.exe", "C:\\Program Files\\Battle.net\\Battle.net.exe"};
  const Json installs = installed_programs();
  const Json cod = ours(installs);
  // Four game entries are written and the one with an empty location drops out, leaving one Steam
  // entry and two for KQ.
  ASSERT_EQ(cod.size(), 3u);
  EXPECT_EQ(cod[0]["steam"], true);
  EXPECT_EQ(cod[0]["name"], "Call of Duty®");
  std::vector<std::string> kq;
  for (const Json& e : cod)
    if (e["name"] == "Call of Duty HQ") {
      kq.push_back(e["path"]);
      EXPECT_EQ(e["steam"], false);
    }
  EXPECT_EQ(kq.size(), 2u);  // listed in both uninstall views
  EXPECT_EQ(installs["bnet"], "D:\\TervaluneTest\\Battle.net\\Battle.net.exe");
}

TEST(CheckRunFolders, DriveLettersOnlyFromLetterColon) {
  // Lower and upper case count as the same drive, so two paths give one 'D'. A network share has
  // no letter and adds nothing.
  EXPECT_EQ(drive_letters({"d:\\Games\\COD", "D:\\X", "\\\\srv\\share"}), std::vector<char>{'D'});
  // What stands before the colon must be a plain ASCII letter: a quote, a digit and an accented
  // letter are all refused.
  EXPECT_EQ(drive_letters({"':", "1:\\x", "é:"}), std::vector<char>{});
  // The result is sorted and free of duplicates, whatever the input order: e, C, c becomes C, E.
  EXPECT_EQ(drive_letters({"e:\\a", "C:\\b", "c:"}), (std::vector<char>{'C', 'E'}));
}

TEST(CheckRunFolders, OnlyExistingFoldersInOrder) {
  norvane::testing::ScratchDir dir;
  const std::string a = norvane::path_to_utf8(dir.path() / "a"), b = norvane::path_to_utf8(dir.path() / "b");
  std::filesystem::create_directories(dir.path() / "a");
  std::filesystem::create_directories(dir.path() / "b");
  // Of these three only `b` counts: 5 is not a string, and the "-gone" folder was never created.
  const Json installs{{"cod", Json::array({Json{{"path", b}}, Json{{"path", 5}}, Json{{"path", a + "-gone"}}})}};
  // The order is the setting, then the folder passed in, then the installs. `b` comes from both of
  // the last two and stays twice, so duplicates are not removed here.
  EXPECT_EQ(game_folders(Json{{"game_dir", a}}, std::string(b), installs), (std::vector<std::string>{a, b, b}));
  EXPECT_EQ(game_folders(Json{{"game_dir", ""}}, std::nullopt, Json::object()), std::vector<std::string>{});
}

TEST(CheckRunFacts, ScriptCarriesTheLettersAndThePciLinks) {
  const std::string script = facts_script({'C', 'D'});
  EXPECT_NE(script.find("$letters = @('C','D')\n$o.disks"), std::string::npos);
  EXPECT_NE(script.find("MSSmBios_RawSMBiosTables"), std::string::npos);
  // The link data has to be gathered before the object is turned into JSON, or it would be missing
  // from the output.
  EXPECT_LT(script.find("gpulink"), script.find("ConvertTo-Json -Depth 5 -Compress"));
  // The placeholder must have been replaced by the real script text.
  EXPECT_EQ(script.find("#PCI-LINKS#"), std::string::npos);
  EXPECT_NE(facts_script({}).find("$letters = @()\n"), std::string::npos);
}

TEST(CheckRunFacts, MicrocodeRevisionOfEachValueType) {
  using namespace norvane;
  struct Case {
    RegValue value;
    std::optional<std::uint32_t> revision;
  };
  // The upper 32 bits win when they are not zero: 0x0000012B00000000 gives 0x12B. Otherwise the
  // lower half is used, and zero in both means no revision. Binary data is read the same way in
  // little-endian order, so 2F 01 at offset 4 gives 0x12F. Five bytes hold no complete upper half,
  // so the 9 is ignored and the lower half gives 0x12A; three bytes are too few. DWORD and text
  // values are not accepted.
  const Case cases[] = {
      {RegQword{0x0000012B00000000ULL}, 0x12B},
      {RegQword{0x0000000000000129ULL}, 0x129},
      {RegQword{0}, std::nullopt},
      {RegDword{0x12B}, std::nullopt},
      {RegBinary{{0, 0, 0, 0, 0x2F, 0x01, 0, 0}}, 0x12F},
      {RegBinary{{0x29, 0x01, 0, 0, 0, 0, 0, 0}}, 0x129},
      {RegBinary{{0x2A, 0x01, 0, 0, 9}}, 0x12A},
      {RegBinary{{0x2A, 0x01, 0}}, std::nullopt},
      {RegSz{"0x12B"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(microcode_revision(c.value), c.revision);
}

// The BIOS rows with fake neighbours.
class FirmwareRowsTest : public CheckRunTest {
 protected:
  Json info_ = Json::object();
  Json rows_ = Json::array();
  std::vector<std::string> stages_;
  void SetUp() override {
    CheckRunTest::SetUp();
    // Gives the rows a named board and an Intel processor to work from, without running the facts
    // script.
    add_basic_facts(info_,
                    Json{{"board", Json{{"Manufacturer", "ASUSTeK COMPUTER INC."}, {"Product", "ROG STRIX Z790-E"}}},
                         {"cpu", Json{{"Name", "13th Gen Intel(R) Core(TM) i7-13700K"}}}},
                    std::nullopt);
    // Starts from a known stage, so a different one seen by the fake must have been set by
    // `firmware_rows`.
    set_review_stage(kStageStart);
  }
  // The value lives outside the fixture's members, so it is removed here to keep one test's
  // revision from reaching the next.
  void TearDown() override {
    norvane::reg_delete_value("HKLM", "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", "Update Revision");
  }
  // Replaces the status decision with a fixed answer and notes the stage in force at each call.
  // `stages_` therefore also counts the calls. `status` is copied into the lambda because the
  // parameter ends with this function.
  void status_is(Json status) {
    check_run_seams().bios_status = [this, status](const Json&, const Json&, std::string_view, const std::optional<LatestBios>&,
                                                   const CalendarDate&) {
      stages_.push_back(review_stage());
      return status;
    };
  }
  // Expects the whole 64-bit value, with the revision in the upper half as in 0x0000012B00000000.
  void seed_ucode(std::uint64_t value) {
    const auto done = norvane::reg_set_value("HKLM", "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", "Update Revision",
                                             norvane::RegQword{value});
    if (!done) GTEST_SKIP() << "the processor key cannot be written here";
  }
};

TEST_F(FirmwareRowsTest, StageIsSetAfterTheBoardRowEvenWithoutTheLookup) {
  bool looked_up = false;
  check_run_seams().latest_bios = [&](const Json&, const Json&, double) {
    looked_up = true;
    return std::optional<LatestBios>();
  };
  status_is(Json{{"status", "green"}, {"value", "1"}, {"rec", "1"}, {"detail", "d"}});
  firmware_rows(Json{{"bios_check_online", false}}, Json::object(), info_, rows_);
  // One element means one call, made after the stage had moved on from the start.
  EXPECT_EQ(stages_, std::vector<std::string>{kStageBiosLookup});
  EXPECT_EQ(rows_[0]["id"], "board");
  EXPECT_EQ(rows_[0]["status"], "green");
  ASSERT_EQ(rows_[1]["id"], "bios_ver");
  // The fake status has no `url`, so the action is still offered but with an empty target.
  EXPECT_EQ(rows_[1]["action"], (Json{{"type", "open"}, {"label", "Ver BIOS de tu placa"}, {"target", ""}}));
  EXPECT_TRUE(looked_up);  // the fake stands for the lookup, which itself honours the setting

  // The real lookup with the setting off asks nothing and gives no latest version.
  check_run_seams().latest_bios = nullptr;
  // Starts with a value on purpose: it can only end up as nullopt if the fake below was called and
  // passed nothing.
  std::optional<LatestBios> seen = LatestBios{"x", std::nullopt};
  check_run_seams().bios_status = [&](const Json&, const Json&, std::string_view, const std::optional<LatestBios>& latest,
                                      const CalendarDate&) {
    seen = latest;
    return Json::object();
  };
  // The facts are copied and the rows start empty, so this second pass does not add to the rows
  // already checked.
  Json info = info_, rows = Json::array();
  firmware_rows(Json{{"bios_check_online", false}}, Json::object(), info, rows);
  EXPECT_EQ(seen, std::nullopt);
}

TEST_F(FirmwareRowsTest, StatusWithoutStatusKeyGivesNoRowAndNoFact) {
  status_is(Json{{"value", "1"}, {"url", "https://x"}});
  firmware_rows(Json::object(), Json::object(), info_, rows_);
  EXPECT_EQ(find_row(rows_, "bios_ver"), nullptr);
  EXPECT_FALSE(info_.contains("bios_check"));
  // The status was asked for once, so the row is missing because of the answer and not because the
  // step was skipped.
  EXPECT_EQ(stages_.size(), 1u);
}

// The BIOS text asks for microcode 0x12B and the registry reports that same revision, so red drops
// to yellow and the explanation is put in front of the detail. The microcode row itself is green
// and needs no action.
TEST_F(FirmwareRowsTest, CorrectedMicrocodeSoftensTheRedBiosRow) {
  status_is(Json{{"status", "red"},
                 {"value", "0801"},
                 {"rec", "1.0"},
                 {"detail", "anterior a la corrección de Intel (microcódigo 0x12B)"},
                 {"url", "https://www.asus.com/x"}});
  seed_ucode(0x0000012B00000000ULL);
  firmware_rows(Json::object(), Json::object(), info_, rows_);
  EXPECT_EQ(info_["ucode"], "0x12B");
  const Json* bios = find_row(rows_, "bios_ver");
  ASSERT_TRUE(bios);
  EXPECT_EQ((*bios)["status"], "yellow");
  EXPECT_TRUE((*bios)["detail"].get<std::string>().starts_with(
      "Tu BIOS es anterior a la corrección de Intel, pero Windows ya carga el microcódigo corregido (0x12B) al arrancar. "));
  const Json* ucode = find_row(rows_, "ucode");
  ASSERT_TRUE(ucode);
  EXPECT_EQ((*ucode)["status"], "green");
  EXPECT_TRUE((*ucode)["action"].is_null());
}

TEST_F(FirmwareRowsTest, PartialMicrocodeIsYellowWithTheBoardPage) {
  status_is(Json{{"status", "green"}, {"url", "https://www.asus.com/x"}});
  // 0x12A is one below the 0x12B that counts as corrected in the previous test, so the row is
  // yellow. Its action reuses the `url` from the BIOS status.
  seed_ucode(0x0000012A00000000ULL);
  firmware_rows(Json::object(), Json::object(), info_, rows_);
  const Json* ucode = find_row(rows_, "ucode");
  ASSERT_TRUE(ucode);
  EXPECT_EQ((*ucode)["status"], "yellow");
  EXPECT_EQ((*ucode)["action"]["target"], "https://www.asus.com/x");
}

TEST_F(FirmwareRowsTest, DwordRevisionGivesNoMicrocodeRow) {
  status_is(Json::object());
  // The number equals the corrected revision, but the DWORD type is not accepted, so neither the
  // row nor the `ucode` fact may appear.
  const auto done = norvane::reg_set_value("HKLM", "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", "Update Revision",
                                           norvane::RegDword{0x12B});
  if (!done) GTEST_SKIP() << "the processor key cannot be written here";
  firmware_rows(Json::object(), Json::object(), info_, rows_);
  EXPECT_EQ(find_row(rows_, "ucode"), nullptr);
  EXPECT_FALSE(info_.contains("ucode"));
}

}  // namespace
}  // namespace tervalune
