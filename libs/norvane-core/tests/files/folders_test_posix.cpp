// The last-write time of a test file set to the 100-ns tick on Linux.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>

namespace norvane::testing {

bool set_mtime_ticks(const std::filesystem::path& file, std::int64_t unix_ticks) {
  // Floor division, so a time before 1970 keeps a non-negative fraction.
  std::int64_t secs = unix_ticks / 10'000'000, rest = unix_ticks % 10'000'000;
  if (rest < 0) {
    rest += 10'000'000;
    --secs;
  }
  const timespec times[2] = {{secs, static_cast<long>(rest * 100)}, {secs, static_cast<long>(rest * 100)}};
  return ::utimensat(AT_FDCWD, file.c_str(), times, 0) == 0;
}

}  // namespace norvane::testing
