// The repair programs' stand-in: built-in answers, scripted answers (the program and first argument
// before the program alone), the record of every call, and other programs left to the next runner.
#include "norvane-standins/repairstandin.h"

#include <gtest/gtest.h>

#include "norvane-core/files/datadir.h"
#include "scripted_runner.h"
#include "test_support.h"

namespace norvane {
namespace TVN_TEST_NS {

TEST(RepairStandIn, AnswersRecordsAndPassesOthersOn) {
  testing::ScratchDir scratch;
  set_app_dir_for_tests(scratch.path());
  testing::ScriptedRunner next;
  next.answer = [](const CommandSpec&) { return CommandOutput{9, "next"}; };
  RepairStandIn stand_in(&next);
  auto run = [&](const char* tool, std::vector<std::string> args) {
    return stand_in.run({system_tool(tool), std::move(args), 20, true});
  };
  EXPECT_EQ(run("sfc", {"/scannow"}).code, 0);
  EXPECT_NE(run("ipconfig", {"/flushdns"}).text.find("DNS"), std::string::npos);

  set_repair_stand_in_state(Json{{"answers", {{"netsh", {{"code", 1}, {"text", "Acceso denegado."}}},
                                              {"netsh int", {{"code", 0}, {"text", "Aceptar."}}}}}});
  const CommandOutput winsock = run("netsh", {"winsock", "reset"});
  EXPECT_EQ(winsock.code, 1);
  EXPECT_EQ(winsock.text, "Acceso denegado.");
  EXPECT_EQ(run("netsh", {"INT", "ip", "reset"}).code, 0);
  EXPECT_EQ(run("ping", {"-c", "2", "1.1.1.1"}).text, "next");
  EXPECT_EQ(next.seen.size(), 1u);

  const Json calls = repair_stand_in_state()["calls"];
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (Json{{"tool", "netsh"}, {"args", {"winsock", "reset"}}}));
}

}  // namespace
}  // namespace norvane
