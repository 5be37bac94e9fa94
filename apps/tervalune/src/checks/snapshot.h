// The check list between two reviews: one review's rows flattened by check id, and the Spanish
// word for a check status. The checks view builds its "what changed since the saved review" list
// from these. Likewise two PC inventories flattened into labelled texts and compared, for the
// system page's "what changed in the machine" list. Pure functions over JSON; no state.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// (id, {name, value, status}) in the order ids first appear; a later row with the same id
// replaces the entry in place. Rows without a truthy id are left out; `value` is the row's value
// as Python's str() shows it when truthy, else "".
using CheckSnapshot = std::vector<std::pair<std::string, Json>>;
CheckSnapshot checks_change_snapshot(const Json& review);

// "Informativo", "Bien", "Revisar", "A mano", "Problema"; any other status as str() shows it.
std::string check_status_label(const Json& status);

// ---- PC inventory ----------------------------------------------------------------------------

// (label, text) in first-insertion order, labels unique: "Windows", "Placa base", "BIOS",
// "Procesador", "Tarjeta gráfica", "Memoria RAM", "Disco …", "Monitor …", "Red …", the games ….
using InventorySnapshot = std::vector<std::pair<std::string, std::string>>;
InventorySnapshot inventory_snapshot_pairs(const Json& inventory);
// Adds or replaces (in place) a label's text: the value as str() shows it; null, "" and [] add
// nothing.
void set_snapshot_pair(InventorySnapshot& snapshot, const std::string& label, const Json& value);
// A copy of a truthy value, else {}.
Json json_or_empty_object(const Json& value);
// The truthy values as str() shows them, joined by the separator.
std::string join_truthy_texts(const std::vector<Json>& values, std::string_view separator);
// The `HardwareChange` list {what, old, new} between two inventories: labels of the old one in
// order, then the new ones; "—" for a label that is new, "(ya no está)" for one that is gone.
Json hardware_changes(const Json& old_inventory, const Json& new_inventory);

}  // namespace tervalune
