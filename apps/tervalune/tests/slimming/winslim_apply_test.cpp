// Switching slimming items off and on (services, tasks, privacy values, startup apps) with their
// backups, history items and replies; the history's revert of a "slim" item; the cleaning of the
// page's targets with links and wildcard patterns; and the feature-use answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "base/history.h"
#include "slimming/slimcat.h"
#include "slimming/slimpage.h"
#include "slimming/slimstore.h"
#include "slimming/winslim.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/dirwalk.h"
#include "norvane-core/files/folders.h"
#include "norvane-core/process/command.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/registry.h"
#include "scripted_runner.h"
#include "seam_reset.h"
#include "test_support.h"
#include "norvane-core/text/text.h"
#include "records_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;
using norvane::testing::ScopedRunner;
using norvane::testing::ScriptedRunner;
using norvane::testing::set_env;

// Explorer keeps one binary value here for a Run entry, under the entry's own name. The tests look
// for it in HKCU because the item's id names that root.
constexpr const char* kApproved = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr const char* kDataCollection = "SOFTWARE\\Policies\\Microsoft\\Windows\\DataCollection";
constexpr const char* kCopilot = "Software\\Policies\\Microsoft\\Windows\\WindowsCopilot";

// Answering "not elevated" whatever account runs the tests keeps the wording of the refusal
// messages the same everywhere.
struct NotElevated final : norvane::ProcessSystem {
  bool is_elevated() override { return false; }
};

// Builds one row of the page as the apply handler expects it. "tech" is what follows the first
// colon of the id, so "run:HKCU:Run:Tool:x" gives "HKCU:Run:Tool:x"; an id without a colon is used
// whole, because npos + 1 wraps to 0. The keys of `extra` are set last and so replace the
// defaults, such as "changed".
Json item(const char* id, const char* kind, const char* name, const char* state, const char* level = "safe",
          Json extra = Json::object()) {
  const std::string sid = id;
  Json out{{"id", id}, {"kind", kind}, {"name", name}, {"tech", sid.substr(sid.find(':') + 1)},
           {"level", level}, {"state", state}, {"rec", "off"}, {"changed", false}};
  for (const auto& [k, v] : extra.items()) out[k] = v;
  return out;
}

// Base of the apply and cleaning tests. It gives them a scratch data folder, an empty history and
// store, a process that is not elevated and a scripted command runner, so sc.exe and the like are
// recorded instead of run. Registry values are really written and read back through norvane, which
// is why TearDown has to remove them.
class SlimApply : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(scratch_.path());
    history_reset_for_tests();
    slim_store_reset_for_tests();
    norvane::set_process_system_for_tests(&not_elevated_);
    // Every service query answers STOPPED, so a stop ends its wait at the first query. The rules
    // win over `answer` below, which would otherwise return success for the locked task too.
    runner_.rules.push_back({[](const norvane::CommandSpec& c) { return !c.args.empty() && c.args[0] == "query"; },
                             {0, "SERVICE_NAME: x\r\n        STATE              : 1  STOPPED\r\n"}});
    // The size is tested before args[2] is read, since many commands are shorter. The padding and
    // line break around the error text let a test check that they are trimmed from the reply.
    runner_.rules.push_back(
        {[](const norvane::CommandSpec& c) { return c.args.size() > 2 && c.args[2] == "\\Locked\\Task"; },
         {1, "  ERROR: Access is denied.\r\n"}});
    // The page rebuilt after an apply: the same services, nothing else of the system.
    runner_.answer = [](const norvane::CommandSpec& c) {
      if (c.program == norvane::system_tool("powershell")) return norvane::CommandOutput{0, R"({"svc":[]})"};
      return norvane::CommandOutput{0, ""};
    };
    // The rows cover the four kinds of switch (services, tasks, privacy values, startup apps) and
    // the two levels treated apart: "vital", which is not switched off, and "info", which cannot
    // be switched from here.
    page(Json::array({item("svc:Spooler", "svc", "Cola de impresión", "on", "safe", {{"running", true}}),
                      item("svc:Vital", "svc", "Imprescindible", "on", "vital"),
                      item("svc3:GoogleUpdater", "svc3", "Google Updater", "on"),
                      item("task:\\Locked\\Task", "task", "Task", "on"),
                      item("task:\\Open\\Task", "task", "OpenTask", "on"),
                      item("reg:telemetry", "reg", "Datos de diagnóstico al mínimo", "on"),
                      item("reg:copilot", "reg", "Copilot de Windows", "on"),
                      item("reg:widgets", "reg", "Widgets y noticias", "on", "info"),
                      item("run:HKCU:Run:Tool:x", "run", "Tool:x", "on", "moderate")}));
  }
  // The refusals are lifted first, because the deletions after them go to the same roots. The
  // process system is set back before the fixture dies, since it points at one of its members.
  void TearDown() override {
    norvane::reg_deny_root_for_tests("HKLM", false);
    norvane::reg_deny_root_for_tests("HKCU", false);
    norvane::reg_delete_key_tree("HKLM", kDataCollection);
    norvane::reg_delete_key_tree("HKCU", kCopilot);
    norvane::reg_delete_value("HKCU", kApproved, "Tool:x");
    norvane::set_process_system_for_tests(nullptr);
    history_reset_for_tests();
  }
  // The page the next applies start from (each apply leaves the page of this PC in the cache).
  void page(const Json& items) { items_ = items; }
  // Stores the page again before each call: the handler takes the items and their states from the
  // cached page, and the apply before has left a rebuilt one there without these rows. A test that
  // needs another starting state calls page() first.
  Json apply(const Json& body) {
    slim_page_cache_store(Json{{"items", items_}, {"uses", Json::object()}});
    ScopedRunner scoped(&runner_);
    return handle_slim_apply(body, false);
  }
  Json events() { return history_document()["events"]; }
  // Reads the document in memory, not the file on disk.
  Json backup() { return slim_state_copy()["backup"]; }
  std::vector<std::string> lines() { return runner_.lines(); }

  norvane::testing::ScratchDir scratch_;
  norvane::testing::ScopedFakeClock clock_;
  NotElevated not_elevated_;
  ScriptedRunner runner_;
  Json items_;
};

TEST_F(SlimApply, RepliesCountTheAppliedAndTheFailedItems) {
  Json r = apply(Json::object());
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["msg"], "0 cambios aplicados.");
  EXPECT_TRUE(events().empty());

  page(Json::array({item("svc:Spooler", "svc", "Cola de impresión", "on", "safe", {{"running", true}}),
                    item("svc:Vital", "svc", "Imprescindible", "on", "vital"),
                    item("task:\\Locked\\Task", "task", "Task", "on"),
                    item("task:\\Open\\Task", "task", "OpenTask", "on"),
                    item("run:HKCU:Run:Tool:x", "run", "Tool:x", "on", "moderate"),
                    item("reg:widgets", "reg", "Widgets y noticias", "on", "info")}));
  // Of the seven entries three are done and one fails. The other three count nowhere: the vital
  // item, an id that is not on the page, and a value that is neither "on" nor "off".
  r = apply(Json::parse(R"({"set":{"svc:Spooler":"off","svc:Vital":"off","task:\\Locked\\Task":"off",
      "task:\\Open\\Task":"off","run:HKCU:Run:Tool:x":"off","svc:Unknown":"off","reg:widgets":true}})"));
  // One failed item is enough to make the whole reply not ok, although three changes were made and
  // stay made.
  EXPECT_EQ(r.value("ok", Json(true)), false);
  EXPECT_EQ(r["msg"], "3 cambios aplicados. Algunos servicios terminan de detenerse al reiniciar. 1 no se pudo.");
  EXPECT_EQ(r["done"], Json::array({"Cola de impresión", "OpenTask", "Tool:x"}));
  EXPECT_EQ(r["errors"], Json::array({"Task: ERROR: Access is denied."}));
  // The empty apply above left no event, and this one leaves a single event for all its changes.
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0]["title"], "Windows ligero");
  EXPECT_EQ(events()[0]["source"], "windows");
  EXPECT_EQ(events()[0]["labels"],
            Json::array({"Cola de impresión: desactivado", "OpenTask: desactivado", "Tool:x: desactivado"}));
  // This is the record that a later revert works from: the id finds the item and "before" is the
  // state to return to.
  EXPECT_EQ(events()[0]["items"][0],
            Json::parse(R"({"k":"slim","id":"svc:Spooler","name":"Cola de impresión","before":"on"})"));
  // The vital item was asked off: it is in neither list and nothing ran for it.
  for (const std::string& l : lines()) EXPECT_EQ(l.find("Vital"), std::string::npos) << l;
  // The failed task still keeps how it was: it is written before the change is attempted.
  EXPECT_EQ(backup()["task:\\Locked\\Task"], Json::parse(R"({"enabled":true})"));

  // An informational item fails both ways, before anything is written.
  for (const char* action : {"off", "on"}) {
    // Both directions are tried because the level is checked before the state: asking for "on",
    // which the item already has, must fail like "off".
    r = apply(Json{{"set", {{"reg:widgets", action}}}});
    EXPECT_EQ(r["errors"], Json::array({"Widgets y noticias: Solo informativo: hazlo a mano en Configuración de Windows."}));
  }
  EXPECT_FALSE(backup().contains("reg:widgets"));
}

// A service paused for the game stands disabled by the pause, which gives it back at the game's
// end: no switch takes that start type for its own, and no preset reaches it meanwhile.
TEST_F(SlimApply, AServicePausedForTheGameIsNotSwitched) {
  // The pause list holds bare service names, without the "svc:" of the item's id.
  slim_state_change([](Json& doc) { doc["paused_now"] = Json::array({"Spooler"}); });
  Json r = apply(Json{{"set", {{"svc:Spooler", "off"}}}});
  EXPECT_EQ(r["errors"], Json::array({"Cola de impresión: en pausa mientras juegas: al cerrar el juego vuelve como estaba; "
                                      "cámbialo después."}));
  EXPECT_EQ(r["done"], Json::array());
  // The preset leaves the paused service alone as well; the check below covers the commands of
  // both applies, and none may name it.
  r = apply(Json{{"preset", "recomendado"}});
  EXPECT_TRUE(std::find(r["done"].begin(), r["done"].end(), Json("Cola de impresión")) == r["done"].end()) << r["done"];
  for (const std::string& l : lines()) EXPECT_EQ(l.find("Spooler"), std::string::npos) << l;
  // A backup taken now would record the pause's disabled start as the state to go back to.
  EXPECT_FALSE(backup().contains("svc:Spooler"));
}

// An item switched to the state it already had is done, but changed nothing: the answer counts
// what History lists.
TEST_F(SlimApply, TheAnswerCountsTheChangesAsTheHistoryDoes) {
  // Both rows are marked as changed, so the preset takes both. OpenTask is on already and Spooler
  // is off: two items are done, but only Spooler really changes, which gives "1 cambio" and one
  // history item.
  page(Json::array({item("task:\\Open\\Task", "task", "OpenTask", "on", "safe", {{"changed", true}}),
                    item("svc:Spooler", "svc", "Cola de impresión", "off", "safe", {{"changed", true}})}));
  const Json r = apply(Json{{"preset", "restaurar"}});
  EXPECT_EQ(r["done"], Json::array({"OpenTask", "Cola de impresión"}));
  EXPECT_EQ(r["msg"], "1 cambio aplicado. Algunos servicios terminan de detenerse al reiniciar.");
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0]["items"].size(), 1u);
}

TEST_F(SlimApply, APresetWinsOverTheSetAndNamesTheEvent) {
  // The set asks for the vital item alone. Its name must be missing from the reply while Spooler,
  // which only the preset can have brought in, is there.
  const Json r = apply(Json::parse(R"({"preset":"recomendado","set":{"svc:Vital":"on"}})"));
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0]["title"], "Windows ligero · Recomendado");
  for (const Json& name : r["done"]) EXPECT_NE(name, "Imprescindible");
  EXPECT_TRUE(std::find(r["done"].begin(), r["done"].end(), Json("Cola de impresión")) != r["done"].end());
}

TEST_F(SlimApply, AServiceOffKeepsItsFirstStateAndComesBackAsItWas) {
  // The backup takes its start type from the registry, so the value has to exist before the apply.
  // DelayedAutostart is not written and is recorded as 0, while "running" comes from the page's
  // row.
  ASSERT_TRUE(norvane::reg_set_value("HKLM", "SYSTEM\\CurrentControlSet\\Services\\Spooler", "Start", norvane::RegDword{2}));
  const Json off = Json{{"set", {{"svc:Spooler", "off"}}}};
  apply(off);
  EXPECT_EQ(backup()["svc:Spooler"], Json::parse(R"({"start":2,"delayed":0,"running":true})"));
  const auto after_off = lines();
  ASSERT_GE(after_off.size(), 2u);
  // The start type is changed before the stop, so nothing can start the service again in between.
  EXPECT_EQ(after_off[0], "sc config Spooler start= disabled");
  EXPECT_EQ(after_off[1], "sc stop Spooler");

  // Off again (the page now shows it off): still one backup and one history item.
  norvane::reg_set_value("HKLM", "SYSTEM\\CurrentControlSet\\Services\\Spooler", "Start", norvane::RegDword{4});
  page(Json::array({item("svc:Spooler", "svc", "Cola de impresión", "off", "safe", {{"running", false}})}));
  apply(off);
  EXPECT_EQ(backup()["svc:Spooler"]["start"], 2);
  EXPECT_EQ(events().size(), 1u);

  // Without clearing, the first lines would still be those of the switches off.
  runner_.seen.clear();
  apply(Json{{"set", {{"svc:Spooler", "on"}}}});
  const auto after_on = lines();
  ASSERT_GE(after_on.size(), 2u);
  // The recorded start 2 with delayed 0 becomes "auto"; with no backup a service of this kind
  // would get "demand". It is also started, as the backup says that it was running.
  EXPECT_EQ(after_on[0], "sc config Spooler start= auto");
  EXPECT_EQ(after_on[1], "sc start Spooler");
  EXPECT_EQ(events()[1]["labels"], Json::array({"Cola de impresión: activado"}));
  norvane::reg_delete_key_tree("HKLM", "SYSTEM\\CurrentControlSet\\Services\\Spooler");
}

TEST_F(SlimApply, ServicesNeverSwitchedOffStartManualOrAutomatic) {
  // With no backup to go by, the start type comes from the kind of the item: "svc" gets manual
  // start and "svc3" automatic. Both are started at once.
  const struct {
    const char* id;
    const char* mode;
  } cases[] = {{"svc:Spooler", "demand"}, {"svc3:GoogleUpdater", "auto"}};
  for (const auto& c : cases) {
    runner_.seen.clear();
    apply(Json{{"set", {{c.id, "on"}}}});
    const std::string name = std::string(c.id).substr(std::string(c.id).find(':') + 1);
    const auto l = lines();
    ASSERT_GE(l.size(), 2u) << c.id;
    EXPECT_EQ(l[0], "sc config " + name + " start= " + c.mode);
    EXPECT_EQ(l[1], "sc start " + name);
  }
  // A program's service switched off only goes to manual start and is not stopped.
  runner_.seen.clear();
  apply(Json{{"set", {{"svc3:GoogleUpdater", "off"}}}});
  EXPECT_EQ(lines()[0], "sc config GoogleUpdater start= demand");
  // The second command belongs to what follows the switch; a stop would have come right here.
  EXPECT_NE(lines()[1], "sc stop GoogleUpdater");
}

TEST_F(SlimApply, PrivacyValuesRefusedAreDeniedUntilWrittenAndOnlyTheRowIsRestored) {
  norvane::reg_deny_root_for_tests("HKLM", true);
  Json r = apply(Json{{"set", {{"reg:telemetry", "off"}}}});
  EXPECT_EQ(r["errors"], Json::array({"Datos de diagnóstico al mínimo: Tervalune no está abierta como administrador."}));
  // A refused value is noted as root, path and name joined by backslashes. This row has two
  // values, and both are noted although the first refusal already makes the item fail.
  const Json denied = Json::array({std::string("HKLM\\") + kDataCollection + "\\AllowTelemetry",
                                   std::string("HKLM\\") + kDataCollection + "\\DoNotShowFeedbackNotifications"});
  EXPECT_EQ(slim_state_copy()["denied"], denied);
  apply(Json{{"set", {{"reg:telemetry", "off"}}}});
  EXPECT_EQ(slim_state_copy()["denied"], denied) << "each value once";
  norvane::reg_deny_root_for_tests("HKLM", false);
  // Once the writes succeed the two names leave the list. The key itself stays, as an empty list.
  r = apply(Json{{"set", {{"reg:telemetry", "off"}}}});
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(slim_state_copy()["denied"], Json::array());

  // The wording depends on the root. A refused HKLM write by a process that is not elevated asks
  // for administrator rights; HKCU needs none, so the message blames Windows' protection and adds
  // the manual path for this row.
  norvane::reg_deny_root_for_tests("HKCU", true);
  r = apply(Json{{"set", {{"reg:copilot", "off"}}}});
  EXPECT_EQ(r["errors"], Json::array({"Copilot de Windows: Windows protege esa configuración en esta PC; Apágalo a mano "
                                      "en Configuración › Personalización › Barra de tareas › Copilot."}));
  norvane::reg_deny_root_for_tests("HKCU", false);

  // The record names one of the row's values with an old DWORD, and a value of another key:
  // switching on restores the first, deletes the row's value it does not name, and never writes
  // the stranger.
  slim_state_change([](Json& doc) {
    // Replaces whatever the applies above recorded. "old" is the value followed by its registry
    // type, so [3, 4] stands for the DWORD 3, type 4 being REG_DWORD.
    doc["backup"]["reg:telemetry"] = Json::array(
        {Json{{"h", "HKLM"}, {"p", kDataCollection}, {"n", "AllowTelemetry"}, {"old", Json::array({3, 4})}},
         Json{{"h", "HKLM"}, {"p", "SOFTWARE\\Elsewhere"}, {"n", "Evil"}, {"old", Json::array({1, 4})}}});
  });
  apply(Json{{"set", {{"reg:telemetry", "on"}}}});
  EXPECT_EQ(norvane::reg_get_value("HKLM", kDataCollection, "AllowTelemetry"), norvane::RegValue(norvane::RegDword{3}));
  // The successful switch off had written this value, so its absence now shows that switching on
  // removed it.
  EXPECT_FALSE(norvane::reg_get_value("HKLM", kDataCollection, "DoNotShowFeedbackNotifications"));
  EXPECT_FALSE(norvane::reg_get_value("HKLM", "SOFTWARE\\Elsewhere", "Evil"));
}

TEST_F(SlimApply, AStartupAppIsDisabledAndEnabledThroughItsApprovalValue) {
  // The expected bytes are computed a second time in the check below. With the clock fixed, any
  // time they carry is the same in both.
  clock_->set_unix(1'700'000'000.0);
  apply(Json{{"set", {{"run:HKCU:Run:Tool:x", "off"}}}});
  // The null is a record too: it says that the app had no approval value before the switch, which
  // is different from having no backup.
  EXPECT_EQ(backup()["run:HKCU:Run:Tool:x"], Json::parse(R"({"old":null})"));
  const auto off = norvane::reg_get_value("HKCU", kApproved, "Tool:x");
  ASSERT_TRUE(off);
  EXPECT_EQ(std::get<norvane::RegBinary>(*off).bytes, startup_approved_value(false));
  // The first byte carries the state: 3 for a disabled app, 2 for an enabled one.
  EXPECT_EQ(std::get<norvane::RegBinary>(*off).bytes[0], 3);

  apply(Json{{"set", {{"run:HKCU:Run:Tool:x", "on"}}}});
  const auto on = norvane::reg_get_value("HKCU", kApproved, "Tool:x");
  ASSERT_TRUE(on);
  // With null recorded, switching on does not delete the value but writes the plain enabled one: a
  // 2 and eleven zeros.
  EXPECT_EQ(std::get<norvane::RegBinary>(*on).bytes, std::vector<std::uint8_t>({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(backup().contains("run:HKCU:Run:Tool:x")) << "the first state stays recorded";

  // A recorded value comes back byte for byte.
  slim_state_change([](Json& doc) { doc["backup"]["run:HKCU:Run:Tool:x"] = Json{{"old", "06000000aabbccdd00112233"}}; });
  // The 24 hex digits give 12 bytes. The first stays 6 and is not rewritten to the usual 2,
  // because the app must get back exactly what was recorded.
  apply(Json{{"set", {{"run:HKCU:Run:Tool:x", "on"}}}});
  EXPECT_EQ(std::get<norvane::RegBinary>(*norvane::reg_get_value("HKCU", kApproved, "Tool:x")).bytes,
            std::vector<std::uint8_t>({6, 0, 0, 0, 0xaa, 0xbb, 0xcc, 0xdd, 0, 0x11, 0x22, 0x33}));
}

// Digits are read two at a time. In "+1zz02" the pair "+1" parses as 1, "zz" is dropped and "02"
// gives 2; in "abc" the lone last digit is ignored. An "old" that is null, a number or missing
// gives no bytes.
TEST(SlimBackupBytes, PairsThatDoNotParseAreSkipped) {
  const struct {
    Json old;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"0aFF", {0x0a, 0xff}}, {"+1zz02", {0x01, 0x02}}, {"abc", {0xab}}, {nullptr, {}}, {12, {}}, {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(backup_hex_bytes(Json{{"old", c.old}}), c.bytes) << c.old;
  EXPECT_TRUE(backup_hex_bytes(Json::object()).empty());
}

// The history names a slimming record by its item and says the state before and after.
TEST(SlimHistoryWords, ItemStateBeforeAndAfter) {
  const ChangeKind kind = slim_change_kind();
  ASSERT_TRUE(kind.describe);
  // The record holds only the state before; the one after is taken as its opposite, so "on" reads
  // as Activado to Desactivado.
  const auto off = kind.describe(Json{{"k", "slim"}, {"id", "svc:SysMain"}, {"name", "SysMain"}, {"before", "on"}});
  ASSERT_EQ(off.size(), 1u);
  EXPECT_EQ(off[0].label, "SysMain");
  EXPECT_EQ(off[0].old_value, "Activado");
  EXPECT_EQ(off[0].new_value, "Desactivado");
  const auto on = kind.describe(Json{{"k", "slim"}, {"id", "svc:SysMain"}, {"name", "SysMain"}, {"before", "off"}});
  ASSERT_EQ(on.size(), 1u);
  EXPECT_EQ(on[0].old_value, "Desactivado");
  EXPECT_EQ(on[0].new_value, "Activado");
  // With a state that is neither "on" nor "off" there is no opposite to name, so the record gives
  // no row at all.
  EXPECT_TRUE(kind.describe(Json{{"k", "slim"}, {"id", "x"}, {"before", "maybe"}}).empty());
}

TEST_F(SlimApply, TheHistoryRevertPutsAnItemBackOnlyWhenItDiffers) {
  ChangeKinds kinds;
  // The history knows nothing of slimming by itself: it finds the functions for a record under its
  // "k", which is "slim" here.
  kinds.add("slim", slim_change_kind());
  apply(Json{{"set", {{"run:HKCU:Run:Tool:x", "off"}}}});
  ASSERT_EQ(events().size(), 1u);

  // The page read during the revert shows the item off: it is switched on again.
  const std::string page_answer = R"({"svc":[]})";
  // The revert reads the page from the system and not from the fixture's rows, so the app needs a
  // real Run entry to appear on it.
  norvane::reg_set_value("HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Tool:x", norvane::RegSz{"tool.exe"});
  Json reply;
  {
    // The runner has to be set by hand here, as the revert does not go through apply().
    ScopedRunner scoped(&runner_);
    reply = revert_history(Json{{"point", 0}}, kinds, false);
  }
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(std::get<norvane::RegBinary>(*norvane::reg_get_value("HKCU", kApproved, "Tool:x")).bytes[0], 2);
  // Undone from History, the app is as Windows had it: the page (and the report, which prints the
  // page's items) no longer calls it changed, though its backup stays for the next switch.
  {
    ScopedRunner scoped(&runner_);
    const Json page = windows_slim_state_json(true, false);
    const auto row = std::find_if(page["items"].begin(), page["items"].end(),
                                  [](const Json& i) { return i["id"] == "run:HKCU:Run:Tool:x"; });
    ASSERT_NE(row, page["items"].end());
    EXPECT_EQ((*row)["state"], "on");
    // A backup alone does not make an item "changed", and the count of the restore preset follows
    // the same rule: it finds nothing left to restore.
    EXPECT_EQ((*row)["changed"], false);
    EXPECT_EQ(page["presets"]["restaurar"], 0);
  }
  EXPECT_TRUE(backup().contains("run:HKCU:Run:Tool:x"));

  // Reverting again finds the state already equal to `before`: nothing is written.
  apply(Json{{"set", {{"run:HKCU:Run:Tool:x", "off"}}}});
  // Enables the app behind the program's back after the apply has disabled it, so the state found
  // by the undo already equals "before".
  norvane::reg_set_value("HKCU", kApproved, "Tool:x", norvane::RegBinary{{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
  RevertPass pass;
  {
    ScopedRunner scoped(&runner_);
    // The 0 says that no item was put back, and the first byte below is still the 2 written by
    // hand.
    EXPECT_EQ(undo_slim_changes(Json::array({Json{{"k", "slim"}, {"id", "run:HKCU:Run:Tool:x"}, {"before", "on"}}}), pass),
              0);
  }
  EXPECT_EQ(std::get<norvane::RegBinary>(*norvane::reg_get_value("HKCU", kApproved, "Tool:x")).bytes[0], 2);
  norvane::reg_delete_value("HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Tool:x");
}

// A "slim" record counts only with the state document's own record of the switch it undoes.
TEST_F(SlimApply, AHistoryRecordNeedsTheSwitchItUndoesInTheState) {
  page(Json::array({item("svc:Spooler", "svc", "Cola de impresión", "on"),
                    item("svc3:GoogleUpdater", "svc3", "Google Updater", "off")}));
  apply(Json{{"set", {{"svc:Spooler", "off"}, {"svc3:GoogleUpdater", "on"}}}});
  // apply() stores the same rows again, so the updater shows as off once more and is really
  // switched on a second time. The note must still appear once.
  apply(Json{{"set", {{"svc3:GoogleUpdater", "on"}}}});
  // One note per item, kept in the file beside the backup.
  const auto file = norvane::read_json_file(norvane::data_dir() / "windows_ligero.json");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->value("switched_on", Json()), Json::array({"svc3:GoogleUpdater"}));
  EXPECT_TRUE(file->value("backup", Json::object()).contains("svc:Spooler"));

  // The two notes answer for opposite records: "before": "on" needs a backup of the item,
  // "before": "off" needs its id in "switched_on". Spooler has only the first and the updater only
  // the second, so swapping their states makes both records fail. RemoteRegistry has neither.
  const struct {
    const char* name;
    Json record;
    bool ok;
  } cases[] = {
      {"switched off by the program", {{"k", "slim"}, {"id", "svc:Spooler"}, {"before", "on"}}, true},
      {"switched on by the program", {{"k", "slim"}, {"id", "svc3:GoogleUpdater"}, {"before", "off"}}, true},
      {"switched off, never on", {{"k", "slim"}, {"id", "svc:Spooler"}, {"before", "off"}}, false},
      {"switched on, never off", {{"k", "slim"}, {"id", "svc3:GoogleUpdater"}, {"before", "on"}}, false},
      {"never switched", {{"k", "slim"}, {"id", "svc:RemoteRegistry"}, {"before", "on"}}, false},
      {"no state before", {{"k", "slim"}, {"id", "svc:Spooler"}, {"before", ""}}, false},
      {"no id", {{"k", "slim"}, {"before", "on"}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(slim_record_ok(c.record), c.ok) << c.name;
}

// ---- Cleaning and answers ---------------------------------------------------------------------

void write_file(const fs::path& p, std::size_t n) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(n, 'x');
}

// Points the variables that the cleaning patterns expand at folders under the scratch folder, so
// the real temp, Windows and trash folders are not touched. The registry, history and runner come
// from the base fixture.
class SlimClean : public SlimApply {
 protected:
  void SetUp() override {
    SlimApply::SetUp();
    // The old values are read before any is replaced. An optional keeps an unset variable apart
    // from an empty one, and TearDown passes nullptr to unset it again.
    for (const char* name : {"TEMP", "SystemRoot", "LOCALAPPDATA", "ProgramData", "XDG_DATA_HOME"})
      saved_.emplace_back(name, norvane::env_var(name));
    root_ = scratch_.path() / "pc";
    set_env("TEMP", text(root_ / "temp").c_str());
    set_env("SystemRoot", text(root_ / "win").c_str());
    set_env("LOCALAPPDATA", text(root_ / "local").c_str());
    set_env("ProgramData", text(root_ / "pd").c_str());
    set_env("XDG_DATA_HOME", text(root_ / "xdg").c_str());
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) set_env(name, value ? value->c_str() : nullptr);
    SlimApply::TearDown();
  }
  static std::string text(const fs::path& p) { return norvane::path_to_utf8(p); }
  Json clean(const Json& ids) {
    ScopedRunner scoped(&runner_);
    return handle_slim_clean(Json{{"ids", ids}}, false);
  }
  fs::path root_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(SlimClean, MessagesListTheLabelsInTableOrderAndWholeMegabytes) {
  // A body without ids is a valid request that cleans nothing: it is ok, with 0 MB and an empty
  // pair of brackets.
  Json r = handle_slim_clean(Json::object(), false);
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["msg"], "Se liberaron 0 MB (). Lo que estaba en uso se quedó; se puede borrar tras reiniciar.");

  // 1.4 x 1,048,576 is about 1,468,006 bytes. The 110 bytes of the other two files do not change
  // the result, shown as 1 MB without decimals.
  write_file(root_ / "xdg" / "Trash" / "files" / "old.bin", 1468006);  // 1.4 MiB
  write_file(root_ / "xdg" / "Trash" / "info" / "old.bin.trashinfo", 10);
  write_file(root_ / "win" / "SoftwareDistribution" / "Download" / "a" / "b.cab", 100);
  // The ids are given with "recycle" first, yet the message names the Windows Update downloads
  // first. The 7 is not a string and is ignored.
  r = clean(Json::array({"recycle", "wucache", 7}));
#ifndef _WIN32
  // The trash folder under XDG_DATA_HOME stands for the recycle bin outside Windows, so the total
  // and the two trash files can be checked there alone.
  EXPECT_EQ(r["msg"], "Se liberaron 1 MB (Descargas de Windows Update ya instaladas, Papelera de reciclaje). Lo que "
                      "estaba en uso se quedó; se puede borrar tras reiniciar.");
  EXPECT_FALSE(fs::exists(root_ / "xdg" / "Trash" / "files" / "old.bin"));
  EXPECT_FALSE(fs::exists(root_ / "xdg" / "Trash" / "info" / "old.bin.trashinfo"));
#endif
  // The target folder itself stays and just its contents go, subfolders included.
  EXPECT_TRUE(fs::exists(root_ / "win" / "SoftwareDistribution" / "Download"));
  EXPECT_FALSE(fs::exists(root_ / "win" / "SoftwareDistribution" / "Download" / "a"));
  std::vector<std::string> net;
  // Cuts the program's name off each command, so "net stop bits" is compared as "stop bits".
  for (const std::string& l : lines())
    if (l.find("wuauserv") != std::string::npos || l.find("bits") != std::string::npos) net.push_back(l.substr(l.find(' ') + 1));
  // Both services are stopped, so they do not hold the downloads open during the deletion. Only
  // wuauserv is started again by the cleaning.
  EXPECT_EQ(net, (std::vector<std::string>{"stop wuauserv", "stop bits", "start wuauserv"}));
}

TEST_F(SlimClean, LogsAndDumpsTouchOnlyTheirOwnEntries) {
  const fs::path win = root_ / "win";
  // Each pattern gets a file that it matches and a neighbour that it must leave: CbsPersist_1.cab
  // goes and CBS.log stays, setupact.log goes and keep.xml stays.
  write_file(win / "Logs" / "CBS" / "CbsPersist_1.cab", 10);
  write_file(win / "Logs" / "CBS" / "CBS.log", 10);
  write_file(win / "Panther" / "setupact.log", 10);
  write_file(win / "Panther" / "keep.xml", 10);
  // MEMORY.DMP is a target by itself and is deleted as a file, while Minidump and CrashDumps are
  // folders that are emptied but kept.
  write_file(win / "MEMORY.DMP", 10);
  write_file(win / "Minidump" / "a.dmp", 10);
  write_file(root_ / "local" / "CrashDumps" / "x" / "y.dmp", 10);
  clean(Json::array({"logs", "dumps"}));
  EXPECT_FALSE(fs::exists(win / "Logs" / "CBS" / "CbsPersist_1.cab"));
  EXPECT_TRUE(fs::exists(win / "Logs" / "CBS" / "CBS.log"));
  EXPECT_FALSE(fs::exists(win / "Panther" / "setupact.log"));
  EXPECT_TRUE(fs::exists(win / "Panther" / "keep.xml"));
  EXPECT_FALSE(fs::exists(win / "MEMORY.DMP"));
  EXPECT_TRUE(fs::is_directory(win / "Minidump"));
  EXPECT_TRUE(fs::is_empty(win / "Minidump"));
  EXPECT_TRUE(fs::is_directory(root_ / "local" / "CrashDumps"));
  EXPECT_TRUE(fs::is_empty(root_ / "local" / "CrashDumps"));
}

#ifndef _WIN32
TEST_F(SlimClean, LinksAreRemovedNeverFollowedAndALinkedTempStays) {
  const fs::path outside = scratch_.path() / "outside";
  write_file(outside / "precious.txt", 10);
  write_file(root_ / "temp" / "junk.tmp", 10);
  // One link lies directly in TEMP and the other inside a real subfolder, since the subfolder is
  // removed by walking down into it and must not lead outside either.
  fs::create_directory_symlink(outside, root_ / "temp" / "link");
  fs::create_directories(root_ / "temp" / "deep");
  fs::create_directory_symlink(outside, root_ / "temp" / "deep" / "inner");
  clean(Json::array({"tmp_user"}));
  // symlink_status looks at the link itself; a plain exists() would follow it to the folder
  // outside, which is still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "temp" / "link")));
  EXPECT_FALSE(fs::exists(root_ / "temp" / "junk.tmp"));
  EXPECT_FALSE(fs::exists(root_ / "temp" / "deep"));
  EXPECT_TRUE(fs::exists(outside / "precious.txt"));

  // TEMP itself a link: left alone. An unset variable: the pattern is skipped.
  fs::remove_all(root_ / "temp");
  // Now the root of the cleaning is the link, so going through it would empty the folder outside.
  fs::create_directory_symlink(outside, root_ / "temp");
  clean(Json::array({"tmp_user"}));
  EXPECT_TRUE(fs::exists(outside / "precious.txt"));
  set_env("TEMP", nullptr);
  // With TEMP unset the pattern has no folder to name, and 0 comes back. A relative path gives 0
  // too, as it would depend on the current folder.
  EXPECT_EQ(clean_folders({"%TEMP%"}), 0u);
  EXPECT_EQ(clean_folders({"relative\\folder"}), 0u);
}
#endif

TEST_F(SlimClean, AnswersKeepOnlyKnownUsesAsBooleansAndForgetTheRest) {
  // The older answer "vm" is missing from the body below and must be gone afterwards: the new
  // answers replace the stored ones and are not merged into them.
  slim_state_change([](Json& doc) { doc["uses"] = Json{{"vm", true}}; });
  // "bogus" is no known use and is dropped. "xbox" is known, but the string "yes" is not the
  // boolean true and is stored as false.
  const Json r = handle_slim_uses(Json::parse(R"({"uses":{"printer":true,"bogus":true,"xbox":"yes"}})"), false);
  EXPECT_EQ(norvane::dump_compact(slim_state_copy()["uses"]), R"({"printer":true,"xbox":false})");
  // The reply holds more than the store keeps: xboxpad was not answered, yet it comes back as
  // true. The comparison is made on text, so the order of the keys counts as well.
  EXPECT_EQ(norvane::dump_compact(r["uses"]), R"({"xboxpad":true,"printer":true,"xbox":false})");
  const auto file = norvane::read_json_file(norvane::data_dir() / "windows_ligero.json");
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)["uses"], slim_state_copy()["uses"]);
}

// Answers that could not be saved (no record can be sealed) are answered as not kept, and the
// stored ones stay in memory too.
TEST_F(SlimClean, AnswersThatCouldNotBeSavedAreNotKept) {
  // The first answer is saved while saving still works, which gives the failed save below
  // something to fall back to.
  ASSERT_TRUE(handle_slim_uses(Json::parse(R"({"uses":{"printer":true}})"), false).value("ok", true));
  // Lasts until the end of the test, so the next save fails.
  const testing::UnreadableFacts unreadable;
  const Json r = handle_slim_uses(Json::parse(R"({"uses":{"printer":false,"xbox":true}})"), false);
  EXPECT_EQ(r.value("ok", Json(true)), false);
  EXPECT_TRUE(norvane::json_str(r, "msg").starts_with("No se guardó el cambio: ")) << r.dump();
  // The whole change is taken back: printer is true again and xbox, new in the failed request, is
  // not there.
  EXPECT_EQ(norvane::dump_compact(slim_state_copy()["uses"]), R"({"printer":true})");
}

}  // namespace
}  // namespace tervalune
