// Linux: the test program's library path (its run path) holds the current build as
// "libnvidia-ml.so.1", found by name as the driver's own would be. A process keeps the first
// library it loaded under that name, so the older build is not offered here.
#include "nvml_library_test.h"

namespace norvane {

bool install_fake_driver(FakeDriverBuild build, const std::filesystem::path&) {
  return build == FakeDriverBuild::Current;
}

void forget_fake_driver() {}

}  // namespace norvane
