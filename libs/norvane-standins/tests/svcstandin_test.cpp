// The services stand-in: sc against its table, the running-services and Start-menu scripts through
// the PowerShell stand-in, the process tools it only records, and commands it leaves to the next
// runner.
#include "norvane-standins/svcstandin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "norvane-core/files/datadir.h"
#include "norvane-core/system/registry.h"
#include "norvane-standins/psstandin.h"
#include "norvane-standins/taskstandin.h"
#include "scripted_runner.h"
#include "test_support.h"

namespace norvane {
namespace TVN_TEST_NS {

class ServiceStandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_app_dir_for_tests(scratch_.path());
    set_service_stand_in_state(Json{
        {"services", Json::array({Json{{"name", "Spooler"}, {"pid", 1234}, {"path", "C:\\W\\spoolsv.exe"}, {"state", "Running"}},
                                  Json{{"name", "VendorSvc"}, {"pid", 77}, {"path", "C:\\V\\v.exe -k"}, {"state", "Stopped"}}})},
        {"start_apps", Json::array({"Other_abc!App", "Microsoft.WindowsTerminal_8wekyb3d8bbwe!App"})}});
  }
  CommandOutput run(const std::string& tool, std::vector<std::string> args) {
    ServiceStandIn s(&ps_);
    return s.run({tool, std::move(args), 30, true});
  }
  std::string script(const std::string& text) { return run(system_tool("powershell"), {"-NoProfile", "-NonInteractive", "-Command", text}).text; }
  testing::ScratchDir scratch_;
  testing::ScriptedRunner next_;
  // Takes the address of next_, which is declared before it and so is destroyed after it.
  PowerShellStandIn ps_{&next_};
};

TEST_F(ServiceStandInTest, ScChangesTheTableThatTheServiceScriptsRead) {
  // The two scripts differ in the PathName part alone, and that decides whether the answer has two
  // fields or three.
  const char* list = R"PS(Get-CimInstance Win32_Service -Filter "State='Running'" | ForEach-Object { "$($_.ProcessId)|$($_.Name)" })PS";
  const char* with_paths = R"PS(Get-CimInstance Win32_Service -Filter "State='Running'" | ForEach-Object { "$($_.ProcessId)|$($_.Name)|$($_.PathName)" })PS";
  EXPECT_EQ(script(list), "1234|Spooler\r\n");
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  // The rows run in order and depend on each other: the first stop succeeds, the second finds the
  // service stopped (1062), the first start succeeds, the second finds it running (1056), and an
  // unknown name gives 1060. The first row is in small letters, so names match in any case.
  const Case cases[] = {{{"stop", "spooler"}, 0},   {{"stop", "Spooler"}, 1062}, {{"start", "VendorSvc"}, 0},
                        {{"start", "VendorSvc"}, 1056}, {{"stop", "Nope"}, 1060},  {{"query", "Spooler"}, 0}};
  for (const auto& c : cases) EXPECT_EQ(run("sc.exe", c.args).code, c.code) << c.args[0] << " " << c.args[1];
  EXPECT_NE(run("sc.exe", {"query", "Spooler"}).text.find("STOPPED"), std::string::npos);
  // After the rows above the two services have changed places: Spooler is stopped and VendorSvc
  // runs. Its path comes back with the arguments.
  EXPECT_EQ(script(with_paths), "77|VendorSvc|C:\\V\\v.exe -k\r\n");
  // The pattern is in small letters and ends in a wildcard, so the match ignores case and covers
  // whatever follows the "!". The first app in the table does not match and is skipped.
  EXPECT_EQ(script("(Get-StartApps | Where-Object { $_.AppID -like 'microsoft.windowsterminal_8wekyb3d8bbwe!*' } | "
                   "Select-Object -First 1).AppID"),
            "Microsoft.WindowsTerminal_8wekyb3d8bbwe!App\r\n");
  EXPECT_EQ(script("(Get-StartApps | Where-Object { $_.AppID -like 'Missing_x!*' } | Select-Object -First 1).AppID"), "");
  EXPECT_TRUE(next_.seen.empty());
}

// A slow service: its "start_wait" makes `sc start` answer that much later, while the table keeps
// answering for the others meanwhile.
TEST_F(ServiceStandInTest, ASlowServiceTakesItsTimeToStart) {
  constexpr auto kWait = std::chrono::milliseconds(1500);
  Json state = service_stand_in_state();
  // The wait is in seconds, so 1.5 equals the 1500 ms of kWait. Entry 1 is VendorSvc.
  state["services"][1]["start_wait"] = 1.5;
  set_service_stand_in_state(state);
  // Written by the starting thread and read by this one while both run, hence atomic.
  std::atomic<bool> slow_done{false};
  const auto began = std::chrono::steady_clock::now();
  std::thread slow([&] {
    EXPECT_EQ(run("sc.exe", {"start", "VendorSvc"}).code, 0);
    slow_done = true;
  });
  // Gives the other thread time to enter its wait, well short of the 1500 ms, so the next calls
  // fall inside it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(run("sc.exe", {"stop", "Spooler"}).code, 0);
  // The table changes when the wait is over, not when the command begins. If it were locked during
  // the wait, these calls would come back late and slow_done would already be true.
  EXPECT_NE(run("sc.exe", {"query", "VendorSvc"}).text.find("STOPPED"), std::string::npos) << "not started yet";
  EXPECT_FALSE(slow_done.load()) << "the others answered while it started";
  slow.join();
  EXPECT_GE(std::chrono::steady_clock::now() - began, kWait);
  EXPECT_NE(run("sc.exe", {"query", "VendorSvc"}).text.find("RUNNING"), std::string::npos);
  const auto again = std::chrono::steady_clock::now();
  // Spooler was stopped above, so this is a real start and not the 1056 answer for a running
  // service.
  EXPECT_EQ(run("sc.exe", {"start", "Spooler"}).code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - again, kWait) << "a service without a wait";
}

TEST_F(ServiceStandInTest, ProcessToolsAreRecordedAndNeverReachTheSystem) {
  EXPECT_EQ(run("taskkill.exe", {"/F", "/PID", "4321"}).text, "SUCCESS: The process with PID 4321 has been terminated.\r\n");
  EXPECT_EQ(run("wsl", {"--shutdown"}).code, 0);
  // A full path must be recognised by its file name, just as the bare names above are.
  EXPECT_EQ(run("C:\\Windows\\System32\\logman.exe", {"stop", "PM2_IGS", "-ets"}).code, 0);
  ServiceStandIn s(&ps_);
  // spawn() goes into the same record as run(), which makes this the fourth call.
  EXPECT_TRUE(s.spawn({"explorer.exe", {"C:\\Apps\\x.exe"}, std::nullopt, false}));
  const Json calls = service_stand_in_state()["calls"];
  ASSERT_EQ(calls.size(), 4u);
  // The record drops the .exe ending from the tool's name and keeps the arguments as given.
  EXPECT_EQ(calls[0], (Json{{"tool", "taskkill"}, {"args", {"/F", "/PID", "4321"}}}));
  EXPECT_EQ(calls[3]["tool"], "explorer");
  EXPECT_TRUE(next_.seen.empty());
  run("ipconfig", {"/flushdns"});
  EXPECT_EQ(next_.lines(), (std::vector<std::string>{"ipconfig /flushdns"}));
}

TEST_F(ServiceStandInTest, ConfigSetsTheStartModeAndThePageQueryReadsServicesAndTasks) {
  struct Case {
    const char* mode;
    const char* table;
    std::uint32_t start;
    std::optional<std::uint32_t> delayed;
  };
  // The order matters for the last column: delayed-auto sets DelayedAutostart to 1, disabled and
  // demand leave it there, and auto brings it back to 0.
  const Case cases[] = {{"delayed-auto", "Auto", 2, 1}, {"disabled", "Disabled", 4, 1}, {"demand", "Manual", 3, 1},
                        {"auto", "Auto", 2, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(run("sc.exe", {"config", "VendorSvc", "start=", c.mode}).code, 0) << c.mode;
    EXPECT_EQ(service_stand_in_state()["services"][1]["start_mode"], c.table);
    EXPECT_EQ(reg_get_value("HKLM", "SYSTEM\\CurrentControlSet\\Services\\VendorSvc", "Start"), RegValue(RegDword{c.start}));
    // Each row gives a delayed value, so the optional can be dereferenced here.
    EXPECT_EQ(reg_get_value("HKLM", "SYSTEM\\CurrentControlSet\\Services\\VendorSvc", "DelayedAutostart"),
              RegValue(RegDword{*c.delayed}));
  }
  // An unknown start word is refused with 1639.
  EXPECT_EQ(run("sc.exe", {"config", "VendorSvc", "start=", "sometimes"}).code, 1639);
  // The last row left the service on auto, so it is disabled again to get 1058 from the start
  // below.
  run("sc.exe", {"config", "VendorSvc", "start=", "disabled"});
  EXPECT_EQ(run("sc.exe", {"start", "VendorSvc"}).code, 1058);

  seed_task_table({"\\Microsoft\\Windows\\Maps\\MapsUpdateTask", "\\Microsoft\\Office\\O'Task"});
  // Spooler is already in the table and keeps its entry: the answer below shows the name Spooler
  // and not the seed's "Cola".
  seed_service_table({{"Spooler", "Cola"}, {"TervaluneSeedA", "Telemetría"}});
  seed_service_table({{"TervaluneSeedB", "Fax"}});  // seeded once only
  ServiceStandIn chain(&ps_);
  // run_powershell takes no runner, so the chain is installed as the current one for the rest of
  // this test.
  testing::ScopedRunner scoped(&chain);
  const auto answer = run_powershell(
      "$o.svc = @(Get-CimInstance Win32_Service | ForEach-Object { [ordered]@{n=$_.Name; d=$_.DisplayName} })\n"
      "$o.tasks = @(foreach ($t in @('\\Microsoft\\Windows\\Maps\\MapsUpdateTask','\\Microsoft\\Office\\O''Task',"
      "'\\Missing')) { })\n",
      120);
  ASSERT_TRUE(answer);
  // Spooler has no start mode in the table and is listed as Auto. The doubled quote in the script
  // is read as one, so O'Task is found, while \Missing has no entry in the answer.
  EXPECT_EQ(*answer, Json::parse(R"({"svc":[
      {"n":"Spooler","d":"Spooler","m":"Auto","s":"Running","p":"C:\\W\\spoolsv.exe"},
      {"n":"VendorSvc","d":"VendorSvc","m":"Disabled","s":"Stopped","p":"C:\\V\\v.exe -k"},
      {"n":"TervaluneSeedA","d":"Telemetría","m":"Auto","s":"Running","p":"C:\\WINDOWS\\system32\\svchost.exe -k netsvcs -p"}],
    "tasks":[{"id":"\\Microsoft\\Windows\\Maps\\MapsUpdateTask","st":"Ready"},{"id":"\\Microsoft\\Office\\O'Task","st":"Ready"}]})"));
  EXPECT_EQ(reg_get_value("HKLM", "SYSTEM\\CurrentControlSet\\Services\\TervaluneSeedA", "Start"), RegValue(RegDword{2}));
  EXPECT_TRUE(next_.seen.empty());
  // On Windows the registry outlives the test program, so the keys made here are removed.
  for (const char* name : {"VendorSvc", "TervaluneSeedA"}) reg_delete_key_tree("HKLM", std::string("SYSTEM\\CurrentControlSet\\Services\\") + name);
}

TEST_F(ServiceStandInTest, NetStopsAndStartsLikeScAndTasksChangeTheirState) {
  EXPECT_EQ(run("net", {"stop", "spooler"}).code, 0);
  // net reports its failures with a plain 2, both for a service already stopped and for an unknown
  // one, where sc gives 1062 and 1060.
  EXPECT_EQ(run("net", {"stop", "Spooler"}).code, 2);
  EXPECT_NE(run("sc.exe", {"query", "Spooler"}).text.find("STOPPED"), std::string::npos);
  EXPECT_EQ(run("net.exe", {"start", "Spooler"}).code, 0);
  EXPECT_NE(run("sc.exe", {"query", "Spooler"}).text.find("RUNNING"), std::string::npos);
  EXPECT_EQ(run("net", {"start", "Nope"}).code, 2);

  seed_task_table({"\\Microsoft\\A", "\\Microsoft\\B"});
  TaskSchedulerStandIn tasks(&next_);
  // The task was seeded as \Microsoft\A, so its path matches in any letter case.
  EXPECT_EQ(tasks.run({"schtasks", {"/Change", "/TN", "\\microsoft\\a", "/Disable"}, 20, true}).code, 0);
  EXPECT_EQ(task_stand_in_state("\\Microsoft\\A"), "Disabled");
  EXPECT_EQ(tasks.run({"schtasks", {"/Change", "/TN", "\\Microsoft\\A", "/Enable"}, 20, true}).code, 0);
  EXPECT_EQ(task_stand_in_state("\\Microsoft\\A"), "Ready");
  EXPECT_EQ(tasks.run({"schtasks", {"/Change", "/TN", "\\Missing", "/Enable"}, 20, true}).code, 1);
  // A task told to refuse changes answers with its text and keeps its state.
  Json file = *read_json_file(data_dir() / "tareas_programadas.json");
  file["\\Microsoft\\B"]["fail"] = "ERROR: Access is denied.";
  ASSERT_TRUE(save_json_atomic(data_dir() / "tareas_programadas.json", file));
  const CommandOutput refused = tasks.run({"schtasks", {"/Change", "/TN", "\\Microsoft\\B", "/Disable"}, 20, true});
  EXPECT_EQ(refused.code, 1);
  // The stored text has no line end; the answer adds it.
  EXPECT_EQ(refused.text, "ERROR: Access is denied.\r\n");
  EXPECT_EQ(task_stand_in_state("\\Microsoft\\B"), "Ready");
  EXPECT_TRUE(next_.seen.empty());
}

// As on Windows, every listed service has a registered program: the table's path where the
// registry holds none, and the registry's own where it does.
TEST_F(ServiceStandInTest, EveryListedServiceHasItsImagePath) {
  const std::string key = "SYSTEM\\CurrentControlSet\\Services\\";
  // Replaces the fixture's table with three cases: a path and no registry value, a path and a
  // value of its own, and no path at all.
  set_service_stand_in_state(Json{{"services", Json::array({Json{{"name", "TervaluneImageA"}, {"path", "C:\\A\\a.exe -k"}},
                                                            Json{{"name", "TervaluneImageB"}, {"path", "C:\\B\\b.exe"}},
                                                            Json{{"name", "TervaluneImageC"}}})}});
  ASSERT_TRUE(reg_set_value("HKLM", key + "TervaluneImageB", "ImagePath", RegSz{"C:\\Own\\b.exe"}));
  register_service_image_paths();
  // The value written from the table is an expandable string, while the one already present keeps
  // its plain string type as well as its text.
  EXPECT_EQ(reg_get_value("HKLM", key + "TervaluneImageA", "ImagePath"), std::optional<RegValue>(RegExpandSz{"C:\\A\\a.exe -k"}));
  EXPECT_EQ(reg_get_value("HKLM", key + "TervaluneImageB", "ImagePath"), std::optional<RegValue>(RegSz{"C:\\Own\\b.exe"}));
  EXPECT_FALSE(reg_get_value("HKLM", key + "TervaluneImageC", "ImagePath")) << "no path, no program";
  for (const char* name : {"TervaluneImageA", "TervaluneImageB"}) reg_delete_key_tree("HKLM", key + name);
}

// The first seeding takes each service's start mode from the registry where it holds one, and
// leaves that value as it was; only a service with none gets the automatic start.
TEST_F(ServiceStandInTest, TheFirstSeedingKeepsTheStartModesTheRegistryHolds) {
  const std::string key = "SYSTEM\\CurrentControlSet\\Services\\";
  struct Case {
    const char* name;
    std::optional<std::uint32_t> registered;
    const char* mode;
    const char* state;
    std::uint32_t start_after;
  };
  // Start 2, 3 and 4 become Auto, Manual and Disabled, and the disabled service begins stopped.
  // Start 1 is listed as Auto, yet the registry must still hold 1 afterwards, so the table's mode
  // is not written back over it.
  const Case cases[] = {{"TervaluneSeedNone", std::nullopt, "Auto", "Running", 2},
                        {"TervaluneSeedAuto", 2, "Auto", "Running", 2},
                        {"TervaluneSeedManual", 3, "Manual", "Running", 3},
                        {"TervaluneSeedDisabled", 4, "Disabled", "Stopped", 4},
                        {"TervaluneSeedSystem", 1, "Auto", "Running", 1}};
  std::vector<ServiceSeed> seeds;
  for (const Case& c : cases) {
    // The service without a registered start gets no value here, which leaves the seeding to write
    // its 2.
    if (c.registered) {
      ASSERT_TRUE(reg_set_value("HKLM", key + c.name, "Start", RegDword{*c.registered}));
    }
    seeds.push_back({c.name, c.name});
  }
  // The registry values must be in place before this call, because the seeding reads them once and
  // later seedings do not add services.
  seed_service_table(seeds);
  const Json state = service_stand_in_state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Looks the service up by name, since the fixture's own two services are in the table as well
    // and positions would shift.
    const auto it = std::find_if(state["services"].begin(), state["services"].end(),
                                 [&](const Json& s) { return json_str(s, "name") == c.name; });
    ASSERT_NE(it, state["services"].end());
    EXPECT_EQ(json_str(*it, "start_mode"), c.mode);
    EXPECT_EQ(json_str(*it, "state"), c.state);
    EXPECT_EQ(reg_get_value("HKLM", key + c.name, "Start"), RegValue(RegDword{c.start_after}));
  }
  // The mode taken from the registry has its effect: the start is refused until the config line
  // below enables the service, and then it succeeds.
  EXPECT_EQ(run("sc.exe", {"start", "TervaluneSeedDisabled"}).code, 1058);
  EXPECT_EQ(run("sc.exe", {"config", "TervaluneSeedDisabled", "start=", "delayed-auto"}).code, 0);
  EXPECT_EQ(run("sc.exe", {"start", "TervaluneSeedDisabled"}).code, 0);
  for (const Case& c : cases) reg_delete_key_tree("HKLM", key + c.name);
}

}  // namespace
}  // namespace norvane
