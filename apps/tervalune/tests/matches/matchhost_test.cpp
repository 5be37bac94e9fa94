/*
 * Checks the match host that works on the process-wide backend: settings, review, configuration,
 * overlay items and writes to a game's file. Each test points the app directory and the settings
 * path at a scratch directory, calls the host and compares its answer with the shared record or
 * with the files on disk. The record outlives a test, so the fixture restores settings and review,
 * and tests that touch other shared state undo that themselves.
 */
#include "matches/matchhost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "api/appcontext.h"
#include "base/app.h"
#include "base/backend.h"
#include "base/history.h"
#include "engine/engine_state.h"
#include "optimize/fixes.h"
#include "overlay/overlay.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/folders.h"
#include "seam_reset.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;

// The process-wide backend record (the first test of the program to publish one wins), with the
// parts these tests set put back afterwards.
class MatchHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come first, because data_dir() and the settings path below are worked out from the
    // app directory.
    norvane::set_app_dir_for_tests(dir_.path());
    fs::create_directories(norvane::data_dir());
    publish_backend(make_backend_state(Json::object(), std::make_shared<EngineShared>()));
    // Read back rather than kept from the line above, since an earlier test's record may be the
    // one in force.
    state_ = *backend_state();
    {
      std::lock_guard g(state_->engine_shared->settings_lock);
      saved_settings_ = state_->engine_shared->settings;
      saved_path_ = state_->engine_shared->settings_path;
      // Without this, settings saved by a test would go to the path the record held before.
      state_->engine_shared->settings_path = norvane::path_to_utf8(norvane::data_dir() / "ajustes.json");
    }
    std::lock_guard g(state_->review_lock);
    saved_review_ = state_->review;
  }
  void TearDown() override {
    {
      std::lock_guard g(state_->engine_shared->settings_lock);
      // Settings and path go back together, so later tests do not write to a scratch directory
      // that is gone.
      state_->engine_shared->settings = saved_settings_;
      state_->engine_shared->settings_path = saved_path_;
    }
    std::lock_guard g(state_->review_lock);
    state_->review = saved_review_;
  }
  void review_info_is(Json info) {
    std::lock_guard g(state_->review_lock);
    // The host reads the review's info part, so tests give that part and the wrapping is done
    // here.
    state_->review = Json{{"info", std::move(info)}};
  }

  norvane::testing::ScratchDir dir_;
  BackendHandle state_;
  std::optional<Json> saved_review_;
  Json saved_settings_;
  std::string saved_path_;
  // Built before SetUp publishes the record, so the host has to look the record up when it is
  // called.
  std::shared_ptr<MatchHost> host_ = make_backend_host();
};

TEST_F(MatchHostTest, SettingsGivenBackAreSavedAndReadBack) {
  const Json settings = Json::parse(R"({"matches":{"on":true},"overlay":{"items":["fps"]},"n":1.5})");
  host_->host_set_settings(settings);
  EXPECT_EQ(host_->host_settings(), settings);
  // The settings must be on disk when the call returns, not just in memory.
  EXPECT_EQ(norvane::read_json_file(norvane::data_dir() / "ajustes.json"), settings);
}

TEST_F(MatchHostTest, AnEditHoldsTheSettingsUntilItIsSaved) {
  host_->host_set_settings(Json{{"theme", "dark"}});
  std::atomic<bool> other_done{false};
  // Declared outside the edit, because the thread starts inside it and can be joined only after
  // it; joining inside would wait for a thread that itself waits for the edit.
  std::thread other;
  host_->host_edit_settings([&](Json& s) {
    // Another request replacing the settings meanwhile waits for this edit to be saved.
    other = std::thread([&] {
      Json next = host_->host_settings();
      next["light_play"] = true;
      host_->host_set_settings(std::move(next));
      other_done = true;
    });
    // Gives the other thread time to finish if nothing held it back.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(other_done.load());
    s["analysis"] = true;
  });
  other.join();
  // All three keys must survive. If analysis were missing, the other thread would have copied the
  // settings before the edit was saved and then overwritten it.
  const Json expected = Json{{"theme", "dark"}, {"analysis", true}, {"light_play", true}};
  EXPECT_EQ(host_->host_settings(), expected);
  EXPECT_EQ(norvane::read_json_file(norvane::data_dir() / "ajustes.json"), expected);
}

TEST_F(MatchHostTest, OverlayItemsOnlyWhileTheOverlayRuns) {
  // With no overlay the answer is null, which differs from an overlay that shows an empty list.
  EXPECT_EQ(host_->host_overlay_items(), nullptr);
  auto engine = std::make_shared<EngineShared>();
  engine->settings = Json{{"overlay", {{"enabled", true}, {"items", {"fps", "gpu"}}}}, {"ov_items_v2", true},
                      {"ov_items_dl", true}, {"ov_items_play", true}};
  set_overlay_state(std::make_shared<OverlayState>(engine));
  EXPECT_EQ(host_->host_overlay_items(), (Json{"fps", "gpu"}));
  // The overlay state is process-wide as well, and the fixture does not restore it.
  overlay_state_reset_for_tests();
}
TEST_F(MatchHostTest, CpuTopologyIsAnEmptyObjectUnlessTheReviewHasOne) {
  struct Case {
    Json info;
    Json topology;
  };
  // A missing, an empty and a null topology all give an empty object, so callers can look up keys
  // without checking the type.
  const Case cases[] = {
      {Json::object(), Json::object()},
      {Json{{"cpu_topology", Json::object()}}, Json::object()},
      {Json{{"cpu_topology", nullptr}}, Json::object()},
      {Json{{"cpu_topology", {{"cores", 8}, {"threads", 16}}}}, Json{{"cores", 8}, {"threads", 16}}},
  };
  for (const auto& c : cases) {
    review_info_is(c.info);
    EXPECT_EQ(host_->host_cpu_topology(), c.topology) << c.info;
  }
  review_info_is(Json{{"x", 1}});
  EXPECT_EQ(host_->host_review_info(), (Json{{"x", 1}}));
}

TEST_F(MatchHostTest, FixedAnswersAndAnUnwiredRecord) {
  EXPECT_FALSE(host_->host_skip_config_analysis());
  EXPECT_TRUE(host_->host_flag());
  host_->host_record_game_config_change(Json::array());  // records nothing, fails nothing
}

TEST_F(MatchHostTest, AMissingGameFileIsNotWrittenAndNoMapIsKnownWithoutRecognition) {
  const fs::path missing = dir_.path() / "s.1.0.cod25.txt";
  const auto written =
      host_->host_write_game_config(norvane::path_to_utf8(missing), Json::array({Json{{"uid", "B"}, {"to", "9"}}}));
  EXPECT_FALSE(written.has_value());
  // A missing file is an error: it is not created with the new value, and no backup appears
  // either.
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_FALSE(fs::exists(norvane::data_dir() / "respaldos_juego" / "s.1.0.cod25.txt"));
  EXPECT_EQ(host_->current_ocr_map(0), std::nullopt);
}

TEST_F(MatchHostTest, AttachedTheGameFileIsWrittenWithABackupAndRecorded) {
  AppContext app = make_app_context();
  // Connects the host to the real file writer, which the other tests here leave out; the reset at
  // the end disconnects it.
  attach_fixes(app);
  const fs::path file = dir_.path() / "s.1.0.cod25.txt";
  norvane::testing::write_file(file, "A = 1\nB = 2\n");
  const std::string path = norvane::path_to_utf8(file);
  const auto written = host_->host_write_game_config(path, Json::array({Json{{"uid", "B"}, {"to", "9"}}}));
  ASSERT_TRUE(written) << written.error();
  // ASSERT, because the first entry is read right below.
  ASSERT_EQ(written->size(), 1u) << written->dump();
  EXPECT_EQ((*written)[0]["path"], path);
  const std::string backup = (*written)[0]["backup"].get<std::string>();
  EXPECT_TRUE(backup.starts_with(norvane::path_to_utf8(norvane::data_dir() / "respaldos_juego"))) << backup;
  // The changed line alone differs and A keeps its value, while the backup holds the bytes from
  // before the write.
  EXPECT_EQ(norvane::read_file_bytes(file).value_or(""), "A = 1\nB = 9\n");
  EXPECT_EQ(norvane::read_file_bytes(norvane::native_path(backup)).value_or(""), "A = 1\nB = 2\n");

  history_begin_event("Partida", "test");
  // The change is recorded while an event is open, so that it becomes part of that event in the
  // history.
  host_->host_record_game_config_change(*written);
  history_end_event();
  EXPECT_NE(history_document().dump().find(R"("k":"gamecfg")"), std::string::npos) << history_document().dump();
  matchhost_reset_for_tests();
}

TEST_F(MatchHostTest, TheConfigurationIsACopy) {
  {
    std::lock_guard g(state_->config_lock);
    state_->app_config["platform"] = "steam";
  }
  Json config = host_->host_config();
  EXPECT_EQ(config["platform"], "steam");
  // Changes the returned document; the record must still say steam on the next call.
  config["platform"] = "x";
  EXPECT_EQ(host_->host_config()["platform"], "steam");
  std::lock_guard g(state_->config_lock);
  // The fixture does not restore app_config, so the key is taken out here.
  state_->app_config.erase("platform");
}

// Initialising this constant registers the reset when the program starts, without a call from any
// test.
const bool kModuleReset = norvane::testing::register_test_reset([] { matchhost_reset_for_tests(); });

}  // namespace
}  // namespace tervalune
