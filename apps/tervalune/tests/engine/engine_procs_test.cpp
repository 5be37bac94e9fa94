#include "engine/engine_procs.h"

#include <gtest/gtest.h>

#include "engine_fakes.h"

namespace tervalune {
namespace TVN_TEST_NS {

using testing::FakeMachine;

TEST(ProcessCpu, MeasuresTheShareOfTheWholeMachine) {
  FakeMachine m;
  auto& game = m.add(100, "cod.exe");
  m.add(200, "chrome.exe");
  ProcessCpuSampler sampler;
  m.ticks = 5'000'000;
  EXPECT_TRUE(sample_process_cpu(sampler, m.processes).empty()) << "the first call only remembers";

  struct Case {
    const char* what;
    std::int64_t game_delta;
    double expected;
  };
  const Case cases[] = {
      {"2 500 000 units in 1 s on 8 processors", 2'500'000, 3.125},
      {"more than the machine could run (clock skew)", 90'000'000, 100.0},
      {"a total below the previous one", -40'000, 0.0},
  };
  for (const auto& c : cases) {
    m.ticks += 10'000'000;  // one second at 10 MHz
    m.processes[0].cpu_time += c.game_delta;
    const auto map = sample_process_cpu(sampler, m.processes);
    ASSERT_TRUE(map.contains(100)) << c.what;
    EXPECT_DOUBLE_EQ(map.at(100), c.expected) << c.what;
    EXPECT_DOUBLE_EQ(map.at(200), 0.0) << c.what;
  }
  (void)game;
}

TEST(ProcessCpu, AReusedPidIsNewForOneCall) {
  FakeMachine m;
  m.add(100, "cod.exe");
  ProcessCpuSampler sampler;
  m.ticks = 1;
  sample_process_cpu(sampler, m.processes);
  m.ticks += 10'000'000;
  m.processes[0].create_time += 1;  // another process under the same id
  EXPECT_FALSE(sample_process_cpu(sampler, m.processes).contains(100));
  m.ticks += 10'000'000;
  EXPECT_TRUE(sample_process_cpu(sampler, m.processes).contains(100));
}

TEST(ProcessCpu, WithoutCounterFrequencyNothingIsMeasured) {
  FakeMachine m;
  m.add(100, "cod.exe");
  m.frequency = 0;
  ProcessCpuSampler sampler;
  for (int i = 0; i < 3; ++i) {
    m.ticks += 10'000'000;
    m.processes[0].cpu_time += 1'000'000;
    EXPECT_TRUE(sample_process_cpu(sampler, m.processes).empty());
    EXPECT_EQ(sampler.previous_time, 0u);
  }
}

TEST(ProcessCpu, TopRowsSkipTheSystemAndUnmeasuredProcesses) {
  std::vector<norvane::ProcessInfo> list(4);
  list[0].pid = 0, list[0].name = "System Idle Process";
  list[1].pid = 4, list[1].name = "System";
  list[2].pid = 50, list[2].name = "a.exe", list[2].working_set = 3 * 1048576 / 2;
  list[3].pid = 60, list[3].name = "b.exe";
  const ProcessCpuMap cpu = {{0, 90.0}, {4, 5.0}, {50, 1.5}};
  const auto rows = top_processes_by_ram(list, cpu);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].row.dump(), R"({"name":"a.exe","cpu":1.5,"ram_mb":1.5,"pid":50})");
  EXPECT_TRUE(top_processes_by_ram(list, {}).empty());
}

TEST(ProcessCpu, BackgroundRowsNeedAProcessAndABaseline) {
  std::vector<norvane::ProcessInfo> list(2);
  list[0].pid = 10, list[0].name = "x.exe";
  list[1].pid = 20, list[1].name = "y.exe";
  const ProcessCpuMap cpu = {{10, 12.0}, {20, std::nan("")}, {30, 5.0}, {40, 9.0}};
  const std::unordered_map<std::uint32_t, double> baseline = {{10, 2.0}, {20, 1.0}, {40, 1.0}};
  const auto rows = background_cpu_rows(cpu, {40}, list, baseline);
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& r : rows) {
    if (r.row["name"] == "x.exe") {
      EXPECT_DOUBLE_EQ(r.rank, 10.0);
      EXPECT_EQ(r.row.dump(), R"({"name":"x.exe","cpu":12.0,"avg":2.0})");
    } else {
      EXPECT_EQ(r.row.dump(), R"({"name":"y.exe","cpu":null,"avg":1.0})");
    }
  }
}

}  // namespace
}  // namespace tervalune
