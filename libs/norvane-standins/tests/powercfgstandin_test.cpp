// The powercfg stand-in: its answers in the tool's wording, its plans and values kept in the data
// folder, its record of calls, and its place in front of the other runners.
#include "norvane-standins/powercfgstandin.h"

#include <gtest/gtest.h>

#include "norvane-core/files/datadir.h"
#include "norvane-core/system/registry.h"
#include "scripted_runner.h"
#include "test_support.h"

namespace norvane {
namespace TVN_TEST_NS {

// Sends argument lists, without the program name, to the function that makes the answers, and
// checks text, exit code and what is left behind. Plans, values and the call record build up from
// one call to the next, so the steps within a test depend on their order. Hibernation is
// different: its result is read from the registry. The last test goes through the runner class
// instead, to see which programs it keeps.
class PowercfgStandInTest : public ::testing::Test {
 protected:
  // A new folder for each test gives it the default plan and an empty record, which the
  // active-plan check and the call count rely on.
  void SetUp() override { set_app_dir_for_tests(scratch_.path()); }
  CommandOutput call(std::vector<std::string> args) { return powercfg_stand_in_answer(args); }
  testing::ScratchDir scratch_;
};

TEST_F(PowercfgStandInTest, ActivePlanValuesAndSwitches) {
  EXPECT_EQ(call({"/getactivescheme"}).text, "GUID del esquema de energía: 381b4222-f694-41f0-9685-ff5bb260df2e  (Equilibrado)\r\n");
  // Values go in as decimal and come out as eight hex digits: 1200 is 4*256 + 11*16, so
  // 0x000004b0, and 60 is 3*16 + 12, so 0x0000003c.
  ASSERT_EQ(call({"/setacvalueindex", "SCHEME_CURRENT", "SUB_DISK", "DISKIDLE", "1200"}).code, 0);
  // The lower-case names must reach the same setting as the upper-case ones, since the query below
  // finds both values under one name.
  ASSERT_EQ(call({"/setdcvalueindex", "SCHEME_CURRENT", "sub_disk", "diskidle", "60"}).code, 0);
  const auto q = call({"/q", "SCHEME_CURRENT", "SUB_DISK", "DISKIDLE"});
  EXPECT_EQ(q.code, 0);
  const auto ac = q.text.find("corriente alterna actual: 0x000004b0");
  const auto dc = q.text.find("corriente continua actual: 0x0000003c");
  EXPECT_NE(ac, std::string::npos);
  EXPECT_NE(dc, std::string::npos);
  EXPECT_LT(ac, dc);
  // The plan is given in capitals here and in small letters in the list, so the comparison must
  // ignore case.
  EXPECT_EQ(call({"/setactive", "8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C"}).code, 0);
  EXPECT_NE(call({"/getactivescheme"}).text.find("(Alto rendimiento)"), std::string::npos);
  // Each plan keeps its own values.
  EXPECT_NE(call({"/query", "SCHEME_CURRENT", "SUB_DISK", "DISKIDLE"}).text.find("alterna actual: 0x000004b0"), std::string::npos);
  // A well-formed GUID that names no plan is refused, as are the unknown subgroup and the value
  // that is not a number further down.
  EXPECT_EQ(call({"/setactive", "00000000-0000-0000-0000-000000000000"}).code, 1);
  EXPECT_EQ(call({"/q", "SCHEME_CURRENT", "SUB_NONE", "X"}).code, 1);
  EXPECT_EQ(call({"/setacvalueindex", "", "SUB_DISK", "DISKIDLE", "1"}).code, 1);
  EXPECT_EQ(call({"/setacvalueindex", "SCHEME_CURRENT", "SUB_DISK", "DISKIDLE", "x"}).code, 1);
  const auto state = read_json_file(data_dir() / "powercfg_estado.json");
  ASSERT_TRUE(state);
  // All eleven calls above are in the record, the refused ones included, so failing must not skip
  // the recording.
  EXPECT_EQ((*state)["calls"].size(), 11u);
  EXPECT_EQ((*state)["calls"][1], Json::array({"/setacvalueindex", "SCHEME_CURRENT", "SUB_DISK", "DISKIDLE", "1200"}));
}

TEST_F(PowercfgStandInTest, ListNamesEveryPlanAndMarksTheActiveOne) {
  const std::string header = "\r\nCombinaciones de energía existentes (* Activo)\r\n-----------------------------------\r\n";
  EXPECT_EQ(call({"/list"}).text, header +
                                      "GUID del esquema de energía: 381b4222-f694-41f0-9685-ff5bb260df2e  (Equilibrado) *\r\n"
                                      "GUID del esquema de energía: 8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c  (Alto rendimiento)\r\n"
                                      "GUID del esquema de energía: a1841308-3541-4fab-bc81-f71556f20b4a  (Economizador)\r\n");
  ASSERT_EQ(call({"/setactive", "a1841308-3541-4fab-bc81-f71556f20b4a"}).code, 0);
  const auto listed = call({"/L"});
  EXPECT_EQ(listed.code, 0);
  // The line break straight after the name matters: with the active mark still there, " *" would
  // stand between them and the search would fail.
  EXPECT_NE(listed.text.find("(Equilibrado)\r\n"), std::string::npos);
  EXPECT_NE(listed.text.find("(Economizador) *\r\n"), std::string::npos);
}

TEST_F(PowercfgStandInTest, HibernationSwitchLivesInTheRegistry) {
  const std::string key = "SYSTEM\\CurrentControlSet\\Control\\Power";
  // Start without the value, so that what is read next can only come from the call.
  reg_delete_value("HKLM", key, "HibernateEnabled");
  ASSERT_EQ(call({"/h", "off"}).code, 0);
  EXPECT_EQ(reg_get_value("HKLM", key, "HibernateEnabled"), RegValue(RegDword{0}));
  ASSERT_EQ(call({"/H", "ON"}).code, 0);
  EXPECT_EQ(reg_get_value("HKLM", key, "HibernateEnabled"), RegValue(RegDword{1}));
  EXPECT_EQ(call({"/h"}).code, 1);
  EXPECT_EQ(call({"/h", "maybe"}).code, 1);
  // Neither the missing word nor the unknown one may touch the value set by the last good call.
  EXPECT_EQ(reg_get_value("HKLM", key, "HibernateEnabled"), RegValue(RegDword{1}));
  // Without the rights to write HKLM the tool fails the way Windows' own does.
  reg_deny_root_for_tests("HKLM", true);
  // The answer is kept and checked after the root is writable again, so the denial does not last
  // into other tests.
  const auto denied = call({"/h", "off"});
  reg_deny_root_for_tests("HKLM", false);
  EXPECT_EQ(denied.code, 1);
  EXPECT_NE(denied.text.find("Acceso denegado"), std::string::npos);
}

TEST_F(PowercfgStandInTest, OtherProgramsGoToTheNextRunner) {
  testing::ScriptedRunner next;
  PowercfgStandIn stand_in(&next);
  EXPECT_EQ(stand_in.run({system_tool("powercfg"), {"/getactivescheme"}, 30, true}).code, 0);
  stand_in.run({system_tool("reg"), {"query"}, 5, true});
  // The list holds the reg line alone, which also shows that the powercfg call before it was not
  // passed on.
  EXPECT_EQ(next.lines(), std::vector<std::string>{"reg query"});
}

}  // namespace
}  // namespace norvane
