// The render-worker panel of the matches page: the processor's cores and threads in one line,
// which game the panel is about and why, that game's RendererWorkerCount as its configuration
// file holds it, whether its last matches were held back by the graphics card, and per title of
// the game table the file, value, status, recommendation and allowed range for a manual choice.
// Reads only; runs while the caller holds the matches state's lock.
#pragma once

#include "matches/matches.h"
#include "norvane-core/text/json.h"

namespace tervalune {

// The panel's document, starting with `active` (always false) and `cpu`.
Json rwc_ab_view(MatchesState& state);
// The processor line from the review's topology: null for no topology, "" without `cores`.
Json rwc_cpu_text(const Json& topology);

}  // namespace tervalune
