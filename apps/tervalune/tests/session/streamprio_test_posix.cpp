/*
 * Checks on a live child process that restore_affinity_masks gives a saved processor mask back,
 * and that a record with another creation time restores nothing.
 */
#include <gtest/gtest.h>

#include <sched.h>

#include <chrono>
#include <thread>

#include "session/streamprio.h"
#include "child_process.h"
#include "norvane-core/process/processes.h"

namespace tervalune {
namespace TVN_TEST_NS {

std::uint64_t affinity_of(std::uint32_t pid) {
  cpu_set_t set;
  CPU_ZERO(&set);
  // A failed read returns 0, which no real mask can be, so the test can tell it apart.
  if (::sched_getaffinity(static_cast<pid_t>(pid), sizeof set, &set) != 0) return 0;
  std::uint64_t mask = 0;
  for (int bit = 0; bit < 64; ++bit)
    if (CPU_ISSET(bit, &set)) mask |= 1ULL << bit;
  return mask;
}

// A real process left on one processor by an interrupted session gets its whole mask back.
TEST(StreamAffinityRestore, ARunningProcessGetsItsMaskBack) {
  norvane::testing::ChildProcess child("sleep", {"30"});
  ASSERT_NE(child.pid(), 0u);
  const std::uint64_t orig = affinity_of(child.pid());
  // Clearing the lowest bit leaves 0 when only one was set; a failed read skips too.
  if (orig == 0 || (orig & (orig - 1)) == 0) GTEST_SKIP() << "a single processor: nothing to give back";
  std::optional<norvane::ProcessInfo> info;
  for (int i = 0; i < 100 && !info; ++i) {
    for (const auto& p : norvane::list_processes_nt())
      if (p.pid == child.pid() && p.name == "sleep") info = p;
    if (!info) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(info);
  // Keeps the lowest set bit: for 1100, orig - 1 is 1011 and the result 0100.
  const std::uint64_t lowest = orig & ~(orig - 1);
  ASSERT_TRUE(norvane::set_process_affinity(child.pid(), lowest));
  ASSERT_EQ(affinity_of(child.pid()), lowest);
  // Tried first, while the mask is still narrowed.
  EXPECT_EQ(restore_affinity_masks({{child.pid(), "sleep", info->create_time + 1, orig}}), 0u) << "another instance";
  EXPECT_EQ(restore_affinity_masks({{child.pid(), "sleep", info->create_time, orig}}), 1u);
  EXPECT_EQ(affinity_of(child.pid()), orig);
}

}  // namespace
}  // namespace tervalune
