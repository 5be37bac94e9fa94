// The statistics of one recording (frame rate, frame time, stutter, GPU-bound and input-latency
// figures), computed when a recording is saved and when an older capture is upgraded.
#pragma once

#include <optional>
#include <span>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

inline constexpr int kCaptureStatsVersion = 6;

// The statistics object of a capture, or null with fewer than 10 frame times.
Json capture_frame_stats(std::span<const double> ft, std::span<const std::optional<double>> gb,
                         std::span<const std::optional<double>> il);
// P(p) of an ascending list by linear interpolation between the closest ranks; the list must not
// be empty.
double sorted_percentile(std::span<const double> sorted, double p);

}  // namespace tervalune
