// The start on Linux, where the services stand-in answers for Windows' service control: the
// modules attach (the slimming page seeds the stand-in's table) before the start's repairs, and a
// repair still sees the start modes the registry held before the program's first start.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "api/appcontext.h"
#include "base/app.h"
#include "shell/main.h"
#include "slimming/winslim.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/system/registry.h"
#include "norvane-standins/svcstandin.h"
#include "scripted_runner.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

std::string service_key(const std::string& name) { return "SYSTEM\\CurrentControlSet\\Services\\" + name; }

TEST(StartOnLinux, TheWindowsUpdateRepairSeesAnOrchestratorDisabledBeforeTheFirstStart) {
  norvane::testing::ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  std::filesystem::create_directories(norvane::data_dir());
  ASSERT_TRUE(norvane::reg_set_value("HKLM", service_key("UsoSvc"), "Start", norvane::RegDword{4}));
  ASSERT_TRUE(norvane::reg_set_value("HKLM", service_key("wuauserv"), "Start", norvane::RegDword{3}));
  norvane::testing::ScriptedRunner system;
  norvane::ServiceStandIn services(&system);
  {
    norvane::testing::ScopedRunner scoped(&services);
    AppContext app = make_app_context();
    app.config = Json::object();
    assemble_program(app);  // as the start: every module attaches, then the repairs run
    repair_usosvc();
  }
  EXPECT_EQ(norvane::reg_get_value("HKLM", service_key("UsoSvc"), "Start"), norvane::RegValue(norvane::RegDword{2}));
  EXPECT_EQ(norvane::reg_get_value("HKLM", service_key("UsoSvc"), "DelayedAutostart"),
            norvane::RegValue(norvane::RegDword{1}));
  EXPECT_EQ(norvane::reg_get_value("HKLM", service_key("wuauserv"), "Start"), norvane::RegValue(norvane::RegDword{3}));
  const Json table = norvane::service_stand_in_state()["services"];
  const auto uso = std::find_if(table.begin(), table.end(), [](const Json& s) { return norvane::json_str(s, "name") == "UsoSvc"; });
  ASSERT_NE(uso, table.end());
  EXPECT_EQ(norvane::json_str(*uso, "start_mode"), "Auto");
  EXPECT_EQ(norvane::json_str(*uso, "state"), "Running");
  std::ifstream in(norvane::data_dir() / "tervalune.log", std::ios::binary);
  const std::string log(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(log.find("Windows Update reparado: UsoSvc había quedado deshabilitado"), std::string::npos) << log;
  EXPECT_TRUE(system.seen.empty()) << ::testing::PrintToString(system.lines());
  for (const char* name : {"UsoSvc", "wuauserv"}) norvane::reg_delete_key_tree("HKLM", service_key(name));
}

}  // namespace TVN_TEST_NS
}  // namespace tervalune
