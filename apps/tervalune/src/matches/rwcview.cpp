/*
 * Assembles the render-worker panel as one JSON document. rwc_ab_view settles on a game through a
 * fixed order of preference, loads that game's configuration context and reads the worker entry
 * out of it. game_object makes the same reading for each row of the game table, so both halves of
 * the panel judge a usable file alike. Missing or mistyped members become null, empty text or
 * default bounds instead of errors.
 */
#include "matches/rwcview.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "matches/matchcmp.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/pyfmt.h"

namespace tervalune {

using norvane::parse_leading_int;
using norvane::py_builtin_str;
using norvane::py_loose_eq;

namespace {

using norvane::json_truthy;

const Json& member(const Json& v, std::string_view key) { return match_member(v, key); }

std::string path_text(const Json& ctx) {
  const Json& p = member(ctx, "path");
  return p.is_string() ? p.get<std::string>() : std::string();
}

// The text after the last backslash or slash.
std::string last_component(const std::string& path) { return path.substr(path.find_last_of("\\/") + 1); }

Json worker_of(const Json& ctx) {
  const Json& w = member(ctx, "worker");
  return w.is_object() ? w : Json::object();
}

// Drops the fraction towards zero, so 7.9 gives 7. The callers check is_number first, because
// get<double> throws on other types.
long long truncated(const Json& v) { return norvane::saturate_i64(std::trunc(v.get<double>())); }

// {min, max} of the setting's rule range: [lowest, highest] with 0 and 16 where it says nothing.
std::pair<long long, long long> allowed_range(const Json& ctx, const Json& key) {
  const Json& entries = member(ctx, "entries");
  if (!entries.is_array()) return {0, 16};
  for (const Json& e : entries) {
    // The first entry with this key decides; later ones are not looked at, even when its range is
    // unusable.
    if (!py_loose_eq(member(e, "key"), key)) continue;
    const Json& range = member(e, "range");
    if (!range.is_array() || range.empty()) return {0, 16};
    const long long lo = range[0].is_number() ? truncated(range[0]) : 0;
    // An upper bound that is missing, not a number, zero or negative counts as not stated: [2, 0]
    // gives {2, 16}, while [1, 8] stays {1, 8}.
    const bool hi_ok = range.size() > 1 && range[1].is_number() && range[1].get<double>() > 0;
    return {lo, hi_ok ? truncated(range[1]) : 16};
  }
  return {0, 16};
}

Json game_object(MatchesState& state, const MatchGameRow& row) {
  const Json ctx = match_config_context(state, Json(std::string(row.id)));
  const Json worker = worker_of(ctx);
  const std::string path = path_text(ctx);
  // A file counts only when the context names a path and the worker entry has a key; a path alone
  // leaves `file` null in this row.
  const bool has = !path.empty() && json_truthy(member(worker, "key"));
  const Json& rec = member(worker, "rec");
  const auto rec_n = parse_leading_int(rec.is_string() ? rec.get_ref<const std::string&>() : std::string_view());
  const auto [lo, hi] = allowed_range(ctx, member(worker, "key"));
  Json g = Json::object();
  g["id"] = row.id;
  g["name"] = row.name;
  g["has"] = has;
  g["file"] = has ? Json(last_component(path)) : Json(nullptr);
  g["value"] = member(worker, "value");
  g["status"] = member(worker, "status");
  g["rec"] = rec;
  g["rec_n"] = rec_n ? Json(*rec_n) : Json(nullptr);
  g["detail"] = member(worker, "detail");
  g["min"] = lo;
  g["max"] = hi;
  return g;
}

// Whether the game's (up to) three newest matches were each at least 75 % limited by the card.
bool gpu_bound(const Json& matches, const Json& game) {
  if (!matches.is_array()) return false;
  int found = 0;
  for (const Json& m : matches) {
    // The cap of three works on a list ordered newest first. Limits of 90, 80, 76 and then 40 give
    // true, since the fourth is never reached; 90 and 74 give false.
    if (found == 3) break;
    if (!py_loose_eq(member(m, "game"), game)) continue;
    ++found;
    const Json& lim = member(m, "gpu_lim");
    // A match without a numeric limit counts against the card, so a gap in the data never yields
    // true.
    if (!lim.is_number() || lim.get<double>() < 75) return false;
  }
  // No match of this game at all gives false.
  return found > 0;
}

Json playing_name(MatchesState& state) {
  const auto g = match_game_entry(state);
  return g ? member(*g, "name") : Json(nullptr);
}

}  // namespace

// With 16 cores, 32 threads and 2 CCDs the line reads "16 núcleos físicos · 32 hilos · 2 CCD de 8
// núcleos". A hybrid processor gets its P and E counts in brackets instead.
Json rwc_cpu_text(const Json& topo) {
  if (!json_truthy(topo)) return nullptr;
  const Json& cores = member(topo, "cores");
  if (!json_truthy(cores)) return "";
  const bool hybrid = json_truthy(member(topo, "hybrid"));
  std::string text = py_builtin_str(cores) + " núcleos físicos";
  if (hybrid)
    text += " (" + py_builtin_str(member(topo, "p_cores")) + " P-cores + " + py_builtin_str(member(topo, "e_cores")) +
            " E-cores)";
  text += " · " + py_builtin_str(member(topo, "threads")) + " hilos";
  if (hybrid) text += " (" + py_builtin_str(member(topo, "p_threads")) + " en P-cores)";
  if (py_loose_eq(member(topo, "ccds"), Json(2))) {
    const long long half = cores.is_number_integer() ? static_cast<long long>(std::floor(cores.get<double>() / 2)) : 0;
    text += " · 2 CCD de " + norvane::format_int(half) + " núcleos";
  }
  return text;
}

Json rwc_ab_view(MatchesState& state) {
  MatchHost& host = *state.host;
  const Json& matches = member(state.store, "matches");

  Json gid, game;
  std::string how;
  // The order of preference is the running game, the first listed match that carries a game id,
  // the game selected in the configuration options, and last a fixed title, for which `how` stays
  // empty.
  if (const auto running = match_game_entry(state)) {
    gid = member(*running, "id");
    game = member(*running, "name");
    how = "detectado: " + py_builtin_str(member(*running, "exe")) + " está abierto";
  } else {
    bool found = false;
    if (matches.is_array())
      for (const Json& m : matches)
        if (json_truthy(member(m, "gid"))) {
          gid = member(m, "gid");
          game = member(m, "game");
          how = "tu última partida analizada";
          found = true;
          break;
        }
    if (!found) {
      // Kept in a named local because `list` and `o` refer into it.
      const Json options = host.host_game_config_options();
      const Json& list = member(options, "options");
      if (list.is_array())
        for (const Json& o : list)
          if (py_loose_eq(member(o, "id"), member(options, "sel"))) {
            gid = member(o, "id");
            game = member(o, "name");
            how = "el juego elegido en Optimización";
            found = true;
            break;
          }
    }
    if (!found) {
      gid = "bo7";
      game = "Black Ops 7";
    }
  }

  const Json ctx = match_config_context(state, gid);
  const Json worker = worker_of(ctx);
  const std::string path = path_text(ctx);
  const std::string file = last_component(path);

  Json out = Json::object();
  out["active"] = false;
  out["cpu"] = rwc_cpu_text(host.host_cpu_topology());
  out["gid"] = gid;
  out["game"] = game;
  out["game_how"] = how;
  // Depends on the path alone, so the panel can name a file while has_file is false; the rows of
  // the manual list show null in that case.
  out["file"] = file.empty() ? Json(nullptr) : Json(file);
  out["file_value"] = member(worker, "value");
  out["has_file"] = !path.empty() && json_truthy(member(worker, "key"));
  out["game_open"] = host.host_game_running();
  out["playing"] = playing_name(state);
  out["playing_other"] = false;
  // Matches are compared by the game's name, not by gid.
  out["gpu_bound"] = gpu_bound(matches, game);

  Json games = Json::array();
  for (const MatchGameRow& row : match_game_rows()) games.push_back(game_object(state, row));
  Json manual = Json::object();
  manual["games"] = std::move(games);
  // The options are a temporary here; the member is copied into `manual` before it goes away.
  manual["sel"] = member(host.host_game_config_options(), "sel");
  manual["game_open"] = host.host_game_running();
  manual["playing"] = playing_name(state);
  out["manual"] = std::move(manual);
  return out;
}

}  // namespace tervalune
