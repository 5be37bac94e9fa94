// The home page's data: the readiness score of the PC, the most important problems as action
// cards, the hand-work cards, the checks that got worse since the last optimisation, notices about
// a new graphics driver or game build, the frame-rate band the hardware should reach, the verdict
// on the last play session and a hardware line (GET /api/home), and the closing of a notice card
// (POST /api/home/dismiss). Also the three optimisation profiles and the background thread that
// remembers which checks were green after an apply. Runs on request workers (and that one detached
// thread); the only thing written is the `seen`, `dismiss_{kind}` and `green_ids` members of
// "optimizacion.json", through the optimisation state.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/backend.h"
#include "hardware/balance.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;
struct AppContext;
class ChangeKinds;

// {competitivo, streaming, equilibrado}, each {name, desc}; a new object on every call.
Json optimize_profiles_json();

// ---- Check cards -----------------------------------------------------------------------------

// The rows that may become action cards: not hand-work, red or yellow, not a Battlefield 6 row.
std::vector<const Json*> home_action_candidates(const Json& items);
// Whether `a` is shown before `b`: higher rank, then red, then with an action.
bool rule_status_action_cmp(const Json& a, const Json& b);
// {id, name, value, rec, detail, status, impact, impact_n, action, auto} of one row.
Json home_action_card(const Json& item);
// The first three candidates in card order.
Json home_action_cards(const Json& items);
// Up to `limit` red or yellow rows that need the player's hand and carry no game-setting rule, as
// {id, name, action, status}, in list order.
Json home_manual_cards(const Json& items, std::size_t limit);

// ---- Expected frame-rate band ----------------------------------------------------------------

// A processor or graphics score by name (with the card's memory size when known).
using ScoreLookup =
    std::function<std::optional<double>(ScoreTable table, const std::string& name, std::optional<double> vram_gb)>;
// The advisor's score tables.
ScoreLookup advisor_score_lookup();
// {low, high, mid, limit, render} for the review facts, null when a score or the width is missing.
Json expected_fps_band(const Json& info, const ScoreLookup& scores);

// ---- Last play session -----------------------------------------------------------------------

// The session with `summary` {level, text, others} appended; returned unchanged when it is not an
// object or already has a summary. `expected` is the band or null.
Json with_play_summary(Json session, const Json& expected);
// The first stored session with its summary, null when none is stored.
Json home_last_session(const Json& expected);

// ---- Notices ---------------------------------------------------------------------------------

// The running game's path, then every "cod….exe" file of the review's Call of Duty install folders.
std::vector<std::string> game_exe_candidates(const std::optional<std::string>& running_path, const Json& info);
// "{seconds since 1970}-{bytes}" of the largest regular file among the candidates (the later one
// of equal sizes); nothing without one.
std::optional<std::string> game_build_stamp(const std::vector<std::string>& candidates);
// The driver and game-update notices for the current driver version and build stamp; records both
// in `seen` when they changed.
Json home_notices(BackendState& state, const std::optional<std::string>& driver,
                  const std::optional<std::string>& stamp);
// POST /api/home/dismiss, {"kind", "key"}: `seen[kind]` and `dismiss_{kind}` of the optimisation
// state become `key`, so the closed card stays away until the value changes again.
Json api_home_dismiss(BackendState& state, const Json& body);

// ---- Page data -------------------------------------------------------------------------------

// "Acme X1 PRO" from {Manufacturer: "Acme Boards Inc.", Product: "X1 PRO"}.
std::string board_text(const Json& board);
// The pending form until the run's review has a check list, then the full page data.
Json home_page_json(BackendState& state, const ScoreLookup& scores);
// GET /api/home: `home_page_json`, whose pending form also says how the run's review stands:
// `review` "running", or "failed" with its `error`. The page that shows the pending form waits for
// a score, so a run that has not reviewed yet starts its first review here.
Json api_home(const BackendHandle& state, const ScoreLookup& scores);

// ---- Green checks after an apply -------------------------------------------------------------

// Runs (or waits for) a fresh review and stores the ids of its green checks as `green_ids`.
void update_green_ids(const BackendHandle& state);
// The body of the detached thread started after an apply; holds its own reference.
void home_green_ids_thread(BackendHandle state);
// Starts that thread detached and returns at once.
void spawn_green_ids_thread(const BackendHandle& state);

// ---- RendererWorkerCount advice (home_rwc.cpp) ------------------------------------------------

// The count range the game file allows for the render-worker setting: its analysis entry's
// `range` (low at least 0, high at least 1), else 0 to 16.
std::pair<long long, long long> rwc_allowed_range(const Json& context);
// The player's stored pick for the analysed game when it lies in the range, else the count the
// analysis recommends; nothing without either.
std::optional<long long> rwc_chosen_value(BackendState& state, const Json& context);
// The view of the advice: {has, game, file, value, rec, …, choice, target, change, game_running},
// or {has: false, file, game} without advice.
Json rwc_recommendation(BackendState& state, bool game_running);
// An analysis entry's `uid` text.
std::optional<std::string> analysis_entry_uid(const Json& entry);
// GET /api/rwc_pick: {bf6: true} while Battlefield 6 is the chosen game, else the view.
Json rwc_pick_state(BackendState& state, bool game_running);
// POST /api/rwc_pick: remembers the body's `value` for the analysed game (forgets it when it is the
// recommended count or not a whole number); the view with `ok`.
Json handle_rwc_pick(BackendState& state, const Json& body, bool game_running);
// POST /api/rwc_apply: writes one count into the game file (backups and one history event), unless
// the game runs; the view read again with the written count.
Json handle_rwc_apply(const BackendHandle& state, const Json& body, bool game_running);
// The details of its consent line: {value} copied from the body, null when absent.
Json rwc_consent_details(const Json& body);

// ---- One-click optimisation (home_optimize.cpp) -----------------------------------------------

// The plan: {profile, framegen, keep_fg, profile_info, steps, game_changes, game_file, game_blocked,
// nv, manual, nothing, windows, ready_counts, rwc, hw_suggestions, game_running}. Only reads.
Json build_optimize_plan(BackendState& state, bool keep_fg);
// Applies the members of a fresh plan that the body's `step_ids`, `game_uids` and `slim_ids` select
// (all of a group when its list is absent), inside the caller's history event; stores the profile
// and the time of the apply and starts the green-ids refresh. Its `msg` counts the changes as the
// history view counts the event, in the words of `kinds`.
Json apply_optimize_plan(const BackendHandle& state, const Json& body, const ChangeKinds* kinds = nullptr);
// POST /api/optimize/apply after the router's guards: the apply inside one event "Optimizar PC".
Json handle_optimize_apply(const BackendHandle& state, const Json& body, const ChangeKinds* kinds = nullptr);
// The details of its consent line, from the plan the request would apply: {perfil, windows_nvidia
// (the steps' names), juego ("label: from → to" of each game change)}; a member copied from the
// body or the plan is null when absent.
Json optimize_consent_details(const Json& body, const Json& plan);
// POST /api/optimize/reapply_changed: the plan's fixes and game-file changes whose checks were green
// after the last optimisation and are red or yellow now.
Json handle_reapply_changed(const BackendHandle& state);
// The details of its consent line.
Json reapply_consent_details();

void attach_home(AppContext& app);

}  // namespace tervalune
