// The last-write time of a test file set to the 100-ns tick on Windows (the C runtime's own call
// keeps whole seconds only).
#include <windows.h>

#include <cstdint>
#include <filesystem>

#include "norvane-core/system/clock.h"

namespace norvane::testing {

bool set_mtime_ticks(const std::filesystem::path& file, std::int64_t unix_ticks) {
  HANDLE h = CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const std::uint64_t t = static_cast<std::uint64_t>(unix_ticks) + kUnixEpochTicks;
  FILETIME ft{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
  const bool ok = SetFileTime(h, nullptr, nullptr, &ft);
  CloseHandle(h);
  return ok;
}

}  // namespace norvane::testing
