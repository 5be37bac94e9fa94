// Service start types and stopping: the sc.exe commands sent, the registry fallback of a failed
// config, and the stop's waits, second stop and calling off through the pause generation.
#include "slimming/svcctl.h"

#include <gtest/gtest.h>

#include "norvane-core/files/datadir.h"
#include "norvane-core/system/registry.h"
#include "scripted_runner.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

using norvane::testing::ScriptedRunner;
using norvane::testing::ScopedRunner;
using Lines = std::vector<std::string>;

class ServiceControl : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(scratch_.path());
    // A random name keeps the test's key apart from the services that exist on the PC, since the
    // registry fallback writes under the Services key itself.
    name_ = "TervaluneTestSvc" + norvane::random_u64();
  }
  // Removing the key here also covers a test that stopped early at a failed ASSERT.
  void TearDown() override { norvane::reg_delete_key_tree("HKLM", key()); }
  std::string key() const { return "SYSTEM\\CurrentControlSet\\Services\\" + name_; }
  std::optional<norvane::RegValue> value(const char* n) const { return norvane::reg_get_value("HKLM", key(), n); }

  norvane::testing::ScratchDir scratch_;
  std::string name_;
};

TEST_F(ServiceControl, SetStartRunsScConfigAndFallsBackToTheRegistry) {
  struct Case {
    long long start;
    bool delayed;
    const char* mode;
    // Empty means that the fallback must leave DelayedAutostart absent, which is the case for
    // every start type but 2.
    std::optional<std::uint32_t> delayed_value;  // written by the fallback
  };
  // The delayed flag counts with start 2 alone: {4, true} is plain "disabled". Start 1 has no word
  // of its own here and is sent as "demand", yet the fallback still writes the number 1 as it was
  // given.
  const Case cases[] = {{2, true, "delayed-auto", 1}, {2, false, "auto", 0}, {3, false, "demand", {}},
                        {4, true, "disabled", {}},    {1, false, "demand", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ScriptedRunner ok;
    {
      ScopedRunner scoped(&ok);
      service_set_start(name_, c.start, c.delayed);
    }
    EXPECT_EQ(ok.lines(), (Lines{"sc config " + name_ + " start= " + c.mode}));
    // A config that succeeded leaves the registry to sc.exe: a value found here would mean that
    // the fallback ran as well.
    EXPECT_FALSE(value("Start"));

    ScriptedRunner failing;
    // The exit code 5 stands for a refused config and is what sends service_set_start to the
    // registry.
    failing.answer = [](const norvane::CommandSpec&) { return norvane::CommandOutput{5, "[SC] OpenService FAILED 5"}; };
    {
      ScopedRunner scoped(&failing);
      service_set_start(name_, c.start, c.delayed);
    }
    EXPECT_EQ(value("Start"), norvane::RegValue(norvane::RegDword{static_cast<std::uint32_t>(c.start)}));
    if (c.delayed_value) EXPECT_EQ(value("DelayedAutostart"), norvane::RegValue(norvane::RegDword{*c.delayed_value}));
    else EXPECT_FALSE(value("DelayedAutostart"));
    // The values of this row would otherwise break the next row's check that a successful config
    // writes nothing.
    norvane::reg_delete_key_tree("HKLM", key());
  }
}

TEST_F(ServiceControl, ReadStartTakesNumbersAndReportsAnAbsentService) {
  const ServiceStart absent = service_read_start(name_);
  EXPECT_FALSE(absent.found);
  EXPECT_EQ(absent.delayed, 0);
  ASSERT_TRUE(norvane::reg_set_value("HKLM", key(), "Start", norvane::RegDword{2}));
  // A QWORD is taken as a number just like a DWORD, so the mixed pair reads as start 2, delayed 1.
  ASSERT_TRUE(norvane::reg_set_value("HKLM", key(), "DelayedAutostart", norvane::RegQword{1}));
  const ServiceStart s = service_read_start(name_);
  EXPECT_TRUE(s.found);
  EXPECT_EQ(s.start, 2);
  EXPECT_EQ(s.delayed, 1);
  // Text is not converted even when it holds digits. A Start of the wrong type counts as no
  // service at all, and a DelayedAutostart of the wrong type as 0.
  ASSERT_TRUE(norvane::reg_set_value("HKLM", key(), "Start", norvane::RegSz{"2"}));
  ASSERT_TRUE(norvane::reg_set_value("HKLM", key(), "DelayedAutostart", norvane::RegSz{"1"}));
  EXPECT_FALSE(service_read_start(name_).found);
  EXPECT_EQ(service_read_start(name_).delayed, 0);
}

TEST_F(ServiceControl, StopWaitsForStoppedAndSendsASecondStopInTheThirdAttempt) {
  // The waits run on the fake clock, so the test can measure the seconds slept by reading it
  // before and after.
  norvane::testing::ScopedFakeClock clock;
  const std::string running = "SERVICE_NAME: x\r\n        STATE              : 4  RUNNING\r\n";
  const std::string stopped = "SERVICE_NAME: x\r\n        STATE              : 1  STOPPED\r\n";
  struct Case {
    const char* what;
    std::vector<std::string> queries;  // answers of the successive queries
    Lines expected;
    double waited;  // seconds slept, half a second after each query that did not end the wait
  };
  const std::string stop = "sc stop " + name_, query = "sc query " + name_;
  // In "keeps running" the second stop goes out after the third query, and the wait gives up after
  // the fifth: 5 queries x 0.5 s = 2.5 s. An answer of "STOPPED" or an empty one ends the wait
  // without a sleep, so the pending row sleeps once, 0.5 s.
  const Case cases[] = {
      {"stops at once", {stopped}, {stop, query}, 0.0},
      {"empty answer ends the wait", {""}, {stop, query}, 0.0},
      {"keeps running", {running, running, running, running, running},
       {stop, query, query, query, stop, query, query}, 2.5},
      {"pending then stopped", {"STATE : 3  STOP_PENDING", stopped}, {stop, query, query}, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedRunner r;
    std::size_t next = 0;
    r.answer = [&](const norvane::CommandSpec& cmd) {
      // Stop commands must not use up an answer, or the queries of the row would shift.
      if (cmd.args[0] != "query") return norvane::CommandOutput{0, ""};
      // Past the end of the list the service keeps running, so a query too many shows up as an
      // extra line in the comparison.
      return norvane::CommandOutput{0, next < c.queries.size() ? c.queries[next++] : running};
    };
    const double before = clock->monotonic_secs();
    {
      ScopedRunner scoped(&r);
      service_stop(name_, false, 0);
    }
    EXPECT_EQ(r.lines(), c.expected);
    // A stop may take 20 seconds and a query 10 before the runner gives up on them.
    for (const auto& spec : r.seen) EXPECT_EQ(spec.timeout_secs, spec.args[0] == "stop" ? 20u : 10u);
    EXPECT_DOUBLE_EQ(clock->monotonic_secs() - before, c.waited);
  }
}

TEST_F(ServiceControl, ANewPauseGenerationCallsTheWaitOff) {
  norvane::testing::ScopedFakeClock clock;
  // The counter belongs to the whole process and may have been moved before, so the test starts
  // from its present value instead of assuming 0.
  const std::uint64_t gen = pause_generation().load();
  ScriptedRunner r;
  int queries = 0;
  r.answer = [&](const norvane::CommandSpec& cmd) {
    if (cmd.args[0] == "query" && ++queries == 2) pause_generation().fetch_add(1);
    return norvane::CommandOutput{0, "STATE : 4  RUNNING"};
  };
  {
    ScopedRunner scoped(&r);
    service_stop(name_, true, gen);
  }
  // The generation moved during the second query: the wait after it is the last step.
  EXPECT_EQ(queries, 2);
  // The three commands are the stop and two queries; the second stop is never reached.
  EXPECT_EQ(r.lines().size(), 3u);

  // Without the check the generation does not matter.
  queries = 0;
  // The copied answer still counts in the same `queries` and moves the generation again at its
  // second query. That is why the counter is set back to 0 above, and why the full five queries
  // prove that the move was ignored.
  ScriptedRunner unchecked;
  unchecked.answer = r.answer;
  {
    ScopedRunner scoped(&unchecked);
    service_stop(name_, false, gen);
  }
  EXPECT_EQ(queries, 5);

  // A generation that moved before the stop returns right after the first command.
  ScriptedRunner early;
  {
    ScopedRunner scoped(&early);
    // By now `gen` is two moves behind. The stop itself is still sent, because the generation is
    // first compared after it; what is saved are the queries and the waits.
    service_stop(name_, true, gen);
  }
  EXPECT_EQ(early.lines(), (Lines{"sc stop " + name_}));
}

}  // namespace
}  // namespace tervalune
