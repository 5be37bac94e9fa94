// The last keys of a full-tick snapshot: `max_hz`, `measure` (what exactly is measured, with
// plain warnings about a costly or misleading set-up), `admin` and `time`.
#pragma once

#include <cstdint>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;
struct EngineState;

// The measurement view of a target {name, pid, kind, game_gpu, stats_gpu, monitor, monitors},
// the tick's `fps` object and the game's drawing-surface count.
Json measure_view(const Json& target, const Json& fps, std::uint64_t swapchains);

// Inserts `max_hz`, `measure`, `admin` and `time`, in this order.
void add_tail_keys(EngineState& s, Json& snapshot);

}  // namespace tervalune
