// The stutters of one saved capture explained: frames longer than 2.5 times the moving average of
// the frames up to them, grouped into events, each put on the processor's side, the graphics
// card's side or outside the game by its busy times, with what the nearest per-second sample and
// the engine's own spike notes recorded at that moment. A pure function of the capture's lists.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

struct StutterInputs {
  std::vector<double> ft;  // ms per frame, missing entries as 0
  std::vector<std::optional<double>> gb, cb;  // GPU Busy and CPU Busy, indexed like `ft` (may be shorter)
  Json samples = Json::array();  // the capture's per-second samples
  Json events = Json::array();   // the capture's event log
};

// The `StutterAnalysis` object; texts in English when `english` is set.
Json explain_stutters(const StutterInputs& in, bool english);

// "red", "yellow" or "green" for the time spent in stutters (percent) and the events per minute.
const char* stutter_level(double time_pct, double per_min);

// The median (upper for an even count) of the values present at [start, end) of `values`;
// indices past the list are ignored.
std::optional<double> window_median(std::size_t start, std::size_t end, const std::vector<std::optional<double>>& values);

}  // namespace tervalune
