// The engine's side of the in-match CPU/GPU analysis of the DLSS advisor: once per full tick it
// takes what the advisor's step needs before the advisor's lock (the GPU running the game, whether
// a served game runs, whether the match tracker follows a match, the game server's address), lets
// the advisor's step run, and afterwards, with no lock held, shows or clears the progress banner,
// posts the end-of-match notices in order and asks for a new system review after a measurement.
// Never touches the advisor's state itself.
#pragma once

#include "analysis/dlss.h"
#include "base/handles.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;
struct EngineState;

// The banner (counters first), then the notices in order (English when `english`), then the review
// request: when it was raised it is lowered, "revision.log" gets its line and a review is asked of
// `backend`.
void apply_match_analysis(const DlssTickResult& outcome, const BackendHandle& backend, bool english);

// The full tick's step, after the match tracker's tick and `match_ov`, before `hitch_match`.
void match_analysis_step(EngineState& s, const Json& snapshot);

}  // namespace tervalune
