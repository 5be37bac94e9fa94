// Optimisation state file and the shared check-list operations.
#include "optimize.h"

#include <mutex>

#include "backend.h"
#include "datadir.h"
#include "numtext.h"
#include "unicode.h"

namespace tervalune {

// Returns a copy, because a reference into the document could change under the caller once the
// lock is released.
Json optimize_state_read(BackendState& state, std::string_view key) {
  std::lock_guard g(state.optimize_lock);
  const Json& doc = state.optimize_doc;
  if (!doc.is_object()) return nullptr;
  auto it = doc.find(key);
  return it == doc.end() ? Json(nullptr) : *it;
}

void optimize_state_write(BackendState& state, const std::vector<std::pair<std::string, Json>>& pairs) {
  // The lock covers the write too: saves of the document happen one at a time, newest last.
  std::lock_guard g(state.optimize_lock);
  // A document of any other kind is replaced by an empty object, since members can only be set on
  // an object.
  if (!state.optimize_doc.is_object()) state.optimize_doc = Json::object();
  for (const auto& [key, value] : pairs) state.optimize_doc[key] = value;
  // Without a path the change lives in memory only.
  if (state.optimize_path.empty()) return;
  (void)norvane::save_text_atomic(state.optimize_path, norvane::dump_indented(state.optimize_doc, 2),
                                  norvane::temp_path_for(state.optimize_path));
}

std::vector<std::string> ignored_check_ids(BackendState& state) {
  std::vector<std::string> ids;
  const Json list = optimize_state_read(state, "ignored");
  if (!list.is_array()) return ids;
  // Entries that are not text are skipped.
  for (const Json& v : list)
    if (v.is_string()) ids.push_back(v.get<std::string>());
  return ids;
}

// Can be run repeatedly on the same rows: a listed row already marked "ignored" matches neither
// branch, so its saved status is not overwritten.
void apply_ignored_status(Json& checks, const std::vector<std::string>& ids) {
  if (!checks.is_array()) return;
  for (Json& row : checks) {
    if (!row.is_object()) continue;
    const std::string id = norvane::json_str(row, "id");
    bool listed = false;
    for (const auto& i : ids) listed = listed || i == id;
    const Json status = row.contains("status") ? row["status"] : Json(nullptr);
    const std::string s = status.is_string() ? status.get<std::string>() : std::string();
    if (s == "ignored" && !listed) {
      // If the old status was not kept, the row ends with a null status.
      row["status"] = row.contains("status_orig") ? row["status_orig"] : Json(nullptr);
      row.erase("status_orig");
      row.erase("ignored");
    } else if (listed && (s == "red" || s == "yellow" || s == "gray" || s == "manual")) {
      row["status_orig"] = s;
      row["status"] = "ignored";
      row["ignored"] = true;
    }
  }
}

std::string profile_adjust_item(Json& checks, std::string_view profile) {
  if (checks.is_array()) {
    for (Json& row : checks) {
      // Rows without `orig` have nothing to restore and stay as they are.
      if (!row.is_object() || !row.contains("orig")) continue;
      const bool cap_row = norvane::json_str(row, "id") == "nv_frl" ||
                           (row.contains("rule") && row["rule"].is_string() && row["rule"] == "fps");
      if (!cap_row) continue;
      // Copied first, so that assigning members of the row below cannot disturb the source.
      const Json orig = row["orig"];
      // A member missing from `orig` becomes null, which clears any adapted value left from an
      // earlier profile.
      for (const char* key : {"status", "rec", "detail", "action"}) {
        row[key] = orig.is_object() && orig.contains(key) ? orig[key] : Json(nullptr);
      }
    }
  }
  if (profile == "streaming" || profile == "competitivo" || profile == "equilibrado") return std::string(profile);
  return "competitivo";
}

// "141 fps" gives 141, while "-5" and "fps 141" give nothing, because the text must begin with a
// digit once white space is removed.
std::optional<std::int64_t> parse_leading_int(std::string_view text) {
  text = norvane::uni_trim_space(text);
  size_t end = 0;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  if (end == 0) return std::nullopt;
  long long v = 0;
  // Digits beyond the 64-bit range make the parse fail, so no cut or wrapped number is returned.
  if (!norvane::parse_i64(text.substr(0, end), v)) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

}  // namespace tervalune
