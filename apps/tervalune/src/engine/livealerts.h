// The live alert list of a full tick (`alerts`); the number texts of its messages are in norvane-core/numbers.h.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "norvane-core/text/json.h"
#include "norvane-core/text/numbers.h"

namespace tervalune {

using norvane::Json;

// The alert list {level, text} of a snapshot copy and the effective refresh rate of the game's
// monitor; never empty (a single green item when nothing is wrong), red first, then yellow, info.
std::vector<Json> build_alerts(const Json& snapshot, std::optional<double> max_hz);

}  // namespace tervalune
