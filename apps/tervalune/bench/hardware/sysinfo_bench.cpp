// The game folder's size walk over one folder of 400,000 empty files (the most it counts), built
// once in the temporary folder and removed at exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "hardware/sysinfo.h"
#include "norvane-core/system/gcc_warning.h"
#include "norvane-core/text/text.h"

namespace {

namespace fs = std::filesystem;

struct CrowdedFolder {
  fs::path root;
  CrowdedFolder() {
    root = fs::temp_directory_path() / ("tervalune-size-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    for (int f = 0; f < 400000; ++f) {
      // GCC 12 false positive inside std::string (a text put before or over a string).
      NORVANE_GCC_WARNING_OFF("-Wrestrict")
      const std::string name = (root / ("f" + std::to_string(f))).string();
      NORVANE_GCC_WARNING_ON
      const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY, 0644);
      if (fd >= 0) ::close(fd);
    }
  }
  ~CrowdedFolder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void BM_GameFolderSizeWalk(benchmark::State& state) {
  static CrowdedFolder folder;
  const std::string root = norvane::path_to_utf8(folder.root);
  for (auto _ : state) benchmark::DoNotOptimize(tervalune::folder_size_capped(root, 400000));
  state.SetItemsProcessed(state.iterations() * 400000);
}
BENCHMARK(BM_GameFolderSizeWalk)->Unit(benchmark::kMillisecond);

}  // namespace
