// The system review's check list: the pass that turns the check run's rows into the review (the
// balance recalibrated from the saved captures, the Battlefield 6 rows, the optimisation profile,
// the render workers, the silenced rows), the checks view with its ignore list, and the fix route.
// The review loop of the backend record runs the pass through its `build_review` cell, filled by
// this module's attach; the routes run the rest. The pass calls the system checks, the recorder,
// the hardware advisor, the frame store and the gateway pinger directly. Writes "analisis_guardado.json" and the
// optimisation state; the fixes record their own changes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/handles.h"
#include "hardware/balance.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// One pass of the review.
void build_review(BackendState& state);

// What a pass calls below it, each the real function while its member is empty: the system
// checks' run ({checks, info, categories}, nothing when it failed), the recorder's capture index,
// the hardware advisor's scores, frame-rate model and balance, the frame store's FPS-cap hints and
// the gateway pinger's start. Tests put their own in; the program never does.
struct ReviewSeams {
  std::function<std::optional<Json>(const Json& config, const std::optional<std::string>& game_dir)> run_system_checks;
  std::function<Json(BackendState& state)> list_captures;
  std::function<std::optional<double>(ScoreTable table, const std::string& name)> hardware_score;
  std::function<FpsEstimate(double cpu, double gpu, double width, double height, double scale)> estimate_fps;
  std::function<Json(const Json& args, const Json& calibration)> balance_for_pc;
  std::function<void(const Json& hints, bool vsync)> publish_frame_hints;
  std::function<void(const std::string& gateway)> spawn_gateway_pinger;
};
ReviewSeams& review_seams_for_tests();
// Tests: the real functions again.
void review_seams_reset_for_tests();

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
