// Check-list snapshots and status labels.
#include "snapshot.h"

#include "pyfmt.h"

namespace tervalune {

CheckSnapshot checks_change_snapshot(const Json& review) {
  CheckSnapshot out;
  if (!review.is_object()) return out;
  auto checks = review.find("checks");
  if (checks == review.end() || !checks->is_array()) return out;
  for (const Json& row : *checks) {
    if (!row.is_object()) continue;
    auto id = row.find("id");
    if (id == row.end() || !norvane::json_truthy(*id)) continue;
    // The id becomes its str() text, so a numeric 7 and the string "7" share one key.
    const std::string key = py_str(*id);
    auto member = [&](const char* k) {
      auto it = row.find(k);
      // A missing member reads as null, so each entry carries all three keys; name and status keep
      // their JSON type, and only the value is turned into text.
      return it == row.end() ? Json(nullptr) : *it;
    };
    const Json value = member("value");
    Json entry{{"name", member("name")},
               {"value", norvane::json_truthy(value) ? py_str(value) : std::string()},
               {"status", member("status")}};
    bool replaced = false;
    // Linear search that keeps first-seen order: ids a, b, a give a (with the third row's data),
    // then b.
    for (auto& [k, e] : out) {
      if (k == key) {
        e = std::move(entry);
        replaced = true;
        break;
      }
    }
    if (!replaced) out.emplace_back(key, std::move(entry));
  }
  return out;
}

std::string check_status_label(const Json& status) {
  if (status.is_string()) {
    const auto& s = status.get_ref<const std::string&>();
    if (s == "gray") return "Informativo";
    if (s == "green") return "Bien";
    if (s == "yellow") return "Revisar";
    if (s == "manual") return "A mano";
    if (s == "red") return "Problema";
  }
  // Reached by non-string statuses and by strings outside the five above.
  return py_str(status);
}

}  // namespace tervalune
