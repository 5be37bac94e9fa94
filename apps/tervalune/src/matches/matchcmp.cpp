/*
 * Compares stored matches of a game in two ways and returns the findings as JSON with ready-made
 * Spanish sentences. For configurations, matches are grouped by their file settings after unstable
 * keys are dropped, each group gets its metrics under a map filter, and a weighted score against
 * the best value per metric gives the ranking and its explanation. For a single match, an earlier
 * one is picked as its counterpart, and the differences between the two add up to a verdict. Both
 * paths read the match store through null-tolerant lookups and rely on the store listing matches
 * newest first. The settings comparison also keeps a cache in the shared state, which is rebuilt
 * when the game or its sequence of file signatures changes.
 */
#include "matches/matchcmp.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "matches/matchstore.h"
#include "norvane-core/system/gcc_warning.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/pyfmt.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {

using norvane::pstdev;
using norvane::py_builtin_str;
using norvane::py_json_dumps;
using norvane::py_loose_eq;

namespace {

using norvane::json_truthy;

// Shared result for failed lookups. It has static storage, so a reference to it can be returned
// and kept freely, unlike a reference into a store object.
const Json kNullValue;

const Json& member(const Json& v, std::string_view key) { return match_member(v, key); }

// Booleans and numeric strings give no value, so callers skip them instead of counting them as 0
// or 1.
std::optional<double> number_of(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

// Returns a reference into the state, so the result and the pointers taken from it last only while
// the store's match list is left unchanged. A missing or malformed list reads as empty.
const Json& store_matches(const MatchesState& state) {
  static const Json kEmpty = Json::array();
  const Json& m = member(state.store, "matches");
  return m.is_array() ? m : kEmpty;
}

// Python's round(v, decimals) for a statistic; null when it is not finite.
Json rounded_stat(double v, int decimals) {
  if (!std::isfinite(v)) return nullptr;
  const double r = norvane::round_half_even(v, decimals);
  // The second check covers a finite input that becomes infinite while being rounded, since JSON
  // has no form for such a number.
  if (!std::isfinite(r)) return nullptr;
  return r;
}

std::string whole(double v) { return norvane::format_fixed(v, 0); }
std::string one_decimal(double v) { return norvane::format_fixed(v, 1); }

// The sorted union of two objects' keys.
template <class Less>
std::vector<std::string> key_union(const Json& a, const Json& b, Less less) {
  std::vector<std::string> keys;
  std::set<std::string> seen;
  for (const Json* o : {&a, &b})
    if (o->is_object())
      for (auto it = o->begin(); it != o->end(); ++it)
        if (seen.insert(it.key()).second) keys.push_back(it.key());
  // The set above already removed duplicates, so the sort decides just the order. Case-insensitive
  // callers pass a comparison that breaks ties by the raw text, which keeps the result independent
  // of which object came first.
  std::stable_sort(keys.begin(), keys.end(), less);
  return keys;
}

// Builds [key, value in a, value in b] triples in the order of the given keys and stops once cap
// items are found. A key absent from one side appears as null there. compare_with_previous reads
// triples of this shape by position.
Json differing_items(const std::vector<std::string>& keys, const Json& a, const Json& b, std::size_t cap) {
  Json items = Json::array();
  for (const std::string& k : keys) {
    if (items.size() >= cap) break;
    const Json& va = member(a, k);
    const Json& vb = member(b, k);
    if (!py_loose_eq(va, vb)) items.push_back(Json::array({k, va, vb}));
  }
  return items;
}

constexpr std::size_t kChangeLimit = 12;

}  // namespace

// Chained lookups work because a non-object gives null, and looking up a key in null gives null
// again. The result refers into the passed value, so that value must outlive it; do not pass a
// temporary and keep the reference.
const Json& match_member(const Json& v, std::string_view key) {
  if (!v.is_object()) return kNullValue;
  auto it = v.find(key);
  return it == v.end() ? kNullValue : *it;
}

// ---- Settings and their differences ----

bool text_order_ci(std::string_view a, std::string_view b) {
  const std::string la = norvane::uni_lower_text(a);
  const std::string lb = norvane::uni_lower_text(b);
  // Falling back to the raw text when the lowercase forms match keeps "Shadow" and "shadow"
  // distinct and in a fixed order, as a sort comparison over different keys needs.
  if (la != lb) return la < lb;
  return a < b;
}

// The level is "green", "yellow", "red" or "info". compare_with_previous later reads both fields
// back from the lines, so their names and values are more than display data.
void push_compare_line(Json& lines, std::string_view level, std::string text) {
  Json line = Json::object();
  line["lvl"] = level;
  line["text"] = std::move(text);
  lines.push_back(std::move(line));
}

// Unknown or non-string signatures give an empty object, so a comparison against one lists the
// other side's non-null keys as differences.
Json config_of_sig(const Json& store, const Json& sig) {
  if (!sig.is_string()) return Json::object();
  const Json& entry = member(member(store, "configs"), sig.get_ref<const std::string&>());
  return entry.is_object() ? entry : Json::object();
}

// Looks up the match's file settings and returns a copy without the keys that keep changing from
// one match to the next. Those keys are judged over the game's whole history, so the result for an
// old match can change when new matches arrive. No value means the match has no stored file
// settings, which differs from an empty object, where the settings exist but nothing is left.
std::optional<Json> match_file_config(MatchesState& state, const Json& match) {
  if (!json_truthy(match)) return std::nullopt;
  const Json& fsig = member(match, "fsig");
  if (!fsig.is_string()) return std::nullopt;
  const Json& fconfigs = member(state.store, "fconfigs");
  const Json& base = member(fconfigs, fsig.get_ref<const std::string&>());
  if (!base.is_object()) return std::nullopt;

  // The game's matches with file settings, oldest first.
  const Json& game = member(match, "game");
  std::vector<const Json*> history;
  const Json& all = store_matches(state);
  // Walking the newest-first store backwards puts neighbours in time next to each other, which the
  // pairwise change count below depends on.
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (py_loose_eq(member(*it, "game"), game) && json_truthy(member(*it, "fsig"))) history.push_back(&*it);
  std::vector<std::string> fsigs;
  fsigs.reserve(history.size());
  // The JSON text keeps 1 and 1.0 apart, as the cache's exact comparison needs.
  for (const Json* m : history) fsigs.push_back(py_json_dumps(member(*m, "fsig"), ", ", ": "));

  auto& cache = state.file_noise_cache;
  // The cache holds one game at a time, so alternating between games recomputes it. Comparing the
  // full signature sequence also catches reordered or removed matches that a plain count would
  // miss.
  if (!cache || !py_loose_eq(cache->game, game) || cache->fsigs != fsigs) {
    const auto settings_of = [&](const Json& m) -> const Json& {
      static const Json kEmpty = Json::object();
      const Json& f = member(m, "fsig");
      if (!f.is_string()) return kEmpty;
      // A signature without a stored object reads as empty settings, so the non-null keys of its
      // neighbour in the history count as changed for that pair.
      const Json& e = member(fconfigs, f.get_ref<const std::string&>());
      return e.is_object() ? e : kEmpty;
    };
    // An ordered map is required here: iterating it yields the unstable keys already sorted, and
    // the binary search further down relies on that order.
    std::map<std::string, std::size_t> changed;
    const std::size_t pairs = history.empty() ? 0 : history.size() - 1;
    for (std::size_t i = 0; i < pairs; ++i) {
      const Json& a = settings_of(*history[i]);
      const Json& b = settings_of(*history[i + 1]);
      for (const std::string& k : key_union(a, b, std::less<>{}))
        if (!py_loose_eq(member(a, k), member(b, k))) ++changed[k];
    }
    std::vector<std::string> unstable;
    // Fewer than four pairs, that is fewer than five matches, are too little to call a key
    // unstable. With six matches there are five pairs, so a key that changed in three of them
    // reaches 3 / 5 = 0.6 and is dropped, while one that changed in two stays.
    if (pairs >= 4)
      for (const auto& [k, n] : changed)
        if (static_cast<double>(n) / static_cast<double>(pairs) >= 0.6) unstable.push_back(k);
    cache = FileNoiseCache{game, std::move(fsigs), std::move(unstable)};
  }

  Json out = Json::object();
  for (auto it = base.begin(); it != base.end(); ++it)
    if (!std::binary_search(cache->unstable.begin(), cache->unstable.end(), it.key())) out[it.key()] = it.value();
  return out;
}

// Prefers the file settings and falls back to the settings stored under "sig" when either match
// lacks them; the two sources are never mixed. The limit flag affects the file settings alone, as
// the fallback is capped at kChangeLimit in both cases.
Json config_changes(MatchesState& state, const Json& first, const Json& second, bool limit) {
  const std::optional<Json> f1 = match_file_config(state, first);
  const std::optional<Json> f2 = match_file_config(state, second);
  if (f1 && f2) {
    const auto keys = key_union(*f1, *f2, [](const std::string& a, const std::string& b) { return text_order_ci(a, b); });
    return differing_items(keys, *f1, *f2, limit ? kChangeLimit : keys.size());
  }
  const auto usable = [](const Json& m) { return m.is_object() && !m.empty() && json_truthy(member(m, "sig")); };
  // The order of these tests matters: usable proves that both objects hold "sig" before the const
  // operator[] reads it, which on a missing key would be undefined behaviour. Equal signatures end
  // here without loading the settings.
  if (!usable(first) || !usable(second) || py_loose_eq(first["sig"], second["sig"])) return Json::array();
  const Json c1 = config_of_sig(state.store, first["sig"]);
  const Json c2 = config_of_sig(state.store, second["sig"]);
  return differing_items(key_union(c1, c2, std::less<>{}), c1, c2, kChangeLimit);
}

// ---- Maps ----

std::optional<std::string> map_display_name(const Json& map) {
  if (!map.is_string()) return std::nullopt;
  const std::string& key = map.get_ref<const std::string&>();
  // The listed maps come first; "chico" and "grande" are accepted afterwards as marks that give a
  // size without naming a map.
  for (const MapEntry& e : all_map_entries())
    if (e.id == key) return std::string(e.name);
  if (key == "chico") return "Mapa chico";
  if (key == "grande") return "Mapa grande";
  return std::nullopt;
}

// A size mark is its own size, so a match marked just "grande" compares as the same size as one
// marked with a large map from the list.
std::optional<std::string> map_size_of(const Json& map) {
  if (!map.is_string()) return std::nullopt;
  const std::string& key = map.get_ref<const std::string&>();
  if (key == "chico" || key == "grande") return key;
  for (const MapEntry& e : all_map_entries())
    if (e.id == key) return std::string(e.size);
  return std::nullopt;
}

// A non-string, empty or "all" filter lets everything through, and "none" selects matches without
// a map. A size filter accepts both listed maps of that size and bare size marks; other texts must
// equal the match's map exactly.
bool map_filter_passes(const Json& match, const Json& filter) {
  if (!filter.is_string()) return true;
  const std::string& f = filter.get_ref<const std::string&>();
  if (f.empty() || f == "all") return true;
  const Json& map = member(match, "map");
  if (f == "none") return !json_truthy(map);
  // An unknown map has no size, and an empty optional never equals a text, so such matches fail
  // the size filter.
  if (f == "chico" || f == "grande") return map_size_of(map) == f;
  return map.is_string() && map.get_ref<const std::string&>() == f;
}

// ---- Configurations ----

namespace {

// Describes how one metric is compared and shown. The key must match the field name in the stored
// match, except for low1_sd, which is computed per group.
struct MetricRow {
  std::string_view key, label;
  // Share in the score. Zero keeps the metric out of it, and a value below 1 lets it count without
  // being named in the explanatory lines.
  double weight;
  // dec is the number of decimals shown. dir is +1 when higher is better, -1 when lower is better
  // and 0 when neither is, which also leaves the metric without a best value.
  int dec, dir;
  std::string_view unit;
};

// The order of the rows is also the order of the explanatory lines and of the metrics list sent
// out. The two temperatures have a direction but no weight: a best value is marked for them, yet
// it does not move the ranking.
constexpr MetricRow kMetrics[] = {
    {"low1", "1% low", 2.0, 0, +1, ""},
    {"stab", "Estabilidad", 2.0, 0, +1, " %"},
    {"hitch_min", "Tirones notorios/min", 2.0, 2, -1, ""},
    {"fps_avg", "FPS promedio", 1.0, 0, +1, ""},
    {"low01", "0.1% low", 1.0, 0, +1, ""},
    {"stut_min", "Picos de frametime/min", 1.0, 1, -1, ""},
    {"sat_avg", "Hilos saturados", 1.0, 1, -1, ""},
    {"cpu_lim", "Limitó el CPU", 0.5, 0, -1, " %"},
    {"e2e", "Latencia total", 1.0, 1, -1, " ms"},
    {"low1_sd", "Variación del 1% low entre partidas", 0.5, 1, -1, ""},
    {"cpu_avg", "CPU total", 0.0, 0, 0, " %"},
    {"gpu_avg", "GPU", 0.0, 0, 0, " %"},
    {"cpu_t", "Temp. CPU máx.", 0.0, 0, -1, " °C"},
    {"gpu_t", "Temp. GPU máx.", 0.0, 0, -1, " °C"},
};

struct Group {
  Json settings;                         // the representative's file settings
  std::vector<const Json*> matches;      // oldest first
  Json out;                              // the group's object
};

// A missing or null score counts as 0, which is also the score of a group that is best at
// everything, so callers should filter out unscored groups first, as compare_configs does.
double score_of(const Json& g) {
  const Json& s = member(g, "score");
  return s.is_number() ? s.get<double>() : 0.0;
}

std::string nums_text(const Json& nums) {
  std::vector<std::string> parts;
  for (const Json& n : nums) parts.push_back(py_builtin_str(n));
  return norvane::join_texts(parts, " y ");
}

// The group's metric values under the filter, in table order.
void add_metrics(Json& out, const std::vector<const Json*>& passing) {
  for (const MetricRow& row : kMetrics) {
    if (row.key == "low1_sd") {
      // This metric measures spread between matches, so it is the population standard deviation of
      // the 1% low values and not a mean. A single value would give 0 and look perfectly steady,
      // hence null below two.
      std::vector<double> lows;
      for (const Json* m : passing)
        if (auto v = number_of(member(*m, "low1"))) lows.push_back(*v);
      out[std::string(row.key)] = lows.size() < 2 ? Json(nullptr) : rounded_stat(pstdev(lows), 1);
      continue;
    }
    std::vector<Json> values;
    for (const Json* m : passing) values.push_back(member(*m, row.key));
    const std::optional<double> mean = mean_of_numbers(values);
    out[std::string(row.key)] = mean ? rounded_stat(*mean, 2) : Json(nullptr);
  }
}

// The label doubles as the key of the group's map counts. "sin marcar" is looked up again by that
// exact text in compare_configs, so both places must change together.
std::string group_map_label(const Json& match) {
  const Json& map = member(match, "map");
  if (!json_truthy(map)) return "sin marcar";
  return map_display_name(map).value_or("null");
}

bool is_large_map_name(std::string_view label) {
  for (const MapEntry& e : all_map_entries())
    if (e.size == "grande" && e.name == label) return true;
  return false;
}

// The lines that explain the ranking; `best` is the table's best entries.
void ranking_lines(Json& lines, const std::vector<Json*>& ranking, const std::vector<Json*>& eligible,
                   const Json& best) {
  // Requires at least two ranked groups, best first; the caller checks this.
  const Json& b = *ranking[0];
  const Json& r = *ranking[1];
  const double gap = score_of(b) - score_of(r);
  const long long n = b["n"].get<long long>();
  std::vector<std::string> best_in;
  for (const MetricRow& row : kMetrics) {
    if (row.weight < 1 || !best.contains(row.key)) continue;
    for (const Json& num : best[std::string(row.key)]["nums"])
      if (py_loose_eq(num, b["num"])) best_in.emplace_back(row.label);
  }
  // The names follow the table order, so the cut at five keeps the metrics that come first there.
  if (best_in.size() > 5) best_in.resize(5);
  const std::string best_text = best_in.empty() ? "" : norvane::fill_placeholders(" · la mejor en {}", {norvane::join_texts(best_in, ", ")});
  const char* gap_word = gap >= 6 ? "clara" : gap >= 3 ? "pequeña" : "muy pequeña";
  // The confidence needs both a wide gap and enough matches of the winner. A gap of 7 with n = 2
  // is worded as a clear difference but gives just "probable" confidence; with n = 1 it stays
  // "preliminar".
  const char* confidence = (gap >= 6 && n >= 3) ? "clara" : (gap >= 3 && n >= 2) ? "probable" : "preliminar";
  push_compare_line(lines, "green",
                    norvane::fill_placeholders(
                        "Mejor rendimiento: Configuración {} ({} partida{}){}. Diferencia con la segunda mejor "
                        "(Configuración {}): {} · confianza {}.",
                        {py_builtin_str(b["num"]), norvane::format_int(n), n == 1 ? "" : "s", best_text,
                         py_builtin_str(r["num"]), gap_word, confidence}));

  for (const MetricRow& row : kMetrics) {
    if (row.weight < 1 || row.key == "low1_sd" || !best.contains(row.key)) continue;
    const Json& entry = best[std::string(row.key)];
    const Json* worst = nullptr;
    double worst_v = 0;
    for (const Json* g : eligible) {
      const auto v = number_of((*g)[std::string(row.key)]);
      if (!v) continue;
      // Multiplying by dir turns both directions into "smaller is worse". For hitch_min with 0.5
      // and 2.0 the products are -0.5 and -2.0, so 2.0 is the worst. On a tie the earlier group
      // stays.
      if (!worst || *v * row.dir < worst_v * row.dir) {
        worst = g;
        worst_v = *v;
      }
    }
    if (!worst) continue;
    bool worst_is_best = false;
    for (const Json& num : entry["nums"]) worst_is_best = worst_is_best || py_loose_eq(num, (*worst)["num"]);
    // When the groups are level on a metric, the worst one is also among the best, and a sentence
    // naming it as both would make no sense.
    if (worst_is_best) continue;
    const std::string unit(row.unit);
    push_compare_line(lines, "info",
                      norvane::fill_placeholders("{}: mejor con la Configuración {} ({}{}) · la peor fue la {} ({}{}).",
                                                 {row.label, nums_text(entry["nums"]),
                                                  norvane::format_fixed(entry["value"].get<double>(), row.dec), unit,
                                                  py_builtin_str((*worst)["num"]),
                                                  norvane::format_fixed(worst_v, row.dec), unit}));
  }

  const auto bc = number_of(b["cpu_avg"]);
  const auto rc = number_of(r["cpu_avg"]);
  // Higher CPU use looks like a drawback to many readers, so a winner more than 4 points above the
  // runner-up gets an explanation. cpu_avg itself has no weight and does not affect the ranking.
  if (bc && rc && *bc > *rc + 4)
    push_compare_line(lines, "info",
                      norvane::fill_placeholders(
                          "La Configuración {} usó más CPU ({} % contra {} %): es normal cuando el juego reparte el "
                          "trabajo en más hilos; lo que importa es que el 1% low suba y los hilos saturados bajen.",
                          {py_builtin_str(b["num"]), whole(*bc), whole(*rc)}));
  if (!(n >= 3 && r["n"].get<long long>() >= 3))
    push_compare_line(lines, "yellow",
                      "Juega al menos 3 partidas con cada configuración: entre una partida y otra hay diferencias "
                      "normales (zona del mapa, cuántos jugadores, el servidor) que con pocas partidas pesan mucho.");
}

}  // namespace

// Orders from highest to lowest score. The comparison is strict, as the standard sorts require, so
// equal scores keep their earlier order under a stable sort.
bool match_score_cmp(const Json& a, const Json& b) { return score_of(b) < score_of(a); }

// Groups are built from the game's full history and the map filter is applied afterwards, so a
// configuration keeps its number whichever map is chosen. Groups left without matches by the
// filter stay in the output with n = 0 but take no part in the comparison.
Json compare_configs(MatchesState& state, const Json& game, const Json& map_filter) {
  // The game's matches, newest first.
  std::vector<const Json*> games;
  for (const Json& m : store_matches(state))
    if (py_loose_eq(member(m, "game"), game)) games.push_back(&m);

  std::vector<Group> groups;
  std::unordered_map<std::string, std::size_t> by_text;
  std::size_t with_config = 0;
  // Going from oldest to newest numbers the configurations by first appearance and leaves each
  // group's matches oldest first, which the use of front and back below depends on.
  for (auto it = games.rbegin(); it != games.rend(); ++it) {
    std::optional<Json> cfg = match_file_config(state, **it);
    if (!cfg) continue;
    ++with_config;
    const std::string text = settings_text(*cfg);
    // The candidate index is the current group count, so it is right exactly when the text is new;
    // otherwise the stored index of the existing group is used. Returning to earlier settings
    // therefore rejoins the old group.
    auto [pos, fresh] = by_text.try_emplace(text, groups.size());
    if (fresh) groups.push_back(Group{std::move(*cfg), {}, Json::object()});
    groups[pos->second].matches.push_back(*it);
  }

  // These pointers lead into the elements of groups, so that vector must not grow or be reordered
  // from here on.
  std::vector<Json*> active;
  for (std::size_t gi = 0; gi < groups.size(); ++gi) {
    Group& g = groups[gi];
    std::vector<const Json*> passing;
    for (const Json* m : g.matches)
      if (map_filter_passes(*m, map_filter)) passing.push_back(m);
    Json& out = g.out;
    out["num"] = gi + 1;
    out["n"] = passing.size();
    out["n_all"] = g.matches.size();
    Json ids = Json::array();
    // The matches are held oldest first, so the reverse walk lists the ids newest first, like the
    // store.
    for (auto it = passing.rbegin(); it != passing.rend(); ++it) ids.push_back(member(**it, "id"));
    out["ids"] = std::move(ids);
    // First and last cover the whole group, including matches that the filter leaves out, unlike n
    // and ids.
    out["first"] = member(*g.matches.front(), "when");
    out["last"] = member(*g.matches.back(), "when");
    Json rwc = nullptr;
    if (const std::optional<Json> cfg = match_file_config(state, *g.matches.front()))
      for (auto it = cfg->begin(); it != cfg->end(); ++it)
        if (norvane::uni_lower_text(it.key()) == "rendererworkercount") {
          rwc = it.value();
          break;
        }
    out["rwc"] = std::move(rwc);
    out["framegen"] = std::any_of(passing.begin(), passing.end(), [](const Json* m) { return json_truthy(member(*m, "framegen")); });
    // Compares with the group numbered just before, using the first match of both, and asks for
    // the full list without the cap.
    out["changes"] = gi == 0 ? Json::array() : config_changes(state, *groups[gi - 1].matches.front(), *g.matches.front(), false);
    Json maps = Json::object();
    for (const Json* m : passing) {
      const std::string label = group_map_label(*m);
      maps[label] = maps.contains(label) ? maps[label].get<long long>() + 1 : 1;
    }
    out["maps"] = std::move(maps);
    add_metrics(out, passing);
    if (!passing.empty()) active.push_back(&out);
  }

  // Configurations with a single match take part only while none has two or more.
  const bool some_two = std::any_of(active.begin(), active.end(), [](const Json* g) { return (*g)["n"].get<long long>() >= 2; });
  // As soon as one group has two matches, groups with one are left out of the best values and the
  // score, because a lone match says little. If none has two, they compete with each other.
  const long long min_n = some_two ? 2 : 1;
  std::vector<Json*> eligible;
  for (Json* g : active)
    if ((*g)["n"].get<long long>() >= min_n) eligible.push_back(g);

  Json best = Json::object();
  for (const MetricRow& row : kMetrics) {
    if (row.dir == 0) continue;
    std::vector<std::pair<Json*, double>> have;
    for (Json* g : eligible)
      if (auto v = number_of((*g)[std::string(row.key)])) have.emplace_back(g, *v);
    // A best value needs at least two groups to compare. With a single eligible group the best
    // object stays empty, that group's score becomes null and no winner is declared.
    if (have.size() < 2) continue;
    double b = have[0].second;
    for (const auto& [g, v] : have) b = row.dir > 0 ? std::max(b, v) : std::min(b, v);
    Json nums = Json::array();
    // The exact comparison of doubles is fine here because b was copied from one of these values.
    // Tied groups are listed together.
    for (const auto& [g, v] : have)
      if (v == b) nums.push_back((*g)["num"]);
    best[std::string(row.key)] = Json{{"value", b}, {"nums", std::move(nums)}};
  }

  for (Json* g : eligible) {
    // The score is a weighted mean of the shortfalls from the best, times 100: 0 means best at
    // every counted metric, and lower is worse. With low1 at 90 against 100 and hitch_min at 0.2
    // against 0.1, both of weight 2, it is 100 * (-0.2 - 0.667) / 4 = -21.7.
    double s = 0, w = 0;
    for (const MetricRow& row : kMetrics) {
      if (row.weight == 0 || !best.contains(row.key)) continue;
      const auto v = number_of((*g)[std::string(row.key)]);
      // A missing metric adds neither to the sum nor to the weight, so a group is not punished for
      // data it lacks.
      if (!v) continue;
      const double b = best[std::string(row.key)]["value"].get<double>();
      double r = 0;
      if (row.dir > 0) r = b == 0 ? 0.0 : (*v - b) / b;
      else r = (b - *v) / std::max({*v, b, 0.3});
      // The 0.3 floor in the divisor above prevents a division by zero and keeps tiny rates from
      // weighing too much: 0.2 against 0.1 gives -0.33 instead of -0.5. The cap at -1 stops one
      // very bad metric from swamping the rest.
      s += std::max(r, -1.0) * row.weight;
      w += row.weight;
    }
    (*g)["score"] = w != 0 ? rounded_stat(100.0 * s / w, 1) : Json(nullptr);
  }

  std::vector<Json*> ranking;
  for (Json* g : eligible)
    if ((*g)["score"].is_number()) ranking.push_back(g);
  // The sort is stable, so on equal scores the configuration that appeared first wins.
  std::stable_sort(ranking.begin(), ranking.end(), [](const Json* a, const Json* b) { return match_score_cmp(*a, *b); });

  Json lines = Json::array();
  Json win = nullptr;
  if (ranking.size() >= 2) {
    ranking_lines(lines, ranking, eligible, best);
    win = (*ranking[0])["num"];
  } else if (active.size() == 1) {
    push_compare_line(lines, "info",
                      "Todas estas partidas usan la misma configuración. Cambia algo en el juego (o en el archivo) y "
                      "juega unas partidas más para compararlas.");
  }

  // The map mix is checked just for the unfiltered view, where groups can differ in their share of
  // large maps.
  const bool all_maps = !json_truthy(map_filter) || map_filter == "all";
  if (all_maps && active.size() >= 2) {
    double lo = 0, hi = 0;
    long long unmarked = 0;
    for (std::size_t i = 0; i < active.size(); ++i) {
      const Json& maps = (*active[i])["maps"];
      long long large = 0, total = 0;
      for (auto it = maps.begin(); it != maps.end(); ++it) {
        const long long c = it.value().get<long long>();
        total += c;
        if (is_large_map_name(it.key())) large += c;
        if (it.key() == "sin marcar") unmarked += c;
      }
      // The share is taken over the group's counted matches. One group with 3 of 4 on large maps
      // and another with 1 of 4 give 0.75 - 0.25 = 0.5, above the 0.34 limit, so the warning
      // appears. The note about unmarked maps is shown just when the mixes are close.
      const double share = static_cast<double>(large) / static_cast<double>(total == 0 ? 1 : total);
      lo = i == 0 ? share : std::min(lo, share);
      hi = i == 0 ? share : std::max(hi, share);
    }
    if (hi - lo > 0.34)
      push_compare_line(lines, "yellow",
                        "Las configuraciones tienen mezclas de mapas distintas (unas más partidas en mapa grande que "
                        "otras): filtra por mapa para que la comparación sea justa, sobre todo en FPS promedio.");
    else if (unmarked > 0)
      push_compare_line(lines, "info",
                        norvane::counted(static_cast<unsigned long long>(unmarked),
                                         "{} partida sin mapa marcado: márcalo para poder filtrar y comparar solo un "
                                         "mapa.",
                                         "{} partidas sin mapa marcado: márcalas para poder filtrar y comparar solo un "
                                         "mapa."));
  }
  const bool some_fg = std::any_of(active.begin(), active.end(), [](const Json* g) { return (*g)["framegen"] == true; });
  // framegen is true for a group as soon as one of its passing matches had it, so a mixed group
  // counts on the generated side and not here.
  const bool some_plain = std::any_of(active.begin(), active.end(), [](const Json* g) { return (*g)["framegen"] == false; });
  if (some_fg && some_plain)
    push_compare_line(lines, "yellow",
                      "Algunas configuraciones tienen generación de fotogramas y otras no: su FPS promedio incluye "
                      "cuadros inventados; compara 1% low, estabilidad y tirones.");

  // The map choices come from all the game's matches, including those without file settings and
  // those outside the current filter, so the user can still switch to another map.
  std::vector<std::string> map_ids;
  for (const Json* m : games)
    if (json_truthy(member(*m, "map"))) map_ids.push_back(py_builtin_str(member(*m, "map")));
  std::sort(map_ids.begin(), map_ids.end());
  // unique removes just adjacent duplicates, which is why the ids are sorted first.
  map_ids.erase(std::unique(map_ids.begin(), map_ids.end()), map_ids.end());
  Json maps = Json::array();
  for (const std::string& id : map_ids) {
    const auto name = map_display_name(Json(id));
    maps.push_back(Json{{"id", id}, {"name", name ? Json(*name) : Json(nullptr)}});
  }

  Json metrics = Json::array();
  for (const MetricRow& row : kMetrics)
    metrics.push_back(Json{{"k", row.key}, {"name", row.label}, {"d", row.dir}, {"dec", row.dec}, {"u", row.unit}});

  Json out = Json::object();
  Json list = Json::array();
  // Moving the group objects out empties what active, eligible and ranking point to, so this must
  // stay after their last use. The winner's number was copied earlier.
  for (Group& g : groups) list.push_back(std::move(g.out));
  out["groups"] = std::move(list);
  out["best"] = std::move(best);
  out["win"] = std::move(win);
  out["lines"] = std::move(lines);
  // The number of the game's matches that had no file settings and so belong to no group.
  out["legacy"] = games.size() - with_config;
  out["mapf"] = json_truthy(map_filter) ? map_filter : Json("all");
  out["maps"] = std::move(maps);
  out["metrics"] = std::move(metrics);
  return out;
}

// ---- The previous match ----

std::optional<Json> previous_comparable_match(MatchesState& state, const Json& match) {
  // A missing start time counts as 0. A match without one therefore finds no predecessor among
  // non-negative start times, while stored matches without one count as older than a match with a
  // positive start.
  const auto start_of = [](const Json& m) { return number_of(member(m, "start")).value_or(0.0); };
  const double start = start_of(match);
  std::vector<const Json*> candidates;
  for (const Json& m : store_matches(state))
    if (start_of(m) < start && py_loose_eq(member(m, "game"), member(match, "game"))) candidates.push_back(&m);
  if (candidates.empty()) return std::nullopt;
  const Json& map = member(match, "map");
  if (json_truthy(map)) {
    // The candidates keep the store's newest-first order, so the first hit in each pass is the
    // latest one. Preference goes to the same map, then the same size, then simply the latest
    // match.
    for (const Json* c : candidates)
      if (py_loose_eq(member(*c, "map"), map)) return *c;
    const std::optional<std::string> size = map_size_of(map);
    for (const Json* c : candidates)
      if (map_size_of(member(*c, "map")) == size) return *c;
  }
  return *candidates.front();
}

// Writes the findings in a fixed order and counts a score of one point up or down for the 1% low,
// stability, stutters and frame-time spikes. Average FPS, CPU use, network and maps produce text
// but no points, since they may differ for reasons other than a better or worse setup. The changes
// argument takes the list made by config_changes; an empty or non-array value skips that sentence.
Json compare_with_previous(const Json& cur, const Json& prev, const Json& changes) {
  Json lines = Json::array();
  int score = 0;
  const auto num = [](const Json& m, std::string_view k) { return number_of(member(m, k)); };

  // 1. What changed in the configuration.
  if (changes.is_array() && !changes.empty()) {
    std::vector<std::string> parts;
    const auto text_of = [](const Json& v) { return v.is_null() ? std::string("–") : py_builtin_str(v); };
    for (std::size_t i = 0; i < changes.size() && i < 4; ++i) {
      const Json& c = changes[i];
      // Items that are too short or not arrays yield null for the missing positions, so a
      // malformed change shows a dash for its values instead of failing.
      const auto at = [&](std::size_t k) -> const Json& { return c.is_array() && k < c.size() ? c[k] : kNullValue; };
      parts.push_back(norvane::fill_placeholders("{}: {} → {}", {py_builtin_str(at(0)), text_of(at(1)), text_of(at(2))}));
    }
    push_compare_line(lines, "info",
                      norvane::fill_placeholders("Entre las dos partidas cambiaste la configuración: {}{}.",
                                                 {norvane::join_texts(parts, "; "), changes.size() >= 5 ? "…" : ""}));
  }

  // 2. Percent changes.
  const auto pct = [&](std::string_view k) -> std::optional<double> {
    const auto c = num(cur, k), p = num(prev, k);
    // Without a previous value, or with one of 0, there is no meaningful percentage, and the
    // findings that depend on it are skipped. From 100 to 110 the result is 10.
    if (!c || !p || *p == 0) return std::nullopt;
    return (*c - *p) / *p * 100.0;
  };
  const std::optional<double> low1_chg = pct("low1");
  const std::optional<double> fps_chg = pct("fps_avg");

  // 3. CPU use together with the 1% low.
  const auto cc = num(cur, "cpu_avg"), pc = num(prev, "cpu_avg");
  if (cc && pc && low1_chg) {
    const double d = *cc - *pc;
    const double l = *low1_chg;
    const std::string c1 = whole(*cc) + " %", c2 = whole(*pc) + " %";
    // low1_chg holding a value proves that both matches have a numeric low1, so these dereferences
    // need no check of their own.
    const std::string l1 = whole(*num(cur, "low1")), l2 = whole(*num(prev, "low1"));
    // d is in percentage points of CPU use and l in percent of change. Both must move by at least
    // 5 for a combined sentence; smaller moves are left to the later steps.
    if (d >= 5 && l >= 5)
      push_compare_line(lines, "green",
                        norvane::fill_placeholders(
                            "Usaste más CPU ({} contra {}) y tu 1% low subió ({} contra {}). Más uso de CPU aquí es "
                            "bueno: el juego repartió el trabajo en más hilos y los cuadros salieron más parejos.",
                            {c1, c2, l1, l2}));
    else if (d >= 5 && l <= -5)
      push_compare_line(lines, "yellow",
                        norvane::fill_placeholders(
                            "Usaste más CPU ({} contra {}) y aun así tu 1% low bajó ({} contra {}). Puede ser una "
                            "partida más pesada o algo más usando el procesador (revisa el diagnóstico de En vivo).",
                            {c1, c2, l1, l2}));
    else if (d <= -5 && l <= -5) {
      const auto sat = num(cur, "sat_avg");
      const std::string tail =
          sat && *sat >= 2
              ? norvane::fill_placeholders(" En promedio {} hilos estuvieron arriba de 85 %: el uso total se ve bajo "
                                           "porque el resto de los hilos casi no trabajó.",
                                           {whole(*sat)})
              : std::string();
      push_compare_line(lines, "red",
                        norvane::fill_placeholders(
                            "Usaste menos CPU ({} contra {}), pero tu 1% low bajó ({} contra {}). Menos CPU no es "
                            "mejor: al juego le faltó procesador para preparar los cuadros a tiempo.{}",
                            {c1, c2, l1, l2, tail}));
    } else if (d <= -5 && l >= 5)
      push_compare_line(lines, "green",
                        norvane::fill_placeholders(
                            "Usaste menos CPU ({} contra {}) y tu 1% low subió ({} contra {}): mejor en las dos cosas.",
                            {c1, c2, l1, l2}));
  }

  // 4. The 1% low.
  if (low1_chg && std::fabs(*low1_chg) >= 5) {
    const bool up = *low1_chg > 0;
    score = up ? 1 : -1;
    // Looks for the phrase itself in the lines written so far, to avoid reporting the 1% low
    // twice. The combined CPU sentences must keep the words "1% low" for this to work, and the
    // stability line, which also contains them, must come later.
    const bool mentioned = std::any_of(lines.begin(), lines.end(), [](const Json& l) {
      return l["text"].get_ref<const std::string&>().find("1% low") != std::string::npos;
    });
    if (!mentioned)
      push_compare_line(lines, up ? "green" : "red",
                        norvane::fill_placeholders(
                            "Tu 1% low {} {} % ({} contra {}): {}.",
                            {up ? "subió" : "bajó", whole(std::fabs(*low1_chg)), whole(*num(cur, "low1")),
                             whole(*num(prev, "low1")),
                             up ? "los momentos más lentos fueron menos lentos" : "los bajones se sintieron más"}));
  }

  // 5. Stability.
  const Json& cs = member(cur, "stab");
  const Json& ps = member(prev, "stab");
  // A stability of 0 is treated as missing, so it leads to no comparison and no point.
  if (json_truthy(cs) && json_truthy(ps)) {
    const double d = num(cur, "stab").value_or(0.0) - num(prev, "stab").value_or(0.0);
    if (std::fabs(d) >= 4) {
      score += d > 0 ? 1 : -1;
      const auto text_of = [](const Json& v) { return v.is_number() ? whole(v.get<double>()) : py_builtin_str(v); };
      push_compare_line(lines, d > 0 ? "green" : "yellow",
                        norvane::fill_placeholders("Estabilidad (1% low ÷ promedio) {} % contra {} %: {}. Esto depende "
                                                   "poco del mapa.",
                                                   {text_of(cs), text_of(ps), d > 0 ? "más pareja" : "menos pareja"}));
    }
  }

  // 6 and 7. Notable stutters and frame-time spikes per minute.
  const auto moved = [&](std::string_view k, double least) -> std::optional<std::pair<double, double>> {
    const auto c = num(cur, k), p = num(prev, k);
    if (!c || !p) return std::nullopt;
    const double d = std::fabs(*c - *p);
    // A change must pass an absolute minimum and also reach 30 % of the larger value. For
    // hitch_min, 1.0 against 1.3 differs by 0.3 but needs 0.39, so it is ignored; 0.5 against 1.0
    // needs 0.3 and is reported.
    if (d < least || d < 0.3 * std::max(*c, *p)) return std::nullopt;
    return std::pair{*c, *p};
  };
  if (const auto h = moved("hitch_min", 0.2)) {
    const bool fewer = h->first < h->second;
    score += fewer ? 1 : -1;
    const Json& hitch = member(cur, "hitch");
    const std::string ending = cur.is_object() && cur.contains("hitch") && !hitch.is_null()
                                   ? norvane::fill_placeholders(" ({} en toda la partida).", {py_builtin_str(hitch)})
                                   : std::string(".");
    push_compare_line(lines, fewer ? "green" : "red",
                      norvane::fill_placeholders("{} tirones notorios: {} por minuto contra {}{}",
                                                 {fewer ? "Menos" : "Más", one_decimal(h->first), one_decimal(h->second), ending}));
  }
  if (const auto s = moved("stut_min", 0.5)) {
    const bool fewer = s->first < s->second;
    score += fewer ? 1 : -1;
    push_compare_line(lines, fewer ? "green" : "yellow",
                      norvane::fill_placeholders("{} picos de frametime (casi siempre imperceptibles, pero miden qué tan "
                                                 "parejo sale cada cuadro): {} por minuto contra {}.",
                                                 {fewer ? "Menos" : "Más", one_decimal(s->first), one_decimal(s->second)}));
  }

  // 8. Average FPS.
  if (fps_chg && std::fabs(*fps_chg) >= 5) {
    std::string signed_chg = whole(*fps_chg);
    // GCC 12 false positive inside std::string (a text put before or over a string).
    NORVANE_GCC_WARNING_OFF("-Wrestrict")
    if (!signed_chg.starts_with('-')) signed_chg.insert(0, "+");
    NORVANE_GCC_WARNING_ON
    push_compare_line(lines, "info",
                      norvane::fill_placeholders("FPS promedio {} contra {} ({} %). Ojo: el promedio cambia mucho con "
                                                 "el mapa y la zona; 1% low, estabilidad y tirones dicen más.",
                                                 {whole(*num(cur, "fps_avg")), whole(*num(prev, "fps_avg")), signed_chg}));
  }

  // 9. Which side limited.
  const auto cpu_lim = num(cur, "cpu_lim");
  const auto gl_c = num(cur, "gpu_lim"), gl_p = num(prev, "gpu_lim");
  // A CPU limit in the current match is enough for the advice, while the GPU sentence speaks of
  // both matches and so needs both values at 70 or more.
  if (cpu_lim && *cpu_lim >= 40)
    push_compare_line(lines, "yellow",
                      norvane::fill_placeholders("El procesador limitó {} % del tiempo: ahí más hilos de render o "
                                                 "cerrar apps en segundo plano pueden ayudar.",
                                                 {whole(*cpu_lim)}));
  else if (gl_c && gl_p && *gl_c >= 70 && *gl_p >= 70)
    push_compare_line(lines, "info",
                      "En las dos partidas la tarjeta gráfica fue la que limitó (lo ideal): los cambios de procesador o "
                      "de hilos de render casi no se notan así.");

  // 10. Network.
  const bool other_server = !py_loose_eq(member(cur, "city"), member(prev, "city")) && json_truthy(member(cur, "city"));
  // The thresholds are absolute differences in milliseconds, 10 for ping and 4 for jitter. The
  // keys also appear as words in the sentence.
  for (const auto& [key, threshold] : {std::pair<std::string_view, double>{"ping", 10.0}, {"jitter", 4.0}}) {
    const auto c = num(cur, key), p = num(prev, key);
    if (!c || !p || std::fabs(*c - *p) < threshold) continue;
    push_compare_line(lines, "info",
                      norvane::fill_placeholders("Tu {} {}: {} ms contra {} ms{}.",
                                                 {key, *c > *p ? "subió" : "bajó", whole(*c), whole(*p),
                                                  other_server ? " (otro servidor)" : ""}));
  }

  // 11. Packet loss.
  if (const auto loss = num(cur, "loss"); loss && *loss >= 1)
    push_compare_line(lines, "red",
                      norvane::fill_placeholders("Perdiste {} % de paquetes en esta partida: eso se siente como tirones "
                                                 "de red aunque los FPS estén bien.",
                                                 {one_decimal(*loss)}));

  // 12. Frame generation.
  if (json_truthy(member(cur, "framegen")))
    push_compare_line(lines, "info",
                      "En esta partida había generación de fotogramas: el FPS promedio incluye cuadros inventados.");

  // 13. The two maps.
  Json map_note = nullptr;
  const Json& cm = member(cur, "map");
  const Json& pm = member(prev, "map");
  if (json_truthy(cm) && json_truthy(pm)) {
    // Equal maps leave the note null, as there is nothing to warn about. If either match has no
    // map, the note asks the user to mark it.
    if (!py_loose_eq(cm, pm))
      map_note = norvane::fill_placeholders(
          "Mapas distintos ({} y {}): {}",
          {map_display_name(cm).value_or("None"), map_display_name(pm).value_or("None"),
           map_size_of(cm) != map_size_of(pm)
               ? "uno es grande y el otro chico: compara FPS con cuidado; estabilidad y tirones dependen menos del mapa."
               : "son del mismo tamaño, pero el FPS promedio puede variar."});
  } else {
    map_note = "Marca el mapa de cada partida para comparar solo partidas parecidas.";
  }

  // 14. Nothing stood out.
  const bool rated = std::any_of(lines.begin(), lines.end(), [](const Json& l) {
    return l["lvl"] == "red" || l["lvl"] == "yellow" || l["lvl"] == "green";
  });
  // Info lines do not count as rated, so this sentence can follow notes on FPS or network when
  // nothing was judged better or worse.
  if (!rated)
    push_compare_line(lines, "info", "Muy parecida a la anterior: las diferencias están dentro de lo normal entre partidas.");

  // 15. Verdict and confidence.
  score = std::clamp(score, -4, 4);
  // The confidence uses the size of the score and the verdict its sign. Three improvements and one
  // setback give 2, so "mejor" with "probable"; a score of 1 or -1 is "parecida" and "dentro del
  // ruido".
  const int strength = std::abs(score);
  Json out = Json::object();
  out["lines"] = std::move(lines);
  out["verdict"] = score >= 2 ? "mejor" : score <= -2 ? "peor" : "parecida";
  out["conf"] = strength >= 3 ? "clara" : strength == 2 ? "probable" : "dentro del ruido";
  out["map_note"] = std::move(map_note);
  out["prev"] = Json{{"id", member(prev, "id")}, {"when", member(prev, "when")}};
  return out;
}

}  // namespace tervalune
