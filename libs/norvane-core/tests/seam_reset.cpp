// Every test of the platform layer starts from the real facilities, for a product of its own.
#include "seam_reset.h"

namespace TVN_TEST_NS {
const bool kRegistered = [] {
  norvane::set_product_names(norvane::testing::test_product_names());
  return norvane::testing::register_seam_reset();
}();
}  // namespace
