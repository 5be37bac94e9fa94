// The render-worker advice of the game file: the view the page shows, the player's pick kept per
// game in the optimisation state ("rwc_choice"), and writing one count into the game file with its
// backups and one history event.
#include <string>

#include "base/history.h"
#include "gamesettings/gamechoice.h"
#include "gamesettings/gamewrite.h"
#include "optimize/fixes.h"
#include "optimize/home.h"
#include "optimize/optimize.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/pyfmt.h"
#include "norvane-core/text/text.h"

namespace tervalune {

using norvane::parse_leading_int;

namespace {

using norvane::json_member;

constexpr const char* kNoAdvice = "No encontré RendererWorkerCount en el archivo del juego.";

// A JSON integer that fits a signed 64-bit number; fractions, texts and the rest are none.
std::optional<long long> integer_of(const Json& v) {
  // The JSON library also answers is_number_integer for unsigned numbers, so they must be caught
  // first. 9223372036854775807 passes, while one more gives none instead of wrapping to a negative
  // count.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<long long>(v.get<std::uint64_t>());
  }
  if (v.is_number_integer()) return v.get<long long>();
  return std::nullopt;
}

// Goes through a double so that a range end written as 16 or as 16.0 gives the same count.
long long converted(const Json& number) { return norvane::saturate_i64(number.get<double>()); }

// Cuts after the last separator of either kind, so "a\b/c.cfg" gives "c.cfg" and a path without
// separators comes back whole. A path that is not a text gives null, which the page receives as it
// is.
Json file_name(const Json& path) {
  if (!path.is_string()) return nullptr;
  const std::string& p = path.get_ref<const std::string&>();
  const auto cut = p.find_last_of("\\/");
  return cut == std::string::npos ? p : p.substr(cut + 1);
}

// Picks are stored and looked up through this one key, so store_pick and the readers agree on it
// even when the context has no game name.
std::string game_key(const Json& context) {
  const Json& game = json_member(context, "game");
  return game.is_string() ? game.get<std::string>() : std::string();
}

// The recommendation comes as a text that starts with the count. None means that it is not a text
// or has no leading integer, and callers must handle that case.
std::optional<long long> recommended(const Json& context) {
  const Json& rec = json_member(json_member(context, "worker"), "rec");
  if (!rec.is_string()) return std::nullopt;
  if (const auto n = parse_leading_int(rec.get_ref<const std::string&>())) return *n;
  return std::nullopt;
}

// With no context the result is a null document, so callers need no separate test and let
// has_advice decide whether to go on.
Json context_of(BackendState& state) { return game_config_context(state).value_or(Json()); }

bool has_advice(const Json& context) { return norvane::json_truthy(json_member(context, "worker")); }

// Returns a pointer into `context`, so the context must outlive it. The first entry with the
// worker's key wins, and null means that no entry describes the setting.
const Json* entry_for_worker(const Json& context) {
  const Json& key = json_member(json_member(context, "worker"), "key");
  const Json& entries = json_member(context, "entries");
  if (!entries.is_array()) return nullptr;
  for (const Json& e : entries)
    if (json_member(e, "key") == key) return &e;
  return nullptr;
}

// Keeps `count` as the game's pick, or forgets the pick when the count is the recommendation (or
// there is none); an existing pick keeps its place.
void store_pick(BackendState& state, const Json& context, std::optional<long long> count) {
  const std::string game = game_key(context);
  // With a recommendation of 8, picking 6 is stored while picking 8 or nothing erases the pick.
  // Such a game then follows the recommendation, even if that changes later.
  const bool keep = count && count != recommended(context);
  optimize_state_edit(state, [&](Json& doc) {
    // Indexing creates a null member when the key is missing. It has to become an object before
    // the code below, because erasing by key throws on any other type.
    Json& choices = doc["rwc_choice"];
    if (!choices.is_object()) choices = Json::object();
    if (keep) choices[game] = *count;
    else choices.erase(game);
    // Reports a change even when there was no pick to erase, so the document is written on each
    // call.
    return true;
  });
}

Json out_of_range(std::pair<long long, long long> range) {
  return Json{{"ok", false},
              {"msg", "RendererWorkerCount acepta de " + std::to_string(range.first) + " a " +
                          std::to_string(range.second) + "."}};
}

}  // namespace

// Gives the inclusive limits that the view, the stored pick and both handlers check against. Each
// end is read on its own: without an entry the limits are 0 to 16, and a range of [4] gives 4 to
// 16.
std::pair<long long, long long> rwc_allowed_range(const Json& context) {
  long long low = 0, high = 16;
  const Json* entry = entry_for_worker(context);
  if (!entry) return {low, high};
  const Json& range = json_member(*entry, "range");
  // A negative lower end is raised to 0.
  if (range.is_array() && !range.empty() && range[0].is_number()) low = std::max(0LL, converted(range[0]));
  if (range.is_array() && range.size() >= 2 && range[1].is_number()) {
    high = converted(range[1]);
    // An upper end below 2 becomes 1, so a range of [0, 0] still allows 0 and 1.
    if (high < 2) high = 1;
  }
  return {low, high};
}

// A stored pick counts only while it lies within the current limits. With limits 0 to 8, a pick of
// 12 is passed over, though it stays stored, and the recommendation is returned. That one is not
// checked against the limits here, so handle_rwc_apply checks the result itself.
std::optional<long long> rwc_chosen_value(BackendState& state, const Json& context) {
  const auto [low, high] = rwc_allowed_range(context);
  const Json choices = optimize_state_read(state, "rwc_choice");
  if (const auto pick = integer_of(json_member(choices, game_key(context).c_str())); pick && *pick >= low && *pick <= high)
    return *pick;
  return recommended(context);
}

std::optional<std::string> analysis_entry_uid(const Json& entry) {
  const Json& uid = json_member(entry, "uid");
  if (!uid.is_string()) return std::nullopt;
  return uid.get<std::string>();
}

Json rwc_recommendation(BackendState& state, bool game_running) {
  const Json context = context_of(state);
  const Json file = file_name(json_member(context, "path"));
  const Json game = json_member(context, "game");
  // Without advice the view has just these three members, so a reader must look at `has` before
  // the others.
  if (!has_advice(context)) return Json{{"has", false}, {"file", file}, {"game", game}};

  const Json& worker = json_member(context, "worker");
  Json value;
  // Only a value given as text is parsed. In the other cases `value` stays null, which the view
  // reports as a count not known.
  if (const Json& v = json_member(worker, "value"); v.is_string()) {
    double parsed = 0;
    if (norvane::parse_f64(norvane::trim_space(v.get_ref<const std::string&>()), parsed))
      value = norvane::saturate_i64(parsed);
  }
  const auto [low, high] = rwc_allowed_range(context);
  const auto rec = recommended(context);
  // The state copy is a temporary that lives until the end of this statement. That is long enough
  // because integer_of returns a number and not a reference into it.
  const auto pick = integer_of(json_member(optimize_state_read(state, "rwc_choice"), game_key(context).c_str()));
  const auto target = rwc_chosen_value(state, context);
  // `choice` is the pick alone and null when it is out of range, while `target` falls back to the
  // recommendation. `change` is true when there is a target and the file's count is unknown or
  // different: value 4 with target 6 gives true, and no target gives false.
  return Json{{"has", true},
              {"game", game},
              {"file", file},
              {"value", value},
              {"rec", rec ? Json(*rec) : Json()},
              {"rec_txt", json_member(worker, "rec")},
              {"detail", json_member(worker, "detail")},
              {"status", json_member(worker, "status")},
              {"min", low},
              {"max", high},
              {"ok_lo", json_member(worker, "ok_lo")},
              {"ok_hi", json_member(worker, "ok_hi")},
              {"why_short", json_member(worker, "why_short")},
              {"choice", pick && *pick >= low && *pick <= high ? Json(*pick) : Json()},
              {"target", target ? Json(*target) : Json()},
              {"change", target.has_value() && (value.is_null() || value.get<long long>() != *target)},
              {"game_running", game_running}};
}

Json rwc_pick_state(BackendState& state, bool game_running) {
  if (json_member(list_game_config_options(state), "sel") == "bf6") return Json{{"bf6", true}};
  return rwc_recommendation(state, game_running);
}

// Stores a pick without touching the game file. A body without an integer `value` clears the pick,
// and an integer outside the limits is refused before anything is stored.
Json handle_rwc_pick(BackendState& state, const Json& body, bool game_running) {
  const Json context = context_of(state);
  if (!has_advice(context)) return Json{{"ok", false}, {"msg", kNoAdvice}};
  const auto range = rwc_allowed_range(context);
  const auto value = integer_of(json_member(body, "value"));
  if (value && (*value < range.first || *value > range.second)) return out_of_range(range);
  store_pick(state, context, value);
  Json view = rwc_recommendation(state, game_running);
  view["ok"] = true;
  return view;
}

Json handle_rwc_apply(const BackendHandle& state, const Json& body, bool game_running) {
  const Json context = context_of(*state);
  if (!has_advice(context)) return Json{{"ok", false}, {"msg", kNoAdvice}};
  if (game_running)
    return Json{{"ok", false},
                {"msg", "El juego está abierto: ciérralo primero para cambiar RendererWorkerCount (si no, el juego lo "
                        "sobrescribe al salir)."}};
  const auto range = rwc_allowed_range(context);
  auto count = integer_of(json_member(body, "value"));
  // A body without a usable count falls back to the stored pick, then to the recommendation. The
  // limits are checked after this so that the fallback passes through them too.
  if (!count) count = rwc_chosen_value(*state, context);
  if (!count) return Json{{"ok", false}, {"msg", "Indica un valor válido para RendererWorkerCount."}};
  if (*count < range.first || *count > range.second) return out_of_range(range);
  // The pick is stored before the file is written, so it stays in the state when the write below
  // fails.
  store_pick(*state, context, count);

  // Points into `context`, which is local to this call and therefore outlives each use.
  const Json* entry = entry_for_worker(context);
  const std::string uid = (entry ? analysis_entry_uid(*entry) : std::nullopt).value_or("RendererWorkerCount");
  const Json& path = json_member(context, "path");
  const std::string path_text = path.is_string() ? path.get<std::string>() : std::string();
  const Json file = file_name(path);
  const std::string file_text = file.is_string() ? file.get<std::string>() : std::string();
  const std::string n = std::to_string(*count);

  std::expected<GameConfigWrite, std::string> written;
  {
    // A save into the game's file, from the game settings page: no fix of the check list.
    HistoryEventScope event("Hilos de render → " + n, "juego");
    written = write_game_config_changes(path_text, Json::array({Json{{"uid", uid}, {"to", n}}}),
                                        game_backup_folder());
    // The change and its label are recorded only after a successful write, while the event scope
    // is still open.
    if (written) {
      // The history lists the count the file held before beside the one written.
      record_game_config_change(written->items, written->settings);
      history_add_label("Juego · RendererWorkerCount → " + n + " (" + file_text + ")");
    }
  }
  if (!written) return Json{{"ok", false}, {"msg", "No se pudo guardar RendererWorkerCount: " + written.error()}};

  // Reached only after a successful write, and needs the handle itself, which is why this function
  // takes a BackendHandle where the pick handler takes a plain reference.
  spawn_green_ids_thread(state);
  Json view = rwc_recommendation(*state, game_running);
  view["ok"] = true;
  // These members are set from the count just written, so the reply agrees with it whatever the
  // rebuilt view holds.
  view["value"] = *count;
  view["target"] = *count;
  view["change"] = false;
  view["msg"] = "Listo: RendererWorkerCount = " + n + " guardado en " + file_text + " (sin tocar otros ajustes).";
  return view;
}

}  // namespace tervalune
