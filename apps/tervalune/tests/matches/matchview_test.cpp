/*
 * Runs the match panel's two entry points, matches_view and matches_action, against an in-memory
 * store, a fixed clock and a host that keeps its settings in a JSON value. The fixture fills the
 * store newest first through add(), then checks the reply as JSON: selection, comparison,
 * configuration numbers, map lists and translated text. The action tests also look at what reached
 * the disk, because an action can change the store in memory and still fail to save it. The tests
 * share no state of their own, since SetUp builds a new store, host and clock for each one.
 */
#include "matches/matchview.h"

#include <gtest/gtest.h>

#include "base/i18n.h"
#include "matches/matchstore.h"
#include "norvane-core/files/datadir.h"
#include "match_fakes.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;
using norvane::testing::ScratchDir;

// The three clocks return the same t, and nothing moves it but the test. An expectation on elapsed
// time is therefore exact to the second.
struct FixedClock final : MatchClock {
  double t = 100'000.0;
  double capture_now() override { return t; }
  double recording_now() override { return t; }
  double match_now() override { return t; }
};

// Settings live in memory, so a test can compare the whole document after an action. Only
// host_edit_settings raises edits; a change made by reading the settings and setting them back
// would leave the count behind, which is how the enable test tells the two routes apart.
struct SettingsHost final : testing::NullMatchHost {
  Json settings = Json{{"analysis", true}, {"overlay", {{"items", {"fps", "match"}}}}};
  // Null means the overlay has no current list to offer; the enable test sets one to check that it
  // is used as the starting point.
  Json overlay_items = nullptr;
  int edits = 0;
  Json host_settings() override { return settings; }
  void host_set_settings(Json s) override { settings = std::move(s); }
  void host_edit_settings(const std::function<void(Json&)>& edit) override {
    ++edits;
    edit(settings);
  }
  Json host_overlay_items() override { return overlay_items; }
  bool host_skip_config_analysis() override { return true; }
  bool host_flag() override { return false; }
};

class MatchViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(dir_.path());
    state_.host = std::make_shared<SettingsHost>();
    state_.clock = std::make_shared<FixedClock>();
    state_.store_path = dir_.path() / "partidas.json";
    state_.store = Json{{"matches", Json::array()}, {"configs", Json::object()}, {"fconfigs", Json::object()}};
  }
  // Adds a match as the newest, with file settings {"RendererWorkerCount": rwc}.
  void add(int id, int rwc, Json extra = Json::object()) {
    const Json settings = Json{{"RendererWorkerCount", rwc}};
    // Matches with the same worker count get the same signature and so share one stored
    // configuration. This is what lets the tests expect equal configuration numbers for two
    // matches.
    const std::string fsig = settings_signature(settings, 12);
    state_.store["fconfigs"][fsig] = settings;
    Json m = Json{{"id", id}, {"start", id * 1000}, {"when", "t" + std::to_string(id)}, {"game", "bo7"},
                  {"low1", 100}, {"fsig", fsig}};
    // Extra fields are copied last so that they replace the defaults: {"low1", 110} wins over the
    // 100 set above.
    for (auto it = extra.begin(); it != extra.end(); ++it) m[it.key()] = it.value();
    // The store is kept newest first, so the match added last is at index 0. The tests rely on
    // this when they read matches[0].
    state_.store["matches"].insert(state_.store["matches"].begin(), std::move(m));
  }
  // matches_view is called with state_.lock held, while the tests call matches_action without it.
  Json view(Json sel, Json vs, Json cmap = "all") {
    std::lock_guard g(state_.lock);
    return matches_view(state_, sel, vs, cmap);
  }

  ScratchDir dir_;
  MatchesState state_;
};

// The numbers stay Json instead of int because a match can have a null number, and the tests
// compare those too.
std::vector<Json> cfg_nums(const Json& list) {
  std::vector<Json> out;
  for (const Json& m : list) out.push_back(m["cfg_num"]);
  return out;
}

TEST_F(MatchViewTest, SelectionComparisonChangesAndConfigurationNumbers) {
  add(1, 4, {{"map", "otro_chico"}});
  add(2, 6, {{"map", "otro_grande"}});
  add(3, 6, {{"map", "otro_chico"}, {"low1", 110}});
  const Json v = view(nullptr, nullptr);
  EXPECT_EQ(v["sel"]["id"], 3);
  // Values 4, 6, 6 were added in that order. The oldest configuration is number 1 and the value 6
  // makes number 2, so the newest-first list reads 2, 2, 1.
  EXPECT_EQ(v["sel"]["cfg_num"], 2);
  EXPECT_EQ(cfg_nums(v["list"]), (std::vector<Json>{2, 2, 1}));
  // The previous comparable match is the older one on the same map.
  EXPECT_EQ(v["cmp"]["prev"]["id"], 1);
  EXPECT_EQ(v["cmp"]["picked"], false);
  // The sentence goes from 4 to 6 because the comparison is with match 1. Against match 2, which
  // also has 6, there would be no change to name.
  EXPECT_EQ(v["cmp"]["lines"][0]["text"],
            "Entre las dos partidas cambiaste la configuración: RendererWorkerCount: 4 → 6.");
  // The changes list compares with the match just before, whatever its map.
  EXPECT_EQ(v["chg"], (Json{{"prev", {{"id", 2}, {"when", "t2"}}},
                            {"changes", Json::array()},
                            {"full", true},
                            {"from_num", 2},
                            {"to_num", 2}}));
  EXPECT_EQ(v["cfgs"]["groups"].size(), 2u);
  EXPECT_EQ(v["cmap"], "all");
  EXPECT_EQ(v["enabled"], true);
  EXPECT_EQ(v["overlay_item"], true);
  EXPECT_EQ(v["current"], (Json{{"state", "waiting"}, {"in_s", nullptr}}));
  EXPECT_EQ(v["maps"]["bo7"].back(), (Json{{"id", "otro_chico"}, {"name", "Otro mapa chico (Resurgence)"}, {"size", "chico"}}));

  // A picked match other than the selection; the selection's own id falls back to the previous one.
  const Json picked = view(3, 2);
  EXPECT_EQ(picked["cmp"]["prev"]["id"], 2);
  EXPECT_EQ(picked["cmp"]["picked"], true);
  // Match 3 cannot be compared with itself, so picked is false here although an id was sent.
  EXPECT_EQ(view(3, 3)["cmp"]["picked"], false);

  // Filtered to small maps, match 2 still gets its number from the all-maps grouping.
  const Json small = view(3, nullptr, "chico");
  // Matches 1 and 3 are on small maps and differ in settings, so they form two groups. Match 2
  // shares its settings with match 3 but was played on a big map, so it is missing from the ids of
  // the second group.
  EXPECT_EQ(small["cfgs"]["groups"][1]["ids"], Json::array({3}));
  EXPECT_EQ(cfg_nums(small["list"]), (std::vector<Json>{2, 2, 1}));

  // An id that is not in the store empties the parts that depend on a selection. The list keeps
  // its three entries, but their configuration numbers become null.
  const Json unknown = view(99, nullptr);
  for (const char* k : {"sel", "cmp", "chg", "cfgs"}) EXPECT_TRUE(unknown[k].is_null()) << k;
  EXPECT_EQ(cfg_nums(unknown["list"]), (std::vector<Json>{nullptr, nullptr, nullptr}));
}

// The whole reply is translated in one pass, sentences and codes alike. Values such as "grande",
// "chico" and "parecida" are compared by the page, so they must come through unchanged while the
// text beside them turns English.
TEST_F(MatchViewTest, EnglishRepliesKeepTheCodesThePageReads) {
  add(1, 4, {{"map", "grande"}, {"low1", 100}, {"hitch_min", 1.0}});
  add(2, 6, {{"map", "grande"}, {"low1", 120}, {"hitch_min", 2.0}});
  const Json en = translate_json_value(view(nullptr, nullptr, "grande"));
  EXPECT_EQ(en["cmap"], "grande");
  EXPECT_EQ(en["cfgs"]["mapf"], "grande");
  EXPECT_EQ(en["sel"]["map"], "grande");
  EXPECT_EQ(en["maps"]["bo7"].back()["size"], "chico");
  // Match 2 has the higher low1, 120 against 100, but its hitch_min doubled from 1.0 to 2.0. One
  // gain and one loss give the verdict "parecida".
  EXPECT_EQ(en["cmp"]["verdict"], "parecida");
  EXPECT_EQ(en["cmp"]["lines"][2]["lvl"], "red");
  EXPECT_EQ(en["cmp"]["lines"][2]["text"], "More notable stutters: 2.0 per minute vs 1.0.");
}

TEST_F(MatchViewTest, MapAndDeleteActionsSaveTheStore) {
  add(1, 4);
  add(1234, 4);
  struct Case {
    Json map;
    Json expected_map;
    // Tells whether map_skip must be in the match afterwards. An empty map and a value that is not
    // text, such as 5, both store a null map and set the mark.
    bool skipped;
  } cases[] = {{"otro_grande", "otro_grande", false}, {"chico", "chico", false}, {"", nullptr, true}, {5, nullptr, true}};
  for (const auto& c : cases) {
    // Without this the mark left by the empty-map case would still be there, and the case with 5
    // would pass without the action having set it.
    state_.store["matches"][0].erase("map_skip");
    const std::optional<Json> r = matches_action(state_, Json{{"action", "map"}, {"id", 1234}, {"map", c.map}});
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["ok"], true);
    EXPECT_EQ((*r)["state"]["sel"]["id"], 1234);
    EXPECT_EQ(state_.store["matches"][0]["map"], c.expected_map) << c.map;
    EXPECT_EQ(state_.store["matches"][0].contains("map_skip"), c.skipped) << c.map;
  }
  // The id arrives as 1234.0 and must still find the match stored with the integer 1234.
  const std::optional<Json> r = matches_action(state_, Json{{"action", "delete"}, {"id", 1234.0}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["ok"], true);
  EXPECT_EQ(state_.store["matches"].size(), 1u);
  // Written through the temporary file, which does not stay.
  const auto saved = norvane::read_json_file(state_.store_path);
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["matches"].size(), 1u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.ends_with(".tmp"); }), 0);

  // An id no match has changes nothing, and delete still writes.
  fs::remove(state_.store_path);
  EXPECT_EQ(matches_action(state_, Json{{"action", "delete"}, {"id", 99}})["state"]["list"].size(), 1u);
  EXPECT_TRUE(fs::exists(state_.store_path));
  // The file is removed again so that its absence after the call shows that the map action with an
  // unknown id did not write.
  fs::remove(state_.store_path);
  matches_action(state_, Json{{"action", "map"}, {"id", 99}, {"map", "chico"}});
  EXPECT_FALSE(fs::exists(state_.store_path));
}

TEST_F(MatchViewTest, EnableSwitchesAnalysisAndAddsTheOverlaysMatchItemOnce) {
  auto& host = static_cast<SettingsHost&>(*state_.host);
  host.settings = Json{{"theme", "dark"}, {"overlay", {{"items", {"fps", "ping"}}, {"x", 1}}}};
  Json r = matches_action(state_, Json{{"action", "enable"}, {"on", true}});
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["msg"], "Modo análisis activado: cada partida de más de 3 minutos se guarda y se compara con la anterior.");
  EXPECT_EQ(r["state"]["enabled"], true);
  EXPECT_EQ(r["state"]["overlay_item"], true);
  const Json on = Json{{"theme", "dark"}, {"overlay", {{"items", {"fps", "ping", "match"}}, {"x", 1}}}, {"analysis", true}};
  EXPECT_EQ(host.settings, on);
  // Enabling twice must leave the settings exactly as after the first time, with a single "match"
  // in the items.
  matches_action(state_, Json{{"action", "enable"}, {"on", true}});
  EXPECT_EQ(host.settings, on);

  // The switch is read by truthiness: 0 turns analysis off here, and "yes" turns it on further
  // down, stored as true.
  r = matches_action(state_, Json{{"action", "enable"}, {"on", 0}});
  EXPECT_EQ(r["msg"], "Modo análisis desactivado.");
  EXPECT_EQ(r["state"]["enabled"], false);
  // Switching analysis off leaves the item in the overlay, so the user's list is not changed a
  // second time.
  EXPECT_EQ(host.settings["overlay"]["items"], (Json{"fps", "ping", "match"}));
  EXPECT_EQ(translate_json_value(r)["msg"], "Analysis mode off.");
  // Every change went through the host's one-step edit.
  EXPECT_EQ(host.edits, 3);

  // Without items of its own the overlay's current list is the start; settings that are not an
  // object start empty.
  host.settings = Json::array();
  host.overlay_items = Json{"fps", "gpu"};
  matches_action(state_, Json{{"action", "enable"}, {"on", "yes"}});
  EXPECT_EQ(host.settings, (Json{{"analysis", true}, {"overlay", {{"items", {"fps", "gpu", "match"}}}}}));
}

TEST_F(MatchViewTest, PendingOffersTheNewestMatchForTwoHoursAfterItsEnd) {
  auto& clock = static_cast<FixedClock&>(*state_.clock);
  auto pending = [&] { return matches_action(state_, Json{{"action", "pending"}}); };
  EXPECT_EQ(pending()["match"], nullptr);
  EXPECT_EQ(pending()["maps"], view(nullptr, nullptr)["maps"]["bo7"]);
  state_.store["matches"] = Json::array({Json{{"id", 9}, {"start", 1000}, {"dur_s", 600}, {"map", nullptr}, {"gid", "mw4"}}});
  // The match ends at 1000 + 600 = 1600. At 1600 + 7199 it is still offered, and at 1600 + 7200,
  // two full hours after the end, it no longer is.
  clock.t = 1600 + 7199;
  EXPECT_EQ(pending()["match"]["id"], 9);
  const Json maps = pending()["maps"];
  EXPECT_EQ(maps, view(nullptr, nullptr)["maps"]["mw4"]);
  EXPECT_EQ(maps[maps.size() - 2]["id"], "otro_grande");
  EXPECT_EQ(maps.back()["id"], "otro_chico");
  clock.t = 1600 + 7200;
  EXPECT_EQ(pending()["match"], nullptr);
  clock.t = 1600;
  // A skipped match is not offered even at the moment it ends, so the time limit is not what hides
  // it here.
  state_.store["matches"][0]["map_skip"] = true;
  EXPECT_EQ(pending()["match"], nullptr);
  // With no dur_s the match still counts as recent, and with a null gid the game's name is enough
  // to find the same map list.
  state_.store["matches"][0] = Json{{"id", 9}, {"start", 1000}, {"gid", nullptr}, {"game", "Modern Warfare 4"}};
  EXPECT_EQ(pending()["match"]["id"], 9);
  EXPECT_EQ(pending()["maps"], maps);
  // The first eleven characters of the dump pin "ok" as the first key of the reply.
  EXPECT_EQ(pending().dump().substr(0, 11), R"({"ok":true,)");
}

TEST_F(MatchViewTest, CurrentStateAndTheListLimit) {
  for (int i = 1; i <= 61; ++i) state_.store["matches"].insert(state_.store["matches"].begin(), Json{{"id", i}, {"start", i}});
  Json v = view(0, nullptr);
  EXPECT_EQ(v["list"].size(), 60u);
  // Id 0 counts as no selection and gives the newest match, unlike the unknown id 99 above, which
  // gives null. Of the 61 matches the list shows 60.
  EXPECT_EQ(v["sel"]["id"], 61);
  EXPECT_EQ(v["rwc"]["gid"], "bo7");
  auto& clock = static_cast<FixedClock&>(*state_.clock);
  state_.candidate = Json("1.2.3.4");
  // The wait is 45 seconds: after 30 there are 15 left, and after 46 the result is held at 0
  // instead of going to -1.
  state_.candidate_since = clock.t - 30;
  EXPECT_EQ(view(nullptr, nullptr)["current"], (Json{{"state", "starting"}, {"in_s", 15}}));
  state_.candidate_since = clock.t - 46;
  EXPECT_EQ(view(nullptr, nullptr)["current"], (Json{{"state", "starting"}, {"in_s", 0}}));
}

TEST_F(MatchViewTest, AFailedSaveKeepsTheOldFileAndIsReported) {
  // The temporary name beside a 251-byte store name is too long for the file system.
  state_.store_path = dir_.path() / (std::string(246, 'p') + ".json");
  norvane::testing::write_file(state_.store_path, "old");
  add(7, 4);
  const std::optional<Json> r = matches_action(state_, Json{{"action", "delete"}, {"id", 7}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["ok"], false);
  const std::string msg = (*r)["msg"];
  EXPECT_TRUE(msg.starts_with("No se pudo guardar partidas.json: ")) << msg;
  EXPECT_GT(msg.size(), std::string("No se pudo guardar partidas.json: ").size());
  // The match is gone from memory although the save failed, so the reply shows an empty list
  // together with ok false.
  EXPECT_EQ((*r)["state"]["list"], Json::array());
  EXPECT_EQ(norvane::read_file_bytes(state_.store_path), "old");
  // A missing log reads as empty text, so the search below fails with a message instead of an
  // exception.
  const std::string log = norvane::read_file_bytes(norvane::data_dir() / "tervalune.log").value_or("");
  EXPECT_NE(log.find(msg), std::string::npos) << log;
}

}  // namespace
}  // namespace tervalune
