/*
 * On Linux the boost system gives no memory lists and no answer to a timer resolution request.
 */
#include <gtest/gtest.h>

#include "norvane-core/process/sysboost.h"

namespace norvane {
namespace TVN_TEST_NS {

TEST(BoostSystemLinux, HasNeitherTheMemoryListsNorTheTimerCall) {
  EXPECT_FALSE(boost_system().memory_lists());
  EXPECT_FALSE(boost_system().set_timer_resolution(kBoostTimerResolution, true));
}

}  // namespace
}  // namespace norvane
