// The optimisation features' state and the check-list operations they share with the review:
// "optimizacion.json" (render-worker picks, silenced checks, the profile, …) read and written one
// key at a time, the ignore marks on check rows and the profile's adaptation of the rows; which
// rows need the player's own hand, their display order, the rows that got worse since the last
// optimisation and the readiness score.
// Called by the review builder, the checks view and its ignore route, and the optimisation pages.
// The state file is the only thing written here, whole, through a temporary file and a rename.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <functional>
#include <vector>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;
struct BackendState;

// A copy of the member `key` of the optimisation state, null when it is missing.
Json optimize_state_read(BackendState& state, std::string_view key);
// Sets each (key, value) in turn (an existing key keeps its place, a new one comes last), then
// writes the whole document indented by two blanks to "optimizacion.json"; a failed write is
// ignored and the document keeps the change.
void optimize_state_write(BackendState& state, const std::vector<std::pair<std::string, Json>>& pairs);
// Reads, changes and writes the document in one hold of its lock, so two requests changing it at
// once both keep their change: `edit` gets the document (always an object) and returns whether it
// changed anything; a changed document is written as optimize_state_write does.
void optimize_state_edit(BackendState& state, const std::function<bool(Json& doc)>& edit);

// The texts of the state's "ignored" list, in order (empty when it is not a list).
std::vector<std::string> ignored_check_ids(BackendState& state);
// Marks listed rows (status "red", "yellow", "gray" or "manual") as "ignored", keeping the old
// status in `status_orig` with `ignored` true, and gives unlisted "ignored" rows their status back.
// Green rows never change.
void apply_ignored_status(Json& checks, const std::vector<std::string>& ids);
// Restores the frame-rate-cap rows ("nv_frl" or rule "fps") from their `orig` and returns the
// profile applied: "streaming", "competitivo" or "equilibrado" as given, else "competitivo".
std::string profile_adjust_item(Json& checks, std::string_view profile);

// ---- Check rows ------------------------------------------------------------------------------
// Every operation below reads rows as JSON objects and never fails: a member that is missing or
// of another type counts as missing.

// Whether the row needs the player's own hand: a hand-work id of the check table, status "manual",
// or an "open"/"info"/"guide" action on a row without a game-setting rule.
bool check_is_hand_work(const Json& item);
// The row's weight, 1 (low) to 4 (required): the highest of its id's (the check table's, 3 for a
// refresh-rate row) and its game-setting rule's.
int rule_sort_rank(const Json& item);
// Whether `a` is listed before `b`: higher rank first, then red before the rest.
bool check_status_cmp(const Json& a, const Json& b);

// {id, cat, name, value, rec, detail, status, action} of a row, each null when missing.
Json pending_check_row(const Json& item);
// The red or yellow hand-work rows outside the Battlefield 6 category, in list order.
std::vector<const Json*> pending_manual_candidates(const Json& items);
// Those rows stably sorted by `check_status_cmp`, as pending rows.
std::vector<Json> pending_items_sorted(const Json& items);

// {id, name, value} of a row, each null when missing.
Json regressed_check_row(const Json& item);
// The rows whose id was green after the last optimisation ("green_ids" of the state) and that are
// red or yellow now, in list order.
Json regressed_since_optimize(BackendState& state, const Json& items);

// {score, ready, total, pending, custom, hw_notes, req_missing, label, level}: the share of
// counted rows that are ready, rounded half away from zero; Battlefield 6 rows count nowhere.
Json optimize_score(const Json& items);

}  // namespace tervalune
