/*
 * Tests the home page piece by piece and then as a whole: the card lists, the expected FPS band,
 * the last-session summary, the notices, the pending form and the full form. The first tests call
 * plain functions on JSON built in place, with score lookups replaced by fixed values. Those based
 * on HomeData put the data folder in a scratch directory and make a new backend state per test, so
 * the stored JSON can be inspected. Where a review runs, the review itself is guarded by
 * review_lock and its running flags by review_flags_lock.
 */
#include "optimize/home.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/backend.h"
#include "base/engine.h"
#include "optimize/optimize.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/system/clock.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;
using norvane::testing::write_file;

// A red row with this category and a rule is still expected to stay out of the action cards.
const char* kBf6 = "Battlefield 6 / REDSEC: archivo de configuración";

// Entries of extra are copied last, so they add keys or replace the three set here. Without extra
// the row has no value, action or rule, and the card tests rely on that.
Json check(const char* id, const char* status, Json extra = Json::object()) {
  Json r = {{"id", id}, {"name", std::string("N ") + id}, {"status", status}};
  for (auto& [k, v] : extra.items()) r[k] = v;
  return r;
}

// Each id must be a string, since get throws on another type. The order of the cards is kept, so
// comparisons check the sorting as well as the selection.
std::vector<std::string> ids_of(const Json& cards) {
  std::vector<std::string> out;
  for (const Json& c : cards) out.push_back(c["id"].get<std::string>());
  return out;
}

TEST(HomeProfiles, ThreeProfilesInOrderEachWithNameAndDesc) {
  const Json p = optimize_profiles_json();
  std::vector<std::string> keys;
  for (auto& [k, v] : p.items()) {
    keys.push_back(k);
    // Exactly two fields, so a key added to a profile fails here.
    EXPECT_EQ(v.size(), 2u);
    EXPECT_TRUE(v["name"].is_string() && v["desc"].is_string());
  }
  // Compared as a list: the order of the keys counts, not just their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"competitivo", "streaming", "equilibrado"}));
  EXPECT_EQ(p["competitivo"]["name"], "Máximo FPS competitivo");
}

TEST(HomeCards, ActionCardsOrderByRankThenRedThenAction) {
  const Json fix = {{"type", "fix"}, {"id", "x"}};
  struct Case {
    Json items;
    std::vector<std::string> want;
  };
  // In the first case the two rows with an action move ahead and ties keep list order. The result
  // ends at three cards, so vbs, the last among equals, drops out.
  const Case cases[] = {
      // Four red rank-2 rows, the second and fourth with an action.
      {{check("hags", "red"), check("mmcss", "red", {{"action", fix}}), check("vbs", "red"),
        check("wu_p2p", "red", {{"action", fix}})},
       {"mmcss", "wu_p2p", "hags"}},
      // Rank wins over redness.
      {{check("power_plan", "red"), check("game_dvr", "yellow"), check("refresh_144", "yellow")},
       {"game_dvr", "refresh_144", "power_plan"}},
      // Hand-work, Battlefield 6 rows and other statuses never become cards.
      {{check("tpm", "red"), check("bf", "red", {{"cat", kBf6}, {"rule", "fps"}}), check("hags", "Red"),
        check("mpo", "red "), check("x", "red", {{"action", {{"type", "guide"}}}}), check("a", "green")},
       {}},
  };
  // The empty case also pins the status match as exact: a capital letter or a trailing space is
  // enough to lose the card.
  for (const auto& c : cases) EXPECT_EQ(ids_of(home_action_cards(c.items)), c.want) << c.items.dump();
}

TEST(HomeCards, ActionCardFields) {
  // Fields the row lacks come out as null instead of being left out, and impact_n gives the number
  // beside its label, here 4 for Obligatorio.
  const Json card = home_action_card(check("tpm", "red"));
  EXPECT_EQ(norvane::dump_compact(card),
            R"({"id":"tpm","name":"N tpm","value":null,"rec":null,"detail":null,"status":"red",)"
            R"("impact":"Obligatorio","impact_n":4,"action":null,"auto":false})");
  // Bajo is the fallback, reached both by the id z and by the rule weird. The dxr row is auto
  // without having an action, so a rule is enough; z has neither and is not auto.
  const std::tuple<Json, const char*, bool> cases[] = {
      {check("z", "yellow"), "Bajo", false},
      {check("hags", "red", {{"action", {{"type", "fix"}}}}), "Medio", true},
      {check("g", "red", {{"rule", "dxr"}}), "Alto", true},
      {check("g", "red", {{"rule", "weird"}, {"action", {{"type", "open"}}}}), "Bajo", true},
  };
  for (const auto& [item, impact, automatic] : cases) {
    const Json c = home_action_card(item);
    EXPECT_EQ(c["impact"], impact) << item.dump();
    EXPECT_EQ(c["auto"], automatic) << item.dump();
  }
}

TEST(HomeCards, ManualCardsKeepListOrderAndStopAtTheLimit) {
  // The first five rows must all be passed over: two by their id, one because its action is a fix,
  // one for being green, and r1 because its rule has content. An empty rule object counts as no
  // rule, so r0 stays.
  Json items = {check("core_isolation", "red"), check("vbs", "yellow"),
                check("f", "red", {{"action", {{"type", "fix"}}}}), check("g", "green"),
                check("r1", "red", {{"rule", {{"key", 1}}}}), check("r0", "red", {{"rule", Json::object()}})};
  // Status and action type alternate at different steps, so sorting by either would break the
  // expected m0 to m4. With r0 there are nine candidates, and a limit of 6 cuts m5, m6 and m7.
  for (int i = 0; i < 8; ++i)
    items.push_back(check(("m" + std::to_string(i)).c_str(), i % 2 ? "red" : "yellow",
                          {{"action", {{"type", i % 3 ? "open" : "info"}}}}));
  const Json cards = home_manual_cards(items, 6);
  EXPECT_EQ(ids_of(cards), (std::vector<std::string>{"r0", "m0", "m1", "m2", "m3", "m4"}));
  EXPECT_EQ(norvane::dump_compact(cards[1]), R"({"id":"m0","name":"N m0","action":{"type":"info"},"status":"yellow"})");
  // No match gives an empty array, not null.
  EXPECT_EQ(home_manual_cards(Json::array({check("a", "gray")}), 6), Json::array());
}

// ---- Expected band ----------------------------------------------------------------------------

ScoreLookup fixed_scores(std::optional<double> cpu, std::optional<double> gpu) {
  // The lambda captures both scores by value, so it can outlive this call. It ignores the name and
  // the memory; std::nullopt stands for a part with no known score.
  return [=](ScoreTable t, const std::string&, std::optional<double>) { return t == ScoreTable::Cpu ? cpu : gpu; };
}

// The triple braces matter: they make entries an array holding one object, where one pair fewer
// would make it an object.
Json scaled(double scale) {
  return Json{{"game_display", {{"w", 1920}, {"h", 1080}}},
              {"gamecfg", {{"entries", {{{"key", "ResolutionMultiplier"}, {"value", scale}}}}}}};
}

TEST(HomeBand, ModelAndRenderText) {
  const auto scores = fixed_scores(97, 69.8);
  EXPECT_EQ(norvane::dump_compact(expected_fps_band(Json{{"game_display", {{"w", 1920}, {"h", 1080}}}}, scores)),
            R"({"low":195,"high":245,"mid":231,"limit":"gpu","render":"1920×1080"})");
  EXPECT_EQ(norvane::dump_compact(expected_fps_band(scaled(67), scores)),
            R"({"low":210,"high":260,"mid":248,"limit":"gpu","render":"1920×1080 al 67%"})");
  // The percentage is a whole number and halves go to the even neighbour: 77.5 gives 78 but 76.5
  // gives 76. At 100.8 no percentage is shown, while 98.9 still shows 99%.
  const std::pair<double, const char*> renders[] = {{100.8, "1920×1080"}, {98.9, "1920×1080 al 99%"},
                                                    {77.5, "1920×1080 al 78%"}, {76.5, "1920×1080 al 76%"}};
  for (const auto& [s, want] : renders) EXPECT_EQ(expected_fps_band(scaled(s), scores)["render"], want) << s;
  // A slow processor sets the limit.
  EXPECT_EQ(expected_fps_band(scaled(100), fixed_scores(20, 69.8))["limit"], "cpu");
  // The player's calibration: a graphics card measured twice as fast moves the limit to the processor.
  const Json calibrated = {{"game_display", {{"w", 1920}, {"h", 1080}}},
                           {"balance", {{"resolutions", {{"calibration", {{"gpu", 2.0}, {"cpu", 1.0}}}}}}}};
  const Json band = expected_fps_band(calibrated, scores);
  // Without calibration the same facts give 231 with the graphics card as the limit. A factor of
  // 2.0 does not double that: the middle stops at 308, where the processor takes over.
  EXPECT_EQ(band["mid"], 308);
  EXPECT_EQ(band["limit"], "cpu");
}

TEST(HomeBand, DisplayChoiceAndMissingFacts) {
  const auto scores = fixed_scores(97, 69.8);
  // The primary display is chosen even though it is second in the list.
  const Json two = {{"displays", {{{"width", 1920}, {"height", 1080}}, {{"primary", true}, {"width", 2560}, {"height", 1440}}}}};
  EXPECT_EQ(expected_fps_band(two, scores)["render"], "2560×1440");
  // A primary of 0 does not count as primary, so the first display is used; the second one has no
  // height either.
  const Json none_primary = {{"displays", {{{"width", 1280}, {"height", 720}}, {{"primary", 0}, {"width", 2560}}}}};
  EXPECT_EQ(expected_fps_band(none_primary, scores)["render"], "1280×720");
  // A zero width is treated like a missing one. The band is null as a whole when the resolution or
  // either score is absent, never partly filled.
  EXPECT_EQ(expected_fps_band(Json{{"game_display", {{"w", 0}, {"h", 1080}}}}, scores), nullptr);
  EXPECT_EQ(expected_fps_band(Json::object(), scores), nullptr);
  EXPECT_EQ(expected_fps_band(scaled(100), fixed_scores(std::nullopt, 69.8)), nullptr);
  EXPECT_EQ(expected_fps_band(scaled(100), fixed_scores(97, std::nullopt)), nullptr);
}

// The facts include no display, yet both lookups are still made, so the names can be checked while
// the band itself is ignored.
TEST(HomeBand, NamesAndMemoryReachTheLookup) {
  std::vector<std::string> seen;
  std::optional<double> vram;
  const ScoreLookup spy = [&](ScoreTable, const std::string& name, std::optional<double> v) -> std::optional<double> {
    seen.push_back(name);
    if (v) vram = v;
    return 50.0;
  };
  (void)expected_fps_band(Json{{"cpu", "Ryzen 7 7800X3D"}, {"gpu_name", 5}, {"vram_gb", 8}}, spy);
  // The processor is looked up first. A graphics card name that is not a string reaches the lookup
  // as empty text instead of throwing.
  EXPECT_EQ(seen, (std::vector<std::string>{"Ryzen 7 7800X3D", ""}));
  EXPECT_EQ(vram, 8.0);
}

// ---- Last session ------------------------------------------------------------------------------

TEST(HomeSession, SummaryRules) {
  const Json band = {{"low", 150}, {"high", 185}};
  struct Case {
    Json session;
    Json expected;
    const char* level;
    const char* text;
    std::vector<std::string> others;
  };
  // Case keeps bare pointers, so these strings must be named variables that live as long as the
  // table; c_str() of a temporary would dangle.
  const std::string stutter = "15 tirones por minuto: graba una captura para ver la causa en el Analizador.";
  const std::string ping = "Ping promedio de 120 ms.";
  const std::string heat = "Temperaturas muy altas: el hardware bajó su velocidad.";
  // The stutter limit is strictly above 15 per minute: 301 in 20 minutes is 15.05 and is reported,
  // 300 is exactly 15 and is not. Sessions under a minute count as one minute, so 20 stutters in
  // 0.5 minutes read as 20, not 40. A red finding takes the main text and pushes yellow ones into
  // others. A 1% low of 60 is under half of 144, which is 72. Entries of throttle that are not
  // strings are skipped.
  const Case cases[] = {
      {{{"stutters", 301}, {"minutes", 20}}, nullptr, "yellow", stutter.c_str(), {}},
      {{{"stutters", 300}, {"minutes", 20}}, nullptr, "green",
       "Partida sin problemas: FPS estables, red y temperaturas bien.", {}},
      {{{"stutters", 20}, {"minutes", 0.5}}, nullptr, "yellow",
       "20 tirones por minuto: graba una captura para ver la causa en el Analizador.", {}},
      {{{"avg_fps", 100}, {"low1", 80}}, band, "yellow",
       "Promediaste 100 FPS; con tu hardware lo normal es 150–185. Algo está frenando la PC: revisa la puntuación "
       "en Inicio.",
       {}},
      {{{"avg_fps", 100}, {"low1", 80}}, nullptr, "green",
       "Partida sin problemas: FPS estables, red y temperaturas bien.", {}},
      {{{"ping_avg", 120}, {"loss_max", 3}}, nullptr, "red",
       "Pérdida de paquetes de hasta 3%: problemas de red (cable, Wi-Fi o tu proveedor).", {ping}},
      {{{"ping_avg", 120}, {"stutters", 400}, {"minutes", 20}, {"gpu_t_max", 88}, {"throttle", {"power"}}},
       nullptr, "yellow", ping.c_str(), {"20 tirones por minuto: graba una captura para ver la causa en el Analizador.", heat}},
      {{{"ping_avg", 90}, {"jitter_avg", 10}, {"cpu_t_max", 95}}, nullptr, "red", heat.c_str(), {}},
      {{{"throttle", {"power", 3, "thermal"}}, {"avg_fps", 144}, {"low1", 60}}, nullptr, "yellow",
       "El 1% low (60) es menos de la mitad del promedio: juego irregular.",
       {"La GPU limitó su reloj: power, thermal."}},
  };
  for (const auto& c : cases) {
    const Json s = with_play_summary(c.session, c.expected)["summary"];
    EXPECT_EQ(s["level"], c.level) << c.session.dump();
    EXPECT_EQ(s["text"], c.text) << c.session.dump();
    EXPECT_EQ(s["others"], Json(c.others)) << c.session.dump();
  }
  // A session that already has a summary comes back untouched, even though a ping of 300 would
  // otherwise be reported.
  const Json done = {{"ping_avg", 300}, {"summary", "hecho"}};
  EXPECT_EQ(with_play_summary(done, nullptr), done);
}

class HomeData : public ::testing::Test {
 protected:
  // The app directory is redirected before data_dir() is first used, so the folder created here
  // belongs to the scratch directory.
  void SetUp() override {
    norvane::set_app_dir_for_tests(dir_.path());
    fs::create_directories(norvane::data_dir());
    state_ = make_backend_state(Json::object(), std::make_shared<EngineShared>());
  }
  // The file behind optimize_state_read and optimize_state_write; tests remove or prefill it to
  // see what is written.
  fs::path state_file() const { return norvane::data_dir() / "optimizacion.json"; }

  // Declared before state_, so it is destroyed after it and the directory outlasts the fixture's
  // handle.
  norvane::testing::ScratchDir dir_;
  BackendHandle state_;
};

TEST_F(HomeData, LastSessionIsTheFirstStoredOneWithItsSummary) {
  // With no sessions file the answer is null, not an empty session.
  EXPECT_EQ(home_last_session(nullptr), nullptr);
  write_file(norvane::data_dir() / "sesiones.json", R"([{"id":"a","stutters":0},{"id":"b"}])");
  EXPECT_EQ(norvane::dump_compact(home_last_session(nullptr)),
            R"({"id":"a","stutters":0,"summary":{"level":"green",)"
            R"("text":"Partida sin problemas: FPS estables, red y temperaturas bien.","others":[]}})");
}

// ---- Notices -----------------------------------------------------------------------------------

TEST_F(HomeData, DriverAndGameNotices) {
  // First run: only recorded.
  EXPECT_EQ(home_notices(*state_, "566.14", "100-5"), Json::array());
  // There was no earlier value to compare with, so the first call cannot announce a change; it
  // only stores the starting point for the next one.
  EXPECT_EQ(optimize_state_read(*state_, "seen"), (Json{{"driver", "566.14"}, {"game", "100-5"}}));

  const Json n = home_notices(*state_, "572.16", "200-5");
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0]["kind"], "driver");
  EXPECT_EQ(n[0]["key"], "572.16");
  EXPECT_EQ(n[0]["title"], "Driver de video nuevo (566.14 → 572.16)");
  // size() counts bytes, and accented letters take two in UTF-8, so editing the wording changes
  // this number even if the visible length stays the same.
  EXPECT_EQ(n[0]["text"].get<std::string>().size(), 257u);
  EXPECT_EQ(norvane::dump_compact(n[1]).substr(0, 52), R"({"kind":"game","key":"200-5","title":"KQ se actualiz)");
  EXPECT_EQ(n[1]["text"].get<std::string>().size(), 164u);
  EXPECT_EQ(optimize_state_read(*state_, "seen"), (Json{{"driver", "572.16"}, {"game", "200-5"}}));
  EXPECT_EQ(home_notices(*state_, "572.16", "200-5"), Json::array()) << "seen once";

  // Dismissed: no notice, the seen value still moves on.
  optimize_state_write(*state_, {{"dismiss_driver", "580.01"}});
  // The version differs from the seen 572.16, so without the dismissal this call would give a
  // notice.
  EXPECT_EQ(home_notices(*state_, "580.01", std::nullopt), Json::array());
  EXPECT_EQ(optimize_state_read(*state_, "seen")["driver"], "580.01");
  // Without driver facts the seen driver stays.
  EXPECT_EQ(home_notices(*state_, std::nullopt, std::nullopt), Json::array());
  EXPECT_EQ(optimize_state_read(*state_, "seen")["driver"], "580.01");

  // Unchanged values write nothing.
  fs::remove(state_file());
  (void)home_notices(*state_, "580.01", "200-5");
  // The file was just removed, so any write would bring it back. The game value still matches
  // 200-5 because the calls without one left it alone.
  EXPECT_FALSE(fs::exists(state_file()));
}

TEST_F(HomeData, DismissingACardRemembersItBesideTheEarlierKinds) {
  write_file(norvane::data_dir() / "optimizacion.json", R"({"seen":{"news":"n1","tip":1},"profile":"x"})");
  // A second state, made after the file was written, so that it starts from this content; the
  // fixture's own state was made earlier.
  auto state = make_backend_state(Json::object(), std::make_shared<EngineShared>());
  EXPECT_EQ(api_home_dismiss(*state, Json{{"kind", "tip"}, {"key", 3}}), (Json{{"ok", true}}));
  EXPECT_EQ(api_home_dismiss(*state, Json{{"kind", "update"}}), (Json{{"ok", true}}));
  const Json doc = *norvane::read_json_file(norvane::data_dir() / "optimizacion.json");
  // Each kind is stored twice, under seen and as dismiss_ plus the kind. The key keeps its JSON
  // type, so tip goes from 1 to the number 3, and a request without a key stores null. The other
  // fields survive.
  EXPECT_EQ(doc, Json::parse(R"({"seen":{"news":"n1","tip":3,"update":null},"profile":"x","dismiss_tip":3,
                                 "dismiss_update":null})"));
}

TEST_F(HomeData, BuildStampTakesTheLargestCodExecutable) {
  const fs::path game = dir_.path() / "game";
  fs::create_directories(game);
  write_file(game / "cod.exe", std::string(9000, 'x'));
  write_file(game / "COD_launcher.EXE", std::string(500, 'x'));
  write_file(game / "cod", std::string(20000, 'x'));
  write_file(game / "cod_big.dll", std::string(20000, 'x'));
  fs::create_directories(game / "codsub.exe");
  fs::last_write_time(game / "cod.exe", fs::file_time_type::clock::now());
  // Besides the real folder, the list holds a path that does not exist and a bare number; both
  // must be skipped without an error.
  const Json info = {{"installs", {{"cod", {{{"path", game.string()}}, {{"path", (dir_.path() / "gone").string()}}, 7}}}}};

  auto candidates = game_exe_candidates(std::nullopt, info);
  std::sort(candidates.begin(), candidates.end());
  // The name must start with cod and end in .exe, in either letter case. The two 20000-byte files
  // fail that test, so their size cannot win later.
  ASSERT_EQ(candidates.size(), 3u);  // cod.exe, COD_launcher.EXE, the folder codsub.exe
  const auto stamp = game_build_stamp(candidates);
  ASSERT_TRUE(stamp);
  // file_clock may count from another epoch than system_clock, so the time is converted before it
  // is cut to whole seconds. The stamp is those seconds, a dash and the size in bytes.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(fs::last_write_time(game / "cod.exe")).time_since_epoch());
  EXPECT_EQ(*stamp, std::to_string(secs.count()) + "-9000");

  // The running game's file comes first; a larger one found later still wins, links never count.
  const auto running = game_exe_candidates((game / "cod_big.dll").string(), info);
  // The running file is accepted by its path alone: a .dll would not pass the name filter used for
  // the folders.
  EXPECT_EQ(running.front(), (game / "cod_big.dll").string());
  EXPECT_TRUE(game_build_stamp(running)->ends_with("-20000"));
#ifndef _WIN32
  // The link's name passes the filter and its target has 20000 bytes, so a stamp ending in 9000
  // proves that it was not followed.
  fs::create_symlink(game / "cod", game / "cod_link.exe");
  EXPECT_TRUE(game_build_stamp(game_exe_candidates(std::nullopt, info))->ends_with("-9000"));
#endif
  EXPECT_EQ(game_build_stamp({}), std::nullopt);
}

// ---- Page ----------------------------------------------------------------------------------------

TEST_F(HomeData, PendingFormUntilTheReviewHasChecks) {
  const auto scores = fixed_scores(97, 69.8);
  EXPECT_EQ(norvane::dump_compact(home_page_json(*state_, scores)), R"({"pending":true,"saved":null,"optimized_at":null})");
  write_file(norvane::data_dir() / "analisis_guardado.json", R"({"checks":[{"id":"hags","status":"green"}]})");
  optimize_state_write(*state_, {{"optimized_at", 1700000000}});
  // A review with an empty list of checks still counts as pending.
  state_->review = Json{{"checks", Json::array()}};
  const Json p = home_page_json(*state_, scores);
  EXPECT_EQ(p["pending"], true);
  // One saved row, and it is green, hence 100. The score comes from the saved analysis, since the
  // current review has nothing to score.
  EXPECT_EQ(p["saved"]["score"], 100);
  EXPECT_EQ(p["optimized_at"], 1700000000);
  EXPECT_EQ(p.size(), 3u);
}

// The page that shows the pending form waits for the score: the run's first review starts there,
// once, and a review that ended without a list is said to have failed instead of promised again.
class HomeFirstReview : public HomeData {
 protected:
  // build_with installs a hook that captures this fixture, and the hook must not run once the
  // fixture is gone.
  void TearDown() override { backend_reset_for_tests(); }
  // Runs the review builder as the program does: the given review is what every pass publishes.
  void build_with(Json review) {
    // The review is captured by value because the hook runs after build_with has returned. The
    // pass is counted before the review is published, so whoever sees the review also sees the
    // count.
    review_neighbours().build_review = [this, review](BackendState& s) {
      ++passes_;
      std::lock_guard g(s.review_lock);
      s.review = review;
    };
  }
  // Returns at once when no review is running, so it is useful only after a call that started one.
  void wait_for_review_end() {
    while (review_running(*state_)) std::this_thread::yield();
  }
  // Atomic because the hook may count on another thread than the one that checks it.
  std::atomic<int> passes_{0};
};

TEST_F(HomeFirstReview, ThePendingHomeStartsTheRunsFirstReviewAndShowsItsScore) {
  build_with(Json{{"checks", {check("hags", "green"), check("mpo", "red")}}});
  const auto scores = fixed_scores(97, 69.8);
  Json first = api_home(state_, scores);
  EXPECT_EQ(first["pending"], true);
  EXPECT_EQ(first["review"], "running");
  wait_for_review_end();
  EXPECT_EQ(passes_, 1) << "asking for the home started a review";
  Json after = api_home(state_, scores);
  EXPECT_FALSE(after.contains("pending"));
  // One green and one red row give 50. The pending key is gone altogether from the full form, not
  // set to false.
  EXPECT_EQ(after["score"]["score"], 50);
  EXPECT_EQ(passes_, 1) << "the full form starts nothing";
}

TEST_F(HomeFirstReview, AReviewThatRunsIsNotAskedForAnotherPass) {
  // This only marks a review as running; no builder works behind it, so the flags stay as they are
  // until the check below.
  ASSERT_TRUE(begin_review(*state_));  // the checks view started one
  EXPECT_EQ(api_home(state_, fixed_scores(97, 69.8)).value("review", Json()), "running");
  std::lock_guard g(state_->review_flags_lock);
  EXPECT_FALSE(state_->review_flags.rerun);
}

TEST_F(HomeFirstReview, AReviewWithoutAListIsReportedAndNotStartedAgain) {
  const std::pair<Json, const char*> cases[] = {
      {failed_review(), "falló la revisión"},
      {Json{{"checks", Json::array()}}, "falló la revisión"},
  };
  for (const auto& [review, error] : cases) {
    {
      std::lock_guard g(state_->review_lock);
      // Clearing the stored review makes the state look like a run that has had none yet.
      // Otherwise the second case would meet the first one's failure and start nothing.
      state_->review.reset();
    }
    passes_ = 0;
    build_with(review);
    EXPECT_EQ(api_home(state_, fixed_scores(97, 69.8)).value("review", Json()), "running");
    wait_for_review_end();
    Json p = api_home(state_, fixed_scores(97, 69.8));
    EXPECT_EQ(p["pending"], true) << review.dump();
    EXPECT_EQ(p["review"], "failed") << review.dump();
    EXPECT_EQ(p["error"], error) << review.dump();
    EXPECT_FALSE(review_running(*state_)) << "the player asks for the next one";
    // Still one after the second request: a failed review is reported, and asking for the home
    // again does not repeat it.
    EXPECT_EQ(passes_, 1) << review.dump();
  }
}

TEST_F(HomeData, FullFormKeysAndContents) {
  // hags is stored as green here and yellow in the review below, which is what puts it in changed.
  optimize_state_write(*state_, {{"profile", "streaming"}, {"green_ids", {"hags"}}});
  state_->review = Json{
      {"checks",
       {check("hags", "yellow", {{"value", "off"}}), check("ram_total", "green", {{"value", "32 GB"}}),
        check("smt", "red", {{"action", {{"type", "guide"}}}}), check("power_plan", "red"), check("mpo", "green")}},
      {"info",
       {{"cpu", "CPU X"},
        {"gpu_name", "GPU Y"},
        {"board", {{"Manufacturer", "Acme Boards Inc."}, {"Product", "X1 PRO"}}},
        {"game_display", {{"w", 1920}, {"h", 1080}}}}}};
  const Json p = home_page_json(*state_, fixed_scores(97, 69.8));
  std::vector<std::string> keys;
  for (auto& [k, v] : p.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"score", "actions", "changed", "notices", "profile", "profiles",
                                            "optimized_at", "expected", "last_session", "manual", "hw_suggestions",
                                            "hardware", "game_running", "cfg_game"}));
  // The answer is not the stored value: streaming was written above and competitivo is expected.
  EXPECT_EQ(p["profile"], "competitivo");
  // Not the plain share of green rows, which would be 2 of 5, or 40.
  EXPECT_EQ(p["score"]["score"], 33);
  EXPECT_EQ(ids_of(p["actions"]), (std::vector<std::string>{"power_plan", "hags"}));
  EXPECT_EQ(ids_of(p["changed"]), std::vector<std::string>{"hags"});
  EXPECT_EQ(p["expected"]["mid"], 231);
  EXPECT_EQ(p["last_session"], nullptr);
  // A row can sit in several lists: hags is also in actions and changed. smt has a guide action,
  // which keeps it out of actions but not out of this list.
  EXPECT_EQ(ids_of(p["manual"]), (std::vector<std::string>{"hags", "smt", "power_plan"}));
  EXPECT_EQ(ids_of(p["hw_suggestions"]), std::vector<std::string>{"smt"});
  // The memory text comes from the value of the ram_total row, and ram_speed is null because no
  // row supplies it.
  EXPECT_EQ(norvane::dump_compact(p["hardware"]),
            R"({"cpu":"CPU X","gpu":"GPU Y","board":"Acme X1 PRO","ram":"32 GB","ram_speed":null})");
  EXPECT_EQ(p["game_running"], false);
}

TEST(HomeBoard, BoardText) {
  // The maker is cut at its first space, so a leading space leaves nothing of it and B stands
  // alone. A maker that is not a string is dropped in the same way, with no stray space before the
  // product.
  const std::pair<Json, const char*> cases[] = {
      {{{"Manufacturer", "Acme Boards Inc."}, {"Product", "X1 PRO"}}, "Acme X1 PRO"},
      {{{"Manufacturer", "Acme Boards Inc."}}, "Acme"},
      {{{"Product", "X1 PRO"}, {"Manufacturer", 3}}, "X1 PRO"},
      {{{"Manufacturer", " Lead"}, {"Product", "B"}}, "B"},
      {nullptr, ""},
  };
  for (const auto& [board, want] : cases) EXPECT_EQ(board_text(board), want) << board.dump();
}

// ---- Green ids ----------------------------------------------------------------------------------

// A clock whose sleeps return at once and are counted, each with its length.
struct PollClock final : norvane::Clock {
  // Atomic, as the polling thread writes it while the test thread reads it.
  std::atomic<int> polls{0};
  std::atomic<bool> other_length{false};
  std::uint64_t system_ticks() override { return norvane::kUnixEpochTicks; }
  // Time stands still, so a limit measured with this clock never runs out; a wait has to end for
  // another reason.
  double monotonic_secs() override { return 1000.0; }
  void sleep_secs(double secs) override {
    // Remembered instead of asserted here, so the test can check it after the thread has ended.
    if (secs != 0.2) other_length = true;
    ++polls;
    std::this_thread::yield();
  }
};

TEST_F(HomeData, GreenIdsWaitForTheRunningReviewAndStoreExactGreens) {
  // The status must be exactly green, so Green is left out. A green row without an id still counts
  // and gives null. A review with no list of checks stores an empty array, not null.
  const std::pair<Json, Json> cases[] = {
      {Json{{"checks", {check("hags", "green"), check("mpo", "Green"), Json{{"status", "green"}}, check("vbs", "red")}}},
       Json{"hags", nullptr}},
      {Json{{"info", Json::object()}}, Json::array()},
  };
  for (const auto& [review, want] : cases) {
    PollClock clock;
    norvane::set_clock_for_tests(&clock);
    // Must come before the thread starts, or the thread could find no review running and store the
    // ids without waiting.
    ASSERT_TRUE(begin_review(*state_));  // a review is running
    std::thread t(update_green_ids, state_);
    while (clock.polls < 3) std::this_thread::yield();  // it polls meanwhile
    {
      std::lock_guard g(state_->review_lock);
      state_->review = review;
    }
    {
      // Cleared only after the new review is in place: the thread goes on as soon as the flags say
      // that nothing runs, and would otherwise read the earlier review.
      std::lock_guard g(state_->review_flags_lock);
      state_->review_flags = {};
    }
    t.join();
    // The clock is a local variable that the thread sleeps on, so it is taken out after the join
    // and before it goes out of scope.
    norvane::set_clock_for_tests(nullptr);
    EXPECT_EQ(optimize_state_read(*state_, "green_ids"), want);
    EXPECT_FALSE(clock.other_length) << "polls every 200 ms";
  }
}

TEST(ConsentDetails, OptimizeReapplyAndRenderWorkers) {
  const Json plan{{"steps", {{{"name", "plan"}}, Json::object()}},
                  {"game_changes", {{{"label", "Render"}, {"from", 2.0}, {"to", true}}}}};
  // A step without a name becomes null instead of disappearing, so the list keeps one entry per
  // step. In the change text 2.0 keeps its decimal and true is written as True.
  EXPECT_EQ(norvane::dump_compact(optimize_consent_details(Json{{"profile", "max"}}, plan)),
            R"({"perfil":"max","windows_nvidia":["plan",null],"juego":["Render: 2.0 → True"]})");
  // A steps value that is not a list, and a missing game_changes, both give empty lists.
  EXPECT_EQ(norvane::dump_compact(optimize_consent_details(Json::object(), Json{{"steps", 1}})),
            R"({"perfil":null,"windows_nvidia":[],"juego":[]})");
  // A request without a value still shows the key, as null.
  EXPECT_EQ(norvane::dump_compact(rwc_consent_details(Json::object())), R"({"value":null})");
  EXPECT_EQ(norvane::dump_compact(reapply_consent_details()), R"({"accion":"reapply_changed"})");
}

}  // namespace
}  // namespace tervalune
