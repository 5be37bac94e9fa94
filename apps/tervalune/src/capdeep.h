// Deep capture analysis: the per-frame look at what limited a capture and at its stutters, shown
// under "deep" beside the verdict. Called by the capture route; reads only the record it is given.
#pragma once

#include "json.h"

namespace tervalune {

using norvane::Json;

// The `DeepAnalysis` of a capture record, or null when there is none.
Json analyze_capture(const Json& capture);

}  // namespace tervalune
