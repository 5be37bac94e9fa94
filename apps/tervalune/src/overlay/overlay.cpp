/*
 * Holds the overlay's stored settings and the process-wide handle to its state.
 * overlay_settings_view merges the stored member over the defaults, runs the pending list
 * migrations and keeps the result until the member or the language changes. load_overlay_settings
 * hands out an editable copy of it; a caller changes a second copy and gives both to
 * save_overlay_settings, which writes only the differences. The engine's settings object is shared
 * with other writers, so it is read and changed here under its settings lock, which also covers
 * the writing of the file.
 */
#include "overlay/overlay.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/records.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/system/setonce.h"
#include "norvane-core/text/json.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace {

const std::array<OverlayAnchor, 6> kAnchors{{
    {"tl", "Arriba a la izquierda"},
    {"tc", "Arriba al centro"},
    {"tr", "Arriba a la derecha"},
    {"bl", "Abajo a la izquierda"},
    {"bc", "Abajo al centro"},
    {"br", "Abajo a la derecha"},
}};

// The third figure is the font size. feed_sizes in ovcontrol.cpp writes out the same 11, 14 and 18
// for the list layout, so a change here has to be made there too.
const std::array<OverlaySize, 3> kSizes{{{"s", "Chico", 11.0f}, {"m", "Mediano", 14.0f}, {"l", "Grande", 18.0f}}};

// ---- settings ------------------------------------------------------------------------------------

// The strings of a list, in order.
std::vector<std::string> strings_of(const Json& list) {
  std::vector<std::string> out;
  if (list.is_array())
    for (const auto& v : list)
      if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

bool has(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// Inserts `id` right after the first of `after` found in order of preference, else at the end.
void insert_after(std::vector<std::string>& list, std::string_view id, std::initializer_list<std::string_view> after) {
  // The order of `after` decides, not the order of the list: with loss, jitter, ping as anchors,
  // "dl" put into [ping, jitter, ft] finds no loss and lands after jitter, giving [ping, jitter,
  // dl, ft].
  for (std::string_view anchor : after) {
    auto it = std::find(list.begin(), list.end(), anchor);
    if (it != list.end()) {
      list.insert(it + 1, std::string(id));
      return;
    }
  }
  list.emplace_back(id);
}

using Migration = void (*)(std::vector<std::string>&);

// One-time additions to a saved item list, each with the settings flag that marks it as done. They
// run in this order: [ft, ping] becomes [ft, stut, ftgraph, ping, jitter] in the first, and the
// second then puts dl after that new jitter. Each item is added only if absent, so a repeated run
// changes nothing.
const std::array<std::pair<std::string_view, Migration>, 3> kMigrations{{
    {"ov_items_v2",
     [](std::vector<std::string>& l) {
       if (!has(l, "ftgraph")) insert_after(l, "ftgraph", {"ft"});
       if (!has(l, "stut")) insert_after(l, "stut", {"ft"});
       if (!has(l, "jitter")) insert_after(l, "jitter", {"ping"});
     }},
    {"ov_items_dl",
     [](std::vector<std::string>& l) {
       if (!has(l, "dl")) insert_after(l, "dl", {"loss", "jitter", "ping"});
     }},
    {"ov_items_play",
     [](std::vector<std::string>& l) {
       if (!has(l, "svc")) l.emplace_back("svc");
       if (!has(l, "bgapps")) l.emplace_back("bgapps");
     }},
}};

void write_settings_file(const EngineShared& engine) {
  // With no path the settings live in memory only. The caller must hold the settings lock, since
  // the whole object is written out here.
  if (engine.settings_path.empty()) return;
  (void)save_record_json(norvane::path_from_utf8(engine.settings_path), engine.settings);  // a failed write is ignored
}

}  // namespace

const std::array<OverlayAnchor, 6>& overlay_anchors() { return kAnchors; }
const std::array<OverlaySize, 3>& overlay_sizes() { return kSizes; }

Json default_overlay_settings() {
  Json items = Json::array();
  for (const auto& item : overlay_items())
    if (item.default_on) items.push_back(item.id);
  return Json{{"items", std::move(items)}, {"pos", "tl"},   {"size", "m"},      {"opacity", 85},
              {"logo", true},              {"layout", "list"}, {"hotkey", "Ctrl+Shift+L"}, {"enabled", false}};
}

namespace {
norvane::SetOnceCell<OverlayState> g_state;
}  // namespace

OverlayStateHandle overlay_state() { return g_state.get(); }
bool set_overlay_state(OverlayStateHandle state) { return g_state.set(std::move(state)); }
void overlay_state_reset_for_tests() { g_state.clear_for_tests(); }

namespace {

// Counts real builds only; a view answered from the kept copy does not raise it.
std::atomic<std::uint64_t> g_settings_builds{0};
const Json kNoMember;  // null: no stored member, or one that is not an object

bool migrations_done(const Json& settings) {
  for (const auto& [flag, migrate] : kMigrations) {
    // A flag counts only as a boolean true, the same test as in build_overlay_settings; if the two
    // differed, the copy could be rebuilt on each view or a migration be skipped.
    const auto f = settings.find(flag);
    if (f == settings.end() || !f->is_boolean() || !f->get<bool>()) return false;
  }
  return true;
}

// The reference points into `settings` or to the shared null, so use it only under the lock and
// before the object changes.
const Json& stored_member(const Json& settings) {
  const auto it = settings.find("overlay");
  return it != settings.end() ? *it : kNoMember;
}

// The loaded copy built from the settings; called under the engine's settings lock.
Json build_overlay_settings(EngineShared& engine, bool english) {
  ++g_settings_builds;
  Json& settings = engine.settings;
  // Stored keys overwrite the defaults one by one, so a key missing from an older file gets its
  // default, and keys unknown here are carried along.
  Json out = default_overlay_settings();
  auto stored = settings.find("overlay");
  const bool has_member = stored != settings.end() && stored->is_object();
  if (has_member)
    for (const auto& [key, value] : stored->items()) out[key] = value;
  out.erase("only_game");

  for (const auto& [flag, migrate] : kMigrations) {
    auto f = settings.find(flag);
    if (f != settings.end() && f->is_boolean() && f->get<bool>()) continue;
    // Looked up again: writing a flag may move the members of the settings object.
    stored = settings.find("overlay");
    // Without a stored list there is nothing to migrate: the defaults already apply, and only the
    // flag is set below.
    if (stored != settings.end() && stored->is_object()) {
      auto items = stored->find("items");
      if (items != stored->end() && items->is_array()) {
        std::vector<std::string> list = strings_of(out["items"]);
        migrate(list);
        out["items"] = list;
        *items = list;
      }
    }
    // The flag is set after the list is changed and both go out in the same write. From then on an
    // item the user removes is not added again.
    settings[flag] = true;
    write_settings_file(engine);
  }

  Json items = Json::array();
  // Ids not in the item table are left out of the loaded copy only; this step leaves the stored
  // list alone.
  for (const auto& id : strings_of(out["items"]))
    if (find_overlay_item(id)) items.push_back(id);
  out["items"] = std::move(items);
  out.erase("lang");  // always the last key
  out["lang"] = english ? "en" : "es";
  return out;
}

}  // namespace

std::shared_ptr<const Json> overlay_settings_view(const OverlayState& state) {
  EngineShared& engine = *state.engine;
  const bool english = player_english(state.engine);
  std::lock_guard lock(engine.settings_lock);
  Json& settings = engine.settings;
  if (!settings.is_object()) settings = Json::object();
  // Any writer may change the stored member under this lock: the copy stays while the member,
  // the language and the finished migrations are what it was built from.
  if (state.settings_copy && state.settings_built_english == english && migrations_done(settings) &&
      stored_member(settings) == state.settings_built_from)
    return state.settings_copy;
  // A new object is made instead of changing the old one, so holders of an earlier view keep a
  // consistent copy.
  auto copy = std::make_shared<const Json>(build_overlay_settings(engine, english));
  state.settings_copy = copy;
  // Taken after the build, because a migration may have changed the stored list. The member as it
  // was before would not match at the next view and would cause one more build.
  state.settings_built_from = stored_member(settings);
  state.settings_built_english = english;
  return copy;
}

Json load_overlay_settings(const OverlayState& state) { return *overlay_settings_view(state); }

std::uint64_t overlay_settings_builds() { return g_settings_builds.load(); }

// Merges by difference. If the caller changed size from m to l while another thread stored a new
// `pos`, only `size` is written and the new `pos` stays. The kept view is not reset here: the next
// view sees that the stored member differs and rebuilds.
void save_overlay_settings(const OverlayState& state, const Json& loaded, const Json& changed) {
  EngineShared& engine = *state.engine;
  std::lock_guard lock(engine.settings_lock);
  Json& settings = engine.settings;
  if (!settings.is_object()) settings = Json::object();
  // operator[] creates a missing member as null, so a first save also counts as "not an object"
  // and stores the defaults as well.
  Json& member = settings["overlay"];
  // A member that is not stored as an object takes the whole changed copy.
  const bool whole = !member.is_object();
  if (whole) member = Json::object();
  for (const auto& [key, value] : changed.items()) {
    if (key == "lang") continue;
    auto before = loaded.find(key);
    if (whole || before == loaded.end() || *before != value) member[key] = value;
  }
  // A key the caller removed from its copy is removed from the store; keys that neither copy knows
  // are left as they are.
  for (const auto& [key, value] : loaded.items())
    if (!changed.contains(key)) member.erase(key);
  // Neither key belongs in the file: `lang` is worked out on each build, and
  // build_overlay_settings drops `only_game` when loading.
  member.erase("only_game");
  member.erase("lang");
  write_settings_file(engine);
}

}  // namespace tervalune
