// Every fix of the catalogue against the check row that offers it, on this system's stand-ins (the
// registry, powercfg, PowerShell, the NVIDIA driver library, the applications' and Battlefield 6's
// files): the fix, run through the program's own wiring, turns its row green and takes its button
// away, undoing it from the history brings the row back as it was, and History names the fix by its
// row and each registry value it wrote in words. The cases are the check table's entries and the
// rows of its families' tables, so a fix is covered as soon as it is added; a fix these stand-ins
// cannot show is listed below with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

#include "api/appcontext.h"
#include "base/app.h"
#include "base/checkfix.h"
#include "base/history.h"
#include "checks/checkrun.h"
#include "checks/checks.h"
#include "checks/checkwin.h"
#include "checks/fixprobes.h"
#include "checks/nvchecks.h"
#include "game_files_support.h"
#include "gamesettings/bf6cfg.h"
#include "gamesettings/nvdrs.h"
#include "optimize/fixes.h"
#include "slimming/hwaccel.h"
#include "norvane-core/files/datadir.h"
#include "nvapi_fake.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/registry.h"
#include "norvane-standins/powercfgstandin.h"
#include "norvane-standins/psstandin.h"
#include "scripted_runner.h"
#include "seam_reset.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;

// The fixes whose effect no stand-in can show, with the reason.
struct Unshown {
  std::string_view id;
  const char* reason;
};
constexpr const char* kNvidiaApp =
    "sends a key press to the NVIDIA App; its row reads the App's encoder sessions, which no stand-in has";
constexpr Unshown kNotOnTheStandIns[] = {
    {check_fix("nv_record_off").id, kNvidiaApp},
    {check_fix("nv_replay_off").id, kNvidiaApp},
    {check_fix("nv_bgfrl").id, "no check row reads the setting it writes"},
};

// The registry values a fix writes that its row does not judge, with the reason.
struct Unjudged {
  std::string_view id, value;
  const char* reason;
};
constexpr Unjudged kValuesTheRowLeavesOut[] = {
    {check_fix("game_mode").id, check_fix_value("game_mode", "AllowAutoGameMode").name,
     "Windows's switch for turning Game Mode on by itself; the row judges Game Mode by AutoGameModeEnabled alone"},
};

bool judged(std::string_view id, std::string_view value) {
  return std::none_of(std::begin(kValuesTheRowLeavesOut), std::end(kValuesTheRowLeavesOut),
                      [&](const Unjudged& u) { return u.id == id && u.value == value; });
}

// One fix id of the catalogue and the entry that runs it (its family's for a row of a family).
struct FixCase {
  std::string id;
  const CheckFix* entry;
};
void PrintTo(const FixCase& c, std::ostream* out) { *out << c.id; }

// The ids of a family: the rows of its own table.
std::vector<std::string> family_ids(const CheckFix& family) {
  std::vector<std::string> ids;
  switch (family.run) {
    case FixRun::AmdDriver:
      for (const AmdDriverSetting& s : amd_driver_settings()) ids.push_back(s.id);
      break;
    case FixRun::AppHwacc:
      for (const HwaccTarget& t : hwacc_target_table()) ids.push_back(t.id);
      break;
    case FixRun::Battlefield:
      for (const Bf6Rule& rule : bf6_rules()) ids.push_back(std::string(family.id) + std::string(rule.key));
      break;
    default:
      ids.push_back(std::string(family.id) + "<a family without its table here>");
  }
  return ids;
}

bool listed(std::string_view id) {
  return std::any_of(std::begin(kNotOnTheStandIns), std::end(kNotOnTheStandIns),
                     [&](const Unshown& u) { return u.id == id; });
}

// Every fix of the catalogue, those the stand-ins cannot show too.
std::vector<FixCase> every_fix() {
  std::vector<FixCase> cases;
  for (const CheckFix& fix : kCheckFixes) {
    if (fix.run == FixRun::None) continue;
    const std::vector<std::string> ids = fix.family ? family_ids(fix) : std::vector<std::string>{std::string(fix.id)};
    for (const std::string& id : ids) cases.push_back({id, &fix});
  }
  return cases;
}

std::vector<FixCase> catalogue_cases() {
  std::vector<FixCase> cases = every_fix();
  std::erase_if(cases, [](const FixCase& c) { return listed(c.id); });
  return cases;
}

std::string case_name(const ::testing::TestParamInfo<FixCase>& info) {
  std::string name;
  for (const char c : info.param.id) name += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return name;
}

// ---------------------------------------------------------------------------------------------
// What a row offers

// The entry of a fix id: its own, or its family's.
const CheckFix* entry_of(std::string_view id) {
  const CheckFix* fix = find_check_fix(id);
  return fix ? fix : find_check_fix_family(id);
}

bool same_driver_settings(std::span<const FixNvValue> a, std::span<const FixNvValue> b) {
  return !a.empty() && std::equal(a.begin(), a.end(), b.begin(), b.end(),
                                  [](const FixNvValue& x, const FixNvValue& y) { return x.id == y.id && x.value == y.value; });
}

// Whether the row offers the fix of `id`: its fix button (the row is the fix's), an item of its
// buttons, or an option of its selector not chosen. A selector's option is the fix's when its
// entry writes what the fix writes (the advisor's pick writes a preset's settings).
bool offers(const Json& row, std::string_view id) {
  const Json action = row.value("action", Json(nullptr));
  if (!action.is_object()) return false;
  if (action.value("type", "") == "fix") return row.value("id", "") == id;
  if (!action.contains("items")) return false;
  const CheckFix* fix = entry_of(id);
  for (const Json& item : action["items"]) {
    const std::string option = item.value("id", "");
    const CheckFix* its = find_check_fix(option);
    const bool the_fix = option == id || (its && fix && same_driver_settings(its->nv, fix->nv));
    if (the_fix && !item.value("sel", false)) return true;
  }
  return false;
}

const Json* row_offering(const Json& rows, std::string_view id) {
  for (const Json& row : rows)
    if (offers(row, id)) return &row;
  return nullptr;
}

Json row_by_id(const Json& rows, const std::string& id) {
  for (const Json& row : rows)
    if (row["id"] == id) return row;
  return nullptr;
}

std::string listing(const Json& rows) {
  std::string out;
  for (const Json& row : rows) out += "  " + row["id"].get<std::string>() + " " + row["status"].get<std::string>() + "\n";
  return out;
}

// ---------------------------------------------------------------------------------------------
// The stand-in machine

constexpr const char* kCpu = "Intel Core i5-12400";
// A plugged-in Wi-Fi link, for the wireless row.
const Json kWifiFacts = Json{{"net", {{"Media", "Native 802.11"}, {"Desc", "Wi-Fi 6 AX201"}}}};
// A value the fix does not write.
std::uint32_t other(std::uint32_t wanted) { return wanted == 0 ? 1 : 0; }
std::string other(std::string_view wanted) { return wanted == "0" ? "1" : "0"; }

// Where each application keeps its settings below the scratch profile's LOCALAPPDATA ("local") and
// APPDATA ("roaming").
const std::map<std::string, std::string, std::less<>> kAppSettings = {
    {"hwacc_discord", "roaming\\discord\\settings.json"},
    {"hwacc_chrome", "local\\Google\\Chrome\\User Data\\Local State"},
    {"hwacc_edge", "local\\Microsoft\\Edge\\User Data\\Local State"},
    {"hwacc_brave", "local\\BraveSoftware\\Brave-Browser\\User Data\\Local State"},
    {"hwacc_spotify", "roaming\\Spotify\\prefs"},
};

struct NoProcesses final : norvane::ProcessSystem {
  std::vector<norvane::ProcessInfo> list_nt(std::optional<std::uint32_t>, norvane::ProcessCounters) override { return {}; }
  std::vector<norvane::ProcessEntry> list_toolhelp() override { return {}; }
};

// The program's fix catalogue and change kinds over the stand-ins: powercfg's, then PowerShell's,
// and every other command fails; one PCI display device with message-signalled interrupts off and
// one network adapter with energy saving on (as the PowerShell stand-in makes them), shader caches
// Defender does not exclude, a 144 Hz monitor, no other program running.
class FixRows : public nvfake::NvFakeTest, public ::testing::WithParamInterface<FixCase> {
 protected:
  void SetUp() override {
    NvFakeTest::SetUp();
    norvane::set_app_dir_for_tests(scratch_.path());
    history_reset_for_tests();
    rest_.answer = [](const norvane::CommandSpec&) { return norvane::CommandOutput{1, ""}; };
    norvane::set_command_runner_for_tests(&powercfg_);
    norvane::set_process_system_for_tests(&processes_);
    set_bf6_files_for_tests(&bf6_);
    for (const char* name : {"LOCALAPPDATA", "APPDATA"}) saved_env_.emplace_back(name, norvane::env_var(name));
    norvane::testing::set_env("LOCALAPPDATA", norvane::path_to_utf8(scratch_.path() / "local").c_str());
    norvane::testing::set_env("APPDATA", norvane::path_to_utf8(scratch_.path() / "roaming").c_str());
    fs::create_directories(scratch_.path() / "local" / "NVIDIA" / "DXCache");
    norvane::set_powershell_stand_in_state(
        Json{{"devices", Json::array({Json{{"class", "Display"}, {"name", "GPU de prueba"}, {"instance", "PCI\\VEN_10DE&DEV_2786\\T1"}}})},
             {"adapters", Json::array({Json{{"name", "Ethernet"}, {"guid", "{AB-CD}"}}})},
             {"exclusions", Json::array()},
             {"defender_readable", true}});
    game_check_seams().display_modes = [] {
      return Json::array({Json{{"name", "\\\\.\\DISPLAY1"}, {"adapter", "NVIDIA GeForce RTX 4070"}, {"primary", true},
                               {"width", 2560}, {"height", 1440}, {"hz", 144}, {"max_hz", 144}}});
    };
    game_check_seams().devices_info = [] { return Json{{"items", Json::array()}}; };
    attach_fixes(app_);
    attach_nvdrs(app_);
  }
  void TearDown() override {
    set_bf6_files_for_tests(nullptr);
    checkrun_game_reset_for_tests();
    windows_row_neighbours() = {};
    set_fix_seams({});
    history_reset_for_tests();
    for (const auto& [name, value] : saved_env_) norvane::testing::set_env(name.c_str(), value ? value->c_str() : nullptr);
    NvFakeTest::TearDown();
  }

  // Puts the machine where the row offers the fix of `id`; false for a kind of fix without a
  // stage here.
  bool set_before(const CheckFix& fix, std::string_view id) {
    switch (fix.run) {
      case FixRun::Registry:
      case FixRun::MouseRaw:
        for (const FixRegValue& v : fix.reg) write(v, false);
        return true;
      case FixRun::MpoOn:  // the values it takes away are there
        for (const FixRegValue& v : fix.reg) write(v, true);
        return true;
      case FixRun::DirectX: {
        const std::string_view name = directx_pair_name(fix);
        const std::string text = std::string(name) + "=" + other(fix.directx.substr(name.size() + 1)) + ";";
        return set_reg(kDirectXPairsValue, norvane::RegSz{text});
      }
      case FixRun::PowerPlan:  // every power-saving option of the plan at a value that hurts
        for (const PowerSettingRule& rule : power_saving_settings()) {
          std::uint32_t v = 0;
          while (!rule.harmful(v)) ++v;
          set_plan(rule.sub, rule.setting, v);
        }
        return true;
      case FixRun::CpuMaxState:
      case FixRun::UsbSuspend:
      case FixRun::WifiPower:
        for (const FixPlanValue& p : fix.plan) set_plan(p.sub, p.setting, other(p.ac));
        return true;
      case FixRun::NicTune: {  // energy saving on, as the PowerShell stand-in makes the adapter, and RSS off
        const std::string key = std::string(kNetClassKey) + "\\0000";
        return norvane::reg_get_value("HKLM", key, "NetCfgInstanceId").has_value() &&
               set_reg_at("HKLM", key, "*RSS", norvane::RegSz{"0"});
      }
      case FixRun::MsiMode:
      case FixRun::DefenderExcl:  // the fixture's machine already needs these
        return true;
      case FixRun::NvDriver:
        for (const FixNvValue& v : fix.nv) nv.store[{nvfake::kGlobal, v.id}] = {other(v.value), 0};
        return true;
      case FixRun::AmdDriver: {
        const AmdDriverSetting* setting = find_amd_driver_setting(id);
        const std::string key = std::string(kDisplayClassKey) + "\\0000";
        return setting && set_reg_at("HKLM", key, "ProviderName", norvane::RegSz{"Advanced Micro Devices, Inc."}) &&
               set_reg_at("HKLM", key, "DriverDesc", norvane::RegSz{"AMD Radeon RX 7800 XT"}) &&
               set_reg_at("HKLM", key, setting->value_name, norvane::RegDword{other(setting->wanted)});
      }
      case FixRun::AppHwacc: {
        const auto at = kAppSettings.find(id);
        if (at == kAppSettings.end()) return false;
        norvane::testing::write_file(norvane::path_from_utf8(norvane::join_subfolders(norvane::path_to_utf8(scratch_.path()), at->second)),
                                     "{}");
        // Edge's is the one fix that turns acceleration back on: its policy has it off.
        return id != "hwacc_edge" || set_reg(kEdgeHwaccPolicy, norvane::RegDword{kEdgeHwaccPolicy.dword});
      }
      case FixRun::Battlefield:
        return set_before_bf6(id);
      case FixRun::Hotkey:
      case FixRun::None:
        return false;
    }
    return false;
  }

  // For a fix of registry values: its row reads each of them. A value the row reads changes the row
  // when it alone leaves what the fix writes (another value, or none) while the others hold the
  // fix's, or when it alone takes the fix's value while the others are away from it (a row that
  // needs only one of them); a value whose path or name the row misspells does neither.
  void expect_row_reads_each_value(const CheckFix& fix, std::string_view id, const std::string& row_id) {
    const auto row = [&] { return row_by_id(rows_for(fix), row_id).dump(); };
    const auto all = [&](bool as_the_fix) {
      for (const FixRegValue& v : fix.reg) write(v, as_the_fix);
    };
    all(true);
    const std::string fixed = row();
    all(false);
    const std::string away = row();
    for (const FixRegValue& v : fix.reg) {
      if (!judged(id, v.name)) continue;
      bool changes = false;
      all(true);
      write(v, false);
      changes = changes || row() != fixed;
      norvane::reg_delete_value(v.hive, v.path, v.name);
      changes = changes || row() != fixed;
      all(false);
      write(v, true);
      changes = changes || row() != away;
      EXPECT_TRUE(changes) << id << ": its row never reads " << v.hive << "\\" << v.path << "\\" << v.name;
    }
    all(false);
  }

  // The rows the fix's row is among.
  Json rows_for(const CheckFix& fix) {
    Json rows = Json::array();
    switch (fix.run) {
      case FixRun::NvDriver: {
        auto session = open_drs_session_for(std::nullopt);
        EXPECT_TRUE(session.has_value());
        if (!session) return rows;
        Json facts = {{"max_hz", 144}, {"reflex_on", false}, {"gpu_score", 40}, {"overlay", false}, {"enc_procs", Json::array()}};
        return nvidia_driver_checks(facts, *session, {}, Json::object());
      }
      case FixRun::AmdDriver:
        return amd_driver_checks();
      case FixRun::Battlefield:
        return battlefield_rows(Json{{"gpu_vendor", bf6_vendor_}}, 16);
      default:
        break;
    }
    windows_rows(rows);
    windows_graphics_rows(rows);
    msi_mode_row(rows);
    network_tune_rows(kWifiFacts, rows);
    (void)security_and_power_rows(Json::object(), kCpu, rows);
    defender_row(Json::object(), Json::object(), rows);
    Json info = Json::object();
    (void)game_monitor_rows(Json::object(), info, rows);
    return rows;
  }

  AppContext app_ = make_app_context();

 private:
  void write(const FixRegValue& v, bool as_the_fix) {
    if (v.is_text) set_reg(v, norvane::RegSz{as_the_fix ? std::string(v.text) : other(v.text)});
    else set_reg(v, norvane::RegDword{as_the_fix ? v.dword : other(v.dword)});
  }
  bool set_reg(const FixRegValue& at, const norvane::RegValue& value) { return set_reg_at(at.hive, at.path, at.name, value); }
  bool set_reg_at(std::string_view hive, std::string_view path, std::string_view name, const norvane::RegValue& value) {
    const bool ok = norvane::reg_set_value(hive, path, name, value).has_value();
    EXPECT_TRUE(ok) << hive << "\\" << path << "\\" << name;
    return ok;
  }
  void set_plan(const char* sub, const char* setting, std::uint32_t v) {
    norvane::powercfg_stand_in_answer({"/setacvalueindex", "SCHEME_CURRENT", sub, setting, std::to_string(v)});
  }
  // A settings file holding the setting at another value than the rule's, or a "user.cfg" that
  // limits the game's threads; the rows of a card maker's setting show with that maker's card.
  bool set_before_bf6(std::string_view id) {
    const fs::path profile = scratch_.path() / "Documentos" / "Battlefield 6" / "settings" / "PROFSAVE_profile";
    const fs::path install = scratch_.path() / "Battlefield 6";
    bf6_.profile = norvane::path_to_utf8(profile);
    bf6_.installs = {norvane::path_to_utf8(install)};
    if (id == check_fix("bf6_usercfg").id) {
      norvane::testing::write_file(profile, "");
      norvane::testing::write_file(install / "user.cfg", "Thread.ProcessorCount 4\n");
      return true;
    }
    const std::string_view key = id.substr(check_fix_family("bf6:").id.size());
    for (const Bf6Rule& rule : bf6_rules()) {
      if (rule.key != key) continue;
      bf6_vendor_ = rule.vendor.empty() ? "nvidia" : std::string(rule.vendor);
      norvane::testing::write_file(profile, std::string(key) + " " + std::to_string(rule.rec == 0 ? 1 : 0) + "\n");
      return true;
    }
    return false;
  }

  norvane::testing::ScratchDir scratch_;
  norvane::testing::ScriptedRunner rest_;
  norvane::PowerShellStandIn powershell_{&rest_};
  norvane::PowercfgStandIn powercfg_{&powershell_};
  NoProcesses processes_;
  testing::Bf6FilesOnDisk bf6_;
  std::string bf6_vendor_ = "nvidia";
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

TEST_P(FixRows, TheFixTurnsItsRowGreenAndItsUndoTurnsItBack) {
  const FixCase& c = GetParam();
  ASSERT_TRUE(set_before(*c.entry, c.id))
      << c.id << ": no stage here for its kind of fix; give it one, or list it in kNotOnTheStandIns with the reason";
  const Json before_rows = rows_for(*c.entry);
  const Json* offering = row_offering(before_rows, c.id);
  ASSERT_TRUE(offering) << c.id << ": no row offers the fix before it runs\n" << listing(before_rows);
  const Json before = *offering;
  const std::string row_id = before["id"];
  if (c.entry->run == FixRun::Registry || c.entry->run == FixRun::MouseRaw)
    expect_row_reads_each_value(*c.entry, c.id, row_id);

  Json reply;
  {
    HistoryEventScope event(std::string(kFixEventTitle) + c.id, "correccion");
    reply = apply_fix_checked(c.id, kCpu);
  }
  ASSERT_EQ(reply["ok"], true) << c.id << ": " << reply.dump();
  const Json after = row_by_id(rows_for(*c.entry), row_id);
  ASSERT_TRUE(after.is_object()) << c.id << ": the row is gone after the fix";
  EXPECT_EQ(after["status"], "green") << c.id << ": the fix said " << reply["msg"] << "\n" << after.dump();
  EXPECT_FALSE(offers(after, c.id)) << c.id << ": " << after.dump();

  const Json events = history_document()["events"];
  ASSERT_FALSE(events.empty()) << c.id << ": the fix left nothing to undo";
  const long long last = events.back()["id"].get<long long>();
  const Json undone = revert_history(Json{{"point", last - 1}}, *app_.change_kinds, false);
  EXPECT_EQ(undone["ok"], true) << c.id << ": " << undone.dump();
  EXPECT_EQ(row_by_id(rows_for(*c.entry), row_id).dump(), before.dump()) << c.id << ": the undo left the row changed";
}

// History puts each registry value a fix wrote in words, from what the record holds: a value left
// out of the value words would show there by its raw registry name.
TEST_P(FixRows, HistoryWordsEachRegistryValueItWrites) {
  const FixCase& c = GetParam();
  ASSERT_TRUE(set_before(*c.entry, c.id)) << c.id << ": no stage here for its kind of fix";
  {
    HistoryEventScope event(std::string(kFixEventTitle) + c.id, "correccion");
    const Json reply = apply_fix_checked(c.id, kCpu);
    ASSERT_EQ(reply["ok"], true) << c.id << ": " << reply.dump();
  }
  const Json events = history_document()["events"];
  ASSERT_FALSE(events.empty()) << c.id << ": the fix left nothing in the history";
  for (const Json& item : events.back()["items"]) {
    if (item.value("k", "") != "reg") continue;
    const std::vector<ChangeWords> words = app_.change_kinds->describe("reg", item);
    EXPECT_TRUE(!words.empty() && !words.front().label.empty() && !words.front().old_value.empty())
        << c.id << ": History shows the raw name of " << item.value("hive", "") << "\\" << item.value("path", "")
        << "\\" << item.value("name", "");
  }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, FixRows, ::testing::ValuesIn(catalogue_cases()), case_name);

// Every fix of the catalogue, those the stand-ins cannot show too, has the name of its row, which
// History's fix events show in place of the id (the name History gives a row, which is not always
// the check list's longer one).
class FixRowNames : public ::testing::TestWithParam<FixCase> {};

TEST_P(FixRowNames, HistoryNamesTheFixByItsRow) {
  const std::string id = GetParam().id;
  const std::string name = fix_row_name(id);
  EXPECT_FALSE(name.empty()) << id << ": no row name; History would show the raw id";
  ChangeKinds kinds;
  add_fix_change_checks(kinds);
  EXPECT_EQ(kinds.reword("correccion", std::string(kFixEventTitle) + id), std::string(kFixEventTitle) + name);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, FixRowNames, ::testing::ValuesIn(every_fix()), case_name);

}  // namespace
}  // namespace tervalune
