// The render-worker advice: the view built from the game-file analysis, the allowed range, the
// player's pick per game, and writing one count into a real game file with its backup and history.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/engine.h"
#include "base/history.h"
#include "optimize/fixes.h"
#include "optimize/home.h"
#include "optimize/optimize.h"
#include "norvane-core/files/datadir.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;

class RenderWorkers : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(dir_.path());
    fs::create_directories(norvane::data_dir());
    history_reset_for_tests();
    state_ = make_backend_state(Json::object(), std::make_shared<EngineShared>());
    state_->review = Json{{"info", {{"gc_ctx", {{"cfg", "x"}}}}}};
    set_game_config_analyzer([this](const Json&, const Json&) -> std::optional<Json> { return context_; });
  }
  void TearDown() override {
    set_game_config_analyzer(nullptr);
    history_reset_for_tests();
  }
  Json context(Json range, const char* value = "6", const char* rec = "8 (2 por núcleo)") {
    Json entry{{"key", "RendererWorkerCount"}, {"uid", "RendererWorkerCount"}};
    if (!range.is_null()) entry["range"] = range;
    return Json{{"game", "bo7"},
                {"path", norvane::path_to_utf8(dir_.path() / "juego" / "cfg.txt")},
                {"worker", {{"key", "RendererWorkerCount"}, {"value", value}, {"rec", rec}, {"status", "yellow"}}},
                {"entries", Json::array({Json{{"key", "Other"}, {"range", {3, 4}}}, entry})}};
  }
  Json choices() { return optimize_state_read(*state_, "rwc_choice"); }

  norvane::testing::ScratchDir dir_;
  BackendHandle state_;
  Json context_;
};

TEST_F(RenderWorkers, TheRangeComesFromTheSettingsEntry) {
  const struct {
    Json range;
    long long low, high;
  } cases[] = {
      {Json::array({1, 8}), 1, 8}, {nullptr, 0, 16},          {Json::array({-3, 0}), 0, 1},
      {Json::array({2, 1}), 2, 1}, {Json::array({4.9}), 4, 16}, {Json::array({"1", 8}), 0, 8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rwc_allowed_range(context(c.range)), std::make_pair(c.low, c.high)) << c.range;
  }
  EXPECT_EQ(rwc_allowed_range(Json()), std::make_pair(0LL, 16LL));
}

TEST_F(RenderWorkers, TheViewFollowsTheAdviceAndThePick) {
  context_ = nullptr;
  EXPECT_EQ(norvane::dump_compact(rwc_recommendation(*state_, false)), R"({"has":false,"file":null,"game":null})");

  context_ = context(Json::array({1, 12}));
  Json v = rwc_recommendation(*state_, true);
  std::vector<std::string> keys;
  for (const auto& [k, x] : v.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"has", "game", "file", "value", "rec", "rec_txt", "detail", "status", "min",
                                            "max", "ok_lo", "ok_hi", "why_short", "choice", "target", "change",
                                            "game_running"}));
  EXPECT_EQ(v["file"], "cfg.txt");
  EXPECT_EQ(v["value"], 6);
  EXPECT_EQ(v["rec"], 8);
  EXPECT_EQ(v["target"], 8);
  EXPECT_EQ(v["change"], true);
  EXPECT_EQ(v["choice"], nullptr);

  // A pick out of range is refused and nothing is stored; the count that is there now needs no change.
  EXPECT_EQ(handle_rwc_pick(*state_, Json{{"value", 20}}, false),
            Json::parse(R"({"ok":false,"msg":"RendererWorkerCount acepta de 1 a 12."})"));
  EXPECT_EQ(choices(), nullptr);
  v = handle_rwc_pick(*state_, Json{{"value", 6}}, false);
  EXPECT_EQ(v["ok"], true);
  EXPECT_EQ(v["choice"], 6);
  EXPECT_EQ(v["target"], 6);
  EXPECT_EQ(v["change"], false);
  EXPECT_EQ(choices(), Json::parse(R"({"bo7":6})"));

  // Another game's pick is its own; picking the recommendation (or no number) forgets the pick.
  context_["game"] = "mw4";
  EXPECT_EQ(rwc_recommendation(*state_, false)["choice"], nullptr);
  handle_rwc_pick(*state_, Json{{"value", 4}}, false);
  context_["game"] = "bo7";
  v = handle_rwc_pick(*state_, Json{{"value", 8}}, false);
  EXPECT_EQ(v["choice"], nullptr);
  EXPECT_EQ(v["target"], 8);
  EXPECT_EQ(choices(), Json::parse(R"({"mw4":4})"));
  handle_rwc_pick(*state_, Json{{"value", 5}}, false);
  handle_rwc_pick(*state_, Json{{"value", 5.5}}, false);
  EXPECT_EQ(choices(), Json::parse(R"({"mw4":4})"));

  // A current value that does not read as a number: null, and a change whenever there is a target.
  context_ = context(nullptr, "seis");
  v = rwc_recommendation(*state_, false);
  EXPECT_EQ(v["value"], nullptr);
  EXPECT_EQ(v["change"], true);
}

// The history names the setting in words and says what the file held before the count written.
TEST_F(RenderWorkers, TheHistorySaysTheCountBeforeAndAfter) {
  const fs::path file = dir_.path() / "juego" / "cfg.txt";
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << "RendererWorkerCount@0 = 2 // x\nOther = 1\n";
  context_ = context(Json::array({1, 16}), "2");
  ASSERT_EQ(handle_rwc_apply(state_, Json{{"value", 7}}, false)["ok"], true);
  ChangeKinds kinds;
  add_fix_change_checks(kinds);
  // A point above every event undoes nothing and answers the view.
  const Json view = revert_history(Json{{"point", 1000}}, kinds, false);
  ASSERT_EQ(view["events"].size(), 1u);
  EXPECT_EQ(view["events"][0]["title"], "Hilos de render → 7");
  EXPECT_EQ(view["events"][0].value("changes", Json()),
            Json::parse(R"j([{"label":"Hilos de render (RendererWorkerCount)","old":"2","new":"7","file":true}])j"));
}

TEST_F(RenderWorkers, ApplyWritesOneCountWithItsBackupAndHistory) {
  const fs::path file = dir_.path() / "juego" / "cfg.txt";
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << "RendererWorkerCount@0 = 4 // x\nOther = 1\n";
  context_ = context(Json::array({1, 16}), "4");

  EXPECT_EQ(handle_rwc_apply(state_, Json{{"value", 6}}, true)["msg"],
            "El juego está abierto: ciérralo primero para cambiar RendererWorkerCount (si no, el juego lo sobrescribe "
            "al salir).");
  EXPECT_EQ(handle_rwc_apply(state_, Json{{"value", 17}}, false)["msg"], "RendererWorkerCount acepta de 1 a 16.");

  // The green checks are stored after the apply once the review running now ends.
  ASSERT_TRUE(begin_review(*state_));
  const Json r = handle_rwc_apply(state_, Json{{"value", 6}}, false);
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["msg"], "Listo: RendererWorkerCount = 6 guardado en cfg.txt (sin tocar otros ajustes).");
  EXPECT_EQ(r["value"], 6);
  EXPECT_EQ(r["change"], false);
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "RendererWorkerCount@0 = 6 // x\nOther = 1\n");
  EXPECT_EQ(choices(), Json::parse(R"({"bo7":6})"));
  const Json events = history_document()["events"];
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["title"], "Hilos de render → 6");
  EXPECT_EQ(events[0]["source"], "juego") << "a save into the game file, not a fix of the check list";
  EXPECT_EQ(events[0]["labels"], Json::array({"Juego · RendererWorkerCount → 6 (cfg.txt)"}));
  EXPECT_FALSE(fs::is_empty(norvane::data_dir() / "respaldos_juego"));
  {
    std::lock_guard g(state_->review_flags_lock);
    state_->review_flags = {};
  }
  for (int i = 0; i < 600 && optimize_state_read(*state_, "green_ids").is_null(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(optimize_state_read(*state_, "green_ids"), Json::array());

  // (A review may have run meanwhile: the analysis facts are put back.)
  {
    std::lock_guard g(state_->review_lock);
    state_->review = Json{{"info", {{"gc_ctx", {{"cfg", "x"}}}}}};
  }
  // A file that is gone: the writer's reason, the pick kept, no event.
  context_["path"] = norvane::path_to_utf8(dir_.path() / "juego" / "gone.txt");
  const Json failed = handle_rwc_apply(state_, Json{{"value", 5}}, false);
  EXPECT_EQ(failed["ok"], false);
  EXPECT_TRUE(failed["msg"].get<std::string>().starts_with("No se pudo guardar RendererWorkerCount: ")) << failed;
  EXPECT_EQ(choices(), Json::parse(R"({"bo7":5})"));
  EXPECT_EQ(history_document()["events"].size(), 1u);
}

}  // namespace
}  // namespace tervalune
