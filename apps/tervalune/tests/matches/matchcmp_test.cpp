/*
 * Builds small in-memory match stores and checks how the comparison code reads them: settings
 * signatures, settings that change by themselves, setting differences, map filters, scores per
 * configuration and the comparison with the previous match. Store keeps matches newest first and
 * links each one to its settings by signature, so the order of the add calls decides ids, start
 * times, configuration numbers and which match counts as previous. Most tests hand the resulting
 * state to one function and compare numbers and finished Spanish sentences exactly, so a change of
 * wording or rounding fails here too. One test takes its expected text from a real Python run and
 * is skipped when Python is missing.
 */
#include "matches/matchcmp.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/i18n.h"
#include "matches/matchstore.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/pyfmt.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

using norvane::testing::run_python;

// A store built from (match, file settings) pairs given oldest first; each match gets its id, start,
// game and, when it has settings, their fsig with the settings under "fconfigs".
class Store {
 public:
  Store() {
    // The three keys the tests read or fill exist from the start, so an empty store is already a
    // valid input.
    state.store = Json{{"matches", Json::array()}, {"configs", Json::object()}, {"fconfigs", Json::object()}};
  }
  // Adds a match as the newest one.
  Json& add(Json match, const std::optional<Json>& settings = std::nullopt) {
    // Counts before the defaults are used, so the first match gets id 1 and start 1000, the third
    // id 3 and start 3000. It also counts matches that bring their own id.
    ++count_;
    if (!match.contains("id")) match["id"] = count_;
    if (!match.contains("start")) match["start"] = 1000 * count_;
    // Only an absent key gets the default. An explicit null stays null, which lets a test add a
    // match without a game through {"game", nullptr}.
    if (!match.contains("game")) match["game"] = "bo7";
    if (settings) {
      // Equal settings give the same fsig, so repeated matches share one "fconfigs" entry and fall
      // into one configuration group.
      const std::string fsig = settings_signature(*settings, 12);
      match["fsig"] = fsig;
      state.store["fconfigs"][fsig] = *settings;
    }
    Json& list = state.store["matches"];
    // Newest first is the order the tested functions get. The returned reference is good only
    // until the next add, which shifts the array; tests that need a match later copy it.
    list.insert(list.begin(), std::move(match));
    return list.front();
  }
  // Stores a snapshot only. A match refers to it when the test gives that match the same text
  // under "sig".
  void add_sig(const std::string& sig, Json snapshot) { state.store["configs"][sig] = std::move(snapshot); }
  // Needs at least one added match, since it reads the front of the list.
  const Json& newest() const { return state.store["matches"].front(); }
  MatchesState state;

 private:
  int count_ = 0;
};

// Joins level and text so that one vector comparison checks the colour, the wording, the order and
// the number of lines together.
std::vector<std::string> texts_of(const Json& lines) {
  std::vector<std::string> out;
  for (const Json& l : lines) out.push_back(l["lvl"].get<std::string>() + "|" + l["text"].get<std::string>());
  return out;
}

// ---- Settings text ----

TEST(MatchSettingsText, SortedPairsInPythonsForm) {
  // The text must keep Python's details: 2.0 keeps its decimal, ñ is not escaped, and a comma or
  // colon is followed by one space. An empty object gives an empty list.
  struct Case {
    Json settings;
    std::string text;
  } cases[] = {
      {Json{{"b", 1}, {"A", "ñ"}}, R"([["A", "ñ"], ["b", 1]])"},
      {Json::object(), "[]"},
      {Json{{"ab", 1}, {"a", 2.0}}, R"([["a", 2.0], ["ab", 1]])"},
  };
  for (const auto& c : cases) EXPECT_EQ(settings_text(c.settings), c.text) << c.settings.dump();
  // The same entries in another order: the same signatures.
  const Json a = Json{{"x", 1}, {"Y", Json::array({1, 2})}, {"z", nullptr}};
  const Json b = Json{{"z", nullptr}, {"x", 1}, {"Y", Json::array({1, 2})}};
  EXPECT_EQ(settings_signature(a, 10), settings_signature(b, 10));
  // The second argument is the length of the signature in characters; the store in these tests
  // uses 12 for file settings.
  EXPECT_EQ(settings_signature(a, 10).size(), 10u);
  EXPECT_EQ(settings_signature(a, 12).size(), 12u);
}

TEST(MatchSettingsText, MatchesPythonOverRandomObjects) {
  // Each line: the object as JSON, a tab, then Python's text of its sorted items.
  const auto py = run_python(
      "import json, random\n"
      "random.seed(7)\n"
      "keys = ['a', 'B', 'Z', 'ñu', 'Ñ', 'é', 'ab', 'a b', '\\u00e9t\\u00e9', 'x\\ty', '日本', 'A1', '_k']\n"
      "def val(d):\n"
      "    r = random.random()\n"
      "    if d < 2 and r < 0.15: return [val(d + 1) for _ in range(random.randint(0, 3))]\n"
      "    if d < 2 and r < 0.25: return {random.choice(keys): val(d + 1) for _ in range(random.randint(0, 3))}\n"
      "    return random.choice([60, 60.0, -3, 0.1, 1e-7, 2.5e20, True, False, None, 'ñandú', 'q\"u', '', 'líne\\n'])\n"
      "for _ in range(200):\n"
      "    d = {random.choice(keys): val(0) for _ in range(random.randint(0, 8))}\n"
      "    print(json.dumps(d, ensure_ascii=False) + '\\t' + json.dumps(sorted(d.items()), separators=(', ', ': '), "
      "ensure_ascii=False))\n");
  // A machine without Python skips the test rather than failing it.
  if (!py) GTEST_SKIP() << "python3 missing";
  std::istringstream in(*py);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    // JSON writes a tab inside a string as an escape, so the first raw tab on the line is the
    // separator, even with the key that contains a tab. Line breaks in values are escaped too, so
    // one line holds one object.
    const auto tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos);
    const auto obj = norvane::parse_json_text(line.substr(0, tab));
    ASSERT_TRUE(obj) << line;
    // Covers number forms where Python differs from plain printing: 1e-7 comes out as 1e-07 and
    // 2.5e20 as 2.5e+20, while 60 and 60.0 stay distinct.
    EXPECT_EQ(settings_text(*obj), line.substr(tab + 1));
    ++n;
  }
  // Without this count, a script that printed nothing would pass.
  EXPECT_EQ(n, 200);
}

// ---- Sample means ----

TEST(MatchSampleValues, SecondsWithoutTheKeyOrWithoutAnObjectAreSkipped) {
  std::vector<MatchSecond> secs(4);
  secs[0].vals = Json{{"cpu", 40}};
  secs[1].vals = Json{{"gpu", 90}};  // no "cpu"
  secs[2].vals = Json::array({1, 2});  // not an object
  secs[3].vals = Json{{"cpu", 50.0}};
  EXPECT_EQ(sample_values(secs, "cpu"), (std::vector<Json>{40, 50.0}));
  // (40 + 50) / 2 = 45. Counting the two skipped seconds as zero would give 22.5 instead.
  EXPECT_EQ(mean_of_numbers(sample_values(secs, "cpu")), 45.0);
}

// ---- Settings that change by themselves ----

TEST(MatchFileConfig, KeysThatChangeInMostConsecutivePairsAreLeftOut) {
  // Five matches of one game, oldest first.
  const Json configs[] = {
      Json{{"Fov", 90}, {"Noisy", 1}, {"Some", 1}, {"Num", 60}, {"Gone", 1}, {"Nully", nullptr}},
      Json{{"Fov", 90}, {"Noisy", 2}, {"Some", 1}, {"Num", 60.0}},
      Json{{"Fov", 90}, {"Noisy", 3}, {"Some", 2}, {"Num", 60}, {"Gone", 1}, {"Nully", nullptr}},
      Json{{"Fov", 90}, {"Noisy", 4}, {"Some", 3}, {"Num", 60.0}},
      Json{{"Fov", 90}, {"Noisy", 4}, {"Some", 3}, {"Num", 60}, {"Gone", 1}, {"Nully", nullptr}},
  };
  Store s;
  s.add(Json{{"game", "mw4"}}, Json{{"Fov", 1}});  // another game's match counts for nothing
  for (const Json& c : configs) s.add(Json::object(), c);
  // Noisy changed in 3 of 4 pairs, Gone in 4 (absent reads as null); Some in 2; Num and Nully never.
  EXPECT_EQ(match_file_config(s.state, s.newest()),
            (Json{{"Fov", 90}, {"Some", 3}, {"Num", 60}, {"Nully", nullptr}}));
  // With the oldest deleted only three pairs remain: nothing is left out.
  s.state.store["matches"].erase(s.state.store["matches"].end() - 2);
  // Gone still changes in all three remaining pairs, and Noisy in two, yet both stay. Three pairs
  // are too few to call a setting noisy; the four pairs above were enough.
  EXPECT_EQ(match_file_config(s.state, s.newest()), configs[4]);

  struct Case {
    const char* what;
    Json match;
  } none[] = {
      {"null", nullptr},
      {"no fsig", Json{{"game", "bo7"}}},
      {"fsig not text", Json{{"game", "bo7"}, {"fsig", 5}}},
      {"unknown fsig", Json{{"game", "bo7"}, {"fsig", "000000000000"}}},
  };
  // The result is empty, not an empty object, unless the match has a text fsig that is found in
  // "fconfigs". A null match is accepted as input.
  for (const auto& c : none) EXPECT_FALSE(match_file_config(s.state, c.match)) << c.what;
}

// ---- Setting differences ----

TEST(MatchConfigChanges, FileSettingsInCaseInsensitiveOrderWithTheLimit) {
  Store s;
  Json a = Json::object(), b = Json::object();
  for (int i = 0; i < 20; ++i) {
    // Starting at 100 gives all keys the same length, so text order equals number order and k100
    // is surely the first change.
    a["k" + std::to_string(100 + i)] = i;
    b["k" + std::to_string(100 + i)] = i + 1;
  }
  a["Same"] = 60;
  // 60 and 60.0 are equal as numbers, so this key adds no change and the full list has 20 entries,
  // not 21.
  b["Same"] = 60.0;
  // A copy, because the next add moves the elements of the array.
  const Json first = s.add(Json::object(), a);
  const Json second = s.add(Json::object(), b);
  EXPECT_EQ(config_changes(s.state, first, second, false).size(), 20u);
  const Json limited = config_changes(s.state, first, second, true);
  // The last argument caps the list: 20 differences become the first 12 in sorted order.
  ASSERT_EQ(limited.size(), 12u);
  EXPECT_EQ(limited[0], Json::array({"k100", 0, 1}));

  // «a» before «Z» here, while the settings text puts «Z» first.
  Store t;
  const Json x = t.add(Json::object(), Json{{"Z", 1}, {"a", 1}, {"b", 1}});
  // Keys that differ only in case are separate settings: "b" disappears (1 to null) and "B"
  // appears (null to 3). They tie in the case-insensitive order, and the capital comes first.
  const Json y = t.add(Json::object(), Json{{"Z", 2}, {"a", 2}, {"B", 3}});
  EXPECT_EQ(config_changes(t.state, x, y, true),
            (Json::array({Json::array({"a", 1, 2}), Json::array({"B", nullptr, 3}), Json::array({"b", 1, nullptr}),
                          Json::array({"Z", 1, 2})})));
  EXPECT_EQ(settings_text(Json{{"a", 1}, {"Z", 1}}), R"([["Z", 1], ["a", 1]])");
}

TEST(MatchConfigChanges, WithoutFileSettingsTheRatedSnapshotsAreCompared) {
  Store s;
  Json c1 = Json::object(), c2 = Json::object();
  for (int i = 0; i < 15; ++i) {
    c1["R" + std::to_string(10 + i)] = "bajo";
    c2["R" + std::to_string(10 + i)] = "alto";
  }
  s.add_sig("aaaaaaaaaa", c1);
  s.add_sig("bbbbbbbbbb", c2);
  const Json first = s.add(Json{{"sig", "aaaaaaaaaa"}}, Json{{"Fov", 90}});
  // One side without file settings is enough to switch to the snapshots, so the Fov of the first
  // match does not show up as a change.
  const Json second = s.add(Json{{"sig", "bbbbbbbbbb"}});  // no file settings
  for (const bool limit : {false, true}) {
    const Json items = config_changes(s.state, first, second, limit);
    // Snapshots differ in 15 keys, but the list stops at 12 whether or not the caller asks for the
    // limit; the flag matters only for file settings.
    ASSERT_EQ(items.size(), 12u);
    EXPECT_EQ(items[0], Json::array({"R10", "bajo", "alto"}));
  }
  const Json same = s.add(Json{{"sig", "bbbbbbbbbb"}});
  // Equal snapshots give an empty list, and so does a match whose "sig" is absent or null. The
  // result is an array in each case, so callers can loop over it directly.
  EXPECT_EQ(config_changes(s.state, second, same, true), Json::array());
  EXPECT_EQ(config_changes(s.state, first, Json::object(), true), Json::array());
  EXPECT_EQ(config_changes(s.state, first, Json{{"sig", nullptr}}, true), Json::array());
}

// ---- Maps ----

TEST(MatchMapHelpers, LabelsSizesAndFilter) {
  EXPECT_EQ(map_display_name(Json("grande")), "Mapa grande");
  EXPECT_EQ(map_display_name(Json("chico")), "Mapa chico");
  EXPECT_EQ(map_display_name(Json("otro_grande")), "Otro mapa grande");
  // An unknown id and a value that is not text both give no name instead of an error.
  EXPECT_FALSE(map_display_name(Json("no_such_map")));
  EXPECT_FALSE(map_display_name(Json(5)));
  // A size word such as "grande" is its own size, while a map id is looked up; an unknown id has
  // no size.
  EXPECT_EQ(map_size_of(Json("otro_chico")), "chico");
  EXPECT_EQ(map_size_of(Json("grande")), "grande");
  EXPECT_FALSE(map_size_of(Json("no_such_map")));

  // A size word accepts any map of that size, a map id only itself. "none" accepts matches whose
  // map is absent, false or empty. "all", an empty filter and null accept everything. A match
  // without a map fails a size filter.
  struct Case {
    Json match, filter;
    bool passes;
  } cases[] = {
      {Json{{"map", "grande"}}, "grande", true},
      {Json{{"map", "otro_grande"}}, "grande", true},
      {Json{{"map", "otro_chico"}}, "grande", false},
      {Json::object(), "none", true},
      {Json{{"map", false}}, "none", true},
      {Json{{"map", ""}}, "none", true},
      {Json{{"map", "grande"}}, "none", false},
      {Json{{"map", "otro_chico"}}, "otro_chico", true},
      {Json{{"map", "otro_chico"}}, "otro_grande", false},
      {Json{{"map", "grande"}}, "all", true},
      {Json{{"map", "grande"}}, "", true},
      {Json{{"map", "grande"}}, nullptr, true},
      {Json::object(), "chico", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(map_filter_passes(c.match, c.filter), c.passes) << c.match.dump() << " " << c.filter.dump();
}

// ---- Configuration comparison ----

Json metrics(double low1, double stab, double hitch_min, Json extra = Json::object()) {
  Json m = Json{{"low1", low1}, {"stab", stab}, {"hitch_min", hitch_min}};
  // Extras are written last, so they can add keys or replace one of the three base metrics.
  for (auto it = extra.begin(); it != extra.end(); ++it) m[it.key()] = it.value();
  return m;
}

// The two configurations differ in one key only, which gives two signatures and a single entry
// under "changes".
const Json kCfgA = Json{{"RendererWorkerCount", 4}, {"Fov", 90}};
const Json kCfgB = Json{{"RendererWorkerCount", 6}, {"Fov", 90}};

TEST(MatchCompareConfigs, OneConfigurationHasNothingToCompare) {
  Store s;
  for (int i = 0; i < 3; ++i) s.add(metrics(100, 80, 1), kCfgA);
  // A match without file settings joins no group; it is only counted under "legacy", which is why
  // n stays at 3 below.
  s.add(metrics(100, 80, 1));  // no file settings
  const Json r = compare_configs(s.state, "bo7", "all");
  ASSERT_EQ(r["groups"].size(), 1u);
  const Json& g = r["groups"][0];
  EXPECT_EQ(g["num"], 1);
  EXPECT_EQ(g["n"], 3);
  // Ids follow the store's order, newest first.
  EXPECT_EQ(g["ids"], Json::array({3, 2, 1}));
  EXPECT_EQ(g["rwc"], 4);
  // A score measures the distance to the best configuration, so with a single group both score and
  // win stay null.
  EXPECT_TRUE(g["score"].is_null());
  EXPECT_TRUE(r["win"].is_null());
  EXPECT_EQ(r["legacy"], 1);
  EXPECT_EQ(texts_of(r["lines"]),
            std::vector<std::string>{"info|Todas estas partidas usan la misma configuración. Cambia algo en el juego "
                                     "(o en el archivo) y juega unas partidas más para compararlas."});
  EXPECT_EQ(r["metrics"].size(), 14u);
  EXPECT_EQ(r["metrics"][1], (Json{{"k", "stab"}, {"name", "Estabilidad"}, {"d", 1}, {"dec", 0}, {"u", " %"}}));
}

TEST(MatchCompareConfigs, ASingleMatchConfigurationWaitsWhileAnotherHasTwo) {
  Store s;
  // Every match marked with one map: the map-mix check has nothing to say.
  for (int i = 0; i < 5; ++i) s.add(metrics(100, 80, 1, {{"map", "otro_chico"}}), kCfgA);
  s.add(metrics(120, 90, 0.5, {{"map", "otro_chico"}}), kCfgB);
  const Json r = compare_configs(s.state, "bo7", nullptr);
  ASSERT_EQ(r["groups"].size(), 2u);
  EXPECT_TRUE(r["groups"][0]["score"].is_null());
  // The two rows differ on purpose: the group with five matches has a null score because it has no
  // rival yet, while the waiting group has no score key at all. Code reading a row must handle
  // both.
  EXPECT_FALSE(r["groups"][1].contains("score"));
  EXPECT_TRUE(r["groups"][1]["low1_sd"].is_null());  // one 1% low has no spread
  EXPECT_EQ(r["groups"][0]["low1_sd"], 0.0);
  EXPECT_EQ(r["best"], Json::object());
  EXPECT_TRUE(r["win"].is_null());
  EXPECT_EQ(r["lines"], Json::array());
  // A null filter is reported back as "all".
  EXPECT_EQ(r["mapf"], "all");
  EXPECT_EQ(r["groups"][1]["changes"], Json::array({Json::array({"RendererWorkerCount", 4, 6})}));
}

TEST(MatchCompareConfigs, HeadlineGapAndConfidence) {
  // Configuration 2 has `n_best` matches with the better 1% low; only the 1% low differs, so the
  // 1% low of configuration 1 sets its score (the weights add up to 6.5 with the spread, else 6).
  struct Case {
    int n_best, n_second;
    // second_score is the relative gap times weight 2 over the total weight, in percent. 80.5
    // against 100 gives -0.195 × 2 / 6.5 = -6.0 and 90.575 gives -2.9. With one match each there
    // is no spread, so 82 gives -0.18 × 2 / 6 = -6.0.
    double second_low1, second_score;
    // Confidence needs both a gap and enough matches: the same -6.0 is "clara" with 3 and 3
    // matches, "probable" with 2 and 3, and "preliminar" with 1 and 1. A gap of -2.9 stays
    // "preliminar" even with 3 and 3.
    std::string tail;
    bool thin;
  } cases[] = {
      {3, 3, 80.5, -6.0, "(Configuración 1): clara · confianza clara.", false},
      {2, 3, 80.5, -6.0, "(Configuración 1): clara · confianza probable.", true},
      {3, 3, 90.575, -2.9, "(Configuración 1): muy pequeña · confianza preliminar.", false},
      {1, 1, 82.0, -6.0, "(Configuración 1): clara · confianza preliminar.", true},
  };
  for (const auto& c : cases) {
    Store s;
    // The weaker configuration is added first, so it gets number 1 and the better one number 2.
    for (int i = 0; i < c.n_second; ++i) s.add(metrics(c.second_low1, 80, 1), kCfgA);
    for (int i = 0; i < c.n_best; ++i) s.add(metrics(100, 80, 1), kCfgB);
    const Json r = compare_configs(s.state, "bo7", "all");
    // win holds the configuration number, counted from 1, not the index in groups; number 2 is
    // groups[1].
    ASSERT_EQ(r["win"], 2) << c.tail;
    EXPECT_EQ(r["groups"][0]["score"], c.second_score) << c.tail;
    EXPECT_EQ(r["groups"][1]["score"], 0.0) << c.tail;
    const std::string head = r["lines"][0]["text"];
    EXPECT_EQ(r["lines"][0]["lvl"], "green");
    EXPECT_TRUE(head.starts_with("Mejor rendimiento: Configuración 2 (" + std::to_string(c.n_best) + " partida" +
                                 (c.n_best == 1 ? "" : "s") +
                                 ") · la mejor en 1% low, Estabilidad, Tirones notorios/min. "))
        << head;
    EXPECT_TRUE(head.ends_with(c.tail)) << head;
    // The advice to play more is expected as soon as either configuration has fewer than 3
    // matches, wherever it stands in the list.
    const bool warned = std::any_of(r["lines"].begin(), r["lines"].end(), [](const Json& l) {
      return l["lvl"] == "yellow" && l["text"].get<std::string>().starts_with("Juega al menos 3 partidas");
    });
    EXPECT_EQ(warned, c.thin) << c.tail;
  }
}

TEST(MatchCompareConfigs, BestValuesScoresMetricLinesAndSpread) {
  Store s;
  s.add(metrics(100, 80, 2.0, {{"cpu_avg", 40}, {"map", "grande"}}), kCfgA);
  s.add(metrics(110, 80, 2.0, {{"cpu_avg", 40}, {"map", "grande"}}), kCfgA);
  s.add(metrics(120, 80, 1.0, {{"cpu_avg", 50}, {"framegen", true}}), kCfgB);
  s.add(metrics(120, 80, 1.0, {{"cpu_avg", 50}, {"map", "no_such_map"}}), kCfgB);
  const Json r = compare_configs(s.state, "bo7", "all");
  const Json& a = r["groups"][0];
  const Json& b = r["groups"][1];
  EXPECT_EQ(a["low1"], 105.0);
  // Spread of 100 and 110 over the whole set: both lie 5 from the mean 105. A sample deviation
  // would give about 7.07.
  EXPECT_EQ(a["low1_sd"], 5.0);
  EXPECT_EQ(b["low1_sd"], 0.0);
  EXPECT_EQ(a["maps"], (Json{{"Mapa grande", 2}}));
  // A match without a map is counted as "sin marcar", while a map id without a known name lands
  // under the key "null".
  EXPECT_EQ(b["maps"], (Json{{"sin marcar", 1}, {"null", 1}}));
  EXPECT_EQ(r["best"]["low1"], (Json{{"value", 120.0}, {"nums", {2}}}));
  // A tie lists both configuration numbers, and a tied metric gets no "mejor con" line of its own
  // below.
  EXPECT_EQ(r["best"]["stab"], (Json{{"value", 80.0}, {"nums", {1, 2}}}));
  // CPU use has no better direction, so it takes no part in best or in the score and only feeds an
  // explanatory line.
  EXPECT_FALSE(r["best"].contains("cpu_avg"));
  // A: low1 (105−120)/120 × 2, stab 0 × 2, hitch (1−2)/2 × 2, spread (0−5)/5 × 0.5 over W 6.5.
  EXPECT_EQ(a["score"], norvane::round_half_even(100.0 * (-0.125 * 2 - 0.5 * 2 - 1.0 * 0.5) / 6.5, 1));
  // B is best or tied in every weighted metric, so nothing is subtracted. A loses 0.25 + 1.0 + 0.5
  // = 1.75, and 1.75 / 6.5 gives -26.9.
  EXPECT_EQ(b["score"], 0.0);
  EXPECT_EQ(texts_of(r["lines"]),
            (std::vector<std::string>{
                "green|Mejor rendimiento: Configuración 2 (2 partidas) · la mejor en 1% low, Estabilidad, Tirones "
                "notorios/min. Diferencia con la segunda mejor (Configuración 1): clara · confianza probable.",
                "info|1% low: mejor con la Configuración 2 (120) · la peor fue la 1 (105).",
                "info|Tirones notorios/min: mejor con la Configuración 2 (1.00) · la peor fue la 1 (2.00).",
                "info|La Configuración 2 usó más CPU (50 % contra 40 %): es normal cuando el juego reparte el trabajo "
                "en más hilos; lo que importa es que el 1% low suba y los hilos saturados bajen.",
                "yellow|Juega al menos 3 partidas con cada configuración: entre una partida y otra hay diferencias "
                "normales (zona del mapa, cuántos jugadores, el servidor) que con pocas partidas pesan mucho.",
                "info|1 partida sin mapa marcado: márcalo para poder filtrar y comparar solo un mapa.",
                "yellow|Algunas configuraciones tienen generación de fotogramas y otras no: su FPS promedio incluye "
                "cuadros inventados; compara 1% low, estabilidad y tirones.",
            }));
  EXPECT_EQ(r["maps"], (Json::array({Json{{"id", "grande"}, {"name", "Mapa grande"}},
                                     Json{{"id", "no_such_map"}, {"name", nullptr}}})));

  // Filtered to large maps: B has no match left and keeps its row without a score.
  const Json f = compare_configs(s.state, "bo7", "grande");
  EXPECT_EQ(f["mapf"], "grande");
  EXPECT_EQ(f["groups"][1]["n"], 0);
  // n counts the matches that pass the filter and n_all those before it. Neither match of B has a
  // large map, so n is 0.
  EXPECT_EQ(f["groups"][1]["n_all"], 2);
  EXPECT_EQ(f["groups"][1]["ids"], Json::array());
  EXPECT_EQ(f["groups"][1]["maps"], Json::object());
  // B does have a frame generation match, but the filter removed it; the flag describes the
  // counted matches only.
  EXPECT_EQ(f["groups"][1]["framegen"], false);
  EXPECT_TRUE(f["groups"][1]["low1"].is_null());
  EXPECT_FALSE(f["groups"][1].contains("score"));
}

TEST(MatchCompareConfigs, LargeMapMixWarnsAndOnlyTheGamesMatchesCount) {
  Store s;
  s.add(metrics(100, 80, 1, {{"map", "otro_grande"}}), kCfgA);
  s.add(metrics(100, 80, 1, {{"map", "grande"}}), kCfgB);  // a size word never counts as large
  // The null game keeps this match, with id 3, out of the bo7 comparison; asking for a null game
  // below finds it alone.
  s.add(metrics(100, 80, 1, {{"game", nullptr}}), kCfgA);
  const Json r = compare_configs(s.state, "bo7", "all");
  EXPECT_EQ(r["lines"].back()["text"],
            "Las configuraciones tienen mezclas de mapas distintas (unas más partidas en mapa grande que otras): filtra "
            "por mapa para que la comparación sea justa, sobre todo en FPS promedio.");
  const Json none = compare_configs(s.state, nullptr, "all");
  ASSERT_EQ(none["groups"].size(), 1u);
  EXPECT_EQ(none["groups"][0]["ids"], Json::array({3}));
  const Json empty = compare_configs(s.state, "mw4", "none");
  EXPECT_EQ(empty["groups"], Json::array());
  EXPECT_EQ(empty["lines"], Json::array());
  // The filter is echoed even when the game has no matches, and groups and lines are empty arrays
  // rather than null.
  EXPECT_EQ(empty["mapf"], "none");
}

// ---- The previous match ----

TEST(MatchPreviousMatch, SameMapThenSameSizeThenTheNewest) {
  struct Case {
    const char* what;
    Json map;
    int expected_id;
  } cases[] = {
      {"same map, older", "otro_chico", 1},
      {"same size", "chico", 1},
      {"no class: first without one", "no_such_map", 3},
      {"no map", nullptr, 3},
  };
  for (const auto& c : cases) {
    // Ids follow the add order: 1 is otro_chico, 2 otro_grande, 3 has no map and 4 belongs to
    // another game. "chico" therefore goes past the newer 3 and 2 to reach 1, and 4 is not picked
    // although it is the newest.
    Store s;
    s.add(Json{{"map", "otro_chico"}});
    s.add(Json{{"map", "otro_grande"}});
    s.add(Json{{"map", nullptr}});
    s.add(Json{{"game", "mw4"}});
    // Start 5000 lies after the four stored matches, which start at 1000 to 4000, so start time
    // rules none of them out.
    const Json match = Json{{"start", 5000}, {"game", "bo7"}, {"map", c.map}};
    const auto prev = previous_comparable_match(s.state, match);
    ASSERT_TRUE(prev) << c.what;
    EXPECT_EQ((*prev)["id"], c.expected_id) << c.what;
  }
  Store empty;
  // Only a strictly earlier match counts: the same start, 9000, gives no previous match.
  empty.add(Json{{"start", 9000}});
  EXPECT_FALSE(previous_comparable_match(empty.state, Json{{"start", 9000}, {"game", "bo7"}}));
}

// ---- Comparison with the previous match ----

TEST(MatchCompareWithPrevious, LinesScoresAndVerdicts) {
  // The cases sit on both sides of the limits: a 1% low gain of 5 % earns a line and 4.99 % does
  // not; 1.5 notable stutters against 1.0 do and 1.3 do not. A previous 1% low of 0 allows no
  // percentage, so even the CPU line is left out.
  struct Case {
    const char* what;
    Json cur, prev;
    std::vector<std::string> lines;
    // A single better or worse signal still reads "parecida". Three good signals give "mejor" with
    // "clara", and the case named score -2 gives "peor" with only "probable".
    std::string verdict, conf;
  } cases[] = {
      {"CPU and 1% low together",
       {{"low1", 106}, {"cpu_avg", 46}},
       {{"low1", 100}, {"cpu_avg", 40}},
       {"green|Usaste más CPU (46 % contra 40 %) y tu 1% low subió (106 contra 100). Más uso de CPU aquí es bueno: el "
        "juego repartió el trabajo en más hilos y los cuadros salieron más parejos."},
       "parecida",
       "dentro del ruido"},
      {"exactly 5 %", {{"low1", 105}}, {{"low1", 100}},
       {"green|Tu 1% low subió 5 % (105 contra 100): los momentos más lentos fueron menos lentos."}, "parecida",
       "dentro del ruido"},
      {"4.99 %", {{"low1", 104.99}}, {{"low1", 100}},
       {"info|Muy parecida a la anterior: las diferencias están dentro de lo normal entre partidas."}, "parecida",
       "dentro del ruido"},
      {"previous 1% low 0", {{"low1", 50}, {"cpu_avg", 90}}, {{"low1", 0}, {"cpu_avg", 10}},
       {"info|Muy parecida a la anterior: las diferencias están dentro de lo normal entre partidas."}, "parecida",
       "dentro del ruido"},
      {"more stutters", {{"hitch_min", 1.5}}, {{"hitch_min", 1.0}},
       {"red|Más tirones notorios: 1.5 por minuto contra 1.0."}, "parecida", "dentro del ruido"},
      {"stutters within the noise", {{"hitch_min", 1.3}, {"stut_min", 0.25}}, {{"hitch_min", 1.0}, {"stut_min", 0.1}},
       {"info|Muy parecida a la anterior: las diferencias están dentro de lo normal entre partidas."}, "parecida",
       "dentro del ruido"},
      {"ping on another server", {{"ping", 41}, {"city", "Miami"}}, {{"ping", 30}, {"city", "Dallas"}},
       {"info|Tu ping subió: 41 ms contra 30 ms (otro servidor).",
        "info|Muy parecida a la anterior: las diferencias están dentro de lo normal entre partidas."},
       "parecida", "dentro del ruido"},
      {"score +3",
       {{"low1", 120}, {"stab", 85}, {"hitch_min", 0.5}, {"hitch", 9}, {"fps_avg", 200}},
       {{"low1", 100}, {"stab", 75}, {"hitch_min", 1.5}, {"fps_avg", 190}},
       {"green|Tu 1% low subió 20 % (120 contra 100): los momentos más lentos fueron menos lentos.",
        "green|Estabilidad (1% low ÷ promedio) 85 % contra 75 %: más pareja. Esto depende poco del mapa.",
        "green|Menos tirones notorios: 0.5 por minuto contra 1.5 (9 en toda la partida).",
        "info|FPS promedio 200 contra 190 (+5 %). Ojo: el promedio cambia mucho con el mapa y la zona; 1% low, "
        "estabilidad y tirones dicen más."},
       "mejor", "clara"},
      {"score -2 with less CPU and saturated threads",
       {{"low1", 80}, {"cpu_avg", 30}, {"sat_avg", 3.4}, {"stut_min", 3.0}, {"fps_avg", 87.3}, {"loss", 1.25},
        {"framegen", true}, {"cpu_lim", 45}},
       {{"low1", 100}, {"cpu_avg", 40}, {"stut_min", 2.0}, {"fps_avg", 100}},
       {"red|Usaste menos CPU (30 % contra 40 %), pero tu 1% low bajó (80 contra 100). Menos CPU no es mejor: al juego "
        "le faltó procesador para preparar los cuadros a tiempo. En promedio 3 hilos estuvieron arriba de 85 %: el "
        "uso total se ve bajo porque el resto de los hilos casi no trabajó.",
        "yellow|Más picos de frametime (casi siempre imperceptibles, pero miden qué tan parejo sale cada cuadro): 3.0 "
        "por minuto contra 2.0.",
        "info|FPS promedio 87 contra 100 (-13 %). Ojo: el promedio cambia mucho con el mapa y la zona; 1% low, "
        "estabilidad y tirones dicen más.",
        "yellow|El procesador limitó 45 % del tiempo: ahí más hilos de render o cerrar apps en segundo plano pueden "
        "ayudar.",
        "red|Perdiste 1.2 % de paquetes en esta partida: eso se siente como tirones de red aunque los FPS estén bien.",
        "info|En esta partida había generación de fotogramas: el FPS promedio incluye cuadros inventados."},
       "peor", "probable"},
  };
  for (const auto& c : cases) {
    const Json r = compare_with_previous(c.cur, c.prev, Json::array());
    // Exact text also fixes the rounding: 87.3 FPS against 100 prints 87 and -13 %, 3.4 saturated
    // threads print 3, and 1.25 % loss prints 1.2 because a half goes to the even digit.
    EXPECT_EQ(texts_of(r["lines"]), c.lines) << c.what;
    EXPECT_EQ(r["verdict"], c.verdict) << c.what;
    EXPECT_EQ(r["conf"], c.conf) << c.what;
  }
}

TEST(MatchCompareWithPrevious, ChangedSettingsMapNoteAndShape) {
  Json changes = Json::array();
  // Seven changes exceed what the sentence shows: four are written and an ellipsis marks the rest.
  // The null old value of k0 is printed as a dash, and 60.0 keeps its decimal.
  for (int i = 0; i < 7; ++i) changes.push_back(Json::array({"k" + std::to_string(i), i == 0 ? Json() : Json(i), 60.0}));
  const Json r = compare_with_previous(Json{{"map", "grande"}}, Json{{"map", "otro_chico"}, {"id", 7}, {"when", "ayer"}},
                                       changes);
  EXPECT_EQ(r["lines"][0],
            (Json{{"lvl", "info"},
                  {"text", "Entre las dos partidas cambiaste la configuración: k0: – → 60.0; k1: 1 → 60.0; k2: 2 → 60.0; "
                           "k3: 3 → 60.0…."}}));
  EXPECT_EQ(r["map_note"],
            "Mapas distintos (Mapa grande y Otro mapa chico (Resurgence)): uno es grande y el otro chico: compara FPS "
            "con cuidado; estabilidad y tirones dependen menos del mapa.");
  // Only id and when of the previous match are passed on; its map is left out.
  EXPECT_EQ(r["prev"], (Json{{"id", 7}, {"when", "ayer"}}));
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  // Iteration must give the keys in this order, so adding or moving a field in the result means
  // updating this list.
  EXPECT_EQ(keys, (std::vector<std::string>{"lines", "verdict", "conf", "map_note", "prev"}));

  // The same map needs no note, and a null or empty map on either side asks the player to mark it.
  // An unknown id counts as marked: it has no size, so it gets the different-size wording and its
  // name prints as None.
  struct Case {
    Json cur_map, prev_map, note;
  } notes[] = {
      {"otro_chico", "otro_chico", nullptr},
      {"otro_chico", nullptr, "Marca el mapa de cada partida para comparar solo partidas parecidas."},
      {"", "chico", "Marca el mapa de cada partida para comparar solo partidas parecidas."},
      {"chico", "otro_chico",
       "Mapas distintos (Mapa chico y Otro mapa chico (Resurgence)): son del mismo tamaño, pero el FPS promedio puede "
       "variar."},
      {"no_such_map", "grande",
       "Mapas distintos (None y Mapa grande): uno es grande y el otro chico: compara FPS con cuidado; estabilidad y "
       "tirones dependen menos del mapa."},
  };
  for (const auto& n : notes)
    EXPECT_EQ(compare_with_previous(Json{{"map", n.cur_map}}, Json{{"map", n.prev_map}}, Json::array())["map_note"],
              n.note)
        << n.cur_map << " " << n.prev_map;
}

TEST(MatchCompareWithPrevious, LinesReadInEnglish) {
  const Json r = compare_with_previous(
      Json{{"hitch_min", 1.5}, {"hitch", 12}, {"low1", 90}, {"stab", 70}, {"ping", 41}, {"city", "Miami"}, {"map", "chico"}},
      Json{{"hitch_min", 1.0}, {"low1", 100}, {"stab", 80}, {"ping", 30}, {"city", "Dallas"}, {"map", "grande"}},
      Json::array({Json::array({"Fov", 90, 100})}));
  // Translation runs on the finished result, so it must recognise sentences that already contain
  // numbers and setting names and keep those values in place.
  const Json en = translate_json_value(r);
  // The order is fixed as well: the changed settings come first, then 1% low, stability, stutters
  // and ping.
  EXPECT_EQ(texts_of(en["lines"]),
            (std::vector<std::string>{
                "info|Between the two matches you changed the configuration: Fov: 90 → 100.",
                "red|Your 1% low went down 10 % (90 vs 100): the drops were felt more.",
                "yellow|Stability (1% low ÷ average) 70 % vs 80 %: less even. This depends little on the map.",
                "red|More notable stutters: 1.5 per minute vs 1.0 (12 in the whole match).",
                "info|Your ping went up: 41 ms vs 30 ms (another server).",
            }));
  // The note lies outside the lines array, so this shows that the translation reaches other text
  // fields, including the map names inside the sentence.
  EXPECT_EQ(en["map_note"],
            "Different maps (Small map and Large map): one is large and the other small: compare FPS with care; "
            "stability and stutters depend less on the map.");
}

}  // namespace
}  // namespace tervalune
