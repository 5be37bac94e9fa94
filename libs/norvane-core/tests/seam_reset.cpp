// Every test of the platform layer starts from the real facilities.
#include "seam_reset.h"

namespace {
const bool kRegistered = norvane::testing::register_seam_reset();
}  // namespace
