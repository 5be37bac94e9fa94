// The system review's check list: the pass that turns the check run's rows into the review (the
// balance recalibrated from the saved captures, the Battlefield 6 rows, the optimisation profile,
// the render workers, the silenced rows), the checks view with its ignore list, and the fix route.
// The review loop of the backend record runs the pass through its `build_review` cell, filled by
// this module's attach; the routes run the rest. Writes "analisis_guardado.json" and the
// optimisation state; the fixes record their own changes.
#pragma once

#include <string_view>

#include "base/handles.h"
#include "norvane-core/json.h"

namespace tervalune {

using norvane::Json;

// One pass of the review.
void build_review(BackendState& state);

// The CPU/GPU balance recalibrated from the player's saved captures: `info`'s `balance` is
// replaced when both names have scores and at least one capture qualifies.
void calibrate_balance(BackendState& state, const Json& args, Json& info);

// GET /api/checks: the last review (with what changed since the saved one, once per run), the
// saved review while a fresh one runs, a slow review with its stage, or a pending / never marker.
Json api_checks(const BackendHandle& state, bool refresh);
// POST /api/checks/ignore: silences the body's `id` (or restores it with `on` false).
Json api_checks_ignore(const BackendHandle& state, const Json& body);
// A copy of the current review's first row with that id, or an empty object.
Json find_check(BackendState& state, std::string_view id);
// POST /api/fix after the router's guards: the fix inside one history event named after its row,
// then a new review.
Json apply_fix(const BackendHandle& state, std::string_view id);

// The review's builder into the backend record's loop; GET /api/checks, POST /api/checks/ignore
// and POST /api/fix.
struct AppContext;
void attach_review(AppContext& app);

}  // namespace tervalune
