/*
 * Checks the conversions between clock ticks, seconds, calendar fields and shown text. Times are
 * fixed inputs or come from a fake clock, and where the local zone matters the test sets it
 * through TZ, so the results do not depend on when or where the tests run.
 */
#include "norvane-core/system/clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "test_support.h"

namespace norvane {
namespace TVN_TEST_NS {

TEST(NowUnixSecs, ConvertsTicksAndClampsBefore1970) {
  testing::ScopedFakeClock clock;
  // One tick before 1970 must give 0, not a small negative number.
  clock->ticks = kUnixEpochTicks - 1;
  EXPECT_EQ(now_unix_secs(), 0.0);
  // A tick is 100 ns, so 17000000000000000 ticks are 1700000000 seconds and 1234567 more are
  // 0.1234567.
  clock->ticks = kUnixEpochTicks + 17000000000000000ULL + 1234567;
  EXPECT_DOUBLE_EQ(now_unix_secs(), 1700000000.1234567);
}

TEST(FormatTimeParts, FillsEveryPlaceholderAndKeepsTheRest) {
  const LocalTimeParts p{987, 3, 4, 5, 6, 7};
  struct Case { const char* pattern; const char* text; };
  // Numbers are padded with zeros, the year to four digits. An unknown %x stays as written, and in
  // "%%Y" the first % stays while %Y is replaced, since there is no escape for %.
  const Case cases[] = {
      {"%Y-%m-%d %H:%M:%S", "0987-03-04 05:06:07"},
      {"%Y%m%d_%H%M%S", "09870304_050607"},
      {"%d/%m/%Y", "04/03/0987"},
      {"%m/%Y %m", "03/0987 03"},
      {"100% %x %%Y", "100% %x %0987"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_time_parts(p, c.pattern), c.text) << c.pattern;
}

// The program's modules write local times as "2026-12-18 15:00:52"; the player reads every one as
// day/month/year with the 24-hour clock, and a text that is no such time stays as it is.
TEST(ShownDateText, DayMonthYearWithTheClockWithoutSeconds) {
  // Seconds are dropped, not rounded: 15:00:52 gives 15:00. An hour without minutes, one-digit
  // seconds, a point with no digits after it or trailing text leaves the whole text unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"2026-12-18 15:00:52", "18/12/2026 15:00"},
      {"2026-12-18 15:09", "18/12/2026 15:09"},
      {"2026-12-18T07:05:00.25", "18/12/2026 07:05"},
      {"2024-12-05", "05/12/2024"},
      {"18/12/2026 15:09", "18/12/2026 15:09"},
      {"2026-12-18 15", "2026-12-18 15"},
      {"2026-12-18 15:00:5", "2026-12-18 15:00:5"},
      {"2026-12-18 15:00:52.", "2026-12-18 15:00:52."},
      {"2026-12-18 15:00 (x)", "2026-12-18 15:00 (x)"},
      {"1.90 (2023-05-10)", "1.90 (2023-05-10)"},
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(shown_date_text(text), want) << text;
  EXPECT_EQ(format_time_parts({2026, 12, 18, 15, 9, 52}, kShownDateTime), "18/12/2026 15:09");
}

TEST(UtcPartsFromSecs, ProlepticGregorianWithFloorDivision) {
  struct Case { long long secs; LocalTimeParts parts; };
  // Floor division puts -1 in the day before the epoch, at 23:59:59; truncation would leave it in
  // day 0 with a negative time.
  const Case cases[] = {
      {0, {1970, 1, 1, 0, 0, 0}},
      {-1, {1969, 12, 31, 23, 59, 59}},
      {951782400, {2000, 2, 29, 0, 0, 0}},
      {1700000000, {2023, 11, 14, 22, 13, 20}},
      {253402300799, {9999, 12, 31, 23, 59, 59}},
      {-62135596800, {1, 1, 1, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(utc_parts_from_secs(c.secs), c.parts) << c.secs;
}

#ifndef _WIN32
// The time zone comes from the machine; on Linux a test can set it through TZ.
class WithTimeZone {
 public:
  explicit WithTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    // The C library works from the zone it last loaded, so it has to read TZ again after each
    // change.
    tzset();
  }
  ~WithTimeZone() {
    if (old_.empty()) unsetenv("TZ");
    else setenv("TZ", old_.c_str(), 1);
    tzset();
  }

 private:
  std::string old_;
};

TEST(FormatLocalTime, FollowsTheZoneAndItsSummerTime) {
  // One hour ahead of UTC in winter and two from the last Sunday of March to the last Sunday of
  // October, so noon UTC is 13:00 in January and 14:00 in July.
  WithTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(format_local_time(1704110400.0, "%Y-%m-%d %H:%M:%S"), "2024-01-01 13:00:00");  // 12:00 UTC
  EXPECT_EQ(format_local_time(1719835200.0, "%Y-%m-%d %H:%M:%S"), "2024-07-01 14:00:00");  // 12:00 UTC
}

TEST(LocalTimeParts, NegativeAndNanMeanTheEpoch) {
  WithTimeZone tz("EST5");
  const LocalTimeParts epoch_at_minus5{1969, 12, 31, 19, 0, 0};
  // -5.0 counts as second 0, which is 19:00:00 five hours behind UTC; taken as it is, it would
  // give 18:59:55.
  EXPECT_EQ(local_time_parts(-5.0), epoch_at_minus5);
  EXPECT_EQ(local_time_parts(std::nan("")), epoch_at_minus5);
}
#endif

TEST(LocalTimeParts, FarFutureFallsBackToUtc) {
  // Beyond what the system conversion takes: UTC fields of the truncated seconds.
  const double distant = 1e15;
  EXPECT_EQ(local_time_parts(distant), utc_parts_from_secs(1000000000000000LL));
}

}  // namespace
}  // namespace norvane
