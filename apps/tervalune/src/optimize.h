// The optimisation features' state and the check-list operations they share with the review:
// "optimizacion.json" (render-worker picks, silenced checks, the profile, …) read and written one
// key at a time, the ignore marks on check rows, the profile's adaptation of the rows, and the
// leading whole number of a recommendation text.
// Called by the review builder, the checks view and its ignore route, and the optimisation pages.
// The state file is the only thing written here, whole, through a temporary file and a rename.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json.h"

namespace tervalune {

using norvane::Json;
struct BackendState;

// A copy of the member `key` of the optimisation state, null when it is missing.
Json optimize_state_read(BackendState& state, std::string_view key);
// Sets each (key, value) in turn (an existing key keeps its place, a new one comes last), then
// writes the whole document indented by two blanks to "optimizacion.json"; a failed write is
// ignored and the document keeps the change.
void optimize_state_write(BackendState& state, const std::vector<std::pair<std::string, Json>>& pairs);

// The texts of the state's "ignored" list, in order (empty when it is not a list).
std::vector<std::string> ignored_check_ids(BackendState& state);
// Marks listed rows (status "red", "yellow", "gray" or "manual") as "ignored", keeping the old
// status in `status_orig` with `ignored` true, and gives unlisted "ignored" rows their status back.
// Green rows never change.
void apply_ignored_status(Json& checks, const std::vector<std::string>& ids);
// Restores the frame-rate-cap rows ("nv_frl" or rule "fps") from their `orig` and returns the
// profile applied: "streaming", "competitivo" or "equilibrado" as given, else "competitivo".
std::string profile_adjust_item(Json& checks, std::string_view profile);
// The whole number formed by the leading digits after leading white space; nothing when there is
// no digit there or the number does not fit.
std::optional<std::int64_t> parse_leading_int(std::string_view text);

}  // namespace tervalune
