/*
 * Turns per-frame times in milliseconds into one statistics object. A sorted copy serves the
 * percentiles and ranks, while the original order serves the stutter counts and the one-second
 * rate windows. Rates are 1000 divided by a frame time, so a low frame-time percentile gives a
 * high frame rate. GPU and latency figures are added when their lists hold enough data.
 */
#include "frames/capstats.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "norvane-core/text/pyfmt.h"


namespace tervalune {

using norvane::compensated_mean;
using norvane::compensated_sum;
using norvane::pstdev;

namespace {

// JSON has no infinity or NaN, so a rate from a zero frame time becomes null.
Json figure(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// The frame time at rank ceil(f × n), the rank kept within 1…n.
double rank_value(std::span<const double> sorted, double f) {
  // With 150 values and f = 0.99 the rank is ceil(148.5) = 149, which is index 148. The list must
  // not be empty.
  const double n = static_cast<double>(sorted.size());
  double k = std::ceil(f * n);
  if (k < 1) k = 1;
  if (k > n) k = n;
  return sorted[static_cast<std::size_t>(k) - 1];
}

}  // namespace

double sorted_percentile(std::span<const double> s, double p) {
  const std::size_t m = s.size();
  const double x = p * static_cast<double>(m - 1) / 100.0;
  const auto i = static_cast<std::size_t>(x);
  // Keeps the upper neighbour inside the list at p = 100. For 11 values and p = 95, x is 9.5,
  // halfway between s[9] and s[10].
  const std::size_t j = std::min(i + 1, m - 1);
  return s[i] + (x - static_cast<double>(i)) * (s[j] - s[i]);
}

Json capture_frame_stats(std::span<const double> ft, std::span<const std::optional<double>> gb,
                         std::span<const std::optional<double>> il) {
  const std::size_t n = ft.size();
  if (n < 10) return nullptr;
  std::vector<double> s(ft.begin(), ft.end());
  std::sort(s.begin(), s.end());
  const double total = compensated_sum(ft);
  const double ft_avg = total / static_cast<double>(n);
  const double p50 = sorted_percentile(s, 50);

  // The fixed margin rules at short frame times: a median of 4 gives max(10, 12) = 12, a median of
  // 10 gives max(25, 18) = 25.
  const double stutter_at = std::max(2.5 * p50, p50 + 8.0);
  const double hitch_at = std::max(4.0 * p50, 50.0);
  long long stutters = 0, hitches = 0;
  std::vector<double> stutter_times;
  double min_rate = INFINITY, max_rate = -INFINITY;
  bool any_window = false;
  double sum = 0;
  long long count = 0;
  for (double v : ft) {
    if (v > stutter_at) {
      ++stutters;
      stutter_times.push_back(v);
    }
    // Pauses of 700 ms or more are not hitches, though they can still count as stutters.
    if (v >= hitch_at && v < 700.0) ++hitches;
    sum += v;
    ++count;
    if (sum >= 1000.0) {
      // Divides by the real window length: 60 frames in 1010 ms give about 59.4 fps. An unfinished
      // last window is dropped.
      const double rate = static_cast<double>(count) / (sum / 1000.0);
      min_rate = std::min(min_rate, rate);
      max_rate = std::max(max_rate, rate);
      any_window = true;
      sum = 0;
      count = 0;
    }
  }
  const double fps_p99 = 1000.0 / sorted_percentile(s, 1);

  Json out = Json::object();
  out["version"] = kCaptureStatsVersion;
  out["frames"] = n;
  out["duration"] = figure(total / 1000.0);
  out["fps_avg"] = figure(1000.0 / ft_avg);
  out["fps_max"] = figure(any_window ? max_rate : fps_p99);
  out["fps_p99"] = figure(fps_p99);
  out["fps_p95"] = figure(1000.0 / sorted_percentile(s, 5));
  out["fps_median"] = figure(1000.0 / p50);
  out["fps_p5"] = figure(1000.0 / sorted_percentile(s, 95));
  // This is the rate of the single frame at that rank, not an average of the slowest frames.
  out["fps_low1"] = figure(1000.0 / rank_value(s, 0.99));
  out["fps_low02"] = figure(1000.0 / rank_value(s, 0.998));
  out["fps_low01"] = figure(1000.0 / rank_value(s, 99.9 / 100.0));
  out["fps_min"] = figure(any_window ? min_rate : 1000.0 / s.back());
  out["ft_avg"] = figure(ft_avg);
  out["ft_median"] = figure(p50);
  out["ft_p99"] = figure(sorted_percentile(s, 99));
  out["ft_max"] = figure(s.back());
  out["ft_stdev"] = figure(pstdev(ft));
  out["stutters"] = stutters;
  out["hitches"] = hitches;
  out["stutter_time_pct"] = figure(compensated_sum(stutter_times) * 100.0 / total);

  if (!gb.empty()) {
    std::vector<double> busy;
    long long bound = 0;
    const std::size_t upto = std::min(gb.size(), n);
    for (std::size_t i = 0; i < upto; ++i) {
      if (!gb[i]) continue;
      busy.push_back(*gb[i]);
      if (*gb[i] / ft[i] >= 0.88) ++bound;
    }
    // More than half of all frames need a reading: of 100, 51 suffice and 50 do not. The
    // percentage is then taken over the frames with a reading.
    if (static_cast<double>(busy.size()) > static_cast<double>(n) * 0.5) {
      out["gpu_bound_pct"] = figure(100.0 * static_cast<double>(bound) / static_cast<double>(busy.size()));
      out["gpu_busy_avg"] = figure(compensated_mean(busy));
    }
  }
  std::vector<double> lat;
  for (const auto& v : il)
    if (v) lat.push_back(*v);
  // Without any reading the latency keys are left out altogether.
  if (!lat.empty()) {
    std::sort(lat.begin(), lat.end());
    out["il_avg"] = figure(compensated_mean(lat));
    out["il_median"] = figure(sorted_percentile(lat, 50));
    out["il_p99"] = figure(sorted_percentile(lat, 99));
    out["il_max"] = figure(lat.back());
  }
  return out;
}

}  // namespace tervalune
