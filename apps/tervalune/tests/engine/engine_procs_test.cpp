/*
 * Checks which processes get a row in the RAM list and in the background CPU list, and the exact
 * JSON of those rows.
 */
#include "engine/engine_procs.h"

#include <gtest/gtest.h>

namespace tervalune {
namespace TVN_TEST_NS {

using norvane::ProcessCpuMap;

TEST(ProcessCpu, TopRowsSkipTheSystemAndUnmeasuredProcesses) {
  std::vector<norvane::ProcessInfo> list(4);
  list[0].pid = 0, list[0].name = "System Idle Process";
  list[1].pid = 4, list[1].name = "System";
  // 3 * 1048576 / 2 is 1572864 bytes, which the row shows as 1.5 MB.
  list[2].pid = 50, list[2].name = "a.exe", list[2].working_set = 3 * 1048576 / 2;
  list[3].pid = 60, list[3].name = "b.exe";
  // Pids 0 and 4 have readings and are still left out; b.exe is dropped because it has none.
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
  // The NaN of pid 20 keeps its row and is written as null. Pid 30 has no baseline, and pid 40 is
  // in the second argument and absent from the list.
  const ProcessCpuMap cpu = {{10, 12.0}, {20, std::nan("")}, {30, 5.0}, {40, 9.0}};
  const std::unordered_map<std::uint32_t, double> baseline = {{10, 2.0}, {20, 1.0}, {40, 1.0}};
  const auto rows = background_cpu_rows(cpu, {40}, list, baseline);
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& r : rows) {
    if (r.row["name"] == "x.exe") {
      // The rank is the rise over the baseline: 12.0 - 2.0.
      EXPECT_DOUBLE_EQ(r.rank, 10.0);
      EXPECT_EQ(r.row.dump(), R"({"name":"x.exe","cpu":12.0,"avg":2.0})");
    } else {
      EXPECT_EQ(r.row.dump(), R"({"name":"y.exe","cpu":null,"avg":1.0})");
    }
  }
}

}  // namespace
}  // namespace tervalune
