// Capture statistics: the frame-count floor, windows and their fallbacks, ranks of the lows,
// stutter and hitch bands, and the GPU-busy and input-latency figures.
#include "frames/capstats.h"

#include <gtest/gtest.h>

#include <vector>

namespace tervalune {
namespace TVN_TEST_NS {

using Opt = std::optional<double>;

Json stats(const std::vector<double>& ft, const std::vector<Opt>& gb = {}, const std::vector<Opt>& il = {}) {
  return capture_frame_stats(ft, gb, il);
}

TEST(CaptureStats, TooFewFramesAndNoCompleteWindow) {
  EXPECT_TRUE(stats(std::vector<double>(9, 16.667)).is_null());
  const Json s = stats(std::vector<double>(10, 16.667));
  ASSERT_TRUE(s.is_object());
  EXPECT_EQ(s["version"], 6);
  EXPECT_EQ(s["frames"], 10);
  EXPECT_EQ(s["fps_max"], s["fps_p99"]);
  EXPECT_DOUBLE_EQ(s["fps_min"].get<double>(), 1000.0 / 16.667);
  EXPECT_EQ(s["stutters"], 0);
  EXPECT_EQ(s["hitches"], 0);
  EXPECT_FALSE(s.contains("gpu_bound_pct"));
  EXPECT_FALSE(s.contains("il_avg"));
}

TEST(CaptureStats, LowsWindowsAndBands) {
  // 999 frames of 10 ms and one of 40 ms: the 0.1 % low takes the longest frame (rank 1000).
  std::vector<double> ft(999, 10.0);
  ft.push_back(40.0);
  const Json s = stats(ft);
  EXPECT_DOUBLE_EQ(s["fps_low01"].get<double>(), 25.0);
  EXPECT_DOUBLE_EQ(s["fps_low1"].get<double>(), 100.0);
  EXPECT_EQ(s["stutters"], 1);  // above 25 ms (2.5 × the 10 ms median)
  EXPECT_EQ(s["hitches"], 0);   // below 50 ms
  EXPECT_DOUBLE_EQ(s["fps_max"].get<double>(), 100.0);
  EXPECT_DOUBLE_EQ(s["ft_max"].get<double>(), 40.0);

  // A 4 ms median: the threshold is 12 ms; 700 ms is never a hitch, 699.999 ms is.
  std::vector<double> fast(20, 4.0);
  fast[3] = 12.0;
  fast[4] = 12.5;
  fast[5] = 700.0;
  fast[6] = 699.999;
  const Json f = stats(fast);
  EXPECT_EQ(f["stutters"], 3);
  EXPECT_EQ(f["hitches"], 1);
}

TEST(CaptureStats, GpuBusyNeedsMoreThanHalfTheFrames) {
  const std::vector<double> ft(10, 10.0);
  std::vector<Opt> half(10);
  for (int i = 0; i < 5; ++i) half[i] = 9.0;
  EXPECT_FALSE(stats(ft, half).contains("gpu_bound_pct"));
  half[5] = 5.0;  // six pairs, five of them at 0.9 of the frame time
  const Json s = stats(ft, half, {Opt{}, 30.0, 10.0, 20.0});
  EXPECT_DOUBLE_EQ(s["gpu_bound_pct"].get<double>(), 500.0 / 6.0);
  EXPECT_DOUBLE_EQ(s["gpu_busy_avg"].get<double>(), 50.0 / 6.0);
  EXPECT_DOUBLE_EQ(s["il_avg"].get<double>(), 20.0);
  EXPECT_DOUBLE_EQ(s["il_median"].get<double>(), 20.0);
  EXPECT_DOUBLE_EQ(s["il_p99"].get<double>(), 20.0 + 0.98 * 10.0);
  EXPECT_DOUBLE_EQ(s["il_max"].get<double>(), 30.0);
}

}  // namespace
}  // namespace tervalune
