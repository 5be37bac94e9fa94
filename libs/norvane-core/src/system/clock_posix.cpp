// Wall clock, sleeping and local time on Linux.
#include <ctime>
#include <thread>
#include <chrono>

#include "norvane-core/system/clock.h"

namespace norvane {

namespace {
struct PosixClock final : Clock {
  std::uint64_t system_ticks() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Before 1970 the tick count lies below the epoch, and now_unix_secs gives 0.
    const long long ticks100 = static_cast<long long>(ts.tv_sec) * 10000000LL + ts.tv_nsec / 100;
    const long long total = ticks100 + static_cast<long long>(kUnixEpochTicks);
    return total < 0 ? 0 : static_cast<std::uint64_t>(total);
  }
  double monotonic_secs() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
  }
  void sleep_secs(double secs) override {
    if (secs > 0) std::this_thread::sleep_for(std::chrono::duration<double>(secs));
  }
};
}  // namespace

// Never destroyed: detached threads may still read the time while the process ends.
Clock& real_clock() {
  static PosixClock* c = new PosixClock;
  return *c;
}

std::optional<LocalTimeParts> system_local_time(std::uint64_t ticks) {
  // Same range as the Windows conversion accepts (file times up to 0x7FFFFFFFFFFFFFFF).
  if (ticks > 0x7FFFFFFFFFFFFFFFULL) return std::nullopt;
  const long long secs = static_cast<long long>((ticks - kUnixEpochTicks) / 10000000ULL);
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  if (tm.tm_year + 1900LL > 30827) return std::nullopt;  // beyond what a system time holds
  return LocalTimeParts{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace norvane
