/*
 * Answers the matches page: the GET route builds one view of the whole state, and the POST route
 * changes something and replies mostly with that same view. `matches_view` picks a match, compares
 * it with another one, groups the configurations and adds the running state, the map tables and
 * the settings. It takes no lock itself, so its callers hold the state lock around it. That lock
 * is a plain mutex, so code that already holds it must not call a helper that locks it again.
 */
#include "matches/matchview.h"

#include <algorithm>
#include <cmath>
#include <expected>
#include <mutex>
#include <string>
#include <vector>

#include "api/routes.h"
#include "base/app.h"
#include "base/backend.h"
#include "base/games.h"
#include "matches/matchcmp.h"
#include "matches/matchstore.h"
#include "matches/rwcview.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/pyfmt.h"
#include "norvane-core/text/text.h"

namespace tervalune {

using norvane::py_builtin_str;
using norvane::py_loose_eq;

namespace {

using norvane::json_truthy;

const Json& member(const Json& v, std::string_view key) { return match_member(v, key); }

// A match without a numeric start counts as 0, so it looks older than any match with a real time
// stamp.
double start_of(const Json& m) {
  const Json& s = member(m, "start");
  return s.is_number() ? s.get<double>() : 0.0;
}

// Seconds as a whole number truncated toward zero; 0 when not finite.
long long whole_seconds(double v) { return std::isfinite(v) ? norvane::saturate_i64(std::trunc(v)) : 0; }

using NumberPairs = std::vector<std::pair<Json, Json>>;

// (match id, configuration number) for every id of the groups; a later group renumbers an id.
void collect_cfg_numbers(NumberPairs& pairs, const Json& groups) {
  if (!groups.is_array()) return;
  for (const Json& g : groups) {
    const Json& ids = member(g, "ids");
    if (!ids.is_array()) continue;
    const Json& num = member(g, "num");
    for (const Json& id : ids) {
      auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return py_loose_eq(p.first, id); });
      if (it != pairs.end()) it->second = num;
      else pairs.emplace_back(id, num);
    }
  }
}

Json number_for(const NumberPairs& pairs, const Json& id) {
  for (const auto& [k, v] : pairs)
    if (py_loose_eq(k, id)) return v;
  return nullptr;
}

// Works on its own copy, so `cfg_num` reaches the reply but never the stored record. An id found
// in no group gets null.
Json with_cfg_num(Json match, const NumberPairs& pairs) {
  Json num = number_for(pairs, member(match, "id"));
  if (match.is_object()) match["cfg_num"] = std::move(num);
  return match;
}

Json current_view(MatchesState& state) {
  const double now = state.clock->match_now();
  Json cur = Json::object();
  if (state.running) {
    cur["state"] = "match";
    cur["since"] = whole_seconds(now - state.running->start);
    cur["rwc"] = state.running->rwc;
  } else if (!state.candidate) {
    cur["state"] = "waiting";
    cur["in_s"] = nullptr;
  } else {
    // A candidate server has to last 45 seconds. With `candidate_since` 100 and now 120 the reply
    // says 25; below one second left, or once the time has passed, it says 0.
    const double left = state.candidate_since + 45.0 - now;
    cur["state"] = "starting";
    cur["in_s"] = std::isfinite(left) && left >= 1 ? whole_seconds(left) : 0;
  }
  return cur;
}

Json game_maps(std::string_view exe) {
  Json list = Json::array();
  if (const auto title = game_map_table(exe))
    for (const GameMap& m : title->maps) map_entry_json(list, m.id, m.name, m.size);
  // The two fallback entries are added even when the executable has no map table, so the list
  // still offers a choice.
  for (const MapEntry& e : all_map_entries())
    if (e.id == "otro_grande" || e.id == "otro_chico") map_entry_json(list, e.id, e.name, e.size);
  return list;
}

// The overlay's match item joins the settings' item list (the overlay's own list when the
// settings have none); a list that holds it already stays as it is.
void add_match_item(Json& settings, const Json& overlay_items) {
  Json overlay = settings.contains("overlay") && settings["overlay"].is_object() ? settings["overlay"] : Json::object();
  // An empty list of its own counts as none, so the overlay's list is taken. Starting from an
  // empty list instead would leave the match item as the only one in the settings.
  const Json& own = member(overlay, "items");
  const Json& picked = json_truthy(own) ? own : json_truthy(overlay_items) ? overlay_items : Json(Json::array());
  Json items = picked.is_array() ? picked : Json::array();
  for (const Json& i : items)
    if (i == "match") return;
  items.push_back("match");
  overlay["items"] = std::move(items);
  settings["overlay"] = std::move(overlay);
}

// Analysis mode on or off. The settings are edited and saved in one host step (a settings change
// made by another request meanwhile is kept); the matches lock is taken only for the reply.
Json enable_analysis(MatchesState& state, bool on) {
  // Fetched before the edit starts, so the callback below calls no host operation while the
  // settings are being changed. Switching off needs no list, and it leaves the match item where it
  // is.
  const Json overlay_items = on ? state.host->host_overlay_items() : Json(nullptr);
  state.host->host_edit_settings([&](Json& settings) {
    if (!settings.is_object()) settings = Json::object();
    settings["analysis"] = on;
    if (on) add_match_item(settings, overlay_items);
  });
  // Taken only after the edit has finished. `matches_view` reads the settings while this lock is
  // held, so taking it inside the edit could nest the two locks in the opposite order and
  // deadlock.
  std::lock_guard g(state.lock);
  Json out = Json::object();
  out["ok"] = true;
  out["msg"] = on ? "Modo análisis activado: cada partida de más de 3 minutos se guarda y se compara con la anterior."
                  : "Modo análisis desactivado.";
  out["state"] = matches_view(state, nullptr, nullptr, "all");
  return out;
}

double number_or_zero(const Json& v) { return v.is_number() ? v.get<double>() : 0.0; }

// The newest match while it still waits for its map (up to two hours after its end), with the
// map choices of its game.
Json pending_map_question(MatchesState& state) {
  std::lock_guard g(state.lock);
  const Json& matches = member(state.store, "matches");
  Json waiting = nullptr;
  if (matches.is_array() && !matches.empty()) {
    const Json& m0 = matches[0];
    // The end is start plus duration: a match that starts at 1000 and lasts 600 is asked about
    // while the clock is below 8800. Only the first record is looked at, which relies on the list
    // being newest first.
    const double ended = number_or_zero(member(m0, "start")) + number_or_zero(member(m0, "dur_s"));
    if (!json_truthy(member(m0, "map")) && !json_truthy(member(m0, "map_skip")) && state.clock->match_now() - ended < 7200)
      waiting = m0;
  }
  bool mw4 = false;
  // The game id decides, and the game's name is used only when there is no id. With no match
  // waiting both are absent, so the reply carries a null match and the bo7 maps.
  if (const Json& gid = member(waiting, "gid"); json_truthy(gid)) {
    mw4 = py_builtin_str(gid) == "mw4";
  } else if (const Json& game = member(waiting, "game"); game.is_string()) {
    mw4 = norvane::ascii_lower(game.get_ref<const std::string&>()).find("modern") != std::string::npos;
  }
  Json out = Json::object();
  out["ok"] = true;
  out["match"] = std::move(waiting);
  out["maps"] = game_maps(mw4 ? "cod26-cod.exe" : "cod25-cod.exe");
  return out;
}

}  // namespace

void map_entry_json(Json& list, std::string_view id, std::string_view name, std::string_view size) {
  Json e = Json::object();
  e["id"] = id;
  e["name"] = name;
  e["size"] = size;
  list.push_back(std::move(e));
}

// Call with the state lock held. A null `sel` selects the first match; a `sel` that matches no
// record leaves the selection, comparison, changes and configurations null.
Json matches_view(MatchesState& state, const Json& sel, const Json& vs, const Json& cmap) {
  const Json& stored = member(state.store, "matches");
  // This is a copy of the stored list, and `s` and `prev` point into it, so it must stay unchanged
  // until the reply is built.
  const Json matches = stored.is_array() ? stored : Json::array();

  const Json* s = nullptr;
  for (const Json& m : matches)
    if (!json_truthy(sel) || py_loose_eq(member(m, "id"), sel)) {
      s = &m;
      break;
    }

  Json cmp = nullptr, chg = nullptr, cfgs = nullptr;
  NumberPairs pairs;
  const Json* prev = nullptr;
  if (s) {
    std::optional<Json> target;
    bool picked = false;
    // A `vs` that is unknown or names the selected match itself is ignored. The previous
    // comparable match is then used and `picked` stays false.
    if (json_truthy(vs))
      for (const Json& m : matches)
        if (py_loose_eq(member(m, "id"), vs) && !py_loose_eq(member(m, "id"), member(*s, "id"))) {
          target = m;
          picked = true;
          break;
        }
    if (!target) target = previous_comparable_match(state, *s);
    if (target) {
      cmp = compare_with_previous(*s, *target, config_changes(state, *target, *s, true));
      cmp["picked"] = picked;
    }
    cfgs = compare_configs(state, member(*s, "game"), cmap);

    // The first earlier match of the same game, whatever `vs` says, so `chg` and `cmp` may refer
    // to different matches. The search stops at the first hit, which is the nearest one only in a
    // newest-first list.
    const double x = start_of(*s);
    for (const Json& m : matches)
      if (start_of(m) < x && py_loose_eq(member(m, "game"), member(*s, "game"))) {
        prev = &m;
        break;
      }
    if (prev) {
      chg = Json::object();
      chg["prev"] = Json{{"id", member(*prev, "id")}, {"when", member(*prev, "when")}};
      chg["changes"] = config_changes(state, *prev, *s, false);
      chg["full"] = match_file_config(state, *prev).has_value() && match_file_config(state, *s).has_value();
    }

    collect_cfg_numbers(pairs, member(cfgs, "groups"));
    // With one map chosen, the groups over all maps are collected second and so win: an id
    // numbered 2 within the map and 5 over all maps is shown as 5. This keeps a configuration's
    // number the same whichever map is chosen.
    if (json_truthy(cfgs) && !cmap.is_null() && cmap != "all")
      collect_cfg_numbers(pairs, member(compare_configs(state, member(*s, "game"), Json("all")), "groups"));
    if (prev) {
      chg["from_num"] = number_for(pairs, member(*prev, "id"));
      chg["to_num"] = number_for(pairs, member(*s, "id"));
    }
  }

  Json maps = Json::object();
  maps["bo7"] = game_maps("cod25-cod.exe");
  maps["mw4"] = game_maps("cod26-cod.exe");
  Json map_names = Json::object();
  for (const MapEntry& e : all_map_entries()) map_names[std::string(e.id)] = e.name;

  const Json settings = state.host ? state.host->host_settings() : Json::object();
  const Json& items = member(member(settings, "overlay"), "items");
  bool overlay_item = false;
  if (items.is_array())
    for (const Json& i : items) overlay_item = overlay_item || i == "match";

  Json list = Json::array();
  // The list stops at 60 matches, but the searches above run over all of them, so the selected
  // match may be missing from the list.
  for (std::size_t i = 0; i < matches.size() && i < 60; ++i) list.push_back(with_cfg_num(matches[i], pairs));

  Json out = Json::object();
  out["enabled"] = json_truthy(member(settings, "analysis"));
  out["current"] = current_view(state);
  out["discarded"] = state.discarded;
  out["maps"] = std::move(maps);
  out["map_names"] = std::move(map_names);
  out["list"] = std::move(list);
  out["sel"] = s ? with_cfg_num(*s, pairs) : Json(nullptr);
  out["cmp"] = std::move(cmp);
  out["chg"] = std::move(chg);
  out["cfgs"] = std::move(cfgs);
  out["cmap"] = json_truthy(cmap) ? cmap : Json("all");
  out["rwc"] = rwc_ab_view(state);
  out["overlay_item"] = overlay_item;
  return out;
}

Json matches_action(MatchesState& state, const Json& body) {
  const Json& a = member(body, "action");
  const std::string action = a.is_string() ? a.get<std::string>() : "";
  // These two actions return before the lock below because they take it themselves.
  if (action == "enable") return enable_analysis(state, json_truthy(member(body, "on")));
  if (action == "pending") return pending_map_question(state);

  std::lock_guard g(state.lock);
  const Json cmap = json_truthy(member(body, "cmap")) ? member(body, "cmap") : Json("all");
  Json& matches = state.store["matches"];
  Json sel = member(body, "sel");
  // Starts out as success, so an unknown action, or a map for an id that is not stored, saves
  // nothing and still answers ok with the current view.
  std::expected<void, std::string> saved;
  if (action == "map") {
    const Json& chosen = member(body, "map");
    bool valid = false;
    if (chosen.is_string()) {
      const std::string& m = chosen.get_ref<const std::string&>();
      valid = m == "chico" || m == "grande";
      for (const MapEntry& e : all_map_entries()) valid = valid || e.id == m;
    }
    Json* rec = nullptr;
    if (matches.is_array())
      for (Json& m : matches)
        if (py_loose_eq(member(m, "id"), member(body, "id"))) {
          rec = &m;
          break;
        }
    if (rec && rec->is_object()) {
      // Any answer that is no known map counts as declining: `map_skip` stops
      // `pending_map_question` from asking about this match again.
      if (valid) {
        (*rec)["map"] = chosen;
      } else {
        (*rec)["map"] = nullptr;
        (*rec)["map_skip"] = true;
      }
      saved = save_matches_store(state.store_path, state.store);
    }
    sel = member(body, "id");
  } else if (action == "delete") {
    if (matches.is_array()) {
      Json kept = Json::array();
      for (Json& m : matches)
        if (!py_loose_eq(member(m, "id"), member(body, "id"))) kept.push_back(std::move(m));
      matches = std::move(kept);
    }
    // Saved even when no id matched. If the save fails, the match is still gone from memory, and
    // the reply pairs ok false and the error text with the changed view.
    saved = save_matches_store(state.store_path, state.store);
  }
  Json out = Json::object();
  out["ok"] = saved.has_value();
  if (!saved) out["msg"] = saved.error();
  out["state"] = matches_view(state, sel, member(body, "vs"), cmap);
  return out;
}

namespace {

// A query id: ASCII digits only that fit 64 bits, else null.
Json query_id(const RouteCall& c, std::string_view key) {
  // "12" gives 12, while "", "-1", "1.5" and 18446744073709551616 give null, which `matches_view`
  // treats as no choice.
  const std::optional<std::string> raw = c.query(key);
  if (!raw || raw->empty()) return nullptr;
  for (const char ch : *raw)
    if (ch < '0' || ch > '9') return nullptr;
  unsigned long long v = 0;
  if (!norvane::parse_u64(*raw, v, false)) return nullptr;
  return v;
}

}  // namespace

void attach_matchview(AppContext& app) {
  app.routes->attach(Method::Get, "/api/matches", [](const RouteCall& c) {
    const MatchesHandle state = matches_state();
    if (!state) return c.unset();
    const Json cmap = c.query("cmap").value_or("all");
    // Held here because `matches_view` does not lock; the POST handler takes no lock because
    // `matches_action` does.
    std::lock_guard g(state->lock);
    return c.json(matches_view(*state, query_id(c, "sel"), query_id(c, "vs"), cmap));
  });
  app.routes->attach(Method::Post, "/api/matches", [](const RouteCall& c) {
    const MatchesHandle state = matches_state();
    if (!state) return c.unset();
    return c.json(matches_action(*state, c.body));
  });
}

}  // namespace tervalune
