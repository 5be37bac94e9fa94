// Linux: the test program's library path (its run path) holds the current build as
// "libnvidia-ml.so.1", found by name as the driver's own would be. A process keeps the first
// library it loaded under that name, so the older build is not offered here.
#include "nvml_library_test.h"

#include <dlfcn.h>

namespace norvane {

bool install_fake_driver(FakeDriverBuild build, const std::filesystem::path&) {
  if (build != FakeDriverBuild::Current) return false;
  // A sanitizer build may not load a library built for it this way.
  void* lib = dlopen("libnvidia-ml.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return false;
  dlclose(lib);
  return true;
}

void forget_fake_driver() {}

}  // namespace norvane
