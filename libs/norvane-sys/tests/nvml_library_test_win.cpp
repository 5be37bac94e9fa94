// Windows: no "nvml.dll" in the system folder, so the library is reached through the driver's
// NVSMI folder under a Program Files folder of the test's own.
#include "nvml_library_test.h"

#include <windows.h>

#include "test_support.h"

namespace norvane {

bool install_fake_driver(FakeDriverBuild build, const std::filesystem::path& scratch) {
  const std::filesystem::path built = build == FakeDriverBuild::Current ? FAKE_NVML_CURRENT : FAKE_NVML_OLDER;
  // Each build in a folder of its own: a library is told apart by its full path.
  const auto program_files = scratch / (build == FakeDriverBuild::Current ? "pf-current" : "pf-older");
  const auto folder = program_files / "NVIDIA Corporation" / "NVSMI";
  std::filesystem::create_directories(folder);
  std::error_code ec;
  std::filesystem::copy_file(built, folder / "nvml.dll", std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return false;
  testing::set_env("ProgramFiles", program_files.string().c_str());
  return true;
}

// The loader keeps a library loaded once per load, and a later load of the same file name would
// get it again: every load of the test's library is released here.
void forget_fake_driver() {
  for (int i = 0; i < 1000; ++i) {
    HMODULE loaded = GetModuleHandleW(L"nvml.dll");
    if (!loaded) break;
    FreeLibrary(loaded);
  }
  testing::set_env("ProgramFiles", "C:\\Program Files");
}

}  // namespace norvane
