// The cleaning-size walk and the uncapped tree size over a generated tree of 200,000 files (200
// folders of 1,000 small files), built once in the temporary folder and removed at exit.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "slimming/extras.h"
#include "slimming/winslim.h"
#include "norvane-core/system/gcc_warning.h"
#include "norvane-core/text/text.h"

namespace {

namespace fs = std::filesystem;

struct Tree {
  fs::path root;
  Tree() {
    root = fs::temp_directory_path() / ("tervalune-walk-bench-" + std::to_string(::getpid()));
    for (int d = 0; d < 200; ++d) {
      // GCC 12 false positive inside std::string (a text put before or over a string).
      NORVANE_GCC_WARNING_OFF("-Wrestrict")
      const fs::path dir = root / ("d" + std::to_string(d));
      NORVANE_GCC_WARNING_ON
      fs::create_directories(dir);
      // GCC 12 false positive inside std::string (a text put before or over a string).
      NORVANE_GCC_WARNING_OFF("-Wrestrict")
      for (int f = 0; f < 1000; ++f) std::ofstream(dir / ("f" + std::to_string(f))) << "x";
      NORVANE_GCC_WARNING_ON
    }
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const std::string& tree_root() {
  static Tree tree;
  static const std::string text = norvane::path_to_utf8(tree.root);
  return text;
}

void BM_SlimFolderSize(benchmark::State& state) {
  const std::string& root = tree_root();
  for (auto _ : state) {
    std::uint64_t total = 0, files = 0;
    benchmark::DoNotOptimize(tervalune::slim_folder_size(root, total, files));
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * 200'000);
}
BENCHMARK(BM_SlimFolderSize)->Unit(benchmark::kMillisecond);

void BM_DirSizeRecursive(benchmark::State& state) {
  const std::string& root = tree_root();
  for (auto _ : state) benchmark::DoNotOptimize(tervalune::dir_size_recursive(root));
  state.SetItemsProcessed(state.iterations() * 200'000);
}
BENCHMARK(BM_DirSizeRecursive)->Unit(benchmark::kMillisecond);

}  // namespace
