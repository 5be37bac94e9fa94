/*
 * Checks the backend state that make_backend_state builds: how its optimisation document is read
 * from disk, how single facts are picked from the engine's data and the reviews, and how the NVML
 * handle is loaded. The tests put values straight into the state's fields and then ask the reading
 * functions, so no real driver or game takes part. The game config analyzer and the NVML access
 * are hooks outside the state, so a test that sets one clears it before it ends.
 */
#include "backend.h"

#include <gtest/gtest.h>

#include "datadir.h"
#include "test_support.h"

namespace tervalune {

// The NVML handle as the tests see it.
struct NvmlHandle {
  bool available = false;
};

namespace {

TEST(BackendState, OptimisationDocumentOnlyFromAnObject) {
  norvane::testing::ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  const auto path = norvane::data_dir() / "optimizacion.json";
  struct Case { const char* file; Json doc; };
  // Only a file that holds a JSON object is kept. An array, a string, broken text and no file at
  // all each give an empty object.
  const Case cases[] = {{nullptr, Json::object()}, {"[1]", Json::object()}, {"\"x\"", Json::object()},
                        {"{broken", Json::object()}, {R"({"perfil":"max"})", Json{{"perfil", "max"}}}};
  for (const auto& c : cases) {
    std::filesystem::remove(path);
    if (c.file) norvane::testing::write_file(path, c.file);
    auto s = make_backend_state(Json{{"port", 1}}, std::make_shared<EngineShared>());
    EXPECT_EQ(s->optimize_doc, c.doc) << (c.file ? c.file : "none");
    EXPECT_EQ(s->optimize_path, path);
    EXPECT_EQ(s->app_config, (Json{{"port", 1}}));
    // Building the state reads the file but must not create it.
    EXPECT_EQ(std::filesystem::exists(path), c.file != nullptr);
  }
}

TEST(BackendState, SetOnceCells) {
  SetOnceCell<int> cell;
  EXPECT_EQ(cell.expect("grabador sin iniciar").error(), "grabador sin iniciar");
  EXPECT_TRUE(cell.set(std::make_shared<int>(1)));
  // The second set is refused and changes nothing, so the cell still holds 1.
  EXPECT_FALSE(cell.set(std::make_shared<int>(2)));
  EXPECT_EQ(**cell.expect(kRecorderMissing), 1);
}

TEST(BackendState, MaxRefreshRate) {
  auto s = make_backend_state(Json::object(), std::make_shared<EngineShared>());
  EXPECT_EQ(state_max_hz(*s), std::nullopt);
  s->engine_shared->hardware = Json{{"max_hz", 144}};
  EXPECT_EQ(state_max_hz(*s), 144.0);
  s->engine_shared->snapshot = Json{{"max_hz", 239.76}};
  EXPECT_EQ(state_max_hz(*s), 239.76);
  // A number in the snapshot wins over the hardware value, but the text "240" is no number, so the
  // answer falls back to 144.
  s->engine_shared->snapshot = Json{{"max_hz", "240"}};
  EXPECT_EQ(state_max_hz(*s), 144.0);
}

TEST(BackendState, GameProcessCopy) {
  auto engine = std::make_shared<EngineShared>();
  EXPECT_EQ(process_entry_copy(engine), std::nullopt);
  // The entry has no name, so its exe is used; name and path are added after the keys already
  // there.
  engine->current_game = CurrentGame{"C:/Juegos/cod.exe", 42, Json{{"exe", "cod.exe"}}};
  EXPECT_EQ(norvane::dump_compact(*process_entry_copy(engine)),
            R"({"exe":"cod.exe","name":"cod.exe","path":"C:/Juegos/cod.exe"})");
  engine->current_game = CurrentGame{std::nullopt, 42, Json{{"name", "Juego"}, {"exe", "x.exe"}}};
  EXPECT_EQ(norvane::dump_compact(*process_entry_copy(engine)), R"({"name":"Juego","exe":"x.exe","path":null})");
  engine->current_game = CurrentGame{std::nullopt, 1, Json::object()};
  EXPECT_EQ(norvane::dump_compact(*process_entry_copy(engine)), R"({"name":null,"path":null})");
}

TEST(BackendState, ReviewInfoAndGameConfigContext) {
  auto s = make_backend_state(Json{{"game_dir", "D:/cod"}}, std::make_shared<EngineShared>());
  EXPECT_EQ(review_info(*s), Json::object());
  // The saved review answers only until a current one has its own info.
  s->saved_review = Json{{"info", {{"from", "saved"}}}};
  EXPECT_EQ(review_info(*s), (Json{{"from", "saved"}}));
  s->review = Json{{"info", {{"from", "current"}}}};
  EXPECT_EQ(review_info(*s), (Json{{"from", "current"}}));

  int runs = 0;
  set_game_config_analyzer([&](const Json& config, const Json& ctx) -> std::optional<Json> {
    ++runs;
    return Json{{"dir", config["game_dir"]}, {"ctx", ctx}};
  });
  // An empty or zero context must not reach the analyzer, so runs stays 0.
  for (Json falsy : {Json(0), Json(false), Json(""), Json::array(), Json::object(), Json(nullptr)}) {
    s->review = Json{{"info", {{"gc_ctx", falsy}}}};
    EXPECT_EQ(game_config_context(*s), std::nullopt) << falsy;
  }
  EXPECT_EQ(runs, 0);
  s->review = Json{{"info", {{"gc_ctx", {{"cfg", "cod25"}}}}}};
  EXPECT_EQ(game_config_context(*s), (Json{{"dir", "D:/cod"}, {"ctx", {{"cfg", "cod25"}}}}));
  set_game_config_analyzer(nullptr);
  EXPECT_EQ(game_config_context(*s), std::nullopt);
}

TEST(BackendState, NvmlLoadedOnceAndOnlyWhenAvailable) {
  auto s = make_backend_state(Json::object(), std::make_shared<EngineShared>());
  EXPECT_EQ(gpu_info_or_empty(*s), Json::object());  // nothing wired: no NVIDIA driver as far as we know
  int loads = 0;
  bool available = false;
  set_nvml_access({[&] {
                     ++loads;
                     return std::make_shared<NvmlHandle>(NvmlHandle{available});
                   },
                   [](const NvmlHandle& h) { return h.available; },
                   [](const NvmlHandle&) { return Json{{"name", "GPU"}}; }});
  EXPECT_EQ(gpu_info_or_empty(*s), Json::object());
  // The hook would now report a usable driver, yet this state keeps its first handle; only a new
  // state loads again.
  available = true;
  EXPECT_EQ(gpu_info_or_empty(*s), Json::object());  // the first handle stays
  EXPECT_EQ(loads, 1);
  auto fresh = make_backend_state(Json::object(), std::make_shared<EngineShared>());
  EXPECT_EQ(gpu_info_or_empty(*fresh), (Json{{"name", "GPU"}}));
  {
    NvmlLock held = lock_nvml(*fresh);
    EXPECT_TRUE(held.lock.owns_lock());
    EXPECT_TRUE(*held.slot);
  }
  set_nvml_access({});
}

}  // namespace
}  // namespace tervalune
