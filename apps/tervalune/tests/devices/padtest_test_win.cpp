// The controller scan and test on the machine's own libraries (under Wine: no controller).
#include <gtest/gtest.h>

#include "devices/padtest.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

TEST(PadTestOnWindows, ScanAndTestWithoutAController) {
  const PadScan scan = enumerate_controllers();
  EXPECT_TRUE(scan.xinput);
  EXPECT_TRUE(scan.devices.empty());

  norvane::testing::ScopedFakeClock clock;
  const double before = clock->monotonic_secs();
  const Json result = pad_test_worker(std::nullopt);
  EXPECT_GT(clock->monotonic_secs() - before, 5.6);
  EXPECT_EQ(result["devices"], Json::array());
  EXPECT_FALSE(result.contains("error"));
  EXPECT_TRUE(result["date"].is_string());
}

}  // namespace
}  // namespace tervalune
