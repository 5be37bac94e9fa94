/*
 * Checks two helpers over the engine's shared block: whether a game runs according to the
 * snapshot, and the writing of the settings to their file.
 */
#include "engine.h"

#include <gtest/gtest.h>

#include "test_support.h"
#include "text.h"

namespace tervalune {
namespace {

// A null engine, a fresh one, a snapshot of the wrong shape and the number 1 all read as not
// running; only a true boolean counts.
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
  // The path must be set first, as the save takes both path and settings from the block.
  save_settings(engine);
  EXPECT_EQ(*norvane::read_file_bytes(dir.path() / "ajustes.json"), R"({"lang":"es","alert_beep":false})");
}

}  // namespace
}  // namespace tervalune
