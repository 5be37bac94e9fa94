// Frame-time spike classification: how many spikes a run of frames holds, which side of the
// machine each one came from (graphics card, processor, waiting) and whether they recur at a fixed
// period. Called by the capture verdict, the engine's live `micro` member and the spike-cause
// test; a pure computation that keeps no state and takes no locks.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// One optional value per frame (GPU busy, CPU busy or CPU wait, ms), aligned with the frame times;
// an index past the end counts as absent.
using BusySeries = std::span<const std::optional<double>>;

// The `SpikeClassification` of a run of frames (oldest first): {n, dur, per_10s, period, regular,
// sides {gpu, cpu, wait, unk}, side, extra_ms, ft_ms, med, has_cw}. Callers pass at least 30
// frames; fewer simply find no spike.
Json classify_spikes(std::span<const double> frame_ms, BusySeries gpu_busy, BusySeries cpu_busy, BusySeries cpu_wait);

// The length of each frame `classify_spikes` counts as a spike in the same run, in order: what a
// text about the spikes quotes, since their median may be no frame of the run at all.
std::vector<double> spike_frame_times(std::span<const double> frame_ms);

// The median: the middle value of the sorted list, or the mean of the two middle ones; nothing for
// an empty list.
std::optional<double> median_of(std::vector<double> values);

}  // namespace tervalune
