// The check list between two reviews: one review's rows flattened by check id, and the Spanish
// word for a check status. The checks view builds its "what changed since the saved review" list
// from these. Pure functions over JSON; no state.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "json.h"

namespace tervalune {

using norvane::Json;

// (id, {name, value, status}) in the order ids first appear; a later row with the same id
// replaces the entry in place. Rows without a truthy id are left out; `value` is the row's value
// as Python's str() shows it when truthy, else "".
using CheckSnapshot = std::vector<std::pair<std::string, Json>>;
CheckSnapshot checks_change_snapshot(const Json& review);

// "Informativo", "Bien", "Revisar", "A mano", "Problema"; any other status as str() shows it.
std::string check_status_label(const Json& status);

}  // namespace tervalune
