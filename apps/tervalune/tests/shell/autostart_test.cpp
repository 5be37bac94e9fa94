#include "shell/autostart.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "norvane-core/command.h"
#include "norvane-core/datadir.h"
#include "scripted_runner.h"
#include "norvane-core/taskstandin.h"
#include "test_support.h"
#include "norvane-core/text.h"

using namespace tervalune;
using norvane::CommandOutput;
using norvane::CommandSpec;
namespace fs = std::filesystem;

namespace TVN_TEST_NS {

using norvane::testing::ScriptedRunner;

bool is_tool(const CommandSpec& s, const char* tool) { return s.program == norvane::system_tool(tool); }
bool args_are(const CommandSpec& s, std::vector<std::string> a) { return s.args == a; }

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(dir_.path());
    norvane::set_command_runner_for_tests(&runner_);
    runner_.spawn_result = false;
  }
  void TearDown() override { norvane::set_command_runner_for_tests(nullptr); }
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
            "-WorkingDirectory 'C:\\Juegos';$t = New-ScheduledTaskTrigger -AtLogOn -User $env:USERNAME; "
            "$t.Delay = 'PT20S';$p = New-ScheduledTaskPrincipal -UserId $env:USERNAME -LogonType Interactive "
            "-RunLevel Highest;$s = New-ScheduledTaskSettingsSet -AllowStartIfOnBatteries "
            "-DontStopIfGoingOnBatteries -ExecutionTimeLimit ([TimeSpan]::Zero) -MultipleInstances IgnoreNew "
            "-StartWhenAvailable;Register-ScheduledTask -TaskName 'Tervalune' -Action $a -Trigger $t -Principal "
            "$p -Settings $s -Description 'Abre Tervalune en la bandeja del sistema al iniciar sesion.' -Force | "
            "Out-Null");
  // A folder name cannot end its literal: plain and typographic quotes are doubled.
  const std::string s = autostart_register_script("C:\\It's\\t.exe", "C:\\D\u2019x';calc;'", "Tervalune");
  EXPECT_NE(s.find("-Execute 'C:\\It''s\\t.exe'"), std::string::npos);
  EXPECT_NE(s.find("-WorkingDirectory 'C:\\D\u2019\u2019x'';calc;'''"), std::string::npos);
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
