// Helpers shared by the platform layer's tests: a scratch folder and a controllable clock.
#pragma once

#include <atomic>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "norvane-core/files/datadir.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/json.h"

namespace norvane::testing {

inline void write_file(const std::filesystem::path& p, const std::string& bytes);

// A fresh folder under the system's temporary folder, removed with the object.
class ScratchDir {
 public:
  ScratchDir() {
    path_ = std::filesystem::temp_directory_path() / ("tervalune-test-" + random_u64());
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A clock that stands still until a test moves it; sleeping moves it instead of waiting.
struct FakeClock final : Clock {
  std::atomic<std::uint64_t> ticks{kUnixEpochTicks};
  std::atomic<double> mono{1000.0};
  void set_unix(double secs) { ticks = kUnixEpochTicks + static_cast<std::uint64_t>(secs * 1e7); }
  std::uint64_t system_ticks() override { return ticks.load(); }
  double monotonic_secs() override { return mono.load(); }
  void sleep_secs(double secs) override {
    mono = mono.load() + secs;
    ticks += static_cast<std::uint64_t>(secs * 1e7);
  }
};

// The real clock, counting the sleeps taken through it while installed: a test tells by the count
// what a thread did (it slept between passes, it stopped within one step) where the time it took
// would depend on the machine.
class ScopedCountingClock final : public Clock {
 public:
  ScopedCountingClock() { set_clock_for_tests(this); }
  ~ScopedCountingClock() override { set_clock_for_tests(nullptr); }
  ScopedCountingClock(const ScopedCountingClock&) = delete;
  ScopedCountingClock& operator=(const ScopedCountingClock&) = delete;
  int sleeps() const { return sleeps_.load(); }

 private:
  std::uint64_t system_ticks() override { return real_.system_ticks(); }
  double monotonic_secs() override { return real_.monotonic_secs(); }
  void sleep_secs(double secs) override {
    ++sleeps_;
    real_.sleep_secs(secs);
  }
  Clock& real_ = clock();
  std::atomic<int> sleeps_{0};
};

// Installs a fake clock for the life of the object.
class ScopedFakeClock {
 public:
  ScopedFakeClock() { set_clock_for_tests(&clock_); }
  ~ScopedFakeClock() { set_clock_for_tests(nullptr); }
  FakeClock& operator*() { return clock_; }
  FakeClock* operator->() { return &clock_; }

 private:
  FakeClock clock_;
};

// Runs a python3 program (Linux only: the reference for behaviour copied from Python) and gives
// its standard output; nothing when python3 is not there.
inline std::optional<std::string> run_python(const std::string& program) {
#ifdef _WIN32
  (void)program;
  return std::nullopt;
#else
  auto script = std::filesystem::temp_directory_path() / ("tervalune-oracle-" + random_u64() + ".py");
  write_file(script, program);
  FILE* p = popen(("PYTHONHASHSEED=0 python3 " + script.string()).c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  std::filesystem::remove(script);
  if (rc != 0) return std::nullopt;
  return out;
#endif
}

// Sets (or, with nullptr, removes) an environment variable of this process; children inherit it.
inline void set_env(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value ? value : "");
#else
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

#ifndef _WIN32
// A folder that refuses new entries for as long as the object lives: its mode without write bits,
// and where that does not stop this process (run as root) the immutable attribute as well.
// `held()` is false when neither stops it here; the folder is given back as it was at the end.
class ScopedUnwritableFolder {
 public:
  explicit ScopedUnwritableFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    namespace fs = std::filesystem;
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    if (!accepts_files()) {
      held_ = true;
      return;
    }
    immutable_ = std::system(("chattr +i '" + folder_.string() + "' 2>/dev/null").c_str()) == 0;
    held_ = immutable_ && !accepts_files();
  }
  ~ScopedUnwritableFolder() {
    if (immutable_) (void)std::system(("chattr -i '" + folder_.string() + "' 2>/dev/null").c_str());
    std::error_code ec;
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  }
  ScopedUnwritableFolder(const ScopedUnwritableFolder&) = delete;
  ScopedUnwritableFolder& operator=(const ScopedUnwritableFolder&) = delete;
  bool held() const { return held_; }

 private:
  bool accepts_files() const {
    const auto probe = folder_ / ".probe";
    std::FILE* f = std::fopen(probe.c_str(), "wx");
    if (!f) return false;
    std::fclose(f);
    std::remove(probe.c_str());
    return true;
  }
  std::filesystem::path folder_;
  bool immutable_ = false;
  bool held_ = false;
};
#endif

}  // namespace norvane::testing
