// The slimming page: items built from a scripted services-and-tasks answer, the registry and the
// Startup folders; the cache, the one build at a time and a failed build; the presets; the sizes of
// the cleaning targets; and GET /api/slim through the router.
#include "slimming/slimpage.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>

#include "api/appcontext.h"
#include "base/app.h"
#include "slimming/slimcat.h"
#include "slimming/slimstore.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/dirwalk.h"
#include "norvane-core/files/folders.h"
#include "norvane-core/process/command.h"
#include "http_support.h"
#include "norvane-core/system/registry.h"
#include "scripted_runner.h"
#include "seam_reset.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

using norvane::testing::ScopedRunner;
using norvane::testing::ScriptedRunner;
using norvane::testing::set_env;
using norvane::testing::write_file;

// Initialising this constant registers the reset. Passing nullptr drops the replacement folder
// walker, which in the size-walk test is a local object and must not be used once that test has
// ended.
const bool kStoreReset = norvane::testing::register_test_reset([] {
  slim_store_reset_for_tests();
  norvane::set_folder_walker_for_tests(nullptr);
});

constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kRun32Key = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
// Ends in a backslash because the tests append the name of the list, "Run" or "Run32", to get the
// key that holds the on/off bytes of the startup entries.
constexpr const char* kApproved = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\";

// Builds one element of the scripted query answer: n is the service name, d the display name, m
// the start mode, s the run state and p the command line. The defaults describe a running service
// hosted by svchost without a display name.
Json svc(const char* n, const char* m, const char* s = "Running", const char* p = "C:\\WINDOWS\\system32\\svchost.exe -k x",
         Json d = nullptr) {
  return Json{{"n", n}, {"d", d}, {"m", m}, {"s", s}, {"p", p}};
}

class SlimPage : public ::testing::Test {
 protected:
  // Points the program at the scratch folder and scripts the command runner, so that a build reads
  // neither the real services nor the real Startup folders. The registry is not replaced, which is
  // why TearDown has values to delete.
  void SetUp() override {
    norvane::set_app_dir_for_tests(scratch_.path());
    slim_store_reset_for_tests();
    // The old values are saved before the first set_env below. SystemRoot, XDG_DATA_HOME and HOME
    // are saved too because single tests change them; a variable missing from this list would keep
    // a test's value afterwards.
    for (const char* name : {"APPDATA", "ProgramData", "SystemRoot", "XDG_DATA_HOME", "HOME"})
      saved_env_.emplace_back(name, norvane::env_var(name));
    set_env("APPDATA", (scratch_.path() / "roaming").string().c_str());
    set_env("ProgramData", (scratch_.path() / "programdata").string().c_str());
    // Each call is one build's query. The text before the JSON and the line end after it make
    // every build that uses this answer find the JSON inside other output. answer_ is read at call
    // time, so a test may change it between builds.
    runner_.answer = [this](const norvane::CommandSpec& cmd) {
      ++builds_;
      if (throw_) throw std::runtime_error("broken");
      return norvane::CommandOutput{0, "noise " + norvane::dump_compact(answer_) + "\r\n"};
    };
  }
  // Only the values the tests wrote go again: the keys may hold the system's own entries.
  void TearDown() override {
    // A variable that did not exist before has an empty optional and is passed as nullptr, which
    // removes it instead of leaving it as an empty text.
    for (const auto& [name, value] : saved_env_) set_env(name, value ? value->c_str() : nullptr);
    for (const char* name : {"SuperLogger", "Expand", "Odd"}) {
      norvane::reg_delete_value("HKCU", kRunKey, name);
      norvane::reg_delete_value("HKCU", std::string(kApproved) + "Run", name);
    }
    norvane::reg_delete_value("HKLM", kRun32Key, "TervaluneTestFoo");
    norvane::reg_delete_value("HKLM", std::string(kApproved) + "Run32", "TervaluneTestFoo");
    // Rows 0 and 12 are the privacy rows whose values the tests write. A test that writes another
    // row has to add it here.
    for (const PrivacyTweak* tweak : {&privacy_tweaks_table()[0], &privacy_tweaks_table()[12]})
      for (const auto& e : tweak->entries) norvane::reg_delete_value(e.hive, e.path, e.name);
  }
  // Calls winslim_state directly, so each call is a fresh build with no cache between. The
  // scripted runner is in place only while the build runs. Tests of the cache use SlimReply::reply
  // instead.
  Json build(const Json& doc = slim_state_default()) {
    ScopedRunner scoped(&runner_);
    return winslim_state(doc);
  }
  // Returns a pointer into the given page, or nullptr if no item has the id. The page must outlive
  // the pointer, so a result taken from a temporary page can be used only within the same
  // expression.
  static const Json* item(const Json& page, const std::string& id) {
    for (const Json& i : page["items"])
      if (i["id"] == id) return &i;
    return nullptr;
  }
  // Keeps the order of the page, so comparing the result with a list checks the order of the items
  // as well as which ones are there.
  static std::vector<std::string> ids(const Json& page, const char* kind) {
    std::vector<std::string> out;
    for (const Json& i : page["items"])
      if (i["kind"] == kind) out.push_back(i["id"]);
    return out;
  }

  norvane::testing::ScratchDir scratch_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_env_;
  ScriptedRunner runner_;
  Json answer_ = Json::object();
  // Counts the queries answered by the function set in SetUp. A test that puts its own function
  // into runner_.answer no longer moves this counter.
  std::atomic<int> builds_{0};
  bool throw_ = false;
};

// One answer mixes services that must be listed with ones that must be left out, so each absence
// in the id lists below is a result too.
TEST_F(SlimPage, ServicesOfTheCatalogueAndOfInstalledPrograms) {
  // Left out of the third-party list are the quoted path under C:\Windows, the SVCHOST.exe outside
  // it, the manual service that is no updater, and NvBackendSvc. The two Foo services differ only
  // in case and must give one item. The tasks value is a bare object, the form PowerShell gives a
  // single result, and must be read like a list of one.
  answer_ = Json{{"svc", Json::array({
      svc("DiagTrack", "Auto", "Running", "C:\\WINDOWS\\System32\\svchost.exe -k utcsvc", "Connected User Experiences"),
      svc("diagtrack", "Auto"),
      svc("Fax", "Disabled", "Stopped", "C:\\WINDOWS\\system32\\fxssvc.exe", ""),
      svc("Foo_1a2b3", "Auto", "Running", "D:\\Apps\\Foo\\foo.exe", "Foo"),
      svc("Foo_1A2B3", "Auto", "Running", "D:\\Apps\\Foo\\foo.exe", "Foo"),
      svc("Bar_12", "Auto", "Stopped", "D:\\Bar\\bar.exe"),
      svc("InWindows", "Auto", "Running", "\"C:\\Windows\\Foo\\x.exe\""),
      svc("HostedSvc", "Auto", "Running", "D:\\x\\SVCHOST.exe"),
      svc("ManualThing", "Manual", "Stopped", "D:\\Thing\\t.exe"),
      svc("GoogleUpdaterService143", "Manual", "Stopped", "C:\\Program Files\\Google\\u.exe"),
      svc("NvBackendSvc", "Auto", "Running", "C:\\Program Files\\NVIDIA\\nv.exe"),
      svc("wuauserv", "Disabled", "Stopped"),
      svc("XboxGipSvc", "Manual", "Stopped"),
      svc("Spooler", "Auto"),
      svc("Spooler", "Auto", "Stopped")})},
                 {"tasks", Json{{"id", slim_tasks()[3].path}, {"st", "Disabled"}}}};
  const Json page = build();

  // The order is not that of the answer, where Fax comes before XboxGipSvc and Spooler. The
  // lower-case diagtrack gives no item of its own, and wuauserv appears only among the pausable
  // rows.
  EXPECT_EQ(ids(page, "svc"), (std::vector<std::string>{"svc:DiagTrack", "svc:XboxGipSvc", "svc:Spooler", "svc:Fax"}));
  EXPECT_EQ(*item(page, "svc:DiagTrack"), Json::parse(R"({"id":"svc:DiagTrack","kind":"svc","group":"telemetry",
      "sub":"telemetry","name":"Connected User Experiences","tech":"DiagTrack",
      "desc":"Experiencias del usuario y telemetría: envía datos de uso y diagnóstico a Microsoft.","level":"safe",
      "uses":null,"state":"on","running":true,"rec":"off","changed":false,"used":false})"));
  // The answer gave an empty display name, so the item is shown under its service name.
  EXPECT_EQ((*item(page, "svc:Fax"))["name"], "Fax");
  EXPECT_EQ((*item(page, "svc:Fax"))["state"], "off");
  EXPECT_EQ((*item(page, "svc:Spooler"))["running"], false);  // the later element with the name wins

  // The answer had Foo before Bar, while the page lists the names in alphabetical order. Of the
  // two Foo entries the later spelling is kept.
  EXPECT_EQ(ids(page, "svc3"), (std::vector<std::string>{"svc3:Bar_12", "svc3:Foo_1A2B3", "svc3:GoogleUpdaterService143"}));
  // A third-party item carries a path, which the catalogue item above does not. Its "on" comes
  // from the automatic start mode.
  EXPECT_EQ(*item(page, "svc3:Foo_1A2B3"), Json::parse(R"({"id":"svc3:Foo_1A2B3","kind":"svc3","group":"thirdparty",
      "sub":null,"name":"Foo","tech":"Foo_1A2B3","level":"review","uses":null,
      "desc":"Servicio de un programa instalado que arranca con Windows. Pásalo a Manual solo si sabes de qué programa es y no lo necesitas siempre activo.",
      "state":"on","running":true,"rec":"optional","changed":false,"path":"D:\\Apps\\Foo\\foo.exe","used":false})"));
  // A manual service is normally not listed, as ManualThing shows, but an updater is. For these
  // items "off" means manual and not disabled, so this one counts as switched off already.
  const Json& updater = *item(page, "svc3:GoogleUpdaterService143");
  EXPECT_EQ(updater["group"], "updaters");
  EXPECT_EQ(updater["state"], "off");
  EXPECT_EQ(updater["level"], "safe");
  EXPECT_EQ(updater["rec"], "off");

  // The catalogue has 29 tasks, but only the one found in the answer becomes an item.
  EXPECT_EQ(ids(page, "task"), (std::vector<std::string>{std::string("task:") + slim_tasks()[3].path}));
  EXPECT_EQ((*item(page, std::string("task:") + slim_tasks()[3].path))["name"], "Consolidator");
  EXPECT_EQ((*item(page, std::string("task:") + slim_tasks()[3].path))["state"], "off");

  // The pausable rows: all chosen after a build, installed and disabled as the query says.
  ASSERT_EQ(page["pausable"].size(), 35u);
  // The three flags are independent: "on" is the choice to pause the service, while "exists" and
  // "disabled" come from the query, which reported wuauserv with start mode Disabled.
  EXPECT_EQ(page["pausable"][0], Json::parse(R"({"tech":"wuauserv","name":"Windows Update",
      "desc":"Evita que una actualización se descargue o instale a mitad de partida.","on":true,"exists":true,"disabled":true})"));
  // The service of the second row is not in the answer. Its row stays in the list, marked as not
  // installed.
  EXPECT_EQ(page["pausable"][1]["exists"], false);
  std::vector<std::string> keys;
  // The keys come out in the order they were inserted, and that order is checked. The cache test
  // relies on there being nine of them when it cuts them off to look at the keys added after the
  // page.
  for (const auto& [k, v] : page.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"items", "clean", "pausable", "uses", "use_names", "groups", "subgroups",
                                            "not_cleaned", "time"}));
  EXPECT_EQ(page["groups"].size(), 7u);
  EXPECT_EQ(page["use_names"].size(), 14u);
  EXPECT_EQ(page["subgroups"].size(), 11u);
}

// The board maker's brand counts where a word starts ("ROG Live Service", "…\rogsvc.exe"), never
// inside another word: "program" of every "C:\Program Files" path names no brand.
TEST_F(SlimPage, AThirdPartyServiceUnderProgramFilesIsListed) {
  struct Case {
    const char* name;
    const char* display;
    const char* path;
    bool listed;
  };
  // The first four cases have the letters "rog" only inside a word: Program, Progress, Frogger.
  // The last three have them at the start of a word, in the display name, the service name and the
  // file name in turn, so each of the three texts is shown to count by itself.
  const Case cases[] = {
      {"AcmeSync", "Acme Sync", "\"C:\\Program Files\\Acme\\sync.exe\" --service", true},
      {"AcmeAgent", "Acme Agent", "C:\\Program Files (x86)\\Acme\\agent.exe", true},
      {"ProgressAgent", "Progress Agent", "D:\\Apps\\Progress\\agent.exe", true},
      {"FroggerHelper", "Frogger Helper", "D:\\Apps\\Frogger\\helper.exe", true},
      {"AcmeLive", "ROG Live Service", "D:\\Tools\\live.exe", false},
      {"ROGLiveService", "Live Service", "D:\\Tools\\live.exe", false},
      {"AcmeTool", "Acme Tool", "C:\\Program Files\\Tools\\rogsvc.exe", false},
  };
  // All cases go into one answer and one build, so a listed service must not depend on the others
  // around it.
  Json services = Json::array();
  for (const Case& c : cases) services.push_back(svc(c.name, "Auto", "Running", c.path, c.display));
  answer_ = Json{{"svc", services}};
  const Json page = build();
  for (const Case& c : cases)
    EXPECT_EQ(item(page, std::string("svc3:") + c.name) != nullptr, c.listed) << c.display << " at " << c.path;
}

TEST_F(SlimPage, ABareServiceObjectAndAFailedQuery) {
  // With a single service the list arrives as a bare object, and without tasks as null. Both must
  // be accepted as a list of one and an empty list.
  answer_ = Json{{"svc", svc("SysMain", "Auto")}, {"tasks", nullptr}};
  EXPECT_EQ(ids(build(), "svc"), (std::vector<std::string>{"svc:SysMain"}));

  // A query that fails with exit code -1 must still give a page. Services and tasks are then
  // empty, while the 14 privacy rows remain because they are read from the registry.
  runner_.answer = [](const norvane::CommandSpec&) { return norvane::CommandOutput{-1, "timed out"}; };
  const Json page = build();
  EXPECT_TRUE(ids(page, "svc").empty());
  EXPECT_TRUE(ids(page, "task").empty());
  EXPECT_EQ(ids(page, "reg").size(), 14u);
  for (const Json& row : page["pausable"]) EXPECT_EQ(row["exists"], false);
  // The runner recorded both builds, though the second used another answer function, so two
  // entries mean one command for each build.
  ASSERT_EQ(runner_.seen.size(), 2u);  // one PowerShell run per build for all services and tasks
  EXPECT_EQ(runner_.seen[1].timeout_secs, 120u);
  // The script is the last argument in encoded form and has to be decoded before its text can be
  // searched.
  const auto script = norvane::powershell_decoded_command(runner_.seen[1].args.back());
  ASSERT_TRUE(script);
  // The task paths stand in the script as a quoted list, in which backslashes need no escaping;
  // the doubled ones here belong to the C++ literal.
  EXPECT_NE(script->find("foreach ($t in @('\\Microsoft\\Windows\\Application Experience\\Microsoft Compatibility "
                         "Appraiser','\\Microsoft\\Windows\\Application Experience\\ProgramDataUpdater',"),
            std::string::npos);
  EXPECT_NE(script->find("$o | ConvertTo-Json -Depth 4 -Compress\n"), std::string::npos);
}

TEST_F(SlimPage, UsedFollowsTheAnswersAndChangedTheBackup) {
  answer_ = Json{{"svc", Json::array({svc("XboxGipSvc", "Auto"), svc("Spooler", "Auto")})}};
  Json doc = slim_state_default();
  Json page = build(doc);
  // Without an answer in the document, xboxpad counts as true, so the item that depends on it is
  // shown as used.
  EXPECT_EQ((*item(page, "svc:XboxGipSvc"))["used"], true);  // no answer: a pad is assumed
  EXPECT_EQ(page["uses"], Json::parse(R"({"xboxpad":true})"));

  // The stored answers are laid over the defaults: xboxpad changes from true to false, printer is
  // added, and the number given for vm comes back as it is in the page's uses.
  doc["uses"] = Json::parse(R"({"printer":true,"xboxpad":false,"vm":1})");
  doc["backup"] = Json::parse(R"({"svc:Spooler":{"start":2,"delayed":0,"running":true}})");
  // Index 1 is Spooler. Its backup says start 2 and the query now says Disabled, which together
  // make it changed.
  answer_["svc"][1]["m"] = "Disabled";
  page = build(doc);
  EXPECT_EQ((*item(page, "svc:XboxGipSvc"))["used"], false);
  EXPECT_EQ((*item(page, "svc:Spooler"))["used"], true);
  EXPECT_EQ((*item(page, "svc:Spooler"))["changed"], true);
  EXPECT_EQ(page["uses"], Json::parse(R"({"xboxpad":false,"printer":true,"vm":1})"));
}

// The backup is taken at the program's first switch-off and kept after the item is switched back.
// The switch is in force, and the item marked changed, only while that item is still off: switched
// back on (on the page or undone from History) it is as Windows had it, and one that was already
// off when the program switched it was never changed.
TEST_F(SlimPage, ChangedOnlyWhileTheProgramsSwitchHoldsTheItemOff) {
  const std::string task = std::string("task:") + slim_tasks()[3].path;
  const SlimRegEntry& adid = privacy_tweaks_table()[0].entries[0];
  // The two approval values differ in their first byte, 3 for an entry that reads as off and 0 for
  // one that reads as on. The startup test has a third value that begins with 2 and also reads as
  // on.
  const std::vector<std::uint8_t> enabled(12, 0), disabled = {3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  // Sets the whole query answer from three words, for the catalogue service, the updater and the
  // task. A case therefore fixes all three, even when it looks at only one of them.
  auto services = [this](const char* spooler, const char* updater, const char* task_state) {
    const char* updater_path = "C:\\Program Files\\Google\\u.exe";
    answer_ = Json{{"svc", Json::array({svc("Spooler", spooler, "Stopped"),
                                        svc("GoogleUpdaterService143", updater, "Stopped", updater_path)})},
                   {"tasks", Json{{"id", slim_tasks()[3].path}, {"st", task_state}}}};
  };
  // A failed ASSERT leaves only this lambda, not the test. The case loop would go on and the
  // checks on state would then fail as well.
  auto startup = [&](const std::vector<std::uint8_t>& approval) {
    ASSERT_TRUE(norvane::reg_set_value("HKCU", kRunKey, "SuperLogger", norvane::RegSz{"C:\\Tools\\sl.exe"}));
    ASSERT_TRUE(
        norvane::reg_set_value("HKCU", std::string(kApproved) + "Run", "SuperLogger", norvane::RegBinary{approval}));
  };
  auto privacy = [&](std::uint32_t value) {
    ASSERT_TRUE(norvane::reg_set_value(adid.hive, adid.path, adid.name, norvane::RegDword{value}));
  };
  // The backup of a privacy row is a list with one element for each registry value. In it, old is
  // null if the value did not exist, and otherwise a pair that begins with the earlier data.
  auto adid_before = [&](Json old) {
    return Json::array({Json{{"h", adid.hive}, {"p", adid.path}, {"n", adid.name}, {"old", old}}});
  };
  // Each case pairs what Windows shows now with what the backup says was there before. An item is
  // changed only if it is off now and the backup does not show it as off already. Spooler disabled
  // with start 2 is changed; disabled with start 4 it is not. For the updater the limit is start
  // 3, since manual is its off state. A start that was not read (null) counts as not off.
  const struct {
    const char* name;
    std::function<void()> now;
    std::string id;
    Json backup;  // null: no backup of the item
    const char* state;
    bool changed;
  } cases[] = {
      {"a Windows service switched off", [&] { services("Disabled", "Auto", "Ready"); }, "svc:Spooler",
       Json{{"start", 2}, {"delayed", 0}, {"running", true}}, "off", true},
      {"the service switched back on", [&] { services("Auto", "Auto", "Ready"); }, "svc:Spooler",
       Json{{"start", 2}, {"delayed", 0}, {"running", true}}, "on", false},
      {"a service already disabled before the switch", [&] { services("Disabled", "Auto", "Ready"); }, "svc:Spooler",
       Json{{"start", 4}, {"delayed", 0}, {"running", false}}, "off", false},
      {"a service whose start type was not read", [&] { services("Disabled", "Auto", "Ready"); }, "svc:Spooler",
       Json{{"start", nullptr}, {"delayed", false}, {"running", false}}, "off", true},
      {"a service off without a backup", [&] { services("Disabled", "Auto", "Ready"); }, "svc:Spooler", nullptr, "off",
       false},
      {"a program's updater set to manual", [&] { services("Auto", "Manual", "Ready"); }, "svc3:GoogleUpdaterService143",
       Json{{"start", 2}, {"delayed", 0}, {"running", true}}, "off", true},
      {"the updater automatic again", [&] { services("Auto", "Auto", "Ready"); }, "svc3:GoogleUpdaterService143",
       Json{{"start", 2}, {"delayed", 0}, {"running", true}}, "on", false},
      {"an updater that was manual already", [&] { services("Auto", "Manual", "Ready"); }, "svc3:GoogleUpdaterService143",
       Json{{"start", 3}, {"delayed", 0}, {"running", false}}, "off", false},
      {"a task disabled", [&] { services("Auto", "Auto", "Disabled"); }, task, Json{{"enabled", true}}, "off", true},
      {"the task enabled again", [&] { services("Auto", "Auto", "Ready"); }, task, Json{{"enabled", true}}, "on", false},
      {"a task disabled before", [&] { services("Auto", "Auto", "Disabled"); }, task, Json{{"enabled", false}}, "off",
       false},
      {"a startup app switched off", [&] { startup(disabled); }, "run:HKCU:Run:SuperLogger", Json{{"old", nullptr}}, "off",
       true},
      {"the startup app on again", [&] { startup(enabled); }, "run:HKCU:Run:SuperLogger", Json{{"old", nullptr}}, "on",
       false},
      {"a startup app off before", [&] { startup(disabled); }, "run:HKCU:Run:SuperLogger",
       Json{{"old", "030000000102030405060708"}}, "off", false},
      {"a privacy setting turned off", [&] { privacy(adid.data); }, "reg:adid", adid_before(Json::array({1, 4})), "off",
       true},
      {"a privacy setting that had no value", [&] { privacy(adid.data); }, "reg:adid", adid_before(nullptr), "off", true},
      {"the privacy setting put back", [&] { privacy(1); }, "reg:adid", adid_before(Json::array({1, 4})), "on", false},
      {"a privacy setting off before", [&] { privacy(adid.data); }, "reg:adid", adid_before(Json::array({adid.data, 4})),
       "off", false},
  };
  // Registry values written by one case are still there in the next. This works because each
  // startup or privacy case first writes the value it looks at, so a new case must do the same.
  for (const auto& c : cases) {
    c.now();
    Json doc = slim_state_default();
    // The key is added only for a real backup. Storing null under the id would test a different
    // thing from having no backup.
    if (!c.backup.is_null()) doc["backup"][c.id] = c.backup;
    const Json page = build(doc);
    const Json* it = item(page, c.id);
    ASSERT_NE(it, nullptr) << c.name;
    EXPECT_EQ((*it)["state"], c.state) << c.name;
    EXPECT_EQ((*it)["changed"], c.changed) << c.name;
  }
}

// A privacy row is "off" when every one of its values that was not refused holds the wanted data.
// The steps build on each other, so their order matters.
TEST_F(SlimPage, PrivacyStateReadsTheValuesNotRefused) {
  const PrivacyTweak& adid = privacy_tweaks_table()[0];
  const PrivacyTweak& inking = privacy_tweaks_table()[12];
  // The page is a temporary that lives until the end of the return expression. The lambda returns
  // the state as a copy, so nothing points into the page afterwards.
  auto state = [&](const Json& doc, const char* id) { return (*item(build(doc), id))["state"]; };
  Json doc = slim_state_default();
  // The registry may hold these values from the system itself. Deleting them first makes sure that
  // the second one is really missing below.
  for (const auto& e : inking.entries) norvane::reg_delete_value(e.hive, e.path, e.name);
  ASSERT_TRUE(norvane::reg_set_value(adid.entries[0].hive, adid.entries[0].path, adid.entries[0].name, norvane::RegDword{1}));
  EXPECT_EQ(state(doc, "reg:adid"), "on");
  // The same setting is written as a 64-bit number this time. The data is compared and not the
  // width, so 0 counts as off here too.
  ASSERT_TRUE(norvane::reg_set_value(adid.entries[0].hive, adid.entries[0].path, adid.entries[0].name, norvane::RegQword{0}));
  EXPECT_EQ(state(doc, "reg:adid"), "off");
  ASSERT_TRUE(norvane::reg_set_value(inking.entries[0].hive, inking.entries[0].path, inking.entries[0].name, norvane::RegDword{1}));
  EXPECT_EQ(state(doc, "reg:inking"), "on");  // the second value is missing
  // A refused value is named by hive, path and value name joined with backslashes. It drops out of
  // the comparison, so the value written above is enough to make the row off.
  doc["denied"] = Json::array({"HKCU\\Software\\Microsoft\\InputPersonalization\\RestrictImplicitInkCollection"});
  EXPECT_EQ(state(doc, "reg:inking"), "off");
  doc["denied"].push_back("HKCU\\Software\\Microsoft\\InputPersonalization\\RestrictImplicitTextCollection");
  // Now both values are refused and neither exists. The row must still read as off, otherwise it
  // would be offered again and again for a write that is refused.
  norvane::reg_delete_value(inking.entries[0].hive, inking.entries[0].path, inking.entries[0].name);
  EXPECT_EQ(state(doc, "reg:inking"), "off");  // every value refused: nothing left to do
}

TEST_F(SlimPage, StartupAppsFromRunKeysAndFolders) {
  // Four kinds of entry: plain text, text with a variable, a number, and an entry for all users
  // under the 32-bit key. The on/off bytes are stored apart from the entries, under the approval
  // key and the same value name.
  ASSERT_TRUE(norvane::reg_set_value("HKCU", kRunKey, "SuperLogger", norvane::RegSz{"C:\\Tools\\sl.exe"}));
  ASSERT_TRUE(norvane::reg_set_value("HKCU", kRunKey, "Expand", norvane::RegExpandSz{"%ProgramFiles%\\Spotify\\s.exe"}));
  ASSERT_TRUE(norvane::reg_set_value("HKCU", kRunKey, "Odd", norvane::RegDword{7}));
  ASSERT_TRUE(norvane::reg_set_value("HKLM", kRun32Key, "TervaluneTestFoo", norvane::RegSz{"\"C:\\Foo\\discord.exe\""}));
  const std::vector<std::uint8_t> off = {3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(norvane::reg_set_value("HKCU", std::string(kApproved) + "Run", "SuperLogger", norvane::RegBinary{off}));
  ASSERT_TRUE(norvane::reg_set_value("HKCU", std::string(kApproved) + "Run", "Expand",
                                     norvane::RegBinary{std::vector<std::uint8_t>(12, 0)}));
  ASSERT_TRUE(norvane::reg_set_value("HKLM", std::string(kApproved) + "Run32", "TervaluneTestFoo",
                                     norvane::RegBinary{{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}));
  // This is the Startup folder below the APPDATA that SetUp moved into the scratch folder.
  // DESKTOP.INI is written in capitals to show that it is skipped whatever its case.
  const auto startup = scratch_.path() / "roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Startup";
  write_file(startup / "DESKTOP.INI", "x");
  write_file(startup / "Realtek Audio Updater.lnk", "x");

  Json backup = Json::parse(R"({"run:HKCU:Run:Odd":{"old":null}})");
  const Json items = slim_startup_items(backup);
  // Returns a copy of the item, or null if the id is missing, so the result does not depend on the
  // lifetime of items.
  auto find = [&](const std::string& id) -> Json {
    for (const Json& i : items)
      if (i["id"] == id) return i;
    return nullptr;
  };
  EXPECT_EQ(find("run:HKCU:Run:SuperLogger"), Json::parse(R"({"id":"run:HKCU:Run:SuperLogger","kind":"run",
      "group":"startup","sub":null,"name":"SuperLogger","tech":"C:\\Tools\\sl.exe",
      "desc":"Software de periféricos: déjalo si usas sus perfiles, macros o RGB.","level":"moderate","uses":null,
      "state":"off","rec":"optional","scope":"Usuario","changed":false})"));
  const Json expand = find("run:HKCU:Run:Expand");
  // The command of a Run value is shown as it is stored, with its variable not expanded.
  EXPECT_EQ(expand["tech"], "%ProgramFiles%\\Spotify\\s.exe");
  EXPECT_EQ(expand["state"], "on");
  EXPECT_EQ(expand["rec"], "off");
  // An entry that is not text is still listed, with its number turned into text as the command.
  EXPECT_EQ(find("run:HKCU:Run:Odd")["tech"], "7");
  EXPECT_EQ(find("run:HKCU:Run:Odd")["changed"], false);  // on again, as before the switch its backup holds
  const Json foo = find("run:HKLM:Run32:TervaluneTestFoo");
  EXPECT_EQ(foo["scope"], "Todos los usuarios");
  EXPECT_EQ(foo["state"], "on");
  EXPECT_EQ(foo["desc"], "Chat / voz: déjalo si quieres que siempre esté abierto al encender.");
  // The id of a folder entry ends in the file name with its extension. Its tech is the full path
  // with %APPDATA% expanded, unlike the Run value above, which keeps its variable.
  const Json realtek = find("run:HKCU:StartupFolder:Realtek Audio Updater.lnk");
  EXPECT_EQ(realtek["rec"], "keep");
  EXPECT_EQ(realtek["level"], "vital");
  EXPECT_EQ(realtek["tech"], norvane::walk_child_path(norvane::expand_env_vars(
                                 "%APPDATA%\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"), "Realtek Audio Updater.lnk"));
  for (const Json& i : items) EXPECT_NE(norvane::ascii_lower(i["name"].get<std::string>()), "desktop.ini");
}

TEST_F(SlimPage, PresetPlans) {
  // Builds an item by hand, so the presets are tested without a build. By default it is on, not
  // changed and recommended off, which is what a switch-off plan looks for.
  auto it = [](const char* id, const char* kind, const char* level, const char* group, Json uses = nullptr,
               const char* state = "on", const char* rec = "off", bool changed = false) {
    return Json{{"id", id},     {"kind", kind},   {"group", group}, {"level", level},
                {"uses", uses}, {"state", state}, {"rec", rec},     {"changed", changed}};
  };
  // Each item has one property that decides its fate: M is moderate, T is safe but in the group
  // thirdparty, Spooler depends on an answer, V is vital but changed, and Off is off already. The
  // number at the end is no item and must be passed over.
  const Json items = Json::array({it("svc:A", "svc", "safe", "telemetry"), it("svc:M", "svc", "moderate", "perf"),
                                  it("svc3:U", "svc3", "safe", "updaters"), it("svc3:T", "svc3", "safe", "thirdparty"),
                                  it("svc:Spooler", "svc", "safe", "features", "printer"),
                                  it("run:V", "run", "vital", "startup", nullptr, "on", "keep", true),
                                  it("svc:Off", "svc", "safe", "features", nullptr, "off"), 7});
  auto plan = [&](const char* preset, const Json& uses) {
    std::vector<std::string> out;
    for (const SlimPlanEntry& e : slim_plan(items, preset, uses)) out.push_back(e.id + "=" + e.action);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(plan("recomendado", Json::object()), (V{"svc:A=off", "svc3:U=off", "svc:Spooler=off"}));
  // Once the printer is in use, Spooler leaves the plan. The rest of the plan stays as it was.
  EXPECT_EQ(plan("recomendado", Json{{"printer", true}}), (V{"svc:A=off", "svc3:U=off"}));
  const V maximo = {"svc:A=off", "svc:M=off", "svc3:U=off", "svc:Spooler=off"};
  // Any name that is not one of the other two presets gives the plan of "maximo", including an
  // empty one and one with a capital letter.
  for (const char* p : {"maximo", "Maximo", "", "other"}) EXPECT_EQ(plan(p, Json::object()), maximo) << p;
  // Restoring goes by the changed mark and not by the level or the state: V is vital and already
  // on, yet it is the one entry.
  EXPECT_EQ(plan("restaurar", Json::object()), (V{"run:V=on"}));
  EXPECT_TRUE(slim_plan(Json::array(), "restaurar", Json::object()).empty());
  EXPECT_TRUE(slim_plan(Json::array(), "recomendado", Json::object()).empty());
}

TEST_F(SlimPage, CleaningSizesOfFilesFoldersPatternsAndLinks) {
  const auto root = scratch_.path() / "win";
  // The cleaning paths begin with %SystemRoot%, so moving that variable sends the whole
  // measurement into the scratch folder.
  set_env("SystemRoot", root.string().c_str());
  write_file(root / "Logs" / "CBS" / "a.cab", std::string(100, 'x'));
  write_file(root / "Logs" / "CBS" / "B.CAB", std::string(10, 'x'));
  write_file(root / "Logs" / "CBS" / "CBS.log", std::string(1000, 'x'));
  write_file(root / "Logs" / "CBS" / "old.cab.txt", std::string(1000, 'x'));
  write_file(root / "MEMORY.DMP", std::string(7, 'x'));
  write_file(root / "Minidump" / "one.dmp", std::string(20, 'x'));
  write_file(root / "Minidump" / "deep" / "two.dmp", std::string(30, 'x'));
  // The pattern matches a.cab and B.CAB, 100 + 10 = 110 bytes. The case of the extension does not
  // matter, and old.cab.txt does not match because the pattern covers the whole name.
  EXPECT_EQ(folders_total_size({"%SystemRoot%\\Logs\\CBS\\*.cab"}), 110u);
  EXPECT_EQ(list_folder_entries("%SystemRoot%\\Logs\\CBS\\*.cab").size(), 2u);
  EXPECT_EQ(folders_total_size({"%SystemRoot%\\MEMORY.DMP"}), 7u);
  // A folder is measured with its subfolders and a single file by its own size, and a missing path
  // adds nothing: 20 + 30 + 7 + 0 = 57.
  EXPECT_EQ(folders_total_size({"%SystemRoot%\\Minidump", "%SystemRoot%\\MEMORY.DMP", "%SystemRoot%\\Nothing"}), 57u);
  EXPECT_TRUE(list_folder_entries("%SystemRoot%\\Nothing\\*.log").empty());
#ifndef _WIN32
  // A pattern's path that is itself a link counts as a file of its own size and is never walked.
  std::filesystem::create_directory_symlink(root / "Minidump", scratch_.path() / "link");
  // The expected size is read from the link itself, as it depends on the file system. Following
  // the link would give the 50 bytes of the two dumps instead.
  const std::uint64_t link_size = std::filesystem::symlink_status(scratch_.path() / "link").type() ==
                                          std::filesystem::file_type::symlink
                                      ? norvane::entry_info((scratch_.path() / "link").string())->size
                                      : 0;
  EXPECT_EQ(folders_total_size({(scratch_.path() / "link").string()}), link_size);
#endif
}

// Two folders of 150,000 files each: the measurement stops once 200,000 files were counted.
struct ManyFiles final : norvane::FolderWalker {
  // Whatever folder is asked for, the answer is 150,000 plain files of 2 bytes, so the limit can
  // be reached without creating them.
  std::optional<std::vector<norvane::WalkEntry>> list(std::string_view) override {
    return std::vector<norvane::WalkEntry>(150'000, norvane::WalkEntry{"f", false, false, 2});
  }
  // Both ways of deleting refuse, since measuring a folder has no need of them.
  bool delete_entry(std::string_view, const norvane::WalkEntry&) override { return false; }
  bool remove_folder(std::string_view) override { return false; }
};

TEST_F(SlimPage, TheSizeWalkStopsAfterTwoHundredThousandFiles) {
  std::filesystem::create_directories(scratch_.path() / "a");
  std::filesystem::create_directories(scratch_.path() / "b");
  ManyFiles many;
  norvane::set_folder_walker_for_tests(&many);
  // Folder a gives 150,000 files, and b is cut off after 50,000 more. The count runs across the
  // folders: 200,000 files of 2 bytes make 400,000 bytes. A limit for each folder would give
  // 600,000.
  EXPECT_EQ(folders_total_size({(scratch_.path() / "a").string(), (scratch_.path() / "b").string(),
                                (scratch_.path() / "c").string()}),
            400'000u);
}

TEST_F(SlimPage, TheRecycleRowShowsTheTrash) {
#ifdef _WIN32
  GTEST_SKIP() << "the shell's own recycle bins";
#else
  // Outside Windows the trash is the Trash/files folder below XDG_DATA_HOME. The two files there,
  // one in a subfolder, make 300 + 5 = 305 bytes.
  set_env("XDG_DATA_HOME", (scratch_.path() / "share").string().c_str());
  write_file(scratch_.path() / "share" / "Trash" / "files" / "a" / "b.txt", std::string(300, 'x'));
  write_file(scratch_.path() / "share" / "Trash" / "files" / "c.txt", std::string(5, 'x'));
  Json page = build();
  EXPECT_EQ(page["clean"][7], Json::parse(R"({"id":"recycle","name":"Papelera de reciclaje",
      "desc":"Borra definitivamente lo que hay en la Papelera.","level":"moderate","bytes":305})"));
  // With both variables gone there is no place to look for the trash. The row must stay in the
  // list with 0 bytes, and the build must not fail.
  set_env("XDG_DATA_HOME", nullptr);
  set_env("HOME", nullptr);
  page = build();
  EXPECT_EQ(page["clean"][7]["bytes"], 0);
#endif
}

class SlimReply : public SlimPage {
 protected:
  // Goes through the cached entry point, unlike build(). With refresh false a stored page is used
  // if there is one; with refresh true the query runs again. game becomes game_running in the
  // reply.
  Json reply(bool refresh, bool game = false) {
    ScopedRunner scoped(&runner_);
    return windows_slim_state_json(refresh, game);
  }
};

TEST_F(SlimReply, TheCacheServesUntilARefreshAndAddsTheFastKeys) {
  answer_ = Json{{"svc", Json::array({svc("DiagTrack", "Auto"), svc("SysMain", "Auto")})}};
  // These settings live in the store and not in the page. They are added to each reply, so a
  // change to them shows without a build.
  slim_state_change([](Json& doc) {
    doc["pause_mode"] = "aggressive";
    doc["paused_now"] = Json::array({"WSearch"});
    doc["close_on"] = false;
  });
  Json r = reply(false, true);
  EXPECT_EQ(builds_, 1);
  std::vector<std::string> tail;
  for (const auto& [k, v] : r.items()) tail.push_back(k);
  // Cuts off the nine keys of the page itself, which leaves those that the reply adds behind them.
  tail.erase(tail.begin(), tail.begin() + 9);
  EXPECT_EQ(tail, (std::vector<std::string>{"game_running", "paused_now", "pause_on", "close_on", "pause_mode", "presets"}));
  EXPECT_EQ(r["game_running"], true);
  EXPECT_EQ(r["paused_now"], Json::array({"WSearch"}));
  EXPECT_EQ(r["close_on"], false);
  EXPECT_EQ(r["pause_mode"], "aggressive");
  // "maximo" adds the two moderate items that are on: SysMain and the Store apps in the background.
  const int recommended = r["presets"]["recomendado"];
  // A lower bound and not an exact count, because the machine that runs the test may have startup
  // entries of its own that the preset also counts. The later checks are relative to this number.
  EXPECT_GE(recommended, 13);  // DiagTrack and the twelve safe privacy settings, all on here
  EXPECT_EQ(r["presets"], Json({{"recomendado", recommended}, {"maximo", recommended + 2}, {"restaurar", 0}}));

  // The answers change the counts at once, without a build.
  slim_state_change([](Json& doc) { doc["uses"] = Json{{"storeapps", true}}; });
  // Of the two moderate items only SysMain is left for "maximo", as the other depends on
  // storeapps, which is now in use. The count falls from two above the recommended one to one
  // above it.
  r = reply(false);
  EXPECT_EQ(builds_, 1);
  EXPECT_EQ(r["presets"]["maximo"], recommended + 1);
  EXPECT_EQ(r["uses"], Json::parse(R"({"xboxpad":true,"storeapps":true})"));
  reply(true);
  EXPECT_EQ(builds_, 2);
}

// The pause disables and stops a service for the game; the page read before the pause or during
// it marks the service as paused, never as one the player switched off, and no preset counts it.
TEST_F(SlimReply, AServicePausedForTheGameIsMarkedAndNoPresetCountsIt) {
  // Both services are on at first, so DiagTrack is one of the items counted in the recommended
  // number that the later reads are compared with.
  answer_ = Json{{"svc", Json::array({svc("DiagTrack", "Auto"), svc("SysMain", "Auto")})}};
  // A switch-off of DiagTrack undone since: the backup stays, the service runs again.
  slim_state_change([](Json& doc) { doc["backup"] = Json{{"svc:DiagTrack", {{"start", 2}, {"delayed", 0}, {"running", true}}}}; });
  const Json before = reply(false);
  const int recommended = before["presets"]["recomendado"];
  EXPECT_EQ(before["presets"]["restaurar"], 0);
  EXPECT_EQ((*item(before, "svc:DiagTrack"))["changed"], false);
  EXPECT_FALSE(item(before, "svc:DiagTrack")->contains("paused"));

  // Only the store changes here. The first read below still gets the cached page, in which
  // DiagTrack is on, and must add the paused mark to it.
  slim_state_change([](Json& doc) { doc["paused_now"] = Json::array({"DiagTrack"}); });
  const struct {
    const char* name;
    bool refresh;
    const char* state;
  } reads[] = {{"the page read before the pause", false, "on"}, {"the page read during it", true, "off"}};
  for (const auto& read : reads) {
    // For the second read the query itself reports the service as disabled. Without the paused
    // mark, the backup with start 2 would make it look like a switch-off by the player.
    if (read.refresh) answer_ = Json{{"svc", Json::array({svc("DiagTrack", "Disabled", "Stopped"), svc("SysMain", "Auto")})}};
    const Json during = reply(read.refresh, true);
    EXPECT_EQ((*item(during, "svc:DiagTrack"))["state"], read.state) << read.name;
    // A missing key gives null here, so a lost mark shows up as a failed comparison and not as an
    // exception.
    EXPECT_EQ(item(during, "svc:DiagTrack")->value("paused", Json()), true) << read.name;
    // Disabled by the pause, not held off by the backup's switch.
    EXPECT_EQ((*item(during, "svc:DiagTrack"))["changed"], false) << read.name;
    EXPECT_FALSE(item(during, "svc:SysMain")->contains("paused")) << read.name;
    // One less than before the pause, in both reads: the paused service is left out even where the
    // cached page still has it as on.
    EXPECT_EQ(during["presets"]["recomendado"], recommended - 1) << read.name;
    EXPECT_EQ(during["presets"]["restaurar"], 0) << read.name;
  }
}

// A change of the page made while a build reads Windows (a service of the pause given back, a
// switch applied) may come after the build read that service: the build answers its own caller
// but does not replace the cache, so the next read does not serve what the change made stale.
TEST_F(SlimReply, ABuildThatAChangeOvertookIsNotKept) {
  // The three ways in which the cache can be altered: emptied, edited in place and replaced. Each
  // has to make a build that is under way give up storing its page.
  const struct {
    const char* name;
    std::function<void()> change;
  } changes[] = {
      {"the cache emptied", [] { slim_page_cache_clear(); }},
      {"a page changed in place", [] { slim_page_cache_change([](Json& page) { page["changed"] = true; }); }},
      {"another page stored", [] { slim_page_cache_store(Json{{"items", Json::array()}, {"other", true}}); }},
  };
  for (const auto& c : changes) {
    slim_page_cache_clear();
    // A known page is put in first, so that the in-place change has something to work on. It has
    // no "time" key, which is what tells it from a built page below.
    slim_page_cache_store(Json{{"items", Json::array()}, {"old", true}});
    answer_ = Json{{"svc", Json::array({svc("DiagTrack", "Disabled", "Stopped")})}};
    // The change is made inside the query, so it falls after the build began and before the build
    // stores its page. The function refers to c and is replaced in each round and again after the
    // loop.
    runner_.answer = [&](const norvane::CommandSpec&) {
      c.change();
      return norvane::CommandOutput{0, norvane::dump_compact(answer_)};
    };
    const Json built = reply(true, false);
    EXPECT_NE(item(built, "svc:DiagTrack"), nullptr) << c.name << ": the caller gets what the build read";
    const auto kept = slim_page_cache();
    // Only a built page has "time". The cache may be empty or hold the old or the other page,
    // depending on the case, but not the result of the overtaken build.
    EXPECT_TRUE(!kept || !kept->contains("time")) << c.name << ": the build's page was kept";
  }
  // Without a change meanwhile the build is kept.
  runner_.answer = [&](const norvane::CommandSpec&) { return norvane::CommandOutput{0, norvane::dump_compact(answer_)}; };
  (void)reply(true, false);
  ASSERT_TRUE(slim_page_cache());
  EXPECT_TRUE(slim_page_cache()->contains("time"));
}

TEST_F(SlimReply, OneBuildAtATimeAndAFailedBuild) {
  // The mutex, the condition variable and the flags are declared before the future, so they are
  // destroyed after it. A future from std::async waits for its thread when destroyed, and that
  // thread uses them.
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, release = false;
  // Holds the first build inside its query until the test sets release. The limit of 60 seconds
  // lets the thread end even if the test fails before that.
  runner_.answer = [&](const norvane::CommandSpec&) {
    std::unique_lock l(m);
    entered = true;
    cv.notify_all();
    cv.wait_for(l, std::chrono::seconds(60), [&] { return release; });
    return norvane::CommandOutput{0, "{}"};
  };
  // The runner is set once for the whole test and not through reply(), since two threads ask at
  // the same time and one scope has to cover both.
  ScopedRunner scoped(&runner_);
  auto first = std::async(std::launch::async, [] { return windows_slim_state_json(false, false); });
  {
    // Waits until the first build is really inside its query. Without this the calls below could
    // come first and start a build themselves.
    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(60), [&] { return entered; }));
  }
  const Json pending = Json::parse(R"({"pending":true})");
  // A second caller is not made to wait: it gets the pending reply at once, with or without a
  // refresh, as no page is cached yet.
  EXPECT_EQ(windows_slim_state_json(false, false), pending);
  EXPECT_EQ(windows_slim_state_json(true, false), pending);
  {
    std::lock_guard l(m);
    release = true;
  }
  cv.notify_all();
  // get() waits for the first build, so the query function is no longer running when it is
  // replaced below.
  EXPECT_TRUE(first.get().contains("items"));

  runner_.answer = [](const norvane::CommandSpec&) -> norvane::CommandOutput { throw std::runtime_error("no"); };
  // An exception in the query becomes an error reply. It still has the answers and the fast keys,
  // but neither items nor presets, because there is no page to count them from.
  const Json failed = windows_slim_state_json(true, false);
  EXPECT_EQ(failed, Json::parse(R"({"error":"no se pudo leer el estado de Windows","uses":{"xboxpad":true},
      "game_running":false,"paused_now":[],"pause_on":true,"close_on":true,"pause_mode":"standard"})"));
  // The failure stays cached until the next build; a later build clears the flag either way.
  EXPECT_TRUE(windows_slim_state_json(false, false).contains("error"));
  // An empty object is a valid answer with no services and no tasks, so this build succeeds and
  // its presets replace the error.
  runner_.answer = [](const norvane::CommandSpec&) { return norvane::CommandOutput{0, "{}"}; };
  EXPECT_TRUE(windows_slim_state_json(true, false).contains("presets"));
}

TEST_F(SlimReply, TheRouteRebuildsOnlyForRefreshOne) {
  answer_ = Json{{"svc", Json::array({svc("DiagTrack", "Auto")})}};
  AppContext app = make_app_context();
  attach_slimpage(app);
  auto ctx = std::make_shared<HttpContext>();
  // The route comes from attach_slimpage, and the request passes through the full handler with its
  // token. The runner set below covers the builds that the requests start.
  ctx->routes = app.routes;
  ctx->token = testing::kToken;
  ctx->engine_shared = std::make_shared<EngineShared>();
  ctx->port = 8765;
  ScopedRunner scoped(&runner_);
  auto get = [&](const char* path) { return testing::body_json(handle_request(testing::make_request("GET", path), *ctx)); };
  EXPECT_EQ(get("/api/slim")["items"][0]["id"], "svc:DiagTrack");
  EXPECT_EQ(builds_, 1);
  // Only the value "1" asks for a new build. Other words, even "true", are served from the cache,
  // so the counter stays at 1.
  for (const char* path : {"/api/slim?refresh=true", "/api/slim?refresh=yes", "/api/slim"}) get(path);
  EXPECT_EQ(builds_, 1);
  EXPECT_EQ(get("/api/slim?refresh=1")["game_running"], false);
  EXPECT_EQ(builds_, 2);
}

TEST(ConsentDetails, SlimApplyAndClean) {
  struct Slim { const char* path; Json body; const char* details; };
  // The details hold the preset if there is one, even next to a set, then the set or the ids, and
  // null if the body has none of them. The action is the last part of the path. The texts are
  // compared as compact JSON, so the order of the keys counts too.
  const Slim slims[] = {
      {"/api/slim/apply", {{"preset", "ligero"}, {"set", {1}}}, R"({"accion":"apply","detalle":"ligero"})"},
      {"/api/slim/clean", {{"set", {1}}}, R"({"accion":"clean","detalle":[1]})"},
      {"/api/slim/clean", {{"ids", {"a"}}}, R"({"accion":"clean","detalle":["a"]})"},
      {"/api/slim/apply", Json::object(), R"({"accion":"apply","detalle":null})"},
  };
  for (const auto& s : slims) EXPECT_EQ(norvane::dump_compact(slim_consent_details(s.path, s.body)), s.details) << s.body;
}

}  // namespace
}  // namespace tervalune
