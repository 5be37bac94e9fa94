// Optimisation state file and the shared check-list operations.
#include "optimize/optimize.h"

#include <algorithm>
#include <iterator>
#include <mutex>

#include "base/backend.h"
#include "base/checkfix.h"
#include "gamesettings/bf6cfg.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {

// Returns a copy made under the lock, so the caller can go on using it after the lock is released
// while other requests change the document.
Json optimize_state_read(BackendState& state, std::string_view key) {
  std::lock_guard g(state.optimize_lock);
  const Json& doc = state.optimize_doc;
  if (!doc.is_object()) return nullptr;
  auto it = doc.find(key);
  return it == doc.end() ? Json(nullptr) : *it;
}

// `edit` runs with the lock held, so readers and other edits wait for it and for the write that
// follows.
void optimize_state_edit(BackendState& state, const std::function<bool(Json& doc)>& edit) {
  // The lock covers the write too: saves of the document happen one at a time, newest last.
  std::lock_guard g(state.optimize_lock);
  if (!state.optimize_doc.is_object()) state.optimize_doc = Json::object();
  // A false return skips only the write: whatever `edit` did to the document stays in memory. An
  // empty path likewise leaves the state in memory alone.
  if (!edit(state.optimize_doc) || state.optimize_path.empty()) return;
  (void)norvane::save_text_atomic(state.optimize_path, norvane::dump_indented(state.optimize_doc, 2),
                                  norvane::temp_path_for(state.optimize_path));
}

// All pairs go through one edit, so they cost a single write and no reader sees only some of them.
// When a key appears twice, the later value stays.
void optimize_state_write(BackendState& state, const std::vector<std::pair<std::string, Json>>& pairs) {
  optimize_state_edit(state, [&](Json& doc) {
    for (const auto& [key, value] : pairs) doc[key] = value;
    return true;
  });
}

std::vector<std::string> ignored_check_ids(BackendState& state) {
  std::vector<std::string> ids;
  const Json list = optimize_state_read(state, "ignored");
  if (!list.is_array()) return ids;
  // Entries that are not texts are skipped, and duplicates are kept because apply_ignored_status
  // only asks whether an id occurs.
  for (const Json& v : list)
    if (v.is_string()) ids.push_back(v.get<std::string>());
  return ids;
}

// Can be run again on the same rows. A listed "red" row becomes "ignored" with `status_orig`
// "red"; a second run matches neither branch, so the saved status is not overwritten by "ignored".
// Once its id leaves the list, the row is "red" again and both marks are gone.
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
      // The status must be copied back before `status_orig` is erased. An ignored row without a
      // saved status ends with a null one.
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
      if (!row.is_object() || !row.contains("orig")) continue;
      const bool cap_row = norvane::json_str(row, "id") == check_fix("nv_frl").id ||
                           (row.contains("rule") && row["rule"].is_string() && row["rule"] == "fps");
      if (!cap_row) continue;
      // A copy, so that writing members into the row cannot disturb the source. `orig` itself
      // stays in the row, and a later call restores the same values.
      const Json orig = row["orig"];
      for (const char* key : {"status", "rec", "detail", "action"}) {
        // A member missing from `orig` is set to null instead of keeping the row's present value,
        // so nothing of an earlier adaptation remains in these four.
        row[key] = orig.is_object() && orig.contains(key) ? orig[key] : Json(nullptr);
      }
    }
  }
  if (profile == "streaming" || profile == "competitivo" || profile == "equilibrado") return std::string(profile);
  return "competitivo";
}

}  // namespace tervalune

// ---- Check rows ------------------------------------------------------------------------------
namespace tervalune {
namespace {

// The weights of game-setting rules; the ids' own weights and hand work are the check table's.
constexpr std::string_view kHighRules[] = {"fps",     "dxr",     "vram",     "vsync",     "reflex",   "antilag",
                                           "display", "refresh", "framegen", "streaming", "shaderpre"};
constexpr std::string_view kMediumRules[] = {
    "ao",       "vol",      "ssr",       "eco",        "scale",      "brass",       "stlod",       "shadow",
    "upmode",   "dynres",   "ambient",   "corpses",    "persdmg",    "sunclip",     "particle",    "textures",
    "bloodlim", "marksown", "texfilter", "motionblur", "corpsecull", "worldstream", "shaderusage", "proberelight"};
// Adding or removing a rule in either list stops the build until the counts here are changed with
// it.
static_assert(std::size(kHighRules) == 11 && std::size(kMediumRules) == 24);

template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view v) {
  for (std::string_view x : list)
    if (x == v) return true;
  return false;
}

// The member as text, nothing when it is missing or not a text.
std::optional<std::string_view> text_of(const Json& item, std::string_view key) {
  // The returned view points into the item's own string, so the item must outlive it and stay
  // unchanged. Never pass a temporary whose text is used later.
  if (!item.is_object()) return std::nullopt;
  auto it = item.find(key);
  if (it == item.end() || !it->is_string()) return std::nullopt;
  return std::string_view(it->get_ref<const std::string&>());
}

Json member_or_null(const Json& item, std::string_view key) {
  if (!item.is_object()) return nullptr;
  auto it = item.find(key);
  return it == item.end() ? Json(nullptr) : *it;
}

bool is_pending(const Json& item) {
  const auto s = text_of(item, "status");
  return s && (*s == "red" || *s == "yellow");
}

// A missing category compares as unequal, so such a row counts as outside.
bool in_battlefield_category(const Json& item) { return text_of(item, "cat") == std::string_view(kBf6Category); }

// Each requested key is present in the result, with null for a missing one, so readers get the
// same shape for every row.
Json row_of(const Json& item, std::initializer_list<const char*> keys) {
  Json row = Json::object();
  for (const char* k : keys) row[k] = member_or_null(item, k);
  return row;
}

}  // namespace

bool check_is_hand_work(const Json& item) {
  if (check_id_is_hand_work(text_of(item, "id").value_or(""))) return true;
  if (text_of(item, "status") == "manual") return true;
  // Kept in a named variable because `type` below is a view into it.
  const Json action = member_or_null(item, "action");
  if (!action.is_object()) return false;
  const auto type = text_of(action, "type");
  const bool hand_type = type && (*type == "open" || *type == "info" || *type == "guide");
  // An "open" action makes a row hand work only while it has no rule. The same action on a row
  // with rule "vsync" gives false.
  return hand_type && member_or_null(item, "rule").is_null();
}

int rule_sort_rank(const Json& item) {
  const std::string_view id = text_of(item, "id").value_or("");
  const auto rule = text_of(item, "rule");
  // The highest weight that applies: the id's own (the refresh-rate rows are high), the rule's.
  int rank = id.starts_with("refresh_") ? std::max(check_id_rank(id), 3) : check_id_rank(id);
  if (rule && listed(kHighRules, *rule))
    rank = std::max(rank, 3);
  else if (rule && listed(kMediumRules, *rule))
    rank = std::max(rank, 2);
  return rank;
}

// Rows of equal rank that are both red, or both not red, give false in either direction, as a sort
// comparison must. A yellow row of rank 3 comes before a red one of rank 2.
bool check_status_cmp(const Json& a, const Json& b) {
  const int ra = rule_sort_rank(a), rb = rule_sort_rank(b);
  if (ra != rb) return ra > rb;
  return text_of(a, "status") == "red" && text_of(b, "status") != "red";
}

Json pending_check_row(const Json& item) {
  return row_of(item, {"id", "cat", "name", "value", "rec", "detail", "status", "action"});
}

// The pointers refer to elements of `items`, so the list must outlive the result and must not be
// changed while it is in use.
std::vector<const Json*> pending_manual_candidates(const Json& items) {
  std::vector<const Json*> picked;
  if (!items.is_array()) return picked;
  for (const Json& item : items)
    if (check_is_hand_work(item) && is_pending(item) && !in_battlefield_category(item)) picked.push_back(&item);
  return picked;
}

std::vector<Json> pending_items_sorted(const Json& items) {
  std::vector<const Json*> picked = pending_manual_candidates(items);
  // Sorts the pointers, so whole rows are not moved about, and copies only the needed members
  // afterwards. The stable sort keeps rows that compare equal in list order.
  std::stable_sort(picked.begin(), picked.end(), [](const Json* a, const Json* b) { return check_status_cmp(*a, *b); });
  std::vector<Json> rows;
  for (const Json* item : picked) rows.push_back(pending_check_row(*item));
  return rows;
}

Json regressed_check_row(const Json& item) {
  Json row = row_of(item, {"id", "name", "value"});
  // A game-file row's value as the player reads it.
  if (const Json words = member_or_null(item, "value_text"); words.is_string()) row["value_text"] = words;
  return row;
}

Json regressed_since_optimize(BackendState& state, const Json& items) {
  Json rows = Json::array();
  const Json green = optimize_state_read(state, "green_ids");
  // Without a list of green ids there is nothing to compare with, so the result is an empty array
  // and not null.
  if (!green.is_array() || green.empty() || !items.is_array()) return rows;
  for (const Json& item : items) {
    if (!is_pending(item)) continue;
    const Json id = member_or_null(item, "id");
    // Ids are compared as JSON values, so type matters: the number 5 does not match the text "5".
    if (std::find(green.begin(), green.end(), id) != green.end()) rows.push_back(regressed_check_row(item));
  }
  return rows;
}

// Ignored rows count as ready and also as custom, so silencing a pending check raises the score.
// Statuses other than green, ignored, red and yellow add to no count.
Json optimize_score(const Json& items) {
  long long ready = 0, pending = 0, custom = 0, hw_notes = 0;
  bool req_missing = false;
  if (items.is_array()) {
    for (const Json& item : items) {
      if (in_battlefield_category(item)) continue;
      const std::string_view id = text_of(item, "id").value_or("");
      const std::string_view status = text_of(item, "status").value_or("");
      // Tested before hand work is set aside, so a required row that is red sets the flag even
      // when the player has to fix it.
      if (check_id_rank(id) == 4 && status == "red") req_missing = true;
      // Hand-work rows stay out of the score in any status, even green. The red and yellow ones
      // are only tallied as notes.
      if (check_is_hand_work(item)) {
        if (status == "red" || status == "yellow") ++hw_notes;
        continue;
      }
      if (status == "green") {
        ++ready;
      } else if (status == "ignored") {
        ++ready;
        ++custom;
      } else if (status == "red" || status == "yellow") {
        ++pending;
      }
    }
  }
  const long long total = ready + pending;
  // With nothing to count the score is 100, which also avoids dividing by zero. Two ready and one
  // pending give 66.67, rounded to 67.
  const long long score =
      total == 0 ? 100
                 : static_cast<long long>(norvane::round_half_away(static_cast<double>(ready) / static_cast<double>(total) * 100.0));
  const char* label;
  const char* level;
  // The level follows the pending count and not the score: 299 ready and 1 pending round to 100
  // but stay yellow. The score only chooses between the two yellow labels, with 17 of 20 giving 85
  // and so the first.
  if (pending > 0) {
    level = "yellow";
    label = score >= 85 ? "Casi lista · faltan pocos ajustes" : "Mejoras de software disponibles";
  } else {
    level = "green";
    label = custom > 0 ? "Optimizada a tu medida" : "Lista para competir";
  }
  Json out = Json::object();
  out["score"] = score;
  out["ready"] = ready;
  out["total"] = total;
  out["pending"] = pending;
  out["custom"] = custom;
  out["hw_notes"] = hw_notes;
  out["req_missing"] = req_missing;
  out["label"] = label;
  out["level"] = level;
  return out;
}

}  // namespace tervalune
