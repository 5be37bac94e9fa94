#include "shell/autostart.h"
#include "shell/placement.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <set>

#include "folder_gate_support.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/folderjudge.h"
#include "norvane-core/process/command.h"
#include "norvane-core/process/processes.h"
#include "scripted_runner.h"
#include "norvane-standins/taskstandin.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

using namespace tervalune;
using norvane::CommandOutput;
using norvane::CommandSpec;
namespace fs = std::filesystem;

namespace TVN_TEST_NS {

using norvane::testing::ScriptedRunner;

bool is_tool(const CommandSpec& s, const char* tool) { return s.program == norvane::system_tool(tool); }
bool args_are(const CommandSpec& s, std::vector<std::string> a) { return s.args == a; }

// A machine that keeps its accounts apart (Windows, Linux), or one that does not (Wine).
struct Accounts final : norvane::ProcessSystem {
  bool separate = true;
  bool separates_accounts() override { return separate; }
};

fs::path own_exe() { return *norvane::executable_path(); }

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(dir_.path());
    norvane::set_command_runner_for_tests(&runner_);
    norvane::set_folder_facts_reader_for_tests(&folders_);
    norvane::set_process_system_for_tests(&accounts_);
    runner_.spawn_result = false;
  }
  void TearDown() override {
    norvane::set_command_runner_for_tests(nullptr);
    norvane::set_folder_facts_reader_for_tests(nullptr);
    norvane::set_process_system_for_tests(nullptr);
  }
  // A scripted scheduler: the task exists while `task` is set.
  void scheduler(bool task_exists, int register_code = 0, std::string register_text = "") {
    exists_ = task_exists;
    runner_.answer = [this, register_code, register_text](const CommandSpec& s) -> CommandOutput {
      if (is_tool(s, "schtasks") && args_are(s, {"/Query", "/TN", "Tervalune"}))
        return exists_ ? CommandOutput{0, "Tervalune Ready"} : CommandOutput{1, "ERROR: not found"};
      if (is_tool(s, "schtasks") && args_are(s, {"/Delete", "/TN", "Tervalune", "/F"})) {
        if (!exists_) return {1, "ERROR: The system cannot find the file specified.\r\n"};
        if (delete_denied_) return {1, "  ERROR: Access is denied.\r\n"};
        exists_ = false;
        return {0, "SUCCESS"};
      }
      if (is_tool(s, "powershell")) {
        if (register_code == 0) exists_ = true;
        return {register_code, register_text};
      }
      return {-1, "unexpected"};
    };
  }
  norvane::testing::ScratchDir dir_;
  ScriptedRunner runner_;
  tervalune::testing::FakeFolders folders_;
  Accounts accounts_;
  bool exists_ = false;
  bool delete_denied_ = false;
};

TEST_F(AutostartTest, QueryFollowsTheExitCodeOfSchtasks) {
  scheduler(true);
  EXPECT_EQ(norvane::dump_compact(autostart_query()), R"({"supported":true,"enabled":true,"msg":""})");
  scheduler(false);
  EXPECT_EQ(norvane::dump_compact(autostart_query()), R"({"supported":true,"enabled":false,"msg":""})");
  // schtasks that cannot start counts as no task.
  runner_.answer = [](const CommandSpec&) { return CommandOutput{-1, "No such file (os error 2)"}; };
  EXPECT_EQ(norvane::dump_compact(autostart_query()), R"({"supported":true,"enabled":false,"msg":""})");
  EXPECT_TRUE(is_tool(runner_.seen.at(0), "schtasks"));
}

TEST_F(AutostartTest, DisablingWithoutATaskAnswersOk) {
  scheduler(false);
  EXPECT_EQ(norvane::dump_compact(autostart_set(false)),
            R"({"ok":true,"msg":"Tervalune ya no se abrirá al iniciar Windows.","enabled":false})");
}

TEST_F(AutostartTest, DisablingATaskThatStaysReportsTheToolsText) {
  scheduler(true);
  delete_denied_ = true;
  EXPECT_EQ(norvane::dump_compact(autostart_set(false)),
            R"({"ok":false,"msg":"No se pudo quitar el inicio con Windows: ERROR: Access is denied.","enabled":true})");
  delete_denied_ = false;
  EXPECT_EQ(norvane::dump_compact(autostart_set(false)),
            R"({"ok":true,"msg":"Tervalune ya no se abrirá al iniciar Windows.","enabled":false})");
}

TEST_F(AutostartTest, EnablingRunsTheRegisterScriptAndAnswersTwiceOk) {
  scheduler(false);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(norvane::dump_compact(autostart_set(true)),
              R"({"ok":true,"msg":"Tervalune se abrirá en la bandeja del sistema al iniciar Windows.","enabled":true})");
  }
  const auto& ps = runner_.seen.at(0);
  ASSERT_TRUE(is_tool(ps, "powershell"));
  ASSERT_EQ(ps.args.size(), 5u);
  EXPECT_EQ(ps.args[0], "-NoProfile");
  EXPECT_EQ(ps.args[3], "-Command");
  const std::string exe = norvane::path_to_utf8(*norvane::executable_path());
  EXPECT_EQ(ps.args[4], autostart_register_script(exe, norvane::path_to_utf8(dir_.path()), "Tervalune"));
}

TEST_F(AutostartTest, EnablingWithoutRightsCutsTheOutputTo200Characters) {
  const std::string out = "\r\n  " + std::string(150, 'x') + std::string(100, 'n') + "ñ tail\r\n";
  scheduler(false, 1, out);
  // 200 characters, the "ñ" counting as one.
  const std::string want = std::string(150, 'x') + std::string(50, 'n');
  const Json r = autostart_set(true);
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["msg"], "No se pudo activar el inicio con Windows (requiere ejecutar Tervalune como administrador). " + want);
  EXPECT_EQ(r["enabled"], false);
  scheduler(false, 1, "\r\n" + std::string(199, 'a') + "ñb");
  EXPECT_EQ(autostart_enable()["msg"],
            "No se pudo activar el inicio con Windows (requiere ejecutar Tervalune como administrador). " +
                std::string(199, 'a') + "ñ");
}

TEST(AutostartScript, ExactTemplateWithQuotesDoubled) {
  EXPECT_EQ(autostart_register_script("C:\\Juegos\\tervalune.exe", "C:\\Juegos", "Tervalune"),
            "$a = New-ScheduledTaskAction -Execute 'C:\\Juegos\\tervalune.exe' -Argument '--startup' "
            "-WorkingDirectory 'C:\\Juegos';$n = (Get-Process -Id $PID).SessionId; $u = $null;"
            "foreach ($e in @(Get-CimInstance Win32_Process -Filter (\"Name='explorer.exe' AND SessionId=\" + $n))) {"
            " $o = Invoke-CimMethod -InputObject $e -MethodName GetOwnerSid;"
            " if ($o.ReturnValue -eq 0 -and $o.Sid) { $u = [string]$o.Sid; break } };"
            "if (-not $u) { $c = (Get-CimInstance Win32_ComputerSystem).UserName;"
            " if ($c) { $u = (New-Object System.Security.Principal.NTAccount($c)).Translate("
            "[System.Security.Principal.SecurityIdentifier]).Value } };"
            "if ($u -notmatch '^S-1-[0-9]+(-[0-9]+)+$') { $u = "
            "[System.Security.Principal.WindowsIdentity]::GetCurrent().User.Value };"
            "$t = New-ScheduledTaskTrigger -AtLogOn -User $u; $t.Delay = 'PT20S';"
            "$p = New-ScheduledTaskPrincipal -UserId $u -LogonType Interactive -RunLevel Highest;"
            "$s = New-ScheduledTaskSettingsSet -AllowStartIfOnBatteries -DontStopIfGoingOnBatteries "
            "-ExecutionTimeLimit ([TimeSpan]::Zero) -MultipleInstances IgnoreNew -StartWhenAvailable;"
            "Register-ScheduledTask -TaskName 'Tervalune' -Action $a -Trigger $t -Principal $p -Settings $s "
            "-Description 'Abre Tervalune en la bandeja del sistema al iniciar sesion.' -Force | Out-Null");
  // A folder name cannot end its literal: plain and typographic quotes are doubled.
  const std::string s = autostart_register_script("C:\\It's\\t.exe", "C:\\D\u2019x';calc;'", "Tervalune");
  EXPECT_NE(s.find("-Execute 'C:\\It''s\\t.exe'"), std::string::npos);
  EXPECT_NE(s.find("-WorkingDirectory 'C:\\D\u2019\u2019x'';calc;'''"), std::string::npos);
}

// Whose the logon task is. An administrator who types the password over the player's shoulder
// runs the registration as that administrator: the account in the task is the player's, the owner
// of the desktop of this session, looked for first; then the console's user; the running account
// only when neither gave a SID. The environment's user name (the administrator's then) never
// decides, and only a value checked to be a SID reaches the trigger and the principal, the same
// one in both. The script cannot run here (no Task Scheduler, no PowerShell): its text is the test.
TEST(AutostartScript, TheTaskIsThePlayersWhoeverElevated) {
  for (const bool highest : {true, false}) {
    SCOPED_TRACE(highest ? "highest" : "limited");
    const std::string s = autostart_register_script("C:\\T\\tervalune.exe", "C:\\T", "Tervalune", highest);
    EXPECT_EQ(s.find("USERNAME"), std::string::npos) << s;
    const auto explorer = s.find("\"Name='explorer.exe' AND SessionId=\" + $n");
    const auto console = s.find("(Get-CimInstance Win32_ComputerSystem).UserName");
    const auto checked = s.find("if ($u -notmatch '^S-1-[0-9]+(-[0-9]+)+$')");
    const auto running = s.find("WindowsIdentity]::GetCurrent().User.Value");
    const auto trigger = s.find("New-ScheduledTaskTrigger -AtLogOn -User $u;");
    const auto principal = s.find("New-ScheduledTaskPrincipal -UserId $u -LogonType Interactive -RunLevel ");
    for (const auto at : {explorer, console, checked, running, trigger, principal}) ASSERT_NE(at, std::string::npos) << s;
    EXPECT_LT(explorer, console) << "the session's desktop owner first";
    EXPECT_LT(console, checked);
    EXPECT_LT(checked, running) << "the running account only when no SID came";
    EXPECT_LT(running, trigger);
    EXPECT_NE(s.find("$n = (Get-Process -Id $PID).SessionId"), std::string::npos) << "this process's own session";
    EXPECT_NE(s.find("-MethodName GetOwnerSid"), std::string::npos) << "the owner's SID, not a name to look up";
    EXPECT_NE(s.find(highest ? "-RunLevel Highest;" : "-RunLevel Limited;"), std::string::npos);
  }
}

// schtasks /XML answers in UTF-16, which reaches the program with NULs between the characters.
std::string as_utf16_read_as_utf8(const std::string& text) {
  std::string out = "\xEF\xBF\xBD\xEF\xBF\xBD";  // the byte-order mark, replaced
  for (char c : text) {
    out += c;
    out += '\0';
  }
  return out;
}

TEST_F(AutostartTest, StartRepairReRegistersOnlyATaskOfThisFolderWithAnotherExecutable) {
  const std::string folder = norvane::path_to_utf8(dir_.path());
  const std::string exe = norvane::path_to_utf8(*norvane::executable_path());
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  struct Case {
    const char* name;
    int query_code;
    std::string xml;
    bool re_registered;
  };
  const std::vector<Case> cases = {
      {"old executable in this folder", 0,
       "<Exec><Command>" + upper(folder) + "\\old_name.exe</Command><WorkingDirectory>" + upper(folder) +
           "</WorkingDirectory></Exec>",
       true},
      {"another installation", 0,
       "<Exec><Command>C:\\Otra\\tervalune.exe</Command><WorkingDirectory>C:\\Otra</WorkingDirectory></Exec>", false},
      {"this executable already", 0,
       "<Exec><Command>" + upper(exe) + "</Command><WorkingDirectory>" + folder + "</WorkingDirectory></Exec>", false},
      {"no task", 1, "", false},
  };
  for (const auto& c : cases) {
    runner_.seen.clear();
    bool registered = false;
    runner_.answer = [&](const CommandSpec& s) -> CommandOutput {
      if (is_tool(s, "schtasks") && args_are(s, {"/Query", "/TN", "Tervalune", "/XML"}))
        return {c.query_code, as_utf16_read_as_utf8(c.xml)};
      if (is_tool(s, "powershell")) registered = true;
      return {0, ""};
    };
    autostart_check_thread();
    EXPECT_EQ(registered, c.re_registered) << c.name;
  }
}

TEST_F(AutostartTest, TrayCallbacks) {
  scheduler(true);
  EXPECT_TRUE(tray_autostart_get_cb());
  EXPECT_EQ(tray_autostart_set_cb(false), "Tervalune ya no se abrirá al iniciar Windows.");
  EXPECT_FALSE(tray_autostart_get_cb());
}

// The logon task starts its executable with no prompt: with the highest level only when no other
// account could replace it, the executable's folder and every folder above it judged at the
// registration; else with the limited level (the program asks for elevation as any start does),
// and the reply says why. A system that keeps no accounts apart (Wine) keeps the highest.
TEST_F(AutostartTest, AnExecutableAnotherAccountCouldReplaceGetsTheLimitedLevel) {
  const fs::path folder = own_exe().parent_path();
  struct Case {
    const char* name;
    fs::path open;
    bool separate;
    bool highest;
  };
  const Case cases[] = {
      {"protected all the way up", {}, true, true},
      {"the executable's folder is open", folder, true, false},
      {"a folder above it is open", folder.parent_path(), true, false},
      {"the executable itself is open", own_exe(), true, false},
      {"no accounts kept apart", folder, false, true},
  };
  for (const Case& c : cases) {
    scheduler(false);
    runner_.seen.clear();
    folders_.open = {c.open};
    accounts_.separate = c.separate;
    const Json reply = autostart_set(true);
    EXPECT_EQ(reply["ok"], true) << c.name;
    EXPECT_EQ(reply["enabled"], true) << c.name;
    const std::string why = "otra cuenta de este equipo puede cambiar " + norvane::path_to_utf8(c.open);
    EXPECT_EQ(reply["msg"], c.highest ? "Tervalune se abrirá en la bandeja del sistema al iniciar Windows."
                                      : "Tervalune se abrirá en la bandeja del sistema al iniciar Windows y pedirá "
                                        "permisos de administrador al abrirse, porque su carpeta no está protegida: " +
                                            why + ".")
        << c.name;
    EXPECT_EQ(autostart_limit_reason(), c.highest ? "" : why) << c.name;
    ASSERT_FALSE(runner_.seen.empty()) << c.name;
    const auto& ps = runner_.seen.at(0);
    ASSERT_TRUE(is_tool(ps, "powershell")) << c.name;
    EXPECT_EQ(ps.args.at(4), autostart_register_script(norvane::path_to_utf8(own_exe()), norvane::path_to_utf8(dir_.path()),
                                                       "Tervalune", c.highest))
        << c.name;
    EXPECT_NE(ps.args.at(4).find(c.highest ? "-RunLevel Highest;" : "-RunLevel Limited;"), std::string::npos) << c.name;
  }
}

// What the start found beyond the folder's own list keeps the task at the limited level too: a
// narrowing that failed on an entry below the folder, or an executable there that is not the
// running one.
TEST_F(AutostartTest, AFolderTheStartFoundNotWhollyProtectedGetsTheLimitedLevel) {
  const fs::path folder = own_exe().parent_path();
  const fs::path entry = folder / "tools" / "LibreHardwareMonitor" / "x.dll";
  for (const norvane::FolderTrust trust : {norvane::FolderTrust::OthersMayChange, norvane::FolderTrust::Replaced}) {
    Placement placement;
    placement.folder = folder;
    placement.verdict = {trust, entry, ""};
    placement.elevated = true;
    set_placement(placement);
    scheduler(false);
    runner_.seen.clear();
    EXPECT_EQ(autostart_limit_reason(), folder_verdict_words(placement.verdict));
    EXPECT_EQ(autostart_set(true)["ok"], true);
    ASSERT_FALSE(runner_.seen.empty());
    EXPECT_NE(runner_.seen.at(0).args.at(4).find("-RunLevel Limited;"), std::string::npos);
  }
  placement_reset_for_tests();
  EXPECT_EQ(autostart_limit_reason(), "");
}

// At each start the repair never leaves the task of this installation above the level its folder
// allows: an existing task with the highest level is lowered for a folder another account could
// change, a task of an older executable there is re-registered with the limited level, and one
// that names this executable is otherwise left as it is; one of another installation stays.
TEST_F(AutostartTest, StartRepairKeepsTheLevelTheFolderAllows) {
  const std::string folder = norvane::path_to_utf8(dir_.path());
  const std::string exe = norvane::path_to_utf8(own_exe());
  const auto task = [&](const std::string& command, const std::string& work, const char* level) {
    return "<Task><Actions><Exec><Command>" + command + "</Command><WorkingDirectory>" + work +
           "</WorkingDirectory></Exec></Actions><Principals><Principal id=\"Author\"><RunLevel>" + level +
           "</RunLevel></Principal></Principals></Task>";
  };
  struct Case {
    const char* name;
    std::string xml;
    bool open;
    std::optional<bool> registered_highest;  // nothing: left alone
  };
  const std::vector<Case> cases = {
      {"this executable, highest, open folder", task(exe, folder, "HighestAvailable"), true, false},
      {"this executable, highest, protected", task(exe, folder, "HighestAvailable"), false, std::nullopt},
      {"this executable, limited, open folder", task(exe, folder, "LeastPrivilege"), true, std::nullopt},
      {"this executable, limited, protected", task(exe, folder, "LeastPrivilege"), false, std::nullopt},
      {"an older executable here, protected", task(folder + "\\old_name.exe", folder, "LeastPrivilege"), false, true},
      {"an older executable here, open folder", task(folder + "\\old_name.exe", folder, "HighestAvailable"), true, false},
      {"another installation, open folder", task("C:\\Otra\\tervalune.exe", "C:\\Otra", "HighestAvailable"), true,
       std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<bool> registered;
    runner_.answer = [&](const CommandSpec& s) -> CommandOutput {
      if (is_tool(s, "schtasks") && args_are(s, {"/Query", "/TN", "Tervalune", "/XML"}))
        return {0, as_utf16_read_as_utf8(c.xml)};
      if (is_tool(s, "powershell")) registered = s.args.at(4).find("-RunLevel Highest;") != std::string::npos;
      return {0, ""};
    };
    folders_.open = c.open ? std::set<fs::path>{own_exe().parent_path()} : std::set<fs::path>{};
    autostart_check_thread();
    EXPECT_EQ(registered, c.registered_highest) << c.name;
  }
  const std::string log = norvane::read_file_bytes(norvane::data_dir() / "tervalune.log").value_or("");
  EXPECT_NE(log.find("Inicio con Windows: la tarea ya no abre Tervalune como administrador, porque su carpeta no está "
                     "protegida: otra cuenta de este equipo puede cambiar " +
                     norvane::path_to_utf8(own_exe().parent_path())),
            std::string::npos)
      << log;
}

// Once the program is copied into a folder only administrators can change, the task of this
// installation is pointed at the copy, in the copy's folder, with the level that folder allows.
// Without a task, or with another installation's, nothing is registered.
TEST_F(AutostartTest, TheTaskIsPointedAtAnInstalledCopy) {
  norvane::TaskSchedulerStandIn stand_in(&runner_);
  runner_.answer = [](const CommandSpec&) { return CommandOutput{-1, "not a scheduler command"}; };
  norvane::set_command_runner_for_tests(&stand_in);
  norvane::testing::ScratchDir program_files;
  const fs::path installed = program_files.path() / "Tervalune";
  const fs::path copy = installed / norvane::executable_file_name("tervalune");
  const auto xml = [] { return norvane::run_output(norvane::system_tool("schtasks"), {"/Query", "/TN", "Tervalune", "/XML"}).text; };
  EXPECT_FALSE(autostart_point_at(copy)) << "no task";

  folders_.open = {own_exe().parent_path()};
  ASSERT_EQ(autostart_set(true)["enabled"], true);
  EXPECT_NE(xml().find("<RunLevel>LeastPrivilege</RunLevel>"), std::string::npos) << xml();
  ASSERT_TRUE(autostart_point_at(copy));
  std::string now = xml();
  EXPECT_NE(now.find("<Command>" + norvane::path_to_utf8(copy) + "</Command>"), std::string::npos) << now;
  EXPECT_NE(now.find("<WorkingDirectory>" + norvane::path_to_utf8(installed) + "</WorkingDirectory>"), std::string::npos) << now;
  EXPECT_NE(now.find("<RunLevel>HighestAvailable</RunLevel>"), std::string::npos) << now;
  EXPECT_NE(norvane::read_file_bytes(norvane::data_dir() / "tervalune.log").value_or("").find(
                "Inicio con Windows: la tarea abre ahora " + norvane::path_to_utf8(copy)),
            std::string::npos);

  // The task names the copy now, another installation's to this one: left alone.
  EXPECT_FALSE(autostart_point_at(dir_.path() / "elsewhere" / "tervalune.exe"));
  EXPECT_EQ(xml(), now);
  EXPECT_TRUE(runner_.seen.empty()) << "every command was the scheduler's";
}

// The stand-in scheduler keeps the task so the switch round-trips where Windows is absent.
TEST_F(AutostartTest, RoundTripThroughTheStandInScheduler) {
  norvane::TaskSchedulerStandIn stand_in(&runner_);
  runner_.answer = [](const CommandSpec&) { return CommandOutput{-1, "not a scheduler command"}; };
  norvane::set_command_runner_for_tests(&stand_in);
  // A folder whose name holds quotes of both kinds.
  const fs::path odd = dir_.path() / norvane::path_from_utf8("It's \u2019x");
  fs::create_directories(odd);
  norvane::set_app_dir_for_tests(odd);
  EXPECT_EQ(autostart_query()["enabled"], false);
  EXPECT_EQ(autostart_set(true)["enabled"], true);
  EXPECT_EQ(autostart_set(true)["ok"], true) << "replaced";
  EXPECT_EQ(autostart_query()["enabled"], true);
  const auto xml = norvane::run_output(norvane::system_tool("schtasks"), {"/Query", "/TN", "Tervalune", "/XML"});
  EXPECT_NE(xml.text.find("<WorkingDirectory>" + norvane::path_to_utf8(odd) + "</WorkingDirectory>"), std::string::npos)
      << xml.text;
  EXPECT_NE(xml.text.find("<Arguments>--startup</Arguments>"), std::string::npos);
  // Repair leaves a task that names this executable alone.
  autostart_check_thread();
  EXPECT_EQ(norvane::dump_compact(autostart_set(false)),
            R"({"ok":true,"msg":"Tervalune ya no se abrirá al iniciar Windows.","enabled":false})");
  EXPECT_EQ(autostart_query()["enabled"], false);
  EXPECT_TRUE(runner_.seen.empty()) << "every command was the scheduler's";
}

}  // namespace
