// The fix catalogue as the fix route runs it: inside a history event, against the registry of
// the target (the stand-in on Linux, the real one under Wine), powercfg's and PowerShell's
// stand-ins as the command runner, a fake input system and clock, and faked neighbours where the
// owning subsystem is not built. Each fix's reply, its records and the change history's undo.
#include "optimize/fixes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "base/history.h"
#include "slimming/hwaccel.h"
#include "norvane-core/desktop/keyinput.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/clock.h"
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
using norvane::RegDword;
using norvane::RegSz;

// The paths carry no hive, so each use must pair them with the right one: kDx belongs to HKCU, the
// others to HKLM. Writing a path under the other hive would leave the fix reading an untouched
// key.
constexpr const char* kDwm = "SOFTWARE\\Microsoft\\Windows\\Dwm";
constexpr const char* kProfile = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile";
constexpr const char* kGames = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile\\Tasks\\Games";
constexpr const char* kDx = "Software\\Microsoft\\DirectX\\UserGpuPreferences";
constexpr const char* kHags = "SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers";
// The adapters sit below this key in numbered subkeys, so the tests append "\\0000" or "\\0001" to
// reach one card. The network class below is used the same way.
constexpr const char* kDisplayClass = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}";
constexpr const char* kNetClass = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}";

// Replies and records are compared as text, which makes the order of the keys and the type of each
// value part of the check. The HAGS reply, for instance, has "msg" before "reboot" while the MPO
// reply has them the other way round.
std::string compact(const Json& j) { return norvane::dump_compact(j); }

// Common ground for the tests that run real fixes: a scratch application folder, an emptied
// history, a fake clock and cleared registry keys. Tests call fix(), look at what it left through
// items(), events() and backup(), then undo it with revert_all().
class FixesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(scratch_.path());
    history_reset_for_tests();
    // The revert takes what the catalogue records, as the program registers it.
    add_fix_change_checks(kinds_);
    // A fixed second makes names built from the time predictable: the copies of the apps' settings
    // end in _1800000000.bak because of this value.
    clock_->set_unix(1'800'000'000.0);
    // Values left by an earlier test or an earlier run would change what a fix finds and records,
    // so the keys go with everything below them. kGames needs no entry of its own because it lies
    // under kProfile.
    for (const auto& [hive, path] : std::vector<std::pair<const char*, const char*>>{
             {"HKLM", kDwm}, {"HKLM", kProfile}, {"HKCU", kDx}, {"HKLM", kHags}, {"HKLM", kDisplayClass}, {"HKLM", kNetClass}})
      norvane::reg_delete_key_tree(hive, path);
  }
  void TearDown() override { history_reset_for_tests(); }

  // The scope has to be open while the fix runs, since the records made during the call become the
  // items of its event. A fix that records nothing leaves no event behind, which is why several
  // tests expect events() to stay at 0. The id does not show in the title, only the word "prueba".
  Json fix(std::string_view id, std::string_view cpu = "") {
    HistoryEventScope event("Corrección: prueba", "correccion");
    return apply_fix_checked(id, cpu);
  }
  // The items of the newest event (an empty array when the fix recorded nothing).
  Json items() {
    // The newest event is the last one in the stored document. If a fix records nothing after an
    // earlier fix did, this still answers the earlier event's items, so check events() as well
    // when that matters.
    const Json doc = history_document();
    if (doc["events"].empty()) return Json::array();
    return doc["events"].back()["items"];
  }
  size_t events() { return history_document()["events"].size(); }
  // Reads the backup from disk, as a later run of the program would find it, and answers null when
  // the file is absent or cannot be read. Unlike the history, it holds one original per setting,
  // however many times a fix changes it.
  Json backup() {
    auto doc = norvane::read_json_file(norvane::data_dir() / "respaldo_cambios.json");
    return doc ? *doc : Json(nullptr);
  }
  // The point is the id of the last event to keep. With 0 every event is undone; MpoOn passes the
  // newest id minus one to undo just that event.
  Json revert_all() { return revert_history(Json{{"point", 0}}, kinds_, false); }

  norvane::testing::ScratchDir scratch_;
  norvane::testing::ScopedFakeClock clock_;
  // The same set serves the undo, the view of the history and the wording of single records, so a
  // kind of change that SetUp does not register would be unknown to all three.
  ChangeKinds kinds_;
};

// Tests the layer above the catalogue alone: a function set here takes the catalogue's place, and
// each of its four kinds of outcome must turn into the right reply. A Json passes through
// unchanged, a refusal becomes the administrator message, a failure gets "Error: " before its
// text, and nullopt means an unknown id.
TEST(FixEntryPoint, OutcomesOfTheCatalogue) {
  std::string seen_cpu;
  // The function keeps a reference to seen_cpu, a local of this test, so it must not stay
  // installed afterwards. The reset registered at the end of the file drops it.
  set_fix_catalogue([&](std::string_view id, std::string_view cpu) -> std::optional<FixOutcome> {
    seen_cpu = cpu;
    if (id == "ok") return Json{{"ok", true}, {"reboot", true}, {"msg", "Listo."}};
    if (id == "soft") return Json{{"ok", false}, {"msg", "Cierra Discord."}};
    if (id == "perm") return std::unexpected(ChangeError::refused());
    if (id == "err") return std::unexpected(ChangeError::failed("error 5"));
    return std::nullopt;
  });
  struct Case {
    const char* id;
    Json reply;
  };
  // The last case differs from the first only in its capitals. It falls through to nullopt, which
  // shows that ids reach the catalogue as they are given, with no folding of case.
  const Case cases[] = {
      {"ok", {{"ok", true}, {"reboot", true}, {"msg", "Listo."}}},
      {"soft", {{"ok", false}, {"msg", "Cierra Discord."}}},
      {"perm", {{"ok", false}, {"msg", "Sin permisos: abre Tervalune como administrador."}}},
      {"err", {{"ok", false}, {"msg", "Error: error 5"}}},
      {"OK", {{"ok", false}, {"msg", "Corrección desconocida."}}},
  };
  for (const auto& c : cases) EXPECT_EQ(norvane::dump_compact(apply_fix_checked(c.id, "Ryzen")), norvane::dump_compact(c.reply)) << c.id;
  // The processor's name must arrive untouched, even for an id that the catalogue does not know:
  // the value read here comes from the last call, the one with "OK".
  EXPECT_EQ(seen_cpu, "Ryzen");
}

// ---------------------------------------------------------------------------------------------
// Dispatch and registry fixes

TEST_F(FixesTest, DispatchOfIdsThatAreNotFixes) {
  struct Case {
    const char* id;
    const char* reply;
  };
  // Near misses rather than random text: other capitals, an id cut short ("mpo" for "mpo_on",
  // "cpu_max" for "cpu_max_state") or one with a character too many. Ids that begin with "hwacc_"
  // are told apart first and get their own message when the rest names no known app, so
  // "hwacc_edgex" must not pass for "hwacc_edge".
  const Case cases[] = {
      {"HAGS", R"({"ok":false,"msg":"Corrección desconocida."})"},
      {"mpo", R"({"ok":false,"msg":"Corrección desconocida."})"},
      {"game_mode1", R"({"ok":false,"msg":"Corrección desconocida."})"},
      {"cpu_max", R"({"ok":false,"msg":"Corrección desconocida."})"},
      {"", R"({"ok":false,"msg":"Corrección desconocida."})"},
      {"hwacc_", R"({"ok":false,"msg":"App desconocida"})"},
      {"hwacc_edgex", R"({"ok":false,"msg":"App desconocida"})"},
      // The driver-setting table and the Battlefield 6 writer are not part of this build.
      {"nv_texq", R"({"ok":false,"msg":"Corrección desconocida."})"},
      {"bf6:", R"({"ok":false,"msg":"Corrección desconocida."})"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact(fix(c.id)), c.reply) << c.id;
  // The scope in fix() was opened nine times, yet an id that is no fix must not leave an empty
  // event in the user's history.
  EXPECT_EQ(events(), 0u);
}

TEST_F(FixesTest, HagsIsWrittenRecordedAndUndone) {
  // Starting from 1 rather than from an absent value lets the undo prove that it writes the old
  // number back instead of deleting the value.
  ASSERT_TRUE(norvane::reg_set_value("HKLM", kHags, "HwSchMode", RegDword{1}));
  EXPECT_EQ(compact(fix("hags")),
            R"({"ok":true,"msg":"HAGS activado. Reinicia el PC para que tome efecto.","reboot":true})");
  EXPECT_EQ(norvane::reg_get_value("HKLM", kHags, "HwSchMode"), norvane::RegValue(RegDword{2}));
  // The record holds what is needed to put the value back: where it was, whether it existed, its
  // old content and its registry type, 4 being REG_DWORD. The path is in a raw string with doubled
  // backslashes because that is how JSON text writes a single one.
  EXPECT_EQ(compact(items()), std::string(R"([{"hive":"HKLM","path":")") + R"(SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers)" +
                                  R"(","name":"HwSchMode","existed":true,"value":1,"type":4,"k":"reg"}])");
  // By now the registry reads 2. Had the second run replaced the entry, the backup would hold 2
  // and the value from before the first fix would be lost from it.
  fix("hags");  // a second change keeps the first original in the backup
  EXPECT_EQ(backup()["reg"].size(), 1u);
  EXPECT_EQ(backup()["reg"].begin().value()["value"], 1);
  EXPECT_TRUE(norvane::json_bool(revert_all(), "ok"));
  EXPECT_EQ(norvane::reg_get_value("HKLM", kHags, "HwSchMode"), norvane::RegValue(RegDword{1}));
}

// Several settings share this one registry text as name=value pairs separated by semicolons. A fix
// may change its own pair only; losing a neighbour's pair would silently reset another Windows
// setting.
TEST_F(FixesTest, DirectXPairs) {
  ASSERT_TRUE(norvane::reg_set_value("HKCU", kDx, "DirectXUserGlobalSettings", RegSz{"SwapEffectUpgradeEnable=1;VRROptimizeEnable=0;"}));
  EXPECT_EQ(compact(fix("win_vrr")), R"({"ok":true,"msg":"Frecuencia de actualización variable (VRR) activada en Windows."})");
  EXPECT_EQ(norvane::reg_get_value("HKCU", kDx, "DirectXUserGlobalSettings"),
            norvane::RegValue(RegSz{"SwapEffectUpgradeEnable=1;VRROptimizeEnable=1;"}));

  // With the value gone the fix has to create it with its own pair alone. The record then says
  // existed false, with null for content and type, which tells the undo to delete the value rather
  // than write an empty text.
  norvane::reg_delete_value("HKCU", kDx, "DirectXUserGlobalSettings");
  EXPECT_TRUE(norvane::json_bool(fix("auto_hdr"), "ok"));
  EXPECT_EQ(norvane::reg_get_value("HKCU", kDx, "DirectXUserGlobalSettings"), norvane::RegValue(RegSz{"AutoHDREnable=0;"}));
  const Json item = items()[0];
  EXPECT_EQ(item["existed"], false);
  EXPECT_TRUE(item["value"].is_null());
  EXPECT_TRUE(item["type"].is_null());

  // Shows how the text is rebuilt. "AutoHDREnable=1;;Other=2" splits into the fix's own pair, an
  // empty piece and Other=2; the first two are dropped, the new pair goes to the end, and each
  // pair closes with a semicolon, giving "Other=2;AutoHDREnable=0;".
  ASSERT_TRUE(norvane::reg_set_value("HKCU", kDx, "DirectXUserGlobalSettings", RegSz{"AutoHDREnable=1;;Other=2"}));
  fix("auto_hdr");
  EXPECT_EQ(norvane::reg_get_value("HKCU", kDx, "DirectXUserGlobalSettings"), norvane::RegValue(RegSz{"Other=2;AutoHDREnable=0;"}));
}

// The fix writes to the profile key first and to its Games subkey afterwards. Refusing the subkey
// stops it halfway, so the reply is a refusal although two values have already changed, and those
// two must stay undoable.
TEST_F(FixesTest, MmcssStopsAtTheRefusedKey) {
  norvane::reg_deny_key_for_tests("HKLM", kGames, true);
  EXPECT_EQ(compact(fix("mmcss")), R"({"ok":false,"msg":"Sin permisos: abre Tervalune como administrador."})");
  EXPECT_EQ(norvane::reg_get_value("HKLM", kProfile, "SystemResponsiveness"), norvane::RegValue(RegDword{10}));
  EXPECT_EQ(norvane::reg_get_value("HKLM", kProfile, "NetworkThrottlingIndex"), norvane::RegValue(RegDword{4294967295u}));
  // Two values were written but three were recorded: the third belongs to the refused key. A
  // record is made before its write is tried, so a change can never reach the registry without a
  // trace of what was there before.
  ASSERT_EQ(items().size(), 3u);
  for (const auto& i : items()) EXPECT_EQ(i["k"], "reg");
  EXPECT_EQ(backup()["reg"].size(), 3u);
}

// This fix works by removing two values, since Windows has MPO on without them. Both get a record
// even when neither exists, as in the first run here.
TEST_F(FixesTest, MpoOn) {
  EXPECT_EQ(compact(fix("mpo_on")),
            R"({"ok":true,"reboot":true,"msg":"MPO encendido (como viene Windows). Reinicia la PC para que tome efecto."})");
  ASSERT_EQ(items().size(), 2u);
  EXPECT_EQ(items()[0]["name"], "OverlayTestMode");
  EXPECT_EQ(items()[1]["existed"], false);

  // Now there is something to remove. With the key refused, the reply must be the refusal and the
  // values must still be there; once the key opens again, the same fix removes them.
  ASSERT_TRUE(norvane::reg_set_value("HKLM", kDwm, "OverlayTestMode", RegDword{5}));
  ASSERT_TRUE(norvane::reg_set_value("HKLM", kDwm, "DisableOverlays", RegDword{1}));
  norvane::reg_deny_key_for_tests("HKLM", kDwm, true);
  EXPECT_EQ(compact(fix("mpo_on")), R"({"ok":false,"msg":"Sin permisos: abre Tervalune como administrador."})");
  EXPECT_TRUE(norvane::reg_get_value("HKLM", kDwm, "OverlayTestMode"));
  norvane::reg_deny_key_for_tests("HKLM", kDwm, false);
  EXPECT_TRUE(norvane::json_bool(fix("mpo_on"), "ok"));
  EXPECT_FALSE(norvane::reg_get_value("HKLM", kDwm, "DisableOverlays"));
  // Undoing the last event puts both values back.
  const auto last = history_document()["events"].back()["id"].get<long long>();
  // Keeping everything up to the event before the last limits the undo to the run that removed the
  // values, whose records hold 5 and 1. Undoing further back would also apply the first run's
  // records, which say that neither value existed.
  EXPECT_TRUE(norvane::json_bool(revert_history(Json{{"point", last - 1}}, kinds_, false), "ok"));
  EXPECT_EQ(norvane::reg_get_value("HKLM", kDwm, "OverlayTestMode"), norvane::RegValue(RegDword{5}));
  EXPECT_EQ(norvane::reg_get_value("HKLM", kDwm, "DisableOverlays"), norvane::RegValue(RegDword{1}));
}

// Takes the place of the system's keyboard and mouse and writes down each call as one line of
// text, so that a test can compare the whole sequence at once.
struct FakeInput final : norvane::InputSystem {
  std::vector<std::string> calls;
  // Must be set before the first key event, which reads the time through it without a check.
  norvane::testing::FakeClock* clock = nullptr;
  void key_event(std::uint8_t vk, bool up) override {
    // The time is in seconds as a floating-point number, so 1000.03 times 1000 may come out a hair
    // under 1000030. Rounding, where a plain cast would cut off the fraction, keeps the stamps
    // exact.
    calls.push_back(std::to_string(vk) + (up ? " up" : " down") + " @" + std::to_string(std::lround(clock->monotonic_secs() * 1000)));
  }
  bool set_mouse_params(int a, int b, int c) override {
    // The three numbers are joined without separators, so 0, 0 and 0 read "mouse 000".
    calls.push_back("mouse " + std::to_string(a) + std::to_string(b) + std::to_string(c));
    return true;
  }
};

TEST_F(FixesTest, MouseRawWritesThreeTextsAndTellsTheSession) {
  FakeInput input;
  input.clock = &*clock_;
  norvane::set_input_system_for_tests(&input);
  // The registry values apply from the next sign-in, so the fix must also pass the parameters to
  // the running session. The single logged call with three zeros is that step.
  EXPECT_EQ(compact(fix("mouse_raw")), R"({"ok":true,"msg":"Aceleración del puntero desactivada (movimiento 1:1 activo)."})");
  // The value is the text "0" and not the number 0, as the other values of this key are texts too.
  EXPECT_EQ(norvane::reg_get_value("HKCU", "Control Panel\\Mouse", "MouseThreshold2"), norvane::RegValue(RegSz{"0"}));
  EXPECT_EQ(input.calls, std::vector<std::string>{"mouse 000"});
}

// ---------------------------------------------------------------------------------------------
// Power fixes, against the powercfg stand-in

struct PowercfgRunner final : norvane::CommandRunner {
  std::vector<std::vector<std::string>> calls;
  std::string fail_setting;  // a /setacvalueindex of this setting exits 1
  norvane::CommandOutput run(const norvane::CommandSpec& cmd) override {
    calls.push_back(cmd.args);
    // The arguments are the verb, the plan, the subgroup, the setting and the value, which puts
    // the setting at index 3. The size is checked first because short calls such as
    // /getactivescheme have fewer. Only the plugged-in value is made to fail; the call for battery
    // goes through.
    if (!fail_setting.empty() && cmd.args.size() >= 4 && cmd.args[0] == "/setacvalueindex" && cmd.args[3] == fail_setting)
      return {1, "Error"};
    return norvane::powercfg_stand_in_answer(cmd.args);
  }
  bool spawn(const norvane::CommandSpec&) override { return false; }
};

class PowerFixesTest : public FixesTest {
 protected:
  void SetUp() override {
    FixesTest::SetUp();
    norvane::set_command_runner_for_tests(&runner_);
  }
  void TearDown() override {
    // The runner is a member of this fixture, so the pointer to it has to be withdrawn before the
    // object goes away.
    norvane::set_command_runner_for_tests(nullptr);
    FixesTest::TearDown();
  }
  // SCHEME_CURRENT is whichever plan is active at the time of the call, so the order matters in a
  // test that also switches plans.
  void set(const char* sub, const char* setting, std::uint32_t v) {
    norvane::powercfg_stand_in_answer({"/setacvalueindex", "SCHEME_CURRENT", sub, setting, std::to_string(v)});
  }
  // Every option of the current plan at its target.
  void all_at_target() {
    set("SUB_PROCESSOR", "PERFBOOSTMODE", 2);
    set("SUB_PCIEXPRESS", "ASPM", 0);
    set("2a737441-1930-4402-8d77-b2bebba308a3", "48e6b7a6-50f5-4782-a5d4-53bb8f07e226", 0);
    set("SUB_DISK", "DISKIDLE", 0);
  }
  // Reads the plugged-in value out of the text answer, which is in Spanish like that of a Spanish
  // Windows. The phrase searched for is 18 characters long and the eight hexadecimal digits follow
  // it, so "0x00000e10" gives 3600. The answer must contain the phrase; there is no check for its
  // absence.
  std::uint32_t ac(const char* sub, const char* setting) {
    const auto out = norvane::powercfg_stand_in_answer({"/q", "SCHEME_CURRENT", sub, setting});
    const auto at = out.text.find("alterna actual: 0x");
    return static_cast<std::uint32_t>(std::stoul(out.text.substr(at + 18, 8), nullptr, 16));
  }
  PowercfgRunner runner_;
};

TEST_F(PowerFixesTest, DualCcdX3dOnBalancedWithTurboOff) {
  // With all other options at their targets, the "1 opción" in the reply can only be the turbo
  // mode that the next line switches off.
  all_at_target();
  set("SUB_PROCESSOR", "PERFBOOSTMODE", 0);
  // Already on Balanced: the plan stays as it was, only its option changes.
  EXPECT_EQ(compact(fix("power_plan", "AMD Ryzen 9 7950X3D 16-Core Processor")),
            R"({"ok":true,"msg":"Plan conservado; 1 opción de turbo/PCIe/USB ajustada."})");
  EXPECT_EQ(ac("SUB_PROCESSOR", "PERFBOOSTMODE"), 2u);
  // A kept plan is recorded as well, with the same GUID before and after, and the history later
  // shows it as unchanged. The second record names the plan explicitly instead of SCHEME_CURRENT,
  // so that an undo reaches the right plan even if another one is active by then.
  EXPECT_EQ(compact(items()), R"([{"k":"power_scheme","guid":"381b4222-f694-41f0-9685-ff5bb260df2e","to":"381b4222-f694-41f0-9685-ff5bb260df2e"},)"
                              R"({"k":"power_value","scheme":"381b4222-f694-41f0-9685-ff5bb260df2e","sub":"SUB_PROCESSOR","key":"PERFBOOSTMODE","ac":0}])");
  // The history undoes it through powercfg.
  EXPECT_TRUE(norvane::json_bool(revert_all(), "ok"));
  EXPECT_EQ(ac("SUB_PROCESSOR", "PERFBOOSTMODE"), 0u);
}

TEST_F(PowerFixesTest, KeptPlanAndDiskIdle) {
  all_at_target();
  // Nothing needed changing, yet the fix succeeds and says so with a count of 0. The only record
  // left is that of the plan itself.
  EXPECT_EQ(compact(fix("power_plan", "Intel Core i7")), R"({"ok":true,"msg":"Plan conservado; 0 opciones de turbo/PCIe/USB ajustadas."})");
  ASSERT_EQ(items().size(), 1u);
  EXPECT_EQ(items()[0]["k"], "power_scheme");

  set("SUB_DISK", "DISKIDLE", 3600);
  // The disk's idle time is lowered to 0 only in some cases: 3600 is left as it is, while 1200 in
  // the next run becomes 0.
  fix("power_plan");
  EXPECT_EQ(ac("SUB_DISK", "DISKIDLE"), 3600u);
  set("SUB_DISK", "DISKIDLE", 1200);
  fix("power_plan");
  EXPECT_EQ(ac("SUB_DISK", "DISKIDLE"), 0u);
  set("SUB_DISK", "DISKIDLE", 1200);
  fix("power_plan");
  EXPECT_EQ(backup()["power_values"].size(), 1u);  // one element per plan and setting
  // The two runs that changed the disk setting share one entry, and it holds the number found by
  // the first of them.
  EXPECT_EQ(backup()["power_values"][0]["ac"], 1200);

  // A single option that powercfg rejects does not make the whole fix fail. The reply stays that
  // of a kept plan with nothing counted, unlike cpu_max_state, where a failed call is an error.
  runner_.fail_setting = "DISKIDLE";
  set("SUB_DISK", "DISKIDLE", 1200);
  EXPECT_EQ(fix("power_plan")["msg"], "Plan conservado; 0 opciones de turbo/PCIe/USB ajustadas.");
}

TEST_F(PowerFixesTest, HighPerformancePlanIsSwitched) {
  all_at_target();
  // The options had to be brought to their targets before this switch, because they were set on
  // the plan then active, Balanced. The fix goes back to that plan and finds nothing more to
  // adjust, so the history below shows the change of plan alone.
  norvane::powercfg_stand_in_answer({"/setactive", "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c"});
  EXPECT_TRUE(fix("power_plan")["msg"].get<std::string>().starts_with("Plan cambiado a Equilibrado"));
  // This entry of the backup is a plain text, the GUID of the plan to return to, and not an object
  // like those of the single settings.
  EXPECT_EQ(backup()["power_scheme"], "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c");
  // The view lists the newest event first, whereas history_document() has it last; hence index 0
  // here and back() in items().
  const Json event = api_history(false, &kinds_)["events"][0];
  EXPECT_EQ(compact(event["changes"]), R"([{"label":"Plan de energía","old":"Alto rendimiento","new":"Equilibrado"}])");
  EXPECT_EQ(event["n"], 1);
  EXPECT_TRUE(norvane::json_bool(revert_all(), "ok"));
  EXPECT_NE(norvane::powercfg_stand_in_answer({"/getactivescheme"}).text.find("8c5e7fda"), std::string::npos);
}

TEST_F(PowerFixesTest, CpuMaxStateKeepsTheFirstOriginal) {
  set("SUB_PROCESSOR", "PROCTHROTTLEMAX", 80);
  EXPECT_EQ(compact(fix("cpu_max_state")), R"({"ok":true,"msg":"Estado máximo del procesador al 100%."})");
  EXPECT_EQ(ac("SUB_PROCESSOR", "PROCTHROTTLEMAX"), 100u);
  set("SUB_PROCESSOR", "PROCTHROTTLEMAX", 90);
  fix("cpu_max_state");
  // The first run found 80 and the second 90, and the backup still says 80. The battery's value,
  // which no test touched, is kept beside it because the fix writes both.
  EXPECT_EQ(compact(backup()["cpu_max"]), R"({"ac":80,"dc":100})");
  EXPECT_EQ(events(), 2u);
  runner_.fail_setting = "PROCTHROTTLEMAX";
  EXPECT_EQ(fix("cpu_max_state")["ok"], false);  // both calls must succeed
}

TEST_F(PowerFixesTest, UsbAndWifi) {
  EXPECT_EQ(compact(fix("usb_suspend")), R"({"ok":true,"msg":"Suspensión selectiva de USB desactivada en el plan actual."})");
  EXPECT_EQ(items()[0]["ac"], 1);
  EXPECT_EQ(ac("2a737441-1930-4402-8d77-b2bebba308a3", "48e6b7a6-50f5-4782-a5d4-53bb8f07e226"), 0u);
  set("19cbb8fa-5279-450e-9fac-8a3d5fedd0c1", "12bbebe6-58d6-4636-95bb-3217ef867c1a", 3);
  EXPECT_EQ(compact(fix("wifi_power")), R"({"ok":true,"msg":"Adaptador Wi-Fi configurado en Rendimiento máximo (enchufado)."})");
  EXPECT_EQ(items()[0]["ac"], 3);
  // Both fixes are undone in one go, and the Wi-Fi setting must return to the 3 that was set
  // above, not to a default.
  EXPECT_TRUE(norvane::json_bool(revert_all(), "ok"));
  EXPECT_EQ(ac("19cbb8fa-5279-450e-9fac-8a3d5fedd0c1", "12bbebe6-58d6-4636-95bb-3217ef867c1a"), 3u);
}

// The history names each value the fixes changed from the catalogue's own tables, with the value
// before and after: no powercfg subgroup, GUID or registry path in its place.
TEST_F(PowerFixesTest, TheHistoryNamesEachValueInWordsWithItsOldAndNewValue) {
  // USB suspend must be off while the power plan's fix runs, or that fix would turn it off itself
  // and list it among its own changes. It is switched on again only before the USB fix, so that
  // each event shows just the values meant for it.
  all_at_target();
  set("SUB_PROCESSOR", "PERFBOOSTMODE", 0);
  set("SUB_PCIEXPRESS", "ASPM", 2);
  fix("power_plan", "Intel Core i7");
  set("2a737441-1930-4402-8d77-b2bebba308a3", "48e6b7a6-50f5-4782-a5d4-53bb8f07e226", 1);
  fix("usb_suspend");
  set("19cbb8fa-5279-450e-9fac-8a3d5fedd0c1", "12bbebe6-58d6-4636-95bb-3217ef867c1a", 3);
  fix("wifi_power");
  set("SUB_PROCESSOR", "PROCTHROTTLEMAX", 80);
  fix("cpu_max_state");
  ASSERT_TRUE(norvane::reg_set_value("HKLM", kHags, "HwSchMode", RegDword{1}));
  fix("hags");
  // Of the six values that the MMCSS fix writes, this is the only one given a content beforehand.
  // The other five do not exist and must be shown at the default of Windows.
  ASSERT_TRUE(norvane::reg_set_value("HKLM", kProfile, "SystemResponsiveness", RegDword{20}));
  fix("mmcss");

  // A point above every event undoes nothing and answers the view.
  const Json view = revert_history(Json{{"point", 1000}}, kinds_, false);
  // Builds an expected entry with its keys in the view's order, since the comparison is by text.
  // "unchanged" is present only when true; writing it as false would not match.
  auto change = [](const char* label, Json old_value, Json new_value, bool unchanged = false) {
    Json c{{"label", label}, {"old", std::move(old_value)}, {"new", std::move(new_value)}};
    if (unchanged) c["unchanged"] = true;
    return c;
  };
  // The lists run from the newest event to the oldest, so the last fix applied, mmcss, comes
  // first. Its GPU priority is marked unchanged although the fix did write it: the value was
  // absent, which already meant 8, and 8 is what was written.
  const std::vector<Json> want = {
      Json::array({change("Reserva del procesador para segundo plano (MMCSS)", "20 %", "10 %"),
                   change("Estrangulamiento de red (MMCSS)", "Limitado a 10 paquetes por ms (predeterminado de Windows)",
                          "Desactivado"),
                   change("Prioridad de GPU del perfil «Games» (MMCSS)", "8 (predeterminado de Windows)", "8", true),
                   change("Prioridad de procesador del perfil «Games» (MMCSS)", "2 (predeterminado de Windows)", "6"),
                   change("Categoría de planificación del perfil «Games» (MMCSS)", "Media (predeterminado de Windows)",
                          "Alta"),
                   change("Prioridad de disco del perfil «Games» (MMCSS)", "Normal (predeterminado de Windows)", "Alta")}),
      Json::array({change("Programación de GPU acelerada por hardware (HAGS)", "Desactivada", "Activada")}),
      Json::array({change("Estado máximo del procesador", "80 %", "100 %")}),
      Json::array({change("Ahorro de energía del adaptador Wi-Fi", "Ahorro de energía máximo", "Rendimiento máximo")}),
      Json::array({change("Suspensión selectiva de USB", "Activada", "Desactivada")}),
      Json::array({change("Plan de energía", "Equilibrado", "Equilibrado", true),
                   change("Modo de aumento de rendimiento del procesador", "Desactivado", "Agresivo"),
                   change("Administración de energía del vínculo PCI Express", "Máximo ahorro de energía", "Desactivado")}),
  };
  // Stops the test when the counts differ, because the loop indexes the view by the size of the
  // expected list.
  ASSERT_EQ(view["events"].size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(compact(view["events"][i].value("changes", Json())), compact(want[i])) << view["events"][i]["title"];
}

// A fix applied while the check list still showed the state from before an earlier fix: the power
// plan's fix had already turned USB suspend off, so the USB fix wrote what was there. Its row said
// "Activada → Desactivada"; the history says it changed nothing, counts nothing, and names the
// fix that an earlier version titled by its id.
TEST_F(PowerFixesTest, AFixThatFoundItsValueAlreadySetChangedNothingInTheHistory) {
  all_at_target();
  set("2a737441-1930-4402-8d77-b2bebba308a3", "48e6b7a6-50f5-4782-a5d4-53bb8f07e226", 1);
  // Turns USB suspend from 1 to 0 as one of the plan's options, which leaves nothing for the next
  // fix to change.
  fix("power_plan", "Intel Core i7");
  {
    // The scope is opened by hand instead of through fix() because the title itself is under test:
    // it carries the bare id, which the view has to replace with the fix's name.
    HistoryEventScope event("Corrección: usb_suspend", "correccion");
    ASSERT_TRUE(norvane::json_bool(apply_fix_checked("usb_suspend", ""), "ok"));
    // This is the text of the row as the user saw it, already out of date when the fix ran. The
    // view must trust the record, which says off before and off after, and drop this label.
    history_add_label("Suspensión selectiva de USB: Activada → Desactivada");
  }
  {
    HistoryEventScope event("Corrección: mmcss", "correccion");
    ASSERT_TRUE(norvane::json_bool(apply_fix_checked("mmcss", ""), "ok"));
    history_add_label("mmcss");
  }
  const Json view = api_history(false, &kinds_);
  ASSERT_EQ(view["events"].size(), 3u);
  const Json& mmcss = view["events"][0];
  EXPECT_EQ(mmcss["title"], "Corrección: Perfil «Games» de Windows (MMCSS)");
  // The fix writes six values and one of them already stood where it was put, so five count as
  // changes.
  EXPECT_EQ(mmcss["n"], 5) << "the GPU priority stood at Windows's 8 already";
  EXPECT_EQ(mmcss["labels"], Json::array({"Perfil «Games» de Windows (MMCSS)"}));
  const Json& usb = view["events"][1];
  EXPECT_EQ(usb["title"], "Corrección: Suspensión selectiva de USB");
  EXPECT_EQ(compact(usb["changes"]),
            R"([{"label":"Suspensión selectiva de USB","old":"Desactivada","new":"Desactivada","unchanged":true}])");
  EXPECT_EQ(usb["n"], 0);
  EXPECT_EQ(usb["labels"], Json::array()) << "the row's words were older than the system";
  const Json& plan = view["events"][2];
  EXPECT_EQ(plan["title"], "Corrección: prueba") << "a title in words stays";
  // The event has a record for the plan and one for the USB option. The plan stayed the same and
  // does not count, which leaves 1.
  EXPECT_EQ(plan["n"], 1) << "the USB option: the plan was kept";
  EXPECT_EQ(fix_row_name("nv_replay_off"), "Grabación y Repetición instantánea (NVIDIA App)");
  EXPECT_EQ(fix_row_name("nv_vsync"), "Sincronización vertical");
  EXPECT_EQ(fix_row_name("amd_chill"), "Radeon Chill");
  // An id that is in no table gives an empty text. This is how a title that is already in words
  // can be told from one that holds an id.
  EXPECT_EQ(fix_row_name("prueba"), "");
}

// Each registry value a fix writes reads in words, before and after; a value that did not exist
// stood at what Windows (or the driver) does without it, never "no value".
TEST_F(FixesTest, RegistryRecordsReadInWordsWithTheDefaultTheyStoodAt) {
  // Builds a record as a fix would have left it, without running one. A null value stands for one
  // that did not exist, and "existed" is derived from it so that the two cannot disagree.
  const auto reg = [](const char* hive, std::string path, const char* name, Json value) {
    Json item{{"k", "reg"}, {"hive", hive}, {"path", std::move(path)}, {"name", name}, {"existed", !value.is_null()}, {"value", value}};
    return item;
  };
  constexpr const char* kMouse = "Control Panel\\Mouse";
  constexpr const char* kGameBar = "Software\\Microsoft\\GameBar";
  const std::string nic = std::string(kNetClass) + "\\0001";
  // Each row gives a record and the words expected from it. Between them they cover absent values,
  // which read as a default, and present ones, as well as numbers and texts, and values whose path
  // contains the number of a particular adapter.
  const struct {
    const char* name;
    Json item;
    const char* label;
    const char* old_value;
    const char* new_value;  // "" when the record cannot tell
  } cases[] = {
      {"network throttling off", reg("HKLM", kProfile, "NetworkThrottlingIndex", nullptr), "Estrangulamiento de red (MMCSS)",
       "Limitado a 10 paquetes por ms (predeterminado de Windows)", "Desactivado"},
      {"network throttling set", reg("HKLM", kProfile, "NetworkThrottlingIndex", 20), "Estrangulamiento de red (MMCSS)",
       "Limitado a 20 paquetes por ms", "Desactivado"},
      {"pointer acceleration", reg("HKCU", kMouse, "MouseSpeed", nullptr), "Aceleración del puntero",
       "Activada (predeterminado de Windows)", "Desactivada"},
      {"pointer acceleration written", reg("HKCU", kMouse, "MouseSpeed", "1"), "Aceleración del puntero", "Activada",
       "Desactivada"},
      {"pointer threshold", reg("HKCU", kMouse, "MouseThreshold2", nullptr), "Segundo umbral de aceleración del puntero",
       "10 (predeterminado de Windows)", "0"},
      {"game mode", reg("HKCU", kGameBar, "AllowAutoGameMode", nullptr), "Modo de juego automático",
       "Activado (predeterminado de Windows)", "Activado"},
      {"game mode off", reg("HKCU", kGameBar, "AutoGameModeEnabled", 0), "Modo de juego", "Desactivado", "Activado"},
      {"hags unset", reg("HKLM", kHags, "HwSchMode", nullptr), "Programación de GPU acelerada por hardware (HAGS)",
       "Sin definir (lo decide Windows)", "Activada"},
      {"background recording", reg("HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\GameDVR", "HistoricalCaptureEnabled", 1),
       "Grabación en segundo plano (Game Bar)", "Activada", "Desactivada"},
      {"transparency", reg("HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", "EnableTransparency", nullptr),
       "Efectos de transparencia de Windows", "Activados (predeterminado de Windows)", "Desactivados"},
      {"delivery policy", reg("HKLM", "SOFTWARE\\Policies\\Microsoft\\Windows\\DeliveryOptimization", "DODownloadMode", nullptr),
       "Envío P2P de actualizaciones de Windows", "Sin directiva (lo decide Windows)", "Solo desde Microsoft"},
      {"delivery setting", reg("HKLM", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\DeliveryOptimization\\Config", "DODownloadMode", 3),
       "Envío P2P de actualizaciones de Windows", "También desde equipos de internet", "Solo desde Microsoft"},
      {"mpo", reg("HKLM", kDwm, "OverlayTestMode", nullptr), "MPO (Multiplane Overlay)", "Encendido (de fábrica)", ""},
      {"directx", reg("HKCU", kDx, "DirectXUserGlobalSettings", "SwapEffectUpgradeEnable=0;AutoHDREnable=1;Otra=2;"),
       "Ajustes de DirectX para juegos (ventana, Auto HDR, VRR)",
       "Optimizaciones en ventana desactivadas, Auto HDR activado, Otra=2", ""},
      {"directx unset", reg("HKCU", kDx, "DirectXUserGlobalSettings", nullptr), "Ajustes de DirectX para juegos (ventana, Auto HDR, VRR)",
       "Sin ajustes propios (predeterminado de Windows)", ""},
      {"edge policy", reg("HKCU", "Software\\Policies\\Microsoft\\Edge", "HardwareAccelerationModeEnabled", 0),
       "Aceleración por hardware de Microsoft Edge", "Desactivada por directiva", "Activada (predeterminado de Edge)"},
      {"amd driver", reg("HKLM", std::string(kDisplayClass) + "\\0000", "KMD_RadeonBoostEnabled", nullptr), "Radeon Boost",
       "Predeterminado del driver", "Desactivado"},
      {"network card saving", reg("HKLM", nic, "*EEE", "1"), "Ahorro de energía de la tarjeta de red (*EEE)", "Activado",
       "Desactivado"},
      {"network card rss", reg("HKLM", nic, "*RSS", "0"), "Escalado en lado de recepción (RSS) de la tarjeta de red",
       "Desactivado", "Activado"},
  };
  for (const auto& c : cases) {
    // The record holds only the old content, so the new words come from what the catalogue is
    // known to write to that value. Where several fixes share one value, as win_vrr and auto_hdr
    // do with the DirectX text, the record cannot tell which one wrote it and the new side stays
    // empty.
    const auto words = kinds_.describe("reg", c.item);
    // Checked with ASSERT because the lines below read element 0.
    ASSERT_EQ(words.size(), 1u) << c.name;
    EXPECT_EQ(words[0].label, c.label) << c.name;
    EXPECT_EQ(words[0].old_value, c.old_value) << c.name;
    EXPECT_EQ(words[0].new_value, c.new_value) << c.name;
    // Only a default that reads as the value written is that value already.
    EXPECT_EQ(words[0].reads_same, std::string_view(c.name) == "game mode") << c.name;
  }
  // A plan record of an earlier version knows only the plan before.
  const auto plan = kinds_.describe("power_scheme", Json{{"k", "power_scheme"}, {"guid", "381b4222-f694-41f0-9685-ff5bb260df2e"}});
  // Such a record has no "to", so the new side must stay empty rather than be filled with a guess,
  // and the old plan must still be named.
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].old_value, "Equilibrado");
  EXPECT_EQ(plan[0].new_value, "");
}

// ---------------------------------------------------------------------------------------------
// Driver fixes

TEST_F(FixesTest, OverlayHotkeysPressAndReleaseWithPauses) {
  FakeInput input;
  input.clock = &*clock_;
  norvane::set_input_system_for_tests(&input);
  // The fix can only press the overlay's shortcut, which switches recording over; it gets no
  // answer back. This is why the message asks the user to check again instead of claiming that
  // recording is off.
  EXPECT_EQ(compact(fix("nv_record_off")),
            R"({"ok":true,"msg":"Se envió Alt+F9 (iniciar/detener grabación). Pulsa «Revisar de nuevo» en unos segundos para comprobarlo."})");
  // 18 is the virtual key code of Alt and 120 that of F9. Alt goes down first and comes up last,
  // so F9 is held inside it, with 30 ms between steps: the stamps run from 1000000 to 1000090.
  // Sending all four at once could make the overlay miss the shortcut.
  EXPECT_EQ(input.calls, (std::vector<std::string>{"18 down @1000000", "120 down @1000030", "120 up @1000060", "18 up @1000090"}));
  // A key press leaves no earlier value that could be put back, so nothing goes into the history.
  EXPECT_EQ(events(), 0u);
}

TEST_F(FixesTest, DriverSettingsThroughTheirTable) {
  FixSeams n;
  std::vector<std::string> chosen;
  // Notes which DLSS preset ids the catalogue reports to this neighbour, to be compared at the
  // end.
  n.dlss_preset_choice = [&](std::string_view id) { chosen.emplace_back(id); };
  // Plays the driver-setting table with one key per outcome: refused, applied with a record, and
  // failed. Any other key gets the default result.
  n.apply_nv = [](std::string_view key) {
    if (key == "nv_lowlat") return NvFixResult{NvFixResult::Kind::Refused, "", Json::array()};
    if (key == "nv_texq")
      return NvFixResult{NvFixResult::Kind::Applied, "Aplicado en la configuración global: Calidad de texturas.",
                         Json::array({Json{{"sid", 123}, {"value", nullptr}, {"global_set", false}, {"app", nullptr}}})};
    if (key == "nv_broken") return NvFixResult{NvFixResult::Kind::Failed, "NvAPI_DRS_SaveSettings devolvió -3", Json::array()};
    return NvFixResult{};
  };
  set_fix_seams(n);
  // A refusal by the driver is not the usual administrator message: the reply carries "manual"
  // between "ok" and the text, and tells the page that the user has to make the change by hand.
  const Json refused = fix("nv_lowlat");
  ASSERT_EQ(refused.size(), 3u);
  EXPECT_EQ(refused.begin().key(), "ok");
  EXPECT_EQ(std::next(refused.begin()).key(), "manual");
  EXPECT_EQ(refused["manual"], true);
  // The first sentence comes from the table; the catalogue adds the advice to restart the game.
  EXPECT_EQ(compact(fix("nv_texq")),
            R"({"ok":true,"msg":"Aplicado en la configuración global: Calidad de texturas. Reinicia el juego si está abierto."})");
  // The table's records are kept as they came and only the kind "nv" is added at their end, which
  // lets the history find who undoes them.
  EXPECT_EQ(compact(items()), R"([{"sid":123,"value":null,"global_set":false,"app":null,"k":"nv"}])");
  EXPECT_TRUE(backup()["nvdrs"].contains("123"));
  EXPECT_EQ(compact(fix("nv_broken")), R"({"ok":false,"msg":"Error: NvAPI_DRS_SaveSettings devolvió -3"})");
  fix("nv_dlss_sr_k");
  // The three earlier fixes must not have been reported as a choice of preset, so the list holds
  // this id alone.
  EXPECT_EQ(chosen, std::vector<std::string>{"nv_dlss_sr_k"});
}

class AmdFixesTest : public FixesTest {
 protected:
  // Adds a graphics card as its driver registers it: a numbered subkey with the provider and the
  // description by which the fix finds an AMD card. Returns the full path for the values that a
  // test puts there.
  std::string adapter(const char* sub, const char* desc) {
    const std::string key = std::string(kDisplayClass) + "\\" + sub;
    (void)norvane::reg_set_value("HKLM", key, "ProviderName", RegSz{"Advanced Micro Devices, Inc."});
    (void)norvane::reg_set_value("HKLM", key, "DriverDesc", RegSz{desc});
    return key;
  }
};

TEST_F(AmdFixesTest, WritesInTheTypeFoundOnTheRxCard) {
  // Without any card the fix must fail before it records or writes anything.
  EXPECT_EQ(compact(fix("amd_boost")), R"({"ok":false,"msg":"Error: No se encontró la tarjeta AMD en el registro."})");
  EXPECT_EQ(events(), 0u);
  // The integrated graphics come first and are from AMD too, so taking the first AMD entry would
  // write to the wrong card. The RX card is the one that must change.
  const std::string igpu = adapter("0000", "AMD Radeon(TM) Graphics");
  const std::string rx = adapter("0001", "AMD Radeon RX 7900 XTX");
  // The setting is binary here: the character '1' followed by a zero byte, which is "1" in UTF-16.
  // The fix must answer in the same form, so "0" becomes the bytes 0x30 and 0x00 and not a number.
  ASSERT_TRUE(norvane::reg_set_value("HKLM", rx, "KMD_RadeonBoostEnabled", norvane::RegBinary{{'1', 0}}));
  EXPECT_EQ(compact(fix("amd_boost")),
            R"({"ok":true,"msg":"Cambio aplicado en el driver de AMD. Reinicia el juego (y AMD Software si está abierto) para que tome efecto."})");
  EXPECT_EQ(norvane::reg_get_value("HKLM", rx, "KMD_RadeonBoostEnabled"), norvane::RegValue(norvane::RegBinary{{0x30, 0x00}}));
  EXPECT_FALSE(norvane::reg_get_value("HKLM", igpu, "KMD_RadeonBoostEnabled"));
  // The value does not exist on this card, so there is no type to copy and the fix falls back to a
  // DWORD.
  fix("amd_antilag");
  EXPECT_EQ(norvane::reg_get_value("HKLM", rx, "KMD_DeLagEnabled"), norvane::RegValue(RegDword{1}));
  EXPECT_EQ(items()[0]["existed"], false);
  // The third form: a text stays a text. Together with the binary and the absent value, this
  // covers how the type is chosen.
  ASSERT_TRUE(norvane::reg_set_value("HKLM", rx, "KMD_ChillEnabled", RegSz{"1"}));
  fix("amd_chill");
  EXPECT_EQ(norvane::reg_get_value("HKLM", rx, "KMD_ChillEnabled"), norvane::RegValue(RegSz{"0"}));
}

// ---------------------------------------------------------------------------------------------
// Device, network and application fixes

class DeviceFixesTest : public FixesTest {
 protected:
  void SetUp() override {
    FixesTest::SetUp();
    // Set after the base SetUp and withdrawn before the member is destroyed, as in the power
    // tests. What the simulated machine looks like is set by each test through
    // set_powershell_stand_in_state.
    norvane::set_command_runner_for_tests(&shell_);
  }
  void TearDown() override {
    norvane::set_command_runner_for_tests(nullptr);
    FixesTest::TearDown();
  }
  norvane::PowerShellStandIn shell_;
};

TEST_F(DeviceFixesTest, MsiModeOnBothDevicesThenAlreadyOn) {
  // The instance names lead to the registry: each one, placed below Enum\PCI, gives the device key
  // where the fix writes MSISupported. The deletions below must therefore use the same names.
  norvane::set_powershell_stand_in_state(Json{
      {"devices", Json::array({Json{{"class", "Display"}, {"name", "GPU de prueba"}, {"instance", "PCI\\VEN_1002&DEV_744C\\T1"}},
                               Json{{"class", "Net"}, {"name", "Red de prueba"}, {"instance", "PCI\\VEN_10EC&DEV_8125\\T2"}}})},
      {"adapters", Json::array()}});
  // On Windows the registry outlives the test program: start from devices without the value.
  for (const char* device : {"VEN_1002&DEV_744C\\T1", "VEN_10EC&DEV_8125\\T2"})
    norvane::reg_delete_value("HKLM",
                              std::string("SYSTEM\\CurrentControlSet\\Enum\\PCI\\") + device +
                                  "\\Device Parameters\\Interrupt Management\\MessageSignaledInterruptProperties",
                              "MSISupported");
  EXPECT_EQ(compact(fix("msi_mode")),
            R"({"ok":true,"reboot":true,"msg":"MSI Mode activado en 2 dispositivos. Reinicia la PC para que tome efecto."})");
  EXPECT_EQ(items().size(), 2u);
  // When nothing is left to do the reply has no "reboot", so the user is not asked to restart for
  // nothing, and no second event appears.
  EXPECT_EQ(compact(fix("msi_mode")), R"({"ok":true,"msg":"MSI Mode ya estaba activado en GPU y red."})");
  EXPECT_EQ(events(), 1u);
  // The history takes both values away again.
  EXPECT_TRUE(norvane::json_bool(revert_all(), "ok"));
  for (const char* device : {"VEN_1002&DEV_744C\\T1", "VEN_10EC&DEV_8125\\T2"})
    EXPECT_FALSE(norvane::reg_get_value("HKLM",
                                        std::string("SYSTEM\\CurrentControlSet\\Enum\\PCI\\") + device +
                                            "\\Device Parameters\\Interrupt Management\\MessageSignaledInterruptProperties",
                                        "MSISupported"))
        << device;
}

TEST_F(DeviceFixesTest, NicTuneKeepsTheTextType) {
  norvane::set_powershell_stand_in_state(Json{{"devices", Json::array()},
                                              {"adapters", Json::array({Json{{"name", "Ethernet"}, {"guid", "{AB-CD}"}}})}});
  const std::string key = std::string(kNetClass) + "\\0000";
  // An adapter without the RSS value must not be given one. This leaves the energy setting as the
  // only change, hence "1 ajuste" in the reply.
  norvane::reg_delete_value("HKLM", key, "*RSS");
  EXPECT_EQ(compact(fix("nic_tune")),
            R"({"ok":true,"reboot":true,"msg":"Listo: 1 ajuste de ahorro de energía/RSS aplicado en tu tarjeta de red (sin tocar Interrupt Moderation ni Offloads). Aplica al reconectar la red o reiniciar la PC."})");
  // The test never writes *EEE: the record below shows that it was found as the text "1". The
  // driver's own type is kept, so the new content is the text "0".
  EXPECT_EQ(norvane::reg_get_value("HKLM", key, "*EEE"), norvane::RegValue(RegSz{"0"}));
  EXPECT_EQ(items()[0]["value"], "1");
  EXPECT_EQ(fix("nic_tune")["msg"], "Tu tarjeta de red ya tiene apagado el ahorro de energía (EEE) y RSS activo.");
}

TEST_F(DeviceFixesTest, DefenderLeavesOutAFolderNothingVouchesFor) {
  // This folder holds a game's executable and the other does not. Both are reported as installs,
  // but an exclusion switches off Defender's scanning for a folder, so a reported path alone is
  // not enough.
  const fs::path game = scratch_.path() / "juegos" / "kq";
  const fs::path other = scratch_.path() / "otra";
  norvane::testing::write_file(game / "cod.exe", "x");
  norvane::testing::write_file(other / "nada.txt", "x");
  // Without this variable there are no shader cache folders to find, so the count in the reply
  // refers to the game's folder alone.
  norvane::testing::set_env("LOCALAPPDATA", nullptr);
  FixSeams n;
  n.review_info = [&] {
    return Json{{"installs", {{"cod", Json::array({Json{{"path", norvane::path_to_utf8(other)}}, Json{{"path", norvane::path_to_utf8(game)}}})}}}};
  };
  set_fix_seams(n);
  EXPECT_EQ(compact(fix("defender_excl")),
            R"({"ok":true,"msg":"Listo: 1 carpeta del juego o de cachés de shaders excluida en Windows Defender."})");
  // All folders excluded by one run go into a single record. It lists only those that the fix
  // added, and the undo removes exactly these.
  EXPECT_EQ(compact(items()), compact(Json::array({Json{{"k", "defender_excl"}, {"paths", Json::array({norvane::path_to_utf8(game)})}}})));
  EXPECT_EQ(norvane::powershell_stand_in_state()["exclusions"], Json::array({norvane::path_to_utf8(game)}));
  EXPECT_EQ(fix("defender_excl")["msg"], "Las carpetas del juego y de shaders ya estaban excluidas en Windows Defender.");
  EXPECT_TRUE(norvane::json_bool(revert_all(), "ok"));
  EXPECT_EQ(norvane::powershell_stand_in_state()["exclusions"], Json::array());
}

// The shader caches and a game folder that only the machine's uninstall entry names are excluded
// and, through the history, no longer excluded.
TEST_F(DeviceFixesTest, DefenderShaderCachesAndAnInstalledGameComeOffAgain) {
  const fs::path local = scratch_.path() / "local";
  const fs::path installed = scratch_.path() / "juegos" / "instalado";
  // The installed folder is left empty on purpose, with no executable to identify it. The
  // uninstall entry written below is then the only thing that confirms it as a game's folder.
  for (const fs::path& folder : {local / "NVIDIA" / "DXCache", local / "D3DSCache", installed}) fs::create_directories(folder);
  norvane::testing::set_env("LOCALAPPDATA", norvane::path_to_utf8(local).c_str());
  const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TervaluneTestGame";
  ASSERT_TRUE(norvane::reg_set_value("HKLM", uninstall, "InstallLocation", RegSz{norvane::path_to_utf8(installed)}));
  norvane::set_powershell_stand_in_state(Json{{"devices", Json::array()}, {"adapters", Json::array()}, {"exclusions", Json::array()}});
  FixSeams n;
  n.review_info = [&] { return Json{{"installs", {{"cod", Json::array({Json{{"path", norvane::path_to_utf8(installed)}}})}}}}; };
  set_fix_seams(n);
  // Three folders: the two shader caches under LOCALAPPDATA and the installed game.
  EXPECT_EQ(compact(fix("defender_excl")),
            R"({"ok":true,"msg":"Listo: 3 carpetas del juego y cachés de shaders excluidas en Windows Defender."})");
  EXPECT_EQ(norvane::powershell_stand_in_state()["exclusions"].size(), 3u);
  const Json reply = revert_all();
  EXPECT_TRUE(norvane::json_bool(reply, "ok")) << reply.dump();
  // The undo would list here what it could not take back. Success alone would not show a folder
  // that was skipped.
  EXPECT_FALSE(reply.contains("not_applied")) << reply.dump();
  EXPECT_EQ(norvane::powershell_stand_in_state()["exclusions"], Json::array());
  // SetUp does not clear this key, and on a real registry the entry would stay behind and confirm
  // the folder in later runs too.
  norvane::reg_delete_key_tree("HKLM", uninstall);
  norvane::testing::set_env("LOCALAPPDATA", nullptr);
  set_fix_seams(FixSeams{});
}

// Lets a test decide which programs appear to be running. The filter and the counters asked for
// are ignored and every entry has the same pid, so it only suits code that looks at names.
struct FakeProcesses final : norvane::ProcessSystem {
  std::vector<std::string> names;
  std::vector<norvane::ProcessInfo> list_nt(std::optional<std::uint32_t>, norvane::ProcessCounters) override {
    std::vector<norvane::ProcessInfo> out;
    for (const auto& n : names) {
      norvane::ProcessInfo p;
      p.name = n;
      p.pid = 10;
      out.push_back(p);
    }
    return out;
  }
};

class AppFixesTest : public FixesTest {
 protected:
  // Both variables point into the scratch folder, so the fixes find the apps' settings there and
  // never touch those of the person running the tests.
  void SetUp() override {
    FixesTest::SetUp();
    norvane::testing::set_env("LOCALAPPDATA", norvane::path_to_utf8(scratch_.path() / "local").c_str());
    norvane::testing::set_env("APPDATA", norvane::path_to_utf8(scratch_.path() / "roaming").c_str());
    norvane::set_process_system_for_tests(&processes_);
  }
  // Takes a path with Windows separators and turns it into a real one on either system, so the
  // tests can write the apps' paths as Windows has them.
  fs::path file(std::string_view rest) { return norvane::path_from_utf8(norvane::join_subfolders(norvane::path_to_utf8(scratch_.path()), rest)); }
  // An unreadable file gives a text that no settings file contains, so a comparison fails with a
  // clear message.
  std::string read(const fs::path& p) { return norvane::read_file_bytes(p).value_or("<none>"); }
  FakeProcesses processes_;
};

TEST_F(AppFixesTest, SpotifyChromeAndARunningDiscord) {
  const fs::path prefs = file("roaming\\Spotify\\prefs");
  norvane::testing::write_file(prefs, "a=1\nui.hardware_acceleration=true\nb=2");
  EXPECT_EQ(compact(fix("hwacc_spotify")),
            R"({"ok":true,"msg":"Aceleración por hardware de Spotify desactivada. Toma efecto la próxima vez que la abras."})");
  // The app's own line is removed wherever it stood and the new one goes to the end, after a line
  // break that the original file lacked. The other lines keep their order.
  EXPECT_EQ(read(prefs), "a=1\nb=2\nui.hardware_acceleration=false\n");
  const Json item = items()[0];
  EXPECT_EQ(item["k"], "file");
  EXPECT_EQ(norvane::path_from_utf8(item["backup"].get<std::string>()).filename(), "hwacc_spotify_1800000000.bak");
  // The copy must match the original byte for byte, down to the absent line break at its end,
  // because the undo restores the file from it.
  EXPECT_EQ(read(norvane::path_from_utf8(item["backup"].get<std::string>())), "a=1\nui.hardware_acceleration=true\nb=2");

  const fs::path chrome = file("local\\Google\\Chrome\\User Data\\Local State");
  norvane::testing::write_file(chrome, R"({"x":1})");
  EXPECT_TRUE(norvane::json_bool(fix("hwacc_chrome"), "ok"));
  // Only the needed key is added. The rest of the browser's state stays, since a file reduced to
  // this one setting would lose the user's profiles.
  EXPECT_EQ(read(chrome), R"({"x":1,"hardware_acceleration_mode":{"enabled":false}})");
  EXPECT_TRUE(norvane::json_bool(revert_all(), "ok"));
  EXPECT_EQ(read(chrome), R"({"x":1})");
  EXPECT_EQ(read(prefs), "a=1\nui.hardware_acceleration=true\nb=2");

  const fs::path discord = file("roaming\\discord\\settings.json");
  norvane::testing::write_file(discord, R"({"enableHardwareAcceleration":true})");
  // The capitals differ from the usual name on purpose: Windows does not distinguish them, so the
  // search for a running app must not either.
  processes_.names = {"discord.EXE"};
  EXPECT_EQ(compact(fix("hwacc_discord")),
            R"({"ok":false,"msg":"Cierra Discord por completo (también del ícono junto al reloj) y vuelve a intentarlo: mientras está abierta sobrescribe su configuración."})");
  EXPECT_EQ(read(discord), R"({"enableHardwareAcceleration":true})");
  processes_.names.clear();
  // Valid JSON but not an object, so there is nowhere to put the setting. The fix must leave the
  // file as it is instead of replacing it with a new one.
  norvane::testing::write_file(discord, "[1]");
  EXPECT_EQ(compact(fix("hwacc_discord")), R"({"ok":false,"msg":"La configuración de Discord no se pudo leer."})");
  EXPECT_EQ(read(discord), "[1]");
  EXPECT_EQ(compact(fix("hwacc_brave")), R"({"ok":false,"msg":"No encontré la configuración de Brave."})");
}

TEST_F(AppFixesTest, EdgeBackOnAndCopiesNeverReplaceEachOther) {
  const fs::path state = file("local\\Microsoft\\Edge\\User Data\\Local State");
  // Edge goes the other way from the other apps: its acceleration is switched on. The neighbour
  // "b" shows that the nested object is edited and not replaced.
  norvane::testing::write_file(state, R"({"a":1,"hardware_acceleration_mode":{"enabled":false,"b":2}})");
  EXPECT_TRUE(norvane::json_bool(fix("hwacc_edge"), "ok"));
  EXPECT_EQ(read(state), R"({"a":1,"hardware_acceleration_mode":{"enabled":true,"b":2}})");
  ASSERT_EQ(items().size(), 2u);  // the policy value, then the settings file
  EXPECT_EQ(items()[1]["label"], "Microsoft Edge");
  // A second copy in the same second gets a name of its own.
  norvane::testing::write_file(state, R"({"hardware_acceleration_mode":{"enabled":false}})");
  // The fake clock has not moved, so the name with the bare second is already taken and the new
  // copy gets "_1". Overwriting the first copy would destroy what the first event needs for its
  // undo.
  fix("hwacc_edge");
  EXPECT_EQ(norvane::path_from_utf8(items()[1]["backup"].get<std::string>()).filename(), "hwacc_edge_1800000000_1.bak");
  processes_.names = {"msedge.exe"};
  norvane::testing::write_file(state, R"({"hardware_acceleration_mode":{"enabled":false}})");
  EXPECT_EQ(fix("hwacc_edge")["ok"], false);
}

#ifndef _WIN32
// The apps' settings lie in folders the player's account owns: where the file should be, a link
// to a file elsewhere, a folder of its path that is a link or a second name of a file elsewhere
// makes the fix refuse with its message; the file elsewhere keeps its bytes and nothing is
// recorded or backed up.
TEST_F(AppFixesTest, ALinkOrASecondNameWhereTheAppsFileShouldBeIsRefused) {
  const fs::path outside = scratch_.path() / "fuera";
  const std::string theirs = "a=1\nui.hardware_acceleration=true\n";
  struct Case {
    const char* what;
    const char* id;
    const char* settings;  // under the scratch folder
    std::function<void(const fs::path& settings, const fs::path& elsewhere)> plant;
    const char* why;
  };
  // Each case plants one obstacle with a different reason in the message. The Edge case goes
  // through the code that switches acceleration on, which has to refuse just as the others do.
  const Case cases[] = {
      {"Spotify's prefs are a link", "hwacc_spotify", "roaming\\Spotify\\prefs",
       [](const fs::path& at, const fs::path& elsewhere) {
         fs::create_directories(at.parent_path());
         fs::create_symlink(elsewhere, at);
       },
       "en su lugar hay un enlace a otro archivo."},
      {"Discord's folder is a link", "hwacc_discord", "roaming\\discord\\settings.json",
       [](const fs::path& at, const fs::path& elsewhere) {
         // Only the parent of the app's folder is created, because the folder itself is about to
         // become the link and must not exist yet.
         fs::create_directories(at.parent_path().parent_path());
         fs::create_directory_symlink(elsewhere.parent_path(), at.parent_path());
       },
       "una carpeta de su ruta es un enlace o una unión a otro lugar."},
      {"Chrome's state has a second name", "hwacc_chrome", "local\\Google\\Chrome\\User Data\\Local State",
       [](const fs::path& at, const fs::path& elsewhere) {
         fs::create_directories(at.parent_path());
         fs::create_hard_link(elsewhere, at);
       },
       "el archivo tiene más de un nombre (vínculo físico)."},
      {"Edge's state is a link (turned back on)", "hwacc_edge", "local\\Microsoft\\Edge\\User Data\\Local State",
       [](const fs::path& at, const fs::path& elsewhere) {
         fs::create_directories(at.parent_path());
         fs::create_symlink(elsewhere, at);
       },
       "en su lugar hay un enlace a otro archivo."},
  };
  for (const Case& c : cases) {
    const fs::path settings = file(c.settings);
    // The file elsewhere has the same name as the settings file. Only then does a linked folder
    // lead to a real file that a careless fix would change.
    const fs::path elsewhere = outside / settings.filename();
    // Each content is one that the fix would want to change. With acceleration already as wanted,
    // an untouched file would prove nothing.
    const std::string bytes = std::string_view(c.id) == "hwacc_spotify" ? theirs
                              : std::string_view(c.id) == "hwacc_edge"  ? R"({"hardware_acceleration_mode":{"enabled":false}})"
                                                                        : R"({"enableHardwareAcceleration":true})";
    // Written before the obstacle is planted, since a hard link can only be made to a file that
    // exists.
    norvane::testing::write_file(elsewhere, bytes);
    c.plant(settings, elsewhere);
    const Json reply = fix(c.id);
    EXPECT_EQ(reply["ok"], false) << c.what;
    EXPECT_EQ(reply["msg"], "Tervalune no tocó " + norvane::path_to_utf8(settings) + ": " + c.why) << c.what;
    EXPECT_EQ(read(elsewhere), bytes) << c.what;
    // Edge's fix may record its policy value before it gets to the file, so the check is that no
    // record of kind "file" exists, not that there are no records at all.
    const Json recorded = items();
    EXPECT_TRUE(std::none_of(recorded.begin(), recorded.end(), [](const Json& i) { return i["k"] == "file"; })) << c.what;
    std::error_code ec;
    // The folder for the copies may never have been created. is_empty then reports an error, which
    // counts as empty; the call stands first so that ec is set before it is read.
    EXPECT_TRUE(fs::is_empty(norvane::data_dir() / "respaldos_apps", ec) || ec) << c.what;
    // Clears the ground for the next case. remove_all deletes a link itself and does not follow
    // it, so each folder is removed on its own.
    fs::remove_all(scratch_.path() / "roaming");
    fs::remove_all(scratch_.path() / "local");
    fs::remove_all(outside);
  }
}

// The undo puts the app's file back through a new file beside it and a rename: when its folder
// has become a link to a folder elsewhere since the fix, the undo is refused and the file of
// the same name there keeps its bytes.
TEST_F(AppFixesTest, TheUndoNeverWritesThroughAFolderThatBecameALink) {
  const fs::path prefs = file("roaming\\Spotify\\prefs");
  norvane::testing::write_file(prefs, "a=1\nui.hardware_acceleration=true\n");
  ASSERT_TRUE(norvane::json_bool(fix("hwacc_spotify"), "ok"));
  const fs::path elsewhere = scratch_.path() / "fuera";
  norvane::testing::write_file(elsewhere / "prefs", "someone else's");
  // Swaps the app's folder for a link after the fix has run, so the path in the record now leads
  // to another folder with a file of the same name.
  fs::remove_all(prefs.parent_path());
  fs::create_directory_symlink(elsewhere, prefs.parent_path());
  const Json reply = revert_all();
  EXPECT_NE(compact(reply).find("Tervalune no tocó " + norvane::path_to_utf8(prefs) +
                                ": una carpeta de su ruta es un enlace o una unión a otro lugar."),
            std::string::npos)
      << compact(reply);
  EXPECT_EQ(read(elsewhere / "prefs"), "someone else's");
  // The undo writes a new file beside the target before renaming it. A check made only before the
  // rename would already have left that file in the folder of the link, so the folder must hold
  // nothing but its own.
  EXPECT_EQ(*norvane::list_dir_names(elsewhere), std::vector<std::string>{"prefs"}) << "no temporary left there";
}
#endif

TEST_F(FixesTest, ABrokenChangeBackupIsSetAside) {
  // The content is valid JSON but not the object that the backup has to be. The name .broken is
  // already taken, so the file must move to .broken1: neither the older one nor this one may be
  // lost, as they may hold the only originals.
  norvane::testing::write_file(norvane::data_dir() / "respaldo_cambios.json", "[1, 2]");
  norvane::testing::write_file(norvane::data_dir() / "respaldo_cambios.json.broken", "older");
  fix("hags");
  EXPECT_EQ(norvane::read_file_bytes(norvane::data_dir() / "respaldo_cambios.json.broken1"), std::optional<std::string>("[1, 2]"));
  // After setting the old file aside, the fix must go on and start a new backup with its own
  // record.
  EXPECT_TRUE(backup()["reg"].is_object());
}

TEST_F(FixesTest, RegistryWriterOfTheRevertSide) {
  // Type 4 is REG_DWORD and "abc" is no number, so the record is rejected as a failure and not as
  // a lack of permission. The next call gives no type, and the writer derives a DWORD from the
  // number.
  EXPECT_EQ(reg_write_value_perm("HKCU", kDx, "X", "abc", 4).error(), ChangeError::failed("valor no válido para X"));
  ASSERT_TRUE(reg_write_value_perm("HKCU", kDx, "X", 5, nullptr));
  EXPECT_EQ(norvane::reg_get_value("HKCU", kDx, "X"), norvane::RegValue(RegDword{5}));
  norvane::reg_deny_root_for_tests("HKCU", true);
  EXPECT_EQ(reg_write_value_perm("HKCU", kDx, "X", 6, nullptr).error(), ChangeError::refused());
}

}  // namespace
}  // namespace tervalune

// What this module keeps for the whole process is forgotten after every test of the program.
namespace TVN_TEST_NS {
// The constant exists so that the registration runs while the program starts, before any test.
// Without this reset, the function set by OutcomesOfTheCatalogue would answer in place of the real
// catalogue in later tests, and the seams would keep references to locals of tests that are over.
const bool kModuleReset = norvane::testing::register_test_reset([] {
  tervalune::set_fix_catalogue(nullptr);
  tervalune::set_fix_seams({});
});
}  // namespace
