// Wall clock, sleeping and local time on Windows.
#include <windows.h>

#include <chrono>
#include <thread>

#include "norvane-core/system/clock.h"

namespace norvane {

namespace {
struct WinClock final : Clock {
  std::uint64_t system_ticks() override {
    FILETIME ft{};
    GetSystemTimePreciseAsFileTime(&ft);
    // FILETIME counts 100-nanosecond steps since the start of 1601 in UTC, in two 32-bit halves.
    // The high half is widened before the shift, or its bits would be lost: high 1 and low 5 give
    // 4294967301.
    return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  }
  double monotonic_secs() override {
    LARGE_INTEGER f{}, c{};
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
  }
  void sleep_secs(double secs) override {
    // Zero, negative and NaN waits fail this test and return at once.
    if (secs > 0) std::this_thread::sleep_for(std::chrono::duration<double>(secs));
  }
};
}  // namespace

// Never destroyed: detached threads may still read the time while the process ends.
Clock& real_clock() {
  static WinClock* c = new WinClock;
  return *c;
}

std::optional<LocalTimeParts> system_local_time(std::uint64_t ticks) {
  FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{}, local{};
  if (!FileTimeToSystemTime(&ft, &utc)) return std::nullopt;
  // The null zone selects the system's current time zone, and any fraction of a second is dropped
  // below.
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return std::nullopt;
  return LocalTimeParts{local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond};
}

}  // namespace norvane
