/*
 * Drives sample_process_cpu with a hand-set clock and process list to check how CPU totals become
 * percentages of the whole machine. The sampler keeps the previous call's readings, so a process
 * gets a figure only from the second call that sees it. Each test therefore moves the ticks and
 * the totals between calls on one sampler.
 */
#include "norvane-core/process/proccpu.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "process_rows.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/sysperf.h"

namespace norvane {
namespace TVN_TEST_NS {

using testing::proc;

// The high-resolution counter the sampler reads on a machine of eight processors, with the
// process list the test hands it.
struct FakeCounter final : PerfSystem {
  std::vector<ProcessInfo> processes;
  std::uint64_t ticks = 0, frequency = 10'000'000;
  // The fake installs itself and withdraws in the destructor, so the system never keeps a pointer
  // to a dead object.
  FakeCounter() { set_perf_system_for_tests(this); }
  ~FakeCounter() override { set_perf_system_for_tests(nullptr); }
  std::uint64_t counter() override { return ticks; }
  std::uint64_t counter_frequency() override { return frequency; }
  unsigned logical_processors() override { return 8; }
};

TEST(ProcessCpu, MeasuresTheShareOfTheWholeMachine) {
  FakeCounter m;
  m.processes = {proc(100, "cod.exe"), proc(200, "chrome.exe")};
  ProcessCpuSampler sampler;
  m.ticks = 5'000'000;
  EXPECT_TRUE(sample_process_cpu(sampler, m.processes).empty()) << "the first call only remembers";

  struct Case {
    const char* what;
    std::int64_t game_delta;
    double expected;
  };
  // CPU time counts in 100 ns units, so one second on 8 processors offers 80 000 000 of them: 2
  // 500 000 is 3.125 %, while 90 000 000 would be 112.5 % and is capped.
  const Case cases[] = {
      {"2 500 000 units in 1 s on 8 processors", 2'500'000, 3.125},
      {"more than the machine could run (clock skew)", 90'000'000, 100.0},
      {"a total below the previous one", -40'000, 0.0},
  };
  for (const auto& c : cases) {
    m.ticks += 10'000'000;  // one second at 10 MHz
    // The cases share one sampler, so each delta applies to the total the case before left behind.
    m.processes[0].cpu_time += c.game_delta;
    const auto map = sample_process_cpu(sampler, m.processes);
    ASSERT_TRUE(map.contains(100)) << c.what;
    EXPECT_DOUBLE_EQ(map.at(100), c.expected) << c.what;
    EXPECT_DOUBLE_EQ(map.at(200), 0.0) << c.what;
  }
}

TEST(ProcessCpu, AReusedPidIsNewForOneCall) {
  FakeCounter m;
  m.processes = {proc(100, "cod.exe")};
  ProcessCpuSampler sampler;
  m.ticks = 1;
  sample_process_cpu(sampler, m.processes);
  m.ticks += 10'000'000;
  m.processes[0].create_time += 1;  // another process under the same id
  EXPECT_FALSE(sample_process_cpu(sampler, m.processes).contains(100));
  m.ticks += 10'000'000;
  // The refused call above remembered the new creation time, so this one has a matching reading to
  // compare with.
  EXPECT_TRUE(sample_process_cpu(sampler, m.processes).contains(100));
}

TEST(ProcessCpu, WithoutCounterFrequencyNothingIsMeasured) {
  FakeCounter m;
  m.processes = {proc(100, "cod.exe")};
  m.frequency = 0;
  ProcessCpuSampler sampler;
  for (int i = 0; i < 3; ++i) {
    m.ticks += 10'000'000;
    m.processes[0].cpu_time += 1'000'000;
    EXPECT_TRUE(sample_process_cpu(sampler, m.processes).empty());
    EXPECT_EQ(sampler.previous_time, 0u);
  }
}

}  // namespace TVN_TEST_NS
}  // namespace norvane
