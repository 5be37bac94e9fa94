// Every test of the stand-ins starts from the real facilities.
#include "seam_reset.h"

namespace TVN_TEST_NS {
const bool kRegistered = norvane::testing::register_seam_reset();
}  // namespace
