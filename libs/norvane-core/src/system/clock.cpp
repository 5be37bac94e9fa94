// Unix time, local calendar fields and the time pattern formatter.
#include "norvane-core/system/clock.h"

#include <atomic>
#include <cmath>

#include "norvane-core/text/numtext.h"

namespace norvane {

Clock& real_clock();  // clock_posix.cpp / clock_win.cpp

namespace {
// Atomic because other threads may call clock() while a test swaps the pointer. The fake is not
// owned and must outlive its use.
std::atomic<Clock*> g_test_clock{nullptr};

// The sign is not counted in the width: pad(-5, 2) gives "-05". Longer numbers are never cut.
std::string pad(long long v, size_t width) {
  std::string digits = format_int(v < 0 ? -v : v);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return v < 0 ? "-" + digits : digits;
}

void replace_all(std::string& text, std::string_view what, const std::string& with) {
  size_t pos = 0;
  while ((pos = text.find(what, pos)) != std::string::npos) {
    text.replace(pos, what.size(), with);
    // Stepping past the inserted text keeps it from being searched again.
    pos += with.size();
  }
}
}  // namespace

Clock& clock() {
  Clock* c = g_test_clock.load();
  return c ? *c : real_clock();
}

void set_clock_for_tests(Clock* c) { g_test_clock.store(c); }

double unix_secs_from_ticks(std::uint64_t ticks) {
  if (ticks < kUnixEpochTicks) return 0.0;
  const std::uint64_t t = ticks - kUnixEpochTicks;
  // Whole seconds and the remainder are converted separately to keep precision. 15000000 ticks
  // past the epoch give 1 + 0.5 = 1.5.
  return static_cast<double>(t / 10000000ULL) + static_cast<double>((t % 10000000ULL) * 100ULL) / 1e9;
}

double now_unix_secs() { return unix_secs_from_ticks(clock().system_ticks()); }

LocalTimeParts utc_parts_from_secs(long long secs) {
  long long days = secs / 86400;
  long long rem = secs % 86400;
  // C++ division rounds toward zero, so -1 second gives day 0 and remainder -1; this turns it into
  // day -1 at 23:59:59.
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  // Days-to-civil over 400-year eras counted from 0000-03-01.
  const long long z = days + 719468;
  // Subtracting 146096 first makes the division round down for days before year 0.
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Years start in March here, which puts the leap day last. For secs = 0, era is 4, yoe 369, doy
  // 306 and mp 10, which gives day 1, month 1 and, with the added year for January and February,
  // 1970.
  const long long mp = (5 * doy + 2) / 153;
  const long long d = doy - (153 * mp + 2) / 5 + 1;
  const long long m = mp < 10 ? mp + 3 : mp - 9;
  const long long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  LocalTimeParts p;
  p.year = static_cast<int>(y);
  p.month = static_cast<int>(m);
  p.day = static_cast<int>(d);
  p.hour = static_cast<int>(rem / 3600);
  p.minute = static_cast<int>(rem % 3600 / 60);
  p.second = static_cast<int>(rem % 60);
  return p;
}

// NaN and negative times are converted as the epoch. If the system cannot convert the ticks, the
// result is in UTC instead of local time.
LocalTimeParts local_time_parts(double unix_secs) {
  double clamped = (std::isnan(unix_secs) || unix_secs < 0) ? 0.0 : unix_secs;
  const std::uint64_t scaled = saturate_u64(clamped * 1e7);
  std::uint64_t ticks = scaled + kUnixEpochTicks;
  if (ticks < scaled) ticks = ~0ULL;  // saturate the sum too
  if (auto local = system_local_time(ticks)) return *local;
  return utc_parts_from_secs(saturate_i64(unix_secs));
}

// Placeholders are replaced one after another. The inserted text holds only digits and a minus
// sign, so it cannot form a new placeholder; other text stays as it is.
std::string format_time_parts(const LocalTimeParts& p, std::string_view pattern) {
  std::string out(pattern);
  replace_all(out, "%Y", pad(p.year, 4));
  replace_all(out, "%m", pad(p.month, 2));
  replace_all(out, "%d", pad(p.day, 2));
  replace_all(out, "%H", pad(p.hour, 2));
  replace_all(out, "%M", pad(p.minute, 2));
  replace_all(out, "%S", pad(p.second, 2));
  return out;
}

std::string format_local_time(double unix_secs, std::string_view pattern) {
  return format_time_parts(local_time_parts(unix_secs), pattern);
}

// Turns "2024-03-05T14:07:09.25" into "05/03/2024 14:07", and a bare date into "05/03/2024". Text
// of another shape comes back unchanged.
std::string shown_date_text(std::string_view text) {
  const auto digits = [&](size_t at, size_t n) {
    if (at + n > text.size()) return false;
    for (size_t i = at; i < at + n; ++i)
      if (text[i] < '0' || text[i] > '9') return false;
    return true;
  };
  const bool date = text.size() >= 10 && digits(0, 4) && text[4] == '-' && digits(5, 2) && text[7] == '-' && digits(8, 2);
  if (!date) return std::string(text);
  std::string out = std::string(text.substr(8, 2)) + "/" + std::string(text.substr(5, 2)) + "/" + std::string(text.substr(0, 4));
  if (text.size() == 10) return out;
  // The clock: "HH:MM", then ":SS" and a fraction, nothing else.
  const bool clock = text.size() >= 16 && (text[10] == ' ' || text[10] == 'T') && digits(11, 2) && text[13] == ':' && digits(14, 2);
  if (!clock) return std::string(text);
  const bool seconds = text.size() >= 19 && text[16] == ':' && digits(17, 2);
  // More than 20 characters are required so that at least one digit follows the dot; digits()
  // would accept an empty range.
  const bool fraction = text.size() > 20 && text[19] == '.' && digits(20, text.size() - 20);
  // A trailing zone such as "Z" matches none of the accepted forms, so that text is returned
  // whole.
  if (text.size() != 16 && !(seconds && (text.size() == 19 || fraction))) return std::string(text);
  return out + " " + std::string(text.substr(11, 5));
}

}  // namespace norvane
