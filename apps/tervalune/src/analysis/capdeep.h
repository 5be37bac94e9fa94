// Deep capture analysis: the per-frame look at what limited a capture and at its stutters, shown
// under "deep" beside the verdict. Called by the capture route on every request; nothing of it is
// stored with the capture. Its one side effect is on the DLSS advisor: a long enough capture of a
// known preset becomes that preset's measurement, and the capture's video-memory peak is kept.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;
struct DlssAnalysisState;

// The `DeepAnalysis` {bound, stutter, preset, has_io} of a capture record, or null when it has
// fewer than 120 frame entries. Texts in English when `english` is set: the language the capture
// request asked for, never a process-wide one, so each reply is in its own request's language.
Json analyze_capture(const Json& capture, bool english);

// Who set the pace of the frames (`BoundAnalysis`): the GPU, the processor, a cap, or a mix,
// with the lines that explain it; the {ok: false, why} form below 120 usable frames.
Json explain_bottleneck(const std::vector<double>& ft, const std::vector<std::optional<double>>& gb,
                        const std::vector<std::optional<double>>& cb, const Json& samples, const Json& context,
                        bool english);

// The median frame time, GPU Busy and CPU Busy (the upper middle value each) of the frames the
// limiter reads: both busy times present and a frame time above 0 and below 250 ms. Nothing below
// 120 such frames. The verdict states its estimates from these too, so a capture page gives one
// figure per quantity.
struct BusyMedians {
  double ft_ms = 0, gpu_ms = 0, cpu_ms = 0;
};
std::optional<BusyMedians> usable_busy_medians(const std::vector<double>& ft, const std::vector<std::optional<double>>& gb,
                                               const std::vector<std::optional<double>>& cb);

// What the card or the processor alone could give, 1000 / its busy time as a whole number of FPS;
// nothing for a busy time under `kMeasurableBusyMs`: PresentMon's busy times that short say the
// part barely worked, not how fast it would go (0.25 ms would read as 4000 FPS).
inline constexpr double kMeasurableBusyMs = 1.0;
std::optional<double> alone_fps(double busy_ms);

// The numbers under `key` of the samples that are objects, in sample order.
std::vector<double> sample_series(const Json& samples, std::string_view key);

// A whole capture into the advisor's recording (caller holds the DLSS lock), in the batches the
// engine's tick would have fed: each ends with the frame at which its frame times reach 1000 ms,
// its busy times taken by frame index, so the spike thresholds of later batches exist.
void dlss_record_capture(DlssAnalysisState& s, const std::vector<double>& ft,
                         const std::vector<std::optional<double>>& gb, const std::vector<std::optional<double>>& cb);

}  // namespace tervalune
