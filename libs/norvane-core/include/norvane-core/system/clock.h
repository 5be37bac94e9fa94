// Time: the wall clock as Unix seconds, local calendar fields and the small pattern language of
// dates in texts and file names. The clock and sleeping go through one seam so tests control time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvane {

struct LocalTimeParts {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  bool operator==(const LocalTimeParts&) const = default;
};

// The wall clock and sleeping, replaceable by tests.
struct Clock {
  virtual ~Clock() = default;
  // 100-ns ticks since 1601-01-01 UTC (the Windows file-time scale).
  virtual std::uint64_t system_ticks() = 0;
  // Seconds on a clock that never goes back.
  virtual double monotonic_secs() = 0;
  virtual void sleep_secs(double secs) = 0;
};
Clock& clock();
void set_clock_for_tests(Clock* clock);  // nullptr restores the real clock

inline constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ULL;

// Unix time in seconds with a 100-ns fraction; 0.0 when the clock is before 1970.
double now_unix_secs();
double unix_secs_from_ticks(std::uint64_t ticks);

LocalTimeParts local_time_parts(double unix_secs);
// Replaces %Y %m %d %H %M %S; every other character is copied unchanged.
std::string format_local_time(double unix_secs, std::string_view pattern);
// The same placeholders filled from given parts.
std::string format_time_parts(const LocalTimeParts& parts, std::string_view pattern);

// How a moment reads in the player's texts: day/month/year and the 24-hour clock, the same in both
// languages ("18/12/2026 15:09"); the pages write dates the same way.
inline constexpr std::string_view kShownDateTime = "%d/%m/%Y %H:%M";
// A local time written as text by the program's modules ("2026-12-18 15:00:52", "2026-12-18 15:00",
// "2026-12-18") as the player reads it: day/month/year, the clock without seconds, a date alone
// staying a date. Any other text is given back unchanged.
std::string shown_date_text(std::string_view text);
// UTC calendar fields of whole Unix seconds (proleptic Gregorian, floor division).
LocalTimeParts utc_parts_from_secs(long long secs);

// The system's conversion of 100-ns ticks to local time; nothing when it cannot convert.
// Implemented once per target.
std::optional<LocalTimeParts> system_local_time(std::uint64_t ticks);

}  // namespace norvane
