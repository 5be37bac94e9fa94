/*
 * Checks the worker-count panel that rwc_ab_view builds from the match store and from what the
 * host reports. Each test changes the host or the matches and asks for the view again, so one test
 * can follow how the answer moves from one source to the next. Covered are the choice of game, the
 * processor text, the GPU-bound mark, and the file name, recommendation and range read from the
 * game's configuration.
 */
#include "matches/rwcview.h"

#include <gtest/gtest.h>

#include "base/i18n.h"
#include "match_fakes.h"

namespace tervalune {
namespace TVN_TEST_NS {

// The defaults describe a machine about which nothing is known: no game running, no topology, no
// configuration file. A test sets just the fields it needs, so the rest of the view shows its
// fallbacks.
struct PanelHost final : testing::NullMatchHost {
  bool running = false;
  std::optional<Json> game;
  Json ctx = Json::object();
  Json topology = Json::object();
  Json options = Json::object();

  bool host_game_running() override { return running; }
  std::optional<Json> host_current_game() override { return game; }
  std::optional<Json> host_game_config_context() override { return ctx; }
  Json host_cpu_topology() override { return topology; }
  Json host_game_config_options() override { return options; }
};

class RwcViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.host = host_;
    state_.store = Json{{"matches", Json::array()}};
  }
  Json view() { return rwc_ab_view(state_); }
  Json& matches() { return state_.store["matches"]; }

  // The fixture keeps the concrete type, while state_.host points to the same object. A change
  // made through host_ is therefore seen by the next view().
  std::shared_ptr<PanelHost> host_ = std::make_shared<PanelHost>();
  MatchesState state_;
};

TEST_F(RwcViewTest, NothingKnownFallsBackToBlackOps7) {
  const Json v = view();
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  // Keys are compared in order, not as a set, so moving or adding a field in the reply fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"active", "cpu", "gid", "game", "game_how", "file", "file_value", "has_file",
                                            "game_open", "playing", "playing_other", "gpu_bound", "manual"}));
  EXPECT_EQ(v["active"], false);
  EXPECT_EQ(v["cpu"], nullptr);
  EXPECT_EQ(v["gid"], "bo7");
  EXPECT_EQ(v["game"], "Black Ops 7");
  EXPECT_EQ(v["game_how"], "");
  EXPECT_EQ(v["file"], nullptr);
  EXPECT_EQ(v["has_file"], false);
  EXPECT_EQ(v["gpu_bound"], false);
  // The second game is compared as dumped text, which fixes its key order and shows which fields
  // are null when there is no file. The range is then 0 to 16.
  EXPECT_EQ(v["manual"]["games"][1].dump(),
            R"({"id":"mw4","name":"Modern Warfare 4","has":false,"file":null,"value":null,"status":null,"rec":null,"rec_n":null,"detail":null,"min":0,"max":16})");
  EXPECT_EQ(v["manual"]["sel"], nullptr);
}

// The sources are added from the weakest to the strongest and the earlier ones stay in place. Each
// new answer therefore proves that its source outranks those before it.
TEST_F(RwcViewTest, TheGameIsTheRunningOneThenTheLastMatchThenTheOptimisationChoice) {
  host_->options = Json{{"options", {{{"id", "bo7"}, {"name", "Black Ops 7"}}, {{"id", "mw4"}, {"name", "Modern Warfare 4"}}}},
                        {"sel", "mw4"}};
  EXPECT_EQ(view()["game_how"], "el juego elegido en Optimización");
  EXPECT_EQ(view()["gid"], "mw4");
  EXPECT_EQ(view()["manual"]["sel"], "mw4");

  // The newest match has a null gid and a name that is no known game, so it is passed over and the
  // next one decides.
  matches() = Json::array({Json{{"gid", nullptr}, {"game", "x"}}, Json{{"gid", "bo7"}, {"game", "Black Ops 7"}}});
  EXPECT_EQ(view()["game_how"], "tu última partida analizada");
  EXPECT_EQ(view()["gid"], "bo7");

  host_->running = true;
  // The name "x" says nothing, so the game is recognised by its executable alone.
  host_->game = Json{{"name", "x"}, {"exe", "cod26-cod.exe"}};
  const Json v = view();
  EXPECT_EQ(v["game_how"], "detectado: cod26-cod.exe está abierto");
  EXPECT_EQ(v["game"], "Modern Warfare 4");
  EXPECT_EQ(v["playing"], "Modern Warfare 4");
  EXPECT_EQ(v["manual"]["playing"], "Modern Warfare 4");
  EXPECT_EQ(v["game_open"], true);
  EXPECT_EQ(v["playing_other"], false);
  EXPECT_EQ(translate_json_value(v)["game_how"], "detected: cod26-cod.exe is open");
}

TEST(RwcCpuText, Topologies) {
  // Cores per CCD is the core count divided by the CCDs: 16 / 2 gives 8, and 8 with 2.0 CCDs gives
  // 4. The CCD part is left out when there is one CCD or none is given. A missing thread count
  // prints None, and a core count of 8.0 prints as it came and yields 0 per CCD. An empty topology
  // gives null, but one with fields and no cores gives empty text.
  struct Case {
    Json topology;
    Json text;
    std::string english;
  } cases[] = {
      {Json{{"cores", 16}, {"threads", 32}, {"ccds", 2}}, "16 núcleos físicos · 32 hilos · 2 CCD de 8 núcleos",
       "16 physical cores · 32 threads · 2 CCDs of 8 cores"},
      {Json{{"cores", 14}, {"hybrid", true}, {"p_cores", 6}, {"e_cores", 8}, {"threads", 20}, {"p_threads", 12}, {"ccds", 1}},
       "14 núcleos físicos (6 P-cores + 8 E-cores) · 20 hilos (12 en P-cores)",
       "14 physical cores (6 P-cores + 8 E-cores) · 20 threads (12 on P-cores)"},
      {Json{{"cores", 8}, {"ccds", 2.0}}, "8 núcleos físicos · None hilos · 2 CCD de 4 núcleos", ""},
      {Json{{"cores", 8.0}, {"threads", 16}, {"ccds", 2}}, "8.0 núcleos físicos · 16 hilos · 2 CCD de 0 núcleos", ""},
      {Json{{"hybrid", false}}, "", ""},
      {Json::object(), nullptr, ""},
  };
  for (const auto& c : cases) {
    const Json text = rwc_cpu_text(c.topology);
    EXPECT_EQ(text, c.text) << c.topology;
    // Rows with an empty English text check the Spanish alone.
    if (!c.english.empty()) {
      EXPECT_EQ(translate_json_value(text), c.english);
    }
  }
}

TEST_F(RwcViewTest, GpuBoundLooksAtTheGamesThreeNewestMatches) {
  auto m = [](Json game, Json lim) { return Json{{"game", game}, {"gpu_lim", lim}}; };
  // These matches carry no gid and the host names no game, so the view stays on Black Ops 7. Its
  // three newest matches must each reach 75: the fourth, with 10, is not looked at, while 74.9
  // among the three is enough for false. Matches of the other game are skipped without using up a
  // place, a single match can decide, and a null figure does not count as bound.
  struct Case {
    Json matches;
    bool bound;
  } cases[] = {
      {Json::array({m("Black Ops 7", 75), m("Black Ops 7", 80), m("Black Ops 7", 90), m("Black Ops 7", 10)}), true},
      {Json::array({m("Black Ops 7", 75), m("Black Ops 7", 74.9), m("Black Ops 7", 90)}), false},
      {Json::array({m("Modern Warfare 4", 10), m("Black Ops 7", 76)}), true},
      {Json::array({m("Black Ops 7", nullptr)}), false},
      {Json::array({m("Modern Warfare 4", 90)}), false},
  };
  for (const auto& c : cases) {
    matches() = c.matches;
    EXPECT_EQ(view()["gpu_bound"], c.bound) << c.matches;
  }
}

TEST_F(RwcViewTest, FileValueRecommendationAndRange) {
  // The recommendation is text that starts with its number. Leading spaces are skipped and reading
  // stops after 7, so the 8 in the brackets does not matter.
  const Json worker = Json{{"key", "RendererWorkerCount"}, {"value", 6}, {"status", "yellow"}, {"rec", "  7 (tus 8 núcleos)"},
                           {"detail", "d"}};
  struct Case {
    // Both kinds of slash separate folders. A path ending in one has no file name, which the panel
    // reports as null and the game's entry as empty text. In the range a missing or zero maximum
    // becomes 16, fractions are cut (1.9 and 12.7 give 1 and 12), and a range that is not a list
    // gives 0 to 16.
    Json path, range;
    Json file, game_file;
    long long min, max;
  } cases[] = {
      {"C:\\Juegos\\players\\options.4.cod25.cst", Json::array({4}), "options.4.cod25.cst", "options.4.cod25.cst", 4, 16},
      {"C:/Juegos/", Json::array({2, 0}), nullptr, "", 2, 16},
      {"x/y.cst", Json::array({1.9, 12.7}), "y.cst", "y.cst", 1, 12},
      {"x/y.cst", "1-12", "y.cst", "y.cst", 0, 16},
  };
  for (const auto& c : cases) {
    // The entry "Other" comes first with the range 9 to 9, so taking the first entry instead of
    // looking for the key would show up as wrong limits.
    host_->ctx = Json{{"path", c.path},
                      {"worker", worker},
                      {"entries", {{{"key", "Other"}, {"range", {9, 9}}}, {{"key", "RendererWorkerCount"}, {"range", c.range}}}}};
    const Json v = view();
    EXPECT_EQ(v["file"], c.file) << c.path;
    EXPECT_EQ(v["file_value"], 6);
    EXPECT_EQ(v["has_file"], true);
    const Json& g = v["manual"]["games"][0];
    EXPECT_EQ(g["has"], true);
    EXPECT_EQ(g["file"], c.game_file) << c.path;
    EXPECT_EQ(g["rec_n"], 7);
    EXPECT_EQ(g["min"], c.min) << c.range;
    EXPECT_EQ(g["max"], c.max) << c.range;
  }
  // Without a path there is no file, even though a worker entry exists, and a recommendation with
  // no number in it leaves rec_n null.
  host_->ctx = Json{{"worker", Json{{"key", "RendererWorkerCount"}, {"rec", "auto"}}}};
  const Json v = view();
  EXPECT_EQ(v["has_file"], false);
  EXPECT_EQ(v["manual"]["games"][0]["file"], nullptr);
  EXPECT_EQ(v["manual"]["games"][0]["rec_n"], nullptr);
}

}  // namespace
}  // namespace tervalune
