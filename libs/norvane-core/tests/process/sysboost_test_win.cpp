/*
 * Asks the real system for the timer resolution and then releases it, so the request does not
 * outlast the test's own two calls.
 */
#include <gtest/gtest.h>

#include "norvane-core/process/sysboost.h"

namespace norvane {
namespace TVN_TEST_NS {

TEST(BoostSystemWindows, TheTimerResolutionIsRequestedAndReleased) {
  const auto set = boost_system().set_timer_resolution(kBoostTimerResolution, true);
  ASSERT_TRUE(set) << "ntdll exports NtSetTimerResolution";
  EXPECT_GE(*set, 0);
  const auto release = boost_system().set_timer_resolution(kBoostTimerResolution, false);
  ASSERT_TRUE(release);
}

}  // namespace
}  // namespace norvane
