// A real child process's priority class is set and read back, and the tuning calls answer for it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "child_process.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/process/proctune.h"
#include "seam_reset.h"

namespace norvane {
namespace TVN_TEST_NS {

const bool kReset = testing::register_test_reset([] { process_tuning_reset_for_tests(); });

TEST(ProcessTuningWindows, ChildPriorityClassIsSetAndReadBack) {
  testing::ChildProcess child(*executable_path(),
                              {"--gtest_also_run_disabled_tests", "--gtest_filter=ProcessChild.DISABLED_Sleep"});
  ASSERT_TRUE(child.started());
  EXPECT_EQ(process_priority_class(child.pid()), kNormalPriorityClass);
  for (std::uint32_t cls : {kIdlePriorityClass, kBelowNormalPriorityClass, kNormalPriorityClass}) {
    EXPECT_TRUE(set_process_priority_class(child.pid(), cls));
    EXPECT_EQ(process_priority_class(child.pid()), cls);
  }
  // The calls the system may lack answer without failing hard.
  set_process_power_throttling(child.pid(), true);
  set_process_power_throttling(child.pid(), false);
  EXPECT_TRUE(empty_process_working_set(child.pid()));
  EXPECT_FALSE(process_priority_class(0xFFFFFFF0u));
}

}  // namespace
}  // namespace norvane
