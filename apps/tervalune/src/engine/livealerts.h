// The live alert list of a full tick (`alerts`) and the number texts of the engine's messages.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json.h"

namespace tervalune {

using norvane::Json;

// A measured value as a message shows it: a whole number without decimals when it has no fraction
// (and is below 10^15 in magnitude), else six decimals with trailing zeros and point removed.
std::string format_number(double v);

// A fixed number of decimals, halves rounded away from zero.
std::string fixed_away(double v, int decimals);

// The alert list {level, text} of a snapshot copy and the effective refresh rate of the game's
// monitor; never empty (a single green item when nothing is wrong), red first, then yellow, info.
std::vector<Json> build_alerts(const Json& snapshot, std::optional<double> max_hz);

}  // namespace tervalune
