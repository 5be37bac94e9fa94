// What the harnesses share: a scratch folder of their own in memory, and a check that stops the
// run with a message (libFuzzer keeps the input that made it stop).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace tervalune::fuzz {

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

// <memory folder>/tervalune-fuzz-<pid>/<name>: in memory where /dev/shm exists, so file steps
// cost little; removed when the run ends normally.
class ScratchRoot {
 public:
  explicit ScratchRoot(const char* name) {
    const std::filesystem::path base =
        std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
    root_ = base / ("tervalune-fuzz-" + std::to_string(::getpid()));
    dir_ = root_ / name;
    std::filesystem::create_directories(dir_);
  }
  ~ScratchRoot() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path root_;
  std::filesystem::path dir_;
};

}  // namespace tervalune::fuzz
