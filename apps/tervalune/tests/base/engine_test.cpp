#include "base/engine.h"

#include <gtest/gtest.h>

#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

TEST(GameRunning, ReadsOnlyABooleanGameRunning) {
  auto engine = std::make_shared<EngineShared>();
  EXPECT_FALSE(game_running(engine));
  EXPECT_FALSE(game_running(nullptr));
  struct Case { const char* snapshot; bool running; };
  const Case cases[] = {
      {R"({"game":{"running":true}})", true},
      {R"({"game":{"running":false}})", false},
      {R"({"game":{"running":1}})", false},
      {R"({"game":true})", false},
      {R"([])", false},
  };
  for (const auto& c : cases) {
    engine->snapshot = *norvane::parse_json_text(c.snapshot);
    EXPECT_EQ(game_running(engine), c.running) << c.snapshot;
  }
}

TEST(SaveSettings, WritesTheWholeObject) {
  norvane::testing::ScratchDir dir;
  auto engine = std::make_shared<EngineShared>();
  engine->settings_path = norvane::path_to_utf8(dir.path() / "ajustes.json");
  engine->settings = Json{{"lang", "es"}, {"alert_beep", false}};
  save_settings(engine);
  EXPECT_EQ(*norvane::read_file_bytes(dir.path() / "ajustes.json"), R"({"lang":"es","alert_beep":false})");
}

TEST(ApiMetrics, StampsTheKeepAliveBeforeCopyingTheSnapshot) {
  norvane::testing::ScopedFakeClock clock;
  clock->set_unix(1'700'000'000.5);
  auto engine = std::make_shared<EngineShared>();
  EXPECT_EQ(api_metrics(engine, "live"), Json::object()) << "before the first tick";
  {
    std::lock_guard lock(engine->keepalive_lock);
    EXPECT_DOUBLE_EQ(engine->ui_last_poll, 1'700'000'000.5);
    EXPECT_EQ(engine->ui_tab, "live");
  }
  publish_snapshot(*engine, Json{{"idle", true}});
  EXPECT_EQ(api_metrics(engine, std::nullopt), (Json{{"idle", true}}));
  std::lock_guard lock(engine->keepalive_lock);
  EXPECT_FALSE(engine->ui_tab) << "a poll without a tab clears it";
}

TEST(PublishSnapshot, AReaderKeepsTheTickItTook) {
  auto engine = std::make_shared<EngineShared>();
  publish_snapshot(*engine, Json{{"tick", 1}});
  const auto held = snapshot_handle(engine);
  publish_snapshot(*engine, Json{{"tick", 2}});
  EXPECT_EQ((*held)["tick"], 1);
  EXPECT_EQ((*snapshot_handle(engine))["tick"], 2);
}

}  // namespace
}  // namespace tervalune
