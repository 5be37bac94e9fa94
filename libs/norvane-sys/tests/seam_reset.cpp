// Every test of the hardware and network sources starts from the real facilities and zeroed trace
// counters, for a product of its own.
#include "norvane-sys/net.h"
#include "seam_reset.h"

namespace TVN_TEST_NS {
const bool kRegistered = [] {
  norvane::set_product_names(norvane::testing::test_product_names());
  return norvane::testing::register_seam_reset([] {
    norvane::set_net_system_for_tests(nullptr);
    norvane::reset_net_trace_for_tests();
  });
}();
}  // namespace
