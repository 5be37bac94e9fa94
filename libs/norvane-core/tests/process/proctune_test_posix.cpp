// The Linux stand-in keeps every change in its own table: nothing real changes, a process opens
// only while it is listed, and a new process that reuses a pid starts from the defaults.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "norvane-core/process/processes.h"
#include "norvane-core/process/proctune.h"
#include "seam_reset.h"

namespace norvane {
namespace TVN_TEST_NS {

const bool kReset = testing::register_test_reset([] { process_tuning_reset_for_tests(); });

// Only the process list is replaced; the tuning calls are the stand-in's own.
struct ListedProcesses : ProcessSystem {
  std::vector<ProcessInfo> list;
  std::vector<ProcessInfo> list_nt(std::optional<std::uint32_t>, norvane::ProcessCounters) override { return list; }
};

ProcessInfo listed(std::uint32_t pid, std::int64_t create) {
  ProcessInfo p;
  p.pid = pid;
  p.create_time = create;
  p.name = "x.exe";
  return p;
}

TEST(ProcessTuningStandIn, KeepsChangesPerProcessInstance) {
  ListedProcesses sys;
  sys.list = {listed(500, 1000)};
  set_process_system_for_tests(&sys);
  EXPECT_EQ(process_priority_class(500), kNormalPriorityClass);
  EXPECT_EQ(process_default_cpu_set_count(500), 0u);
  EXPECT_TRUE(set_process_priority_class(500, kIdlePriorityClass));
  EXPECT_TRUE(set_process_power_throttling(500, true));
  EXPECT_TRUE(set_process_default_cpu_sets(500, {260, 261}));
  EXPECT_TRUE(empty_process_working_set(500));
  EXPECT_EQ(process_priority_class(500), kIdlePriorityClass);
  EXPECT_EQ(process_default_cpu_set_count(500), 2u);
  EXPECT_TRUE(set_process_default_cpu_sets(500, {}));
  EXPECT_EQ(process_default_cpu_set_count(500), 0u);

  // Not listed: cannot be opened.
  EXPECT_FALSE(process_priority_class(501));
  EXPECT_FALSE(set_process_priority_class(501, kIdlePriorityClass));
  EXPECT_FALSE(empty_process_working_set(501));
  // The same id with another creation time is another process.
  sys.list = {listed(500, 2000)};
  EXPECT_EQ(process_priority_class(500), kNormalPriorityClass);
}

TEST(ProcessTuningStandIn, NeverChangesARealProcess) {
  const std::uint32_t self = current_process_id();
  const int nice_before = getpriority(PRIO_PROCESS, 0);
  EXPECT_TRUE(set_process_priority_class(self, kIdlePriorityClass));
  EXPECT_EQ(process_priority_class(self), kIdlePriorityClass);
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), nice_before);
}

TEST(ProcessTuningStandIn, RecordsOfThisMachine) {
  // One record per online processor, whatever the kind of processor.
  const auto records = process_system().cpu_set_records();
  ASSERT_TRUE(records);
  const auto table = efficiency_cores_from_records(records->data(), records->size());
  EXPECT_EQ(table.e_core_count + table.other_core_count, cpu_count());
}

}  // namespace
}  // namespace norvane
