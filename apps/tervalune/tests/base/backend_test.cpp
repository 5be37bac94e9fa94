/*
 * Checks the backend state and the system review that fills it: the pass loop, the saved result,
 * the Battlefield 6 rows, the balance calibration, the checks view, the fixes and the game choice.
 * Most tests use a fixture with a scratch data folder, a fake clock and replaced seams, so a check
 * run is a lambda returning prepared rows. A review runs either on the test's thread through
 * review_once, or in the background and is awaited with wait_idle; then the state, the JSON files
 * or the log are compared. The seams outlive a test, so a registered reset clears them.
 */
#include "base/backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <set>
#include <thread>

#include "api/appcontext.h"
#include "api/historyroutes.h"
#include "base/app.h"
#include "base/engine.h"
#include "base/history.h"
#include "game_files_support.h"
#include "gamesettings/bf6cfg.h"
#include "gamesettings/gamechoice.h"
#include "optimize/fixes.h"
#include "optimize/home.h"
#include "optimize/review.h"
#include "norvane-core/files/datadir.h"
#include "http_support.h"
#include "norvane-core/process/processes.h"
#include "seam_reset.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {

// The NVML handle as the tests see it.
struct NvmlHandle {
  // The loader below fills this in and the availability hook reads it, so the test decides what
  // the driver seems to offer.
  bool available = false;
};

namespace TVN_TEST_NS {

TEST(BackendState, OptimisationDocumentOnlyFromAnObject) {
  norvane::testing::ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  const auto path = norvane::data_dir() / "optimizacion.json";
  struct Case { const char* file; Json doc; };
  // Four ways to end up with an empty document (no file, an array, a string, broken text) and one
  // real object that must come through unchanged.
  const Case cases[] = {{nullptr, Json::object()}, {"[1]", Json::object()}, {"\"x\"", Json::object()},
                        {"{broken", Json::object()}, {R"({"perfil":"max"})", Json{{"perfil", "max"}}}};
  for (const auto& c : cases) {
    std::filesystem::remove(path);
    if (c.file) norvane::testing::write_file(path, c.file);
    auto s = make_backend_state(Json{{"port", 1}}, std::make_shared<EngineShared>());
    EXPECT_EQ(s->optimize_doc, c.doc) << (c.file ? c.file : "none");
    EXPECT_EQ(s->optimize_path, path);
    EXPECT_EQ(s->app_config, (Json{{"port", 1}}));
    // Starting up with a missing or broken document must leave the disk as it was: the file exists
    // afterwards only if the case wrote it.
    EXPECT_EQ(std::filesystem::exists(path), c.file != nullptr);
  }
}

TEST(BackendState, MaxRefreshRate) {
  auto s = make_backend_state(Json::object(), std::make_shared<EngineShared>());
  EXPECT_EQ(state_max_hz(*s), std::nullopt);
  s->engine_shared->hardware = Json{{"max_hz", 144}};
  EXPECT_EQ(state_max_hz(*s), 144.0);
  // From here both places hold a value. The snapshot's 239.76 wins over the hardware's 144 while
  // it is a number; as the text "240" it is passed over and 144 comes back.
  s->engine_shared->snapshot = Json{{"max_hz", 239.76}};
  EXPECT_EQ(state_max_hz(*s), 239.76);
  s->engine_shared->snapshot = Json{{"max_hz", "240"}};
  EXPECT_EQ(state_max_hz(*s), 144.0);
}

TEST(BackendState, GameProcessCopy) {
  auto engine = std::make_shared<EngineShared>();
  EXPECT_EQ(process_entry_copy(engine), std::nullopt);
  // The copy starts from the stored entry and fills the gaps: the missing name is taken from exe,
  // and the path from the current game. The comparison is on dumped text, so the key order counts
  // too.
  engine->current_game = CurrentGame{"C:/Juegos/cod.exe", 42, Json{{"exe", "cod.exe"}}};
  EXPECT_EQ(norvane::dump_compact(*process_entry_copy(engine)),
            R"({"exe":"cod.exe","name":"cod.exe","path":"C:/Juegos/cod.exe"})");
  // A name that is already there is kept, and an unknown path is written as null instead of being
  // left out.
  engine->current_game = CurrentGame{std::nullopt, 42, Json{{"name", "Juego"}, {"exe", "x.exe"}}};
  EXPECT_EQ(norvane::dump_compact(*process_entry_copy(engine)), R"({"name":"Juego","exe":"x.exe","path":null})");
  engine->current_game = CurrentGame{std::nullopt, 1, Json::object()};
  EXPECT_EQ(norvane::dump_compact(*process_entry_copy(engine)), R"({"name":null,"path":null})");
}

TEST(BackendState, ReviewInfoAndGameConfigContext) {
  auto s = make_backend_state(Json{{"game_dir", "D:/cod"}}, std::make_shared<EngineShared>());
  EXPECT_EQ(review_info(*s), Json::object());
  s->saved_review = Json{{"info", {{"from", "saved"}}}};
  EXPECT_EQ(review_info(*s), (Json{{"from", "saved"}}));
  // A failed review has no info, so the facts of the saved one stay in use. The same goes for an
  // info that is not an object, and only a real object replaces them.
  s->review = Json{{"error", "falló la revisión"}, {"checks", Json::array()}, {"categories", Json::array()}};
  EXPECT_EQ(review_info(*s), (Json{{"from", "saved"}}));
  s->review = Json{{"info", "no es un objeto"}};
  EXPECT_EQ(review_info(*s), (Json{{"from", "saved"}}));
  s->review = Json{{"info", {{"from", "current"}}}};
  EXPECT_EQ(review_info(*s), (Json{{"from", "current"}}));

  int runs = 0;
  set_game_config_analyzer([&](const Json& config, const Json& ctx) -> std::optional<Json> {
    ++runs;
    return Json{{"dir", config["game_dir"]}, {"ctx", ctx}};
  });
  // Each of these is a context with nothing in it. The analyzer must not be called for them, which
  // the counter proves after the loop.
  for (Json falsy : {Json(0), Json(false), Json(""), Json::array(), Json::object(), Json(nullptr)}) {
    s->review = Json{{"info", {{"gc_ctx", falsy}}}};
    EXPECT_EQ(game_config_context(*s), std::nullopt) << falsy;
  }
  EXPECT_EQ(runs, 0);
  s->review = Json{{"info", {{"gc_ctx", {{"cfg", "cod25"}}}}}};
  EXPECT_EQ(game_config_context(*s), (Json{{"dir", "D:/cod"}, {"ctx", {{"cfg", "cod25"}}}}));
  // Without an analyzer the same context gives no answer. Clearing it also matters because the
  // lambda refers to the local counter.
  set_game_config_analyzer(nullptr);
  EXPECT_EQ(game_config_context(*s), std::nullopt);
}

TEST(BackendState, NvmlLoadedOnceAndOnlyWhenAvailable) {
  // The loader is replaced before the first question: the real one finds whatever this machine
  // (or Wine) offers.
  auto s = make_backend_state(Json::object(), std::make_shared<EngineShared>());
  int loads = 0;
  bool available = false;
  // The three hooks load the handle, say whether it is usable and read the GPU facts. They hold
  // references to locals of this test, so they are removed at its end.
  set_nvml_access({[&] {
                     ++loads;
                     return std::make_shared<NvmlHandle>(NvmlHandle{available});
                   },
                   [](const NvmlHandle& h) { return h.available; },
                   [](const NvmlHandle&) { return Json{{"name", "GPU"}}; }});
  EXPECT_EQ(gpu_info_or_empty(*s), Json::object());
  // The loader would now give a usable handle, but the state asks it only once, even when the
  // first handle was of no use.
  available = true;
  EXPECT_EQ(gpu_info_or_empty(*s), Json::object());  // the first handle stays
  EXPECT_EQ(loads, 1);
  // The handle belongs to the state, so a new state calls the loader again and sees the driver.
  auto fresh = make_backend_state(Json::object(), std::make_shared<EngineShared>());
  EXPECT_EQ(gpu_info_or_empty(*fresh), (Json{{"name", "GPU"}}));
  {
    // The lock lasts as long as this object. The block ends it before the access hooks are
    // cleared.
    NvmlLock held = lock_nvml(*fresh);
    EXPECT_TRUE(held.lock.owns_lock());
    EXPECT_TRUE(*held.slot);
  }
  set_nvml_access({});
}

}  // namespace
}  // namespace tervalune

// ---- System review, checks view, fixes, game choice ----------------------------------------------

namespace tervalune {
namespace TVN_TEST_NS {

using namespace std::chrono_literals;

// Category texts of the configuration rows. The Battlefield test expects rows in these two
// categories to disappear from the review.
constexpr const char* kKqThreads = "KQ: hilos de render y archivo de configuración";
constexpr const char* kKqGraphics = "Configuración gráfica de KQ (archivo)";

// Builds one check row with harmless defaults, so a test names only what it cares about. The key
// order matters, because the ignore route test compares a row as dumped text.
Json row(const char* id, const char* status, Json value = "—", Json rec = "—", const char* cat = "Windows y modo juego") {
  return Json{{"id", id},    {"cat", cat},  {"name", std::string("Nombre de ") + id},
              {"status", status}, {"value", value}, {"rec", rec}, {"detail", "Detalle."}, {"action", nullptr}};
}

void set_mtime(const std::filesystem::path& path, long long unix_secs) {
  using FileClock = std::filesystem::file_time_type::clock;
  // The file clock may count from another start than Unix time, so the seconds go through the
  // system clock first and are then cast to the precision of the file clock.
  std::filesystem::last_write_time(
      path, std::chrono::time_point_cast<FileClock::duration>(
                FileClock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(unix_secs)))));
}

// The answer of a successful check run. The category list is fixed, whatever rows are given.
Json run_result(Json checks, Json info = Json::object()) {
  return Json{{"checks", std::move(checks)}, {"info", std::move(info)}, {"categories", {"Windows y modo juego", kKqThreads}}};
}

class Review : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder must be set first, because data_dir() depends on it and some tests write there
    // before any review runs.
    norvane::set_app_dir_for_tests(dir_.path());
    std::filesystem::create_directories(norvane::data_dir());
    // The half second shows that the result's time keeps its fraction.
    clock_->set_unix(1800000000.5);
    // The passes are the review builder's, as its attach wires them at start.
    review_neighbours().build_review = build_review;
    quiet_review();
  }
  // Nothing reaches the machine: no check run (the pass fails), no captures, no scores, no hints,
  // no pinger and no settings files, until a test puts its own in.
  static void quiet_review() {
    ReviewSeams& n = review_seams_for_tests();
    // An empty optional means that the run failed. A test that forgets to give an answer therefore
    // gets the failure document and not the facts of this machine.
    n.run_system_checks = [](const Json&, const std::optional<std::string>&) { return std::optional<Json>(); };
    n.list_captures = [](BackendState&) { return Json::array(); };
    n.hardware_score = [](ScoreTable, const std::string&) { return std::optional<double>(); };
    n.estimate_fps = [](double, double, double, double, double) { return FpsEstimate{}; };
    n.balance_for_pc = [](const Json&, const Json&) { return Json::object(); };
    n.publish_frame_hints = [](const Json&, bool) {};
    n.spawn_gateway_pinger = [](const std::string&) {};
    set_game_config_files_for_tests([] { return Json::array(); });
  }
  void TearDown() override {
    // A background review still uses the seams and the members of the fixture, so it must be over
    // before they are destroyed. A test that only claimed the running flag has to clear it itself,
    // or this wait ends in a failure.
    for (auto& s : states_) wait_idle(*s);
  }
  BackendHandle state(Json config = Json::object()) {
    // The fixture keeps a handle to each state so that TearDown can wait for its review.
    states_.push_back(make_backend_state(std::move(config), std::make_shared<EngineShared>()));
    return states_.back();
  }
  // A check run that answers `result` (nothing: it failed) and counts its calls.
  void checks_answer(std::optional<Json> result) {
    // The result is copied into the lambda, but the counter is reached through the fixture. A
    // later call replaces the answer and keeps the count.
    review_seams_for_tests().run_system_checks = [this, result](const Json&, const std::optional<std::string>&) {
      ++runs_;
      return result;
    };
  }
  static void wait_idle(BackendState& s) {
    // Looks up to 1000 times with 5 ms between, so a stuck review fails the test after roughly
    // five seconds and does not hang it.
    for (int i = 0; i < 1000 && review_running(s); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(review_running(s));
  }
  // The lines of a data-folder log without their time stamps.
  static std::vector<std::string> log_lines(const char* name = "revision.log") {
    std::vector<std::string> out;
    const std::string text = norvane::read_file_bytes(norvane::data_dir() / name).value_or("");
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      const std::string line = text.substr(start, end - start);
      // Drops the text up to the first space, which is the time stamp, so the expected lines can
      // be written without it. A log that does not exist gives an empty list.
      out.push_back(line.substr(line.find(' ') + 1));
      start = end + 1;
    }
    return out;
  }
  // Null when the file is missing or cannot be parsed, which no saved review would equal.
  static Json saved_file() { return norvane::read_json_file(norvane::data_dir() / "analisis_guardado.json").value_or(nullptr); }
  // One pass on this thread, as the review loop runs it.
  static void review_once(BackendState& s) {
    // The loop may only run after begin_review has claimed it. It runs on the calling thread, so
    // its effects are complete when this returns, and no waiting is needed.
    ASSERT_TRUE(begin_review(s));
    run_review_loop(s);
  }

  norvane::testing::ScratchDir dir_;
  norvane::testing::ScopedFakeClock clock_;
  std::vector<BackendHandle> states_;
  // Atomic, because background reviews raise it while the test thread reads it.
  std::atomic<int> runs_{0};
};

// ---- run ----

TEST_F(Review, ThreeRequestsDuringAPassGiveOneFurtherPass) {
  auto s = state();
  review_seams_for_tests().run_system_checks = [&](const Json&, const std::optional<std::string>&) -> std::optional<Json> {
    // The requests are made from inside the first pass, so they surely arrive while it runs. They
    // fold into one wish for another pass: two passes in all, not four.
    if (++runs_ == 1) {
      for (int i = 0; i < 3; ++i) spawn_review(s);
    }
    return std::nullopt;
  };
  review_once(*s);
  EXPECT_EQ(runs_, 2);
  EXPECT_FALSE(review_running(*s));
  // The fake clock stands still, hence 0.0 s. The first pass is too short to be logged, but a
  // second one is logged whatever its length.
  EXPECT_EQ(log_lines(), std::vector<std::string>{"revisión terminada en 0.0 s (vuelta 2)"});
}

TEST_F(Review, PassesAreLoggedFromFifteenSecondsAndFromTheSecondPassOn) {
  struct Case {
    std::vector<double> secs;  // length of each pass; a request arrives during every pass but the last
    std::vector<std::string> lines;
  };
  // 14.9 s stays silent and 15.0 s is logged. A second pass of 2.25 s is logged with its own
  // length, printed as 2.2. The last case asks for a fourth pass and gets the stop line after the
  // third.
  const Case cases[] = {
      {{14.9}, {}},
      {{15.0}, {"revisión terminada en 15.0 s (vuelta 1)"}},
      {{1.0, 2.25}, {"revisión terminada en 2.2 s (vuelta 2)"}},
      {{20.0, 0.5, 3.0, 9.0},
       {"revisión terminada en 20.0 s (vuelta 1)", "revisión terminada en 0.5 s (vuelta 2)",
        "revisión terminada en 3.0 s (vuelta 3)", "se pidieron más vueltas seguidas; se detiene en 3"}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(norvane::data_dir() / "revision.log");
    auto s = state();
    size_t pass = 0;
    review_seams_for_tests().run_system_checks = [&](const Json&, const std::optional<std::string>&) -> std::optional<Json> {
      // Moving the clock inside the run is what gives the pass its length.
      clock_->mono = clock_->mono.load() + c.secs[pass];
      if (++pass < c.secs.size()) {
        // While a loop runs, begin_review refuses to start another, but the request is remembered
        // and leads to a further pass.
        EXPECT_FALSE(begin_review(*s));
      }
      return std::nullopt;
    };
    review_once(*s);
    // With four lengths only three passes are made, because the loop stops there.
    EXPECT_EQ(pass, std::min<size_t>(c.secs.size(), 3));
    EXPECT_EQ(log_lines(), c.lines) << c.secs.size();
    EXPECT_FALSE(review_running(*s));
    EXPECT_TRUE(begin_review(*s)) << "the next request starts a new loop";
    // The call above claimed the flag with no loop behind it. Without this reset the wait in
    // TearDown would run out.
    s->review_flags = {};
  }
}

TEST_F(Review, APassThatThrowsLeavesTheFailureFormAndEndsTheLoop) {
  auto s = state();
  review_seams_for_tests().run_system_checks = [](const Json&, const std::optional<std::string>&) -> std::optional<Json> {
    // The loop has to catch this. The document is then the same as for a run without an answer,
    // and the running flag is released, so later requests are not blocked.
    throw std::runtime_error("roto");
  };
  review_once(*s);
  EXPECT_EQ(*s->review, (Json{{"error", "falló la revisión"}, {"checks", Json::array()}, {"categories", Json::array()}}));
  EXPECT_FALSE(review_running(*s));
}

// ---- builder ----

TEST_F(Review, TheResultIsShapedSavedAndPublished) {
  auto s = state(Json{{"port", 8765}});
  s->engine_shared->current_game = CurrentGame{"C:\\Juegos\\KQ\\cod.exe", 7, Json{{"exe", "cod.exe"}}};
  // The profile and the silenced row come from this document, so the raw yellow of "mpo" must show
  // as "ignored" in the result.
  s->optimize_doc = Json{{"profile", "equilibrado"}, {"ignored", {"mpo"}}};
  Json seen_config;
  std::optional<std::string> seen_dir;
  const Json info = {{"cpu", "Ryzen 7"},
                     {"cpu_base_mhz", 4200},
                     {"gateway", "192.168.1.1"},
                     {"displays", {{{"primary", false}, {"max_hz", 60}}, {{"primary", true}, {"max_hz", 240}}}},
                     {"fps_caps", {{"nv_vsync", false}, {"game_vsync", true}}},
                     {"fps_cap_hints", {"nv_frl"}}};
  review_seams_for_tests().run_system_checks = [&](const Json& config, const std::optional<std::string>& dir) {
    // The run's arguments are copied out and compared after the pass: the configuration with the
    // game hints, and the folder of the running game.
    seen_config = config;
    seen_dir = dir;
    return std::optional<Json>(run_result({row("mpo", "yellow"), row("hags", "green")}, info));
  };
  Json hints;
  std::optional<bool> vsync;
  review_seams_for_tests().publish_frame_hints = [&](const Json& h, bool v) {
    hints = h;
    vsync = v;
  };
  review_once(*s);

  EXPECT_EQ(seen_dir, "C:\\Juegos\\KQ");
  EXPECT_EQ(seen_config["port"], 8765);
  EXPECT_EQ(seen_config["_cfg_prefer"], "cod25") << "the game hints are written first";
  ASSERT_TRUE(s->review);
  const Json& r = *s->review;
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  // The exact key order of the result. Anything the builder adds must be placed here as well.
  EXPECT_EQ(keys, (std::vector<std::string>{"checks", "info", "categories", "opt_game", "profile", "admin", "time"}));
  EXPECT_EQ(r["checks"][0]["status"], "ignored");
  EXPECT_EQ(r["checks"][1]["status"], "green");
  EXPECT_EQ(r["info"], info);
  EXPECT_EQ(r["opt_game"], (Json{{"id", "bo7"}, {"name", "Black Ops 7"}, {"bf6", false}}));
  EXPECT_EQ(r["profile"], "equilibrado");
  EXPECT_EQ(r["admin"], norvane::process_is_elevated());
  EXPECT_EQ(r["time"], 1800000000.5);
  // What is written to disk is the same document as the one in memory, silenced rows included.
  EXPECT_EQ(saved_file(), r);
  // A short summary for the engine. The refresh rate is that of the display marked as primary,
  // 240, and the base clock appears under a shorter key.
  EXPECT_EQ(s->engine_shared->hardware,
            (Json{{"max_hz", 240}, {"cpu_base", 4200}, {"cpu", "Ryzen 7"}, {"gateway", "192.168.1.1"}}));
  EXPECT_EQ(hints, Json::array({"nv_frl"}));
  // One of the two V-Sync facts is enough: the driver's is false here and the game's is true.
  EXPECT_EQ(vsync, true);
}

TEST_F(Review, AFailedRunKeepsTheSavedFile) {
  // A file from an earlier start. After the failed run it must still be there word for word, since
  // the failure document is kept only in memory.
  norvane::testing::write_file(norvane::data_dir() / "analisis_guardado.json", R"({"checks":[1]})");
  auto s = state();
  checks_answer(std::nullopt);
  review_once(*s);
  EXPECT_EQ(*s->review, (Json{{"error", "falló la revisión"}, {"checks", Json::array()}, {"categories", Json::array()}}));
  EXPECT_EQ(saved_file(), (Json{{"checks", {1}}}));
  EXPECT_EQ(s->engine_shared->hardware, Json::object()) << "nothing after the run is done";
}

TEST_F(Review, HardwareSummaryAndFrameHintsFromTheFacts) {
  struct Case {
    Json info;
    Json max_hz;
    Json hints;
    bool vsync;
  };
  // With no display marked as primary, 144 is still found, and no displays give null. Hints that
  // are not an array become an empty one. A V-Sync value of 1 is not the boolean true and counts
  // as off.
  const Case cases[] = {
      {{{"displays", {{{"max_hz", 144}}, {{"max_hz", 60}}}}}, 144, Json::array(), false},
      {{{"displays", Json::array()}, {"fps_caps", {{"nv_vsync", true}}}}, nullptr, Json::array(), true},
      {{{"fps_cap_hints", "x"}, {"fps_caps", {{"game_vsync", 1}}}}, nullptr, Json::array(), false},
  };
  for (const auto& c : cases) {
    auto s = state();
    checks_answer(run_result(Json::array(), c.info));
    Json hints;
    bool vsync = false;
    review_seams_for_tests().publish_frame_hints = [&](const Json& h, bool v) {
      hints = h;
      vsync = v;
    };
    review_once(*s);
    EXPECT_EQ(s->engine_shared->hardware["max_hz"], c.max_hz) << c.info;
    EXPECT_EQ(s->engine_shared->hardware["gateway"], nullptr);
    EXPECT_EQ(hints, c.hints);
    EXPECT_EQ(vsync, c.vsync) << c.info;
  }
}

TEST_F(Review, OnlyTheFirstReviewWithAGatewayStartsItsPinger) {
  auto s = state();
  std::vector<std::string> started;
  review_seams_for_tests().spawn_gateway_pinger = [&](const std::string& g) { started.push_back(g); };
  // The three reviews share one state. The empty gateway starts nothing, the next one starts the
  // pinger, and the changed one after it does not start a second.
  for (const char* gateway : {"", "10.0.0.1", "10.0.0.2"}) {
    checks_answer(run_result(Json::array(), Json{{"gateway", gateway}}));
    review_once(*s);
  }
  EXPECT_EQ(started, std::vector<std::string>{"10.0.0.1"});
}

TEST_F(Review, TheRenderWorkerRowFollowsTheTargetCount) {
  struct Case {
    const char* name;
    // The worker count found in the file, as number or text. Spaces are ignored and "6.9" is read
    // as 6, but the number 7.5 and the word "auto" give no count, and the row is then left alone.
    Json value;
    const char* status;
    Json choice;  // rwc_choice of "cod25"
    // A wrong count turns only a green row yellow, and a right one turns a yellow row green. Red
    // is left as it is in both cases.
    const char* want_status;
    std::string want_detail;
    bool help;
  };
  const Case cases[] = {
      {"differs from the recommendation", "8", "green", nullptr, "yellow", "Detalle. «Optimizar» lo cambia a 6.", true},
      {"differs, not green", " 8 ", "red", nullptr, "red", "Detalle.", true},
      {"matches the chosen count", "8", "yellow", 8, "green", "Detalle.", true},
      {"chosen count, red stays", "8", "red", 8, "red", "Detalle.", true},
      {"differs from the chosen count", 6, "green", 4, "yellow",
       "Detalle. «Optimizar» lo cambia a 4 (el valor que elegiste).", true},
      {"chosen count not an integer", "6.9", "yellow", 6.0, "green", "Detalle.", true},
      {"value not an integer", 7.5, "green", nullptr, "green", "Detalle.", false},
      {"value not a number", "auto", "green", nullptr, "green", "Detalle.", false},
  };
  for (const auto& c : cases) {
    auto s = state();
    // The player's choice is stored per game under the tag that the run reports in gamecfg.
    // Without it the target is the number at the start of the recommendation, so "6 (recomendado)"
    // means 6.
    if (!c.choice.is_null()) s->optimize_doc = Json{{"rwc_choice", {{"cod25", c.choice}}}};
    checks_answer(run_result({row("render_workers", c.status, c.value, "6 (recomendado)", kKqThreads)},
                             Json{{"gamecfg", {{"game", "cod25"}}}}));
    review_once(*s);
    const Json& r = (*s->review)["checks"][0];
    EXPECT_EQ(r["status"], c.want_status) << c.name;
    EXPECT_EQ(r["detail"], c.want_detail) << c.name;
    // The help button appears whenever the count could be read, even if it is already right.
    if (c.help) {
      EXPECT_EQ(norvane::dump_compact(r["action"]),
                R"({"type":"info","label":"Cómo","text":"En «Ajustes del juego», elige el valor en la tarjeta «Hilos de )"
                R"(render» y pulsa «Guardar en el archivo» (con el juego cerrado)."})")
          << c.name;
    } else {
      EXPECT_EQ(r["action"], nullptr) << c.name;
    }
  }
}

TEST_F(Review, TheProfileIsTheStoredOneWhenItIsKnown) {
  // The stored name must match exactly, letter case included, so "Streaming" gives the default
  // just as a number or a missing value does.
  const std::pair<Json, const char*> cases[] = {
      {nullptr, "competitivo"}, {"streaming", "streaming"}, {"Streaming", "competitivo"}, {3, "competitivo"}};
  for (const auto& [stored, applied] : cases) {
    auto s = state();
    if (!stored.is_null()) s->optimize_doc = Json{{"profile", stored}};
    checks_answer(run_result(Json::array()));
    review_once(*s);
    EXPECT_EQ((*s->review)["profile"], applied) << stored;
  }
}

// ---- Battlefield 6 rows ----

class Battlefield : public Review {
 protected:
  void SetUp() override {
    Review::SetUp();
    set_bf6_files_for_tests(&files_);
  }
  void TearDown() override {
    // The base class waits for running reviews first. Only then may the pointer to this fixture's
    // files be taken away.
    Review::TearDown();
    set_bf6_files_for_tests(nullptr);
  }
  std::string profile(const std::string& text) {
    // Writes the profile and points the fake file lookup at it. The returned path is the one that
    // the rows are expected to quote.
    const auto path = dir_.path() / "Documentos" / "Battlefield 6" / "settings" / "PROFSAVE_profile";
    norvane::testing::write_file(path, text);
    files_.profile = norvane::path_to_utf8(path);
    return *files_.profile;
  }
  std::filesystem::path install(std::optional<std::string> user_cfg) {
    const auto folder = dir_.path() / "Battlefield 6";
    std::filesystem::create_directories(folder);
    // Cases run one after another in the same folder, so the file of the case before must go. An
    // empty optional then truly means that there is no user.cfg.
    std::filesystem::remove(folder / "user.cfg");
    if (user_cfg) norvane::testing::write_file(folder / "user.cfg", *user_cfg);
    files_.installs = {norvane::path_to_utf8(folder)};
    return folder / "user.cfg";
  }
  static const Json* find(const Json& rows, const std::string& id) {
    for (const auto& r : rows)
      if (r["id"] == id) return &r;
    return nullptr;
  }

  testing::Bf6FilesOnDisk files_;
};

TEST_F(Battlefield, NoProfileNoRows) {
  // An install folder alone is not enough: the rows depend on a profile being found.
  install(std::nullopt);
  EXPECT_EQ(battlefield_rows(Json::object(), 8), Json::array());
}

TEST_F(Battlefield, AnUnreadableProfileGivesOneGrayRow) {
  files_.profile = norvane::path_to_utf8(dir_.path() / "falta" / "PROFSAVE_profile");
  // This file would bring a warning of its own, but with an unreadable profile the answer stops at
  // the single gray row.
  install("Thread.JobThreadPriority 0");
  const Json rows = battlefield_rows(Json::object(), 8);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(norvane::dump_compact(rows[0]),
            norvane::dump_compact(Json{{"id", "bf6_file"},
                                       {"cat", "Battlefield 6 / REDSEC: archivo de configuración"},
                                       {"name", "Archivo de configuración de Battlefield 6"},
                                       {"status", "gray"},
                                       {"value", "No se pudo leer"},
                                       {"rec", "—"},
                                       {"detail", *files_.profile + ": no existe"},
                                       {"action", nullptr}}));
}

TEST_F(Battlefield, SettingsRatedAgainstTheTable) {
  // Names are matched without regard to letter case. The AMD line is dropped on an NVIDIA card,
  // the line with "sí" has no number, and the last name is not in the table, so four of the seven
  // lines become rows.
  const std::string path = profile(
      "GstRender.NvidiaLowLatency 2\n"
      "gstrender.vsyncmode 1\n"
      "GstRender.AMDLowLatency 0\n"
      "GstRender.ShadowQuality 3\n"
      "GstRender.FilmGrain 0.0000001\n"
      "GstRender.DRSEnabled sí\n"
      "Desconocida 1\n");
  const double mtime = 1800000000;
  // Sets a known time, because the file row quotes it in its detail text.
  set_mtime(norvane::path_from_utf8(path), 1800000000);
  const Json rows = battlefield_rows(Json{{"gpu_vendor", "NVIDIA"}}, 16);
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r["id"]);
  // The rows come in the order of the settings table and not of the file, where the shadows stand
  // before the film grain.
  EXPECT_EQ(ids, (std::vector<std::string>{"bf6_file", "bf6:GstRender.NvidiaLowLatency", "bf6:GstRender.VSyncMode",
                                           "bf6:GstRender.FilmGrain", "bf6:GstRender.ShadowQuality"}));
  EXPECT_EQ(rows[0]["status"], "green");
  EXPECT_EQ(rows[0]["name"], "Archivo leído (PROFSAVE_profile)");
  EXPECT_EQ(rows[0]["rec"], "settings");
  EXPECT_EQ(rows[0]["detail"], "Modificado " + norvane::format_local_time(mtime, "%Y-%m-%d %H:%M") +
                                   ". Es lo mismo que el menú de gráficos del juego: cada ajuste comparado con lo "
                                   "recomendado para máximo rendimiento y mínima latencia. Se cambia con el juego "
                                   "cerrado y con respaldo.");
  EXPECT_EQ(rows[0]["action"], (Json{{"type", "open"}, {"label", "Abrir carpeta"}, {"target", "bf6dir"}}));

  const Json& reflex = rows[1];
  EXPECT_EQ(reflex["status"], "green");
  EXPECT_EQ(reflex["value"], "Activado (2)");
  EXPECT_EQ(reflex["rec"], "Activado");
  // A row that already has the recommended value offers no button. The yellow one below gets a
  // change button with its question.
  EXPECT_EQ(reflex["action"], nullptr);
  EXPECT_EQ(reflex["pros"], Json::array({"↓ input lag"}));
  EXPECT_EQ(reflex["cons"], Json::array());
  const Json& vsync = rows[2];
  EXPECT_EQ(vsync["status"], "yellow");
  EXPECT_EQ(vsync["detail"],
            "Añade latencia. Con G-SYNC/FreeSync usa un límite de FPS un poco abajo de tus Hz en su lugar. [clave: "
            "GstRender.VSyncMode]");
  EXPECT_EQ(norvane::dump_compact(vsync["action"]),
            R"({"type":"fix","label":"Aplicar","confirm":"¿Cambiar «V-Sync» en el archivo de Battlefield 6?","reboot":false})");
  // 0.0000001 counts as 0, so tiny leftovers of a float written to the file do not cause a
  // warning.
  EXPECT_EQ(rows[3]["status"], "green");
  EXPECT_EQ(rows[4]["value"], "Ultra");
  EXPECT_EQ(rows[4]["rec"], "Bajo");
  EXPECT_EQ(rows[4]["cons"], Json::array({"sombras menos detalladas"}));
}

TEST_F(Battlefield, LowLatencyOffOnNvidiaAndTheVendorFilter) {
  profile(
      "GstRender.NvidiaLowLatency 0\nGstRender.AMDLowLatency 0\nGstRender.IntelLowLatency 0\n"
      "GstRender.NVIDIAFrameGenerationEnabled 1\nGstRender.AMDFrameGenerationEnabled 1\n"
      "GstRender.IntelFrameGenerationEnabled 1\n");
  const Json nvidia = battlefield_rows(Json{{"gpu_vendor", "nvidia"}}, 8);
  ASSERT_TRUE(find(nvidia, "bf6:GstRender.NvidiaLowLatency"));
  EXPECT_EQ((*find(nvidia, "bf6:GstRender.NvidiaLowLatency"))["status"], "yellow");
  EXPECT_EQ((*find(nvidia, "bf6:GstRender.NvidiaLowLatency"))["action"]["label"], "Aplicar");
  // The file row plus the two NVIDIA rows. The vendor is accepted in lower case here and in
  // capitals in the test above.
  EXPECT_EQ(nvidia.size(), 3u);
  const Json amd = battlefield_rows(Json{{"gpu_vendor", "amd"}}, 8);
  EXPECT_TRUE(find(amd, "bf6:GstRender.AMDLowLatency") && find(amd, "bf6:GstRender.AMDFrameGenerationEnabled"));
  for (const char* id : {"bf6:GstRender.NvidiaLowLatency", "bf6:GstRender.IntelLowLatency",
                         "bf6:GstRender.NVIDIAFrameGenerationEnabled", "bf6:GstRender.IntelFrameGenerationEnabled"})
    EXPECT_FALSE(find(amd, id)) << id;
  EXPECT_EQ(battlefield_rows(Json{{"gpu_vendor", 3}}, 8).size(), 1u) << "no vendor, no vendor rows";
}

TEST_F(Battlefield, UserCfgThreadLimits) {
  // An empty profile is enough: the file row appears, and the user.cfg row can follow it.
  profile("");
  struct Case {
    std::optional<std::string> text;
    unsigned cpus;
    const char* status;
    const char* value;
  };
  // A processor count is a limit only below the real one: 8 matters with 16 threads but not with
  // 8, and 7.9 is below 8. Larger counts, a line written with "=" and words are passed over. A job
  // priority of 0 or a minimum of 0 free processors is reported even when the count is not.
  const Case cases[] = {
      {std::nullopt, 16, "green", "No tienes user.cfg"},
      {"Thread.ProcessorCount 8\nThread.JobThreadPriority 0\n", 16, "yellow",
       "Thread.ProcessorCount 8 · Thread.JobThreadPriority 0"},
      {"Thread.ProcessorCount 8\nThread.JobThreadPriority 0\n", 8, "yellow", "Thread.JobThreadPriority 0"},
      {"thread.minfreeprocessorcount 0\n", 8, "yellow", "thread.minfreeprocessorcount 0"},
      {"Thread.MaxProcessorCount -3\nGstRender.Thread.MaxProcessorCount 7.9\n", 8, "yellow",
       "Thread.MaxProcessorCount -3 · GstRender.Thread.MaxProcessorCount 7.9"},
      {"Thread.ProcessorCount 32\nThread.ProcessorCount=4\nThread.MaxProcessorCount muchos\n", 16, "green",
       "Sin límite de hilos"},
  };
  for (const auto& c : cases) {
    // Rewrites or removes the file before each case and gives back its path, which the texts
    // quote.
    const auto user_cfg = install(c.text);
    const Json rows = battlefield_rows(Json::object(), c.cpus);
    ASSERT_EQ(rows.size(), 2u) << "the file row and the user.cfg row";
    const Json& r = rows[1];
    EXPECT_EQ(r["id"], "bf6_usercfg");
    EXPECT_EQ(r["status"], c.status) << c.value;
    EXPECT_EQ(r["value"], c.value);
    if (std::string(c.status) == "yellow") {
      EXPECT_EQ(r["name"], "user.cfg limita los hilos del procesador");
      EXPECT_EQ(r["action"]["label"], "Quitar límite");
      EXPECT_EQ(r["pros"], Json::array({"↑ 1% low", "↓ tirones"}));
      EXPECT_TRUE(r["detail"].get<std::string>().ends_with("[" + norvane::path_to_utf8(user_cfg) + "]"));
    } else if (c.text) {
      // A user.cfg without limits is still named, so the player knows which file was read.
      EXPECT_EQ(r["detail"], "Tu user.cfg no limita los hilos del procesador (" + norvane::path_to_utf8(user_cfg) + ").");
      EXPECT_FALSE(r.contains("pros"));
    }
  }
  files_.installs.clear();
  EXPECT_EQ(battlefield_rows(Json::object(), 8).size(), 1u) << "no install folder, no user.cfg row";
}

TEST_F(Battlefield, TheReviewReplacesTheConfigurationRowsWhenBattlefieldIsChosen) {
  profile("GstRender.FilmGrain 1\n");
  auto s = state();
  // Set as if the player had chosen it, so the result does not depend on which settings file is
  // newest.
  s->chosen_game = "bf6";
  checks_answer(run_result({row("mpo", "yellow"), row("render_workers", "green", "8", "8", kKqThreads),
                            row("cfg_texture", "red", "Alta", "Baja", kKqGraphics)}));
  review_once(*s);
  const Json& r = *s->review;
  std::vector<std::string> ids;
  for (const auto& c : r["checks"]) ids.push_back(c["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"mpo", "bf6_file", "bf6:GstRender.FilmGrain"}));
  // The category list keeps the names that the run gave and gets the Battlefield one at the end,
  // even though the rows of one of them are gone.
  EXPECT_EQ(r["categories"], Json::array({"Windows y modo juego", kKqThreads, "Battlefield 6 / REDSEC: archivo de configuración"}));
  EXPECT_EQ(r["opt_game"], (Json{{"id", "bf6"}, {"name", "Battlefield 6"}, {"bf6", true}}));
}

// ---- balance calibration ----

class Calibration : public Review {
 protected:
  void SetUp() override {
    Review::SetUp();
    auto& n = review_seams_for_tests();
    // Fixed scores, 90 for a processor and 70 for a graphics card, except for one name that has
    // none and serves the test without scores.
    n.hardware_score = [](ScoreTable t, const std::string& name) -> std::optional<double> {
      if (name == "Sin puntaje") return std::nullopt;
      return t == ScoreTable::Cpu ? 90.0 : 70.0;
    };
    // The test captures say what they expect through their width: w = predicted frame rate.
    n.estimate_fps = [this](double cpu, double gpu, double w, double h, double scale) {
      // Records the arguments for later comparison. The height picks the part that the model names
      // as the limit: 1080 gives the GPU and 720 the CPU.
      seen_.push_back({cpu, gpu, w, h, scale});
      return FpsEstimate{static_cast<long long>(w), h > 1000 ? "gpu" : "cpu"};
    };
    // Hands its input straight back, so a test can read the computed factors from the balance.
    n.balance_for_pc = [](const Json& args, const Json& cal) { return Json{{"args", args}, {"calibration", cal}}; };
    n.list_captures = [this](BackendState&) { return captures_; };
  }
  // A capture of 90 s with fps_avg, recorded on the PC of `args` below.
  static Json capture(const char* name, Json fps, Json cal_extra = Json::object(), Json duration = 90) {
    Json cal = {{"cpu", "Ryzen 7"}, {"gpu", "RTX 4070"}, {"w", 100}, {"h", 1080}};
    // The given keys replace the defaults or are added to them. With the default width the
    // prediction is 100, so the measured rate divided by 100 is the sample.
    for (auto it = cal_extra.begin(); it != cal_extra.end(); ++it) cal[it.key()] = it.value();
    return Json{{"name", name}, {"fps_avg", fps}, {"duration", duration}, {"cal", cal}};
  }
  Json run() {
    const Json args = {{"cpu_name", "Ryzen 7"}, {"gpu_name", "RTX 4070"}};
    // The "limit" entry is a marker. It survives if the balance is left alone and disappears when
    // the balance is computed again with factors.
    Json info = {{"balance", {{"args", args}, {"limit", "modelo"}}}};
    auto s = state();
    calibrate_balance(*s, args, info);
    return info["balance"];
  }

  Json captures_ = Json::array();
  std::vector<std::array<double, 5>> seen_;
};

TEST_F(Calibration, FactorsAreUpperMediansOfTheirSamples) {
  // The measured rates give the ratios 1.2, 1.0 and 0.9. The first is GPU bound and sets the GPU
  // factor. The CPU samples 0.9 and 1.0 have no single middle, so the upper one, 1.0, is taken.
  captures_ = {capture("a", 120, {{"gpu_bound", 80}}), capture("b", 100, {{"gpu_bound", 50}}),
               capture("c", 90, {{"gpu_bound", 20}})};
  const Json b = run();
  EXPECT_EQ(norvane::dump_compact(b["calibration"]),
            R"({"gpu":1.2,"cpu":1.0,"n":3,"items":[{"name":"a","fps":120,"pred":100},{"name":"b","fps":100,"pred":100},)"
            R"({"name":"c","fps":90,"pred":100}]})");
  EXPECT_EQ(b["args"], (Json{{"cpu_name", "Ryzen 7"}, {"gpu_name", "RTX 4070"}}));
  // The stage text is left at the last step reached, which is also what a slow review would be
  // reported with.
  EXPECT_EQ(review_stage(), "capturas guardadas");
  ASSERT_EQ(seen_.size(), 3u);
  // Both scores, the size from the capture and a scale of 100, since the capture names none.
  EXPECT_EQ(seen_[0], (std::array<double, 5>{90, 70, 100, 1080, 100}));
}

TEST_F(Calibration, WhichCapturesCount) {
  struct Case {
    const char* name;
    Json capture;
    bool counts;
  };
  // Each case differs from a usable capture in one point. With a cap of 144, 135 frames are 94 %
  // of it and are rejected, while 130 are 90 % and count. A width of 0.4 is cut to a prediction of
  // 0, which could not be divided by.
  const Case cases[] = {
      {"59 s", capture("x", 80, Json::object(), 59), false},
      {"60 s", capture("x", 80, Json::object(), 60), true},
      {"CPU name in other letter case", capture("x", 80, {{"cpu", "RYZEN 7"}}), false},
      {"capped: 135 of 144", capture("x", 135, {{"cap", 144}}), false},
      {"under the cap: 130 of 144", capture("x", 130, {{"cap", 144}}), true},
      {"cap 0 is no cap", capture("x", 135, {{"cap", 0}}), true},
      {"fps 0", capture("x", 0), false},
      {"fps as text", capture("x", "80"), false},
      {"no cal", Json{{"name", "x"}, {"fps_avg", 80}, {"duration", 90}}, false},
      {"height 0", capture("x", 80, {{"h", 0}}), false},
      {"predicted 0", capture("x", 80, {{"w", 0.4}}), false},
  };
  for (const auto& c : cases) {
    captures_ = Json::array({c.capture});
    const Json b = run();
    EXPECT_EQ(b.contains("calibration"), c.counts) << c.name;
    EXPECT_EQ(b.contains("limit"), !c.counts) << c.name << ": an uncalibrated balance stays as it was";
  }
}

TEST_F(Calibration, BoundsSamplesAndLimiter) {
  // The samples 2.0 and 0.5 are held to the range from 0.7 to 1.4. The second capture does not say
  // what limited it, so the model's answer for a height of 720 decides: the CPU.
  captures_ = {capture("a", 200, {{"gpu_bound", 90}}), capture("b", 50, {{"h", 720}})};
  EXPECT_EQ(norvane::dump_compact(run()["calibration"]),
            R"({"gpu":1.4,"cpu":0.7,"n":2,"items":[{"name":"a","fps":200,"pred":100},{"name":"b","fps":50,"pred":100}]})");
  captures_ = Json::array();
  // Seven captures are counted in n, but only the first five are listed. The rates start at 100.5,
  // so rounding halves to the even number gives 100, then 102 for 101.5.
  for (int i = 0; i < 7; ++i) captures_.push_back(capture(std::to_string(i).c_str(), 100.5 + i, {{"scale", 67}}));
  const Json cal = run()["calibration"];
  EXPECT_EQ(cal["n"], 7);
  ASSERT_EQ(cal["items"].size(), 5u);
  EXPECT_EQ(cal["items"][0]["fps"], 100) << "ties to even";
  EXPECT_EQ(cal["items"][1]["fps"], 102);
  EXPECT_EQ(cal["items"][4]["name"], "4");
  EXPECT_EQ(seen_.back()[4], 67);
}

TEST_F(Calibration, NothingChangesWithoutScoresOrNeighbours) {
  captures_ = {capture("a", 120)};
  // One missing score is enough to leave the balance untouched, although a usable capture is
  // there.
  const Json args = {{"cpu_name", "Sin puntaje"}, {"gpu_name", "RTX 4070"}};
  Json info = {{"balance", {{"args", args}}}};
  calibrate_balance(*state(), args, info);
  EXPECT_EQ(info["balance"], (Json{{"args", args}}));
  // Puts the empty answers back: no scores and no captures, even though captures_ still holds one.
  quiet_review();
  EXPECT_TRUE(run().contains("limit"));
}

// ---- checks view ----

Json some_review(Json checks) {
  // A finished review put straight into the state, for tests that are about the view and not about
  // the run.
  return Json{{"checks", std::move(checks)}, {"info", Json::object()}, {"categories", Json::array()}};
}

TEST_F(Review, ASlowReviewIsAnsweredWithItsStageAndLoggedOnce) {
  auto s = state();
  EXPECT_EQ(api_checks(s, false), (Json{{"never", true}}));
  ASSERT_TRUE(begin_review(*s));
  EXPECT_EQ(api_checks(s, false), (Json{{"pending", true}, {"bg", false}}));
  set_review_stage(kStageNvidiaDriver);
  // Forty-one seconds have now passed since begin_review took its start time, but without a
  // document there is nothing to show besides the pending answer.
  clock_->mono = clock_->mono.load() + 41;
  EXPECT_EQ(api_checks(s, false), (Json{{"pending", true}, {"bg", false}})) << "no document yet";
  s->review = some_review({row("mpo", "yellow")});
  Json r = api_checks(s, false);
  EXPECT_EQ(r["slow"], "driver de NVIDIA");
  EXPECT_EQ(r["bg"], false);
  EXPECT_EQ(r["cached"], true);
  EXPECT_EQ(r["checks"], s->review->at("checks"));
  // Asked again at 50 s, the view still names the stage, but the log must not get a second line
  // for the same review.
  clock_->mono = clock_->mono.load() + 9;
  EXPECT_EQ(api_checks(s, false)["slow"], "driver de NVIDIA");
  EXPECT_EQ(log_lines(), std::vector<std::string>{"revisión lenta: 41 s en «driver de NVIDIA»"});
  // No loop was started for the flag claimed above, so the test has to give it back.
  s->review_flags = {};
}

TEST_F(Review, UnderFortySecondsARunningReviewIsPendingWithTheSavedFlag) {
  auto s = state();
  s->saved_review = some_review({row("mpo", "yellow")});
  ASSERT_TRUE(begin_review(*s));
  // Just below the 40 s limit: no stage, no rows and no log line. The "bg" flag is true because a
  // saved review exists.
  clock_->mono = clock_->mono.load() + 39.9;
  EXPECT_EQ(api_checks(s, false), (Json{{"pending", true}, {"bg", true}}));
  EXPECT_TRUE(log_lines().empty());
  s->review_flags = {};
}

TEST_F(Review, TheSavedReviewFirstThenTheNewOneWithItsChangesOnce) {
  // The saved review as the builder left it, with the row the player silenced already marked.
  Json mpo = row("mpo", "ignored", "Encendido");
  mpo["status_orig"] = "yellow";
  mpo["ignored"] = true;
  const Json saved = some_review(
      {row("ram_total", "yellow", "12 GB"), row("game_disk_free", "yellow", "80 GB"), mpo, row("old_check", "green", "Sí")});
  // The state is made after this, so the first question has to load the file itself.
  norvane::testing::write_file(norvane::data_dir() / "analisis_guardado.json", norvane::dump_compact(saved));
  auto s = state();
  s->optimize_doc = Json{{"ignored", {"mpo"}}};
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  review_seams_for_tests().run_system_checks = [&](const Json&, const std::optional<std::string>&) -> std::optional<Json> {
    std::unique_lock l(m);
    // Holds the pass open until the test lets it go, so the view can be asked while the review is
    // certainly running. The mutex and the flag are locals, and wait_idle below makes sure the
    // pass is done with them.
    cv.wait(l, [&] { return release; });
    return run_result({row("ram_total", "yellow", "11 GB"), row("game_disk_free", "yellow", "70 GB"),
                       row("mpo", "yellow", "Encendido"), row("new_check", "red", "No")});
  };

  // With only a saved review at hand, it is shown at once, marked as cached, and a new review is
  // started behind it.
  Json first = api_checks(s, false);
  EXPECT_EQ(first["cached"], true);
  EXPECT_EQ(first["bg"], true);
  EXPECT_EQ(first["checks"][2]["status"], "ignored");
  EXPECT_EQ(first["checks"][2]["status_orig"], "yellow");
  EXPECT_TRUE(review_running(*s)) << "a review starts behind the saved one";
  // The saved rows are given only once. While the new review runs, the next question gets the
  // pending answer.
  EXPECT_EQ(api_checks(s, false), (Json{{"pending", true}, {"bg", true}}));
  {
    std::lock_guard l(m);
    release = true;
  }
  cv.notify_all();
  wait_idle(*s);

  const Json second = api_checks(s, false);
  EXPECT_EQ(second["checks"][2]["status"], "ignored");
  EXPECT_FALSE(second.contains("cached"));
  // Rows are compared by id with the saved ones. A free disk space that went from 80 to 70 GB is
  // not reported, nor is the silenced row, whose yellow would otherwise look like a change. A row
  // that vanished and one that is new each get their own wording.
  EXPECT_EQ(norvane::dump_compact(second["changes"]),
            norvane::dump_compact(Json::array(
                {{{"what", "Nombre de ram_total"}, {"old", "12 GB (Revisar)"}, {"new", "11 GB (Revisar)"}, {"status", "yellow"}},
                 {{"what", "Nombre de old_check"}, {"old", "Sí"}, {"new", "(ya no aplica)"}, {"status", "gray"}},
                 {{"what", "Nombre de new_check"}, {"old", "—"}, {"new", "No (Problema)"}, {"status", "red"}}})));
  EXPECT_FALSE(api_checks(s, false).contains("changes")) << "told once per run";
  EXPECT_EQ(saved_file(), *s->review);
}

TEST_F(Review, NoUsableSavedFileMeansNever) {
  // A document with an empty checks list counts as no review, just like a missing or broken file.
  for (const char* file : {(const char*)nullptr, "{broken", R"({"checks":[]})", "[1]"}) {
    std::filesystem::remove(norvane::data_dir() / "analisis_guardado.json");
    if (file) norvane::testing::write_file(norvane::data_dir() / "analisis_guardado.json", file);
    auto s = state();
    checks_answer(std::nullopt);
    EXPECT_EQ(api_checks(s, false), (Json{{"never", true}})) << (file ? file : "none");
    EXPECT_EQ(api_checks(s, false), (Json{{"never", true}}));
    EXPECT_EQ(runs_, 0) << "nothing asked for a review";
  }
}

TEST_F(Review, AFailedReviewIsAnsweredAsItIsAndTheSavedOneWaits) {
  auto s = state();
  const Json saved = some_review({row("mpo", "yellow", "Encendido")});
  s->saved_review = saved;
  // Marks the saved review as already read, so the one set above is not looked up on disk again.
  s->saved_review_loaded = true;
  checks_answer(std::nullopt);
  review_once(*s);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(api_checks(s, false), (Json{{"error", "falló la revisión"}, {"checks", Json::array()}, {"categories", Json::array()}}));
  // The failure in between must not use up the saved review. The first good run is still compared
  // with it and reports the change to "Apagado".
  checks_answer(run_result({row("mpo", "green", "Apagado")}));
  review_once(*s);
  EXPECT_EQ(api_checks(s, false)["changes"][0]["new"], "Apagado (Bien)");
}

TEST_F(Review, ARefreshAsksForAReview) {
  auto s = state();
  checks_answer(run_result({row("mpo", "yellow")}));
  // The answer comes before the review is done, so the test waits before it looks at the result.
  EXPECT_EQ(api_checks(s, true), (Json{{"pending", true}}));
  wait_idle(*s);
  EXPECT_EQ(runs_, 1);
  EXPECT_EQ(api_checks(s, false)["checks"][0]["id"], "mpo");
}

TEST_F(Review, TheIgnoreRouteSilencesAndRestoresRows) {
  auto s = state();
  checks_answer(run_result({row("mpo", "yellow"), row("hags", "green")}));
  review_once(*s);
  EXPECT_EQ(api_checks_ignore(s, Json{{"id", ""}}), (Json{{"ok", false}}));
  EXPECT_EQ(api_checks_ignore(s, Json{{"id", 3}}), (Json{{"ok", false}}));
  EXPECT_EQ(api_checks_ignore(s, Json::object()), (Json{{"ok", false}}));

  // A request without "on" silences the row, and "on": false brings it back.
  Json r = api_checks_ignore(s, Json{{"id", "mpo"}});
  EXPECT_EQ(r["ok"], true);
  // The old status is kept beside the new one, which is how the row can be restored later without
  // a new run.
  EXPECT_EQ(norvane::dump_compact(r["checks"][0]),
            R"({"id":"mpo","cat":"Windows y modo juego","name":"Nombre de mpo","status":"ignored","value":"—","rec":"—",)"
            R"("detail":"Detalle.","action":null,"status_orig":"yellow","ignored":true})");
  EXPECT_EQ(norvane::read_json_file(norvane::data_dir() / "optimizacion.json").value_or(nullptr)["ignored"],
            Json::array({"mpo"}));
  // The silenced state goes to two files: the list of ids to the optimisation document, and the
  // marked row to the saved review.
  EXPECT_EQ(saved_file()["checks"][0]["status"], "ignored");

  r = api_checks_ignore(s, Json{{"id", "hags"}, {"on", true}});
  // A green row stays green when it is silenced. Its id is stored all the same and would take
  // effect if the row turned bad.
  EXPECT_EQ(r["checks"][1]["status"], "green");
  EXPECT_EQ(s->optimize_doc["ignored"], Json::array({"mpo", "hags"}));

  r = api_checks_ignore(s, Json{{"id", "mpo"}, {"on", false}});
  EXPECT_EQ(r["checks"][0]["status"], "yellow");
  EXPECT_FALSE(r["checks"][0].contains("ignored"));
  EXPECT_EQ(s->optimize_doc["ignored"], Json::array({"hags"}));
  EXPECT_EQ(saved_file()["checks"][0]["status"], "yellow");
}

TEST_F(Review, IgnoringOverAFailedReviewKeepsTheSavedFile) {
  const std::string saved = norvane::dump_compact(some_review({row("mpo", "yellow")}));
  norvane::testing::write_file(norvane::data_dir() / "analisis_guardado.json", saved);
  auto s = state();
  s->saved_review_loaded = true;
  checks_answer(std::nullopt);
  review_once(*s);
  const Json r = api_checks_ignore(s, Json{{"id", "mpo"}});
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["error"], "falló la revisión");
  // The state holds the failure document at this moment. Saving it would wipe out the last good
  // review, so only the list of ids is written.
  EXPECT_EQ(norvane::read_file_bytes(norvane::data_dir() / "analisis_guardado.json"), saved);
  EXPECT_EQ(s->optimize_doc["ignored"], Json::array({"mpo"}));
}

// Requests changing the optimisation document at once (ignoring checks, dismissing home cards)
// each keep their change: none is lost to another's write of an older copy.
TEST_F(Review, ChangesOfTheOptimisationDocumentAtOnceAreAllKept) {
  auto s = state();
  // Four threads with 250 ids each must leave 1000 ignored entries. One request in 25 also
  // dismisses a home card, which makes 10 per thread and 40 entries under "seen".
  constexpr int kClients = 4, kEach = 250;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&, c] {
      for (int i = 0; i < kEach; ++i) {
        // The id is unique across threads, so a lost write shows up as a missing entry.
        const std::string id = "c" + std::to_string(c) + "_" + std::to_string(i);
        (void)api_checks_ignore(s, Json{{"id", id}, {"on", true}});
        if (i % 25 == 0) (void)api_home_dismiss(*s, Json{{"kind", id}, {"key", i}});
      }
    });
  for (auto& t : clients) t.join();
  const Json doc = norvane::read_json_file(norvane::data_dir() / "optimizacion.json").value_or(nullptr);
  ASSERT_TRUE(doc.is_object());
  std::set<std::string> ignored;
  for (const Json& id : doc["ignored"]) ignored.insert(id.get<std::string>());
  EXPECT_EQ(ignored.size(), static_cast<size_t>(kClients * kEach));
  // The set above proves that no id is missing, and the length of the array proves that none was
  // stored twice.
  EXPECT_EQ(doc["ignored"].size(), static_cast<size_t>(kClients * kEach));
  EXPECT_EQ(doc["seen"].size(), static_cast<size_t>(kClients * kEach / 25));
  // Memory and disk must end up with the same document, or the next change would write an older
  // one back.
  EXPECT_EQ(doc, s->optimize_doc);
}

// ---- fixes and the routes ----

struct Routed {
  AppContext app = make_app_context();
  std::shared_ptr<HttpContext> ctx;
  explicit Routed(BackendHandle b) {
    // The backend is put in place before the attach calls get the context, and the finished routes
    // are handed to the HTTP context last.
    app.backend = std::move(b);
    attach_inline_routes(app);
    attach_history(app);
    attach_backend(app);
    attach_gamechoice(app);
    attach_review(app);
    ctx = testing::make_context();
    ctx->routes = app.routes;
  }
  // Sends the request through the real handler, so routing and body parsing are tested along with
  // the route itself.
  Json call(HttpRequest req) { return testing::body_json(handle_request(req, *ctx)); }
};

std::vector<Json> history_events() {
  const Json doc = history_document();
  std::vector<Json> out;
  // Before the first event the document may have no such key; the list is then empty.
  if (doc.contains("events"))
    for (const auto& e : doc["events"]) out.push_back(e);
  return out;
}

TEST_F(Review, AnUnknownFixIsRefusedAfterItsConsentLineAndAReviewStarts) {
  auto s = state();
  Routed r(s);
  checks_answer(std::nullopt);
  // The consent is written to the log before the id is looked up, so even a refused id leaves one
  // line. The review is started in any case.
  EXPECT_EQ(r.call(testing::post("/api/fix", R"({"id":"zzz","accept":"2026-12-03"})")),
            (Json{{"ok", false}, {"msg", "Corrección desconocida."}}));
  wait_idle(*s);
  EXPECT_EQ(runs_, 1);
  EXPECT_TRUE(history_events().empty());
  const std::string log = norvane::read_file_bytes(norvane::data_dir() / "aceptaciones.log").value_or("");
  EXPECT_NE(log.find(R"("accion":"corrección")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("detalles":{"id":"zzz","ajuste":null,"valor_actual":null,"nuevo":null})"), std::string::npos);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  // The same request without the consent field gets a question back and starts nothing.
  EXPECT_EQ(r.call(testing::post("/api/fix", R"({"id":"zzz"})"))["need_accept"], true);
  EXPECT_EQ(runs_, 1) << "without consent nothing runs";
}

TEST_F(Review, AFixIsOneHistoryEventLabelledWithItsChange) {
  auto s = state();
  Json workers = row("workers", "yellow", nullptr, 6);
  // With the value gone, the label has to say "None → 6".
  workers.erase("value");
  // Every fix starts a review, which gives the same list again.
  checks_answer(run_result({workers, row("blank", "yellow", "x", ""), row("fails", "yellow", "x", "y"),
                            Json{{"id", "noname"}, {"value", 1}, {"rec", 2}}}));
  review_once(*s);
  // Forgets the review that set the list up, so the count at the end covers the fixes alone.
  runs_ = 0;
  s->engine_shared->hardware = Json{{"cpu", "Ryzen 7 7800X3D"}};
  std::vector<std::string> cpus;
  // Stands in for the real fixes: it notes the processor name it was given, fails for one id and
  // succeeds for the others without touching the system.
  set_fix_catalogue([&](std::string_view id, std::string_view cpu) -> std::optional<FixOutcome> {
    cpus.emplace_back(cpu);
    if (id == "fails") return std::unexpected(ChangeError::failed("acceso"));
    return Json{{"ok", true}, {"msg", "Listo."}};
  });
  struct Case {
    const char* id;
    const char* title;
    const char* label;  // nullptr: no event
  };
  // A known id brings its own title and states. Otherwise the name comes from the row, or the id
  // stands in if the row has no name. An empty recommendation leaves only the name, and a failed
  // fix leaves no event.
  const Case cases[] = {
      {"mpo_off", "Corrección: MPO (Multiplane Overlay)", "MPO (Multiplane Overlay): Encendido → Apagado"},
      {"mpo_on", "Corrección: MPO (Multiplane Overlay)", "MPO (Multiplane Overlay): Apagado → Encendido"},
      {"workers", "Corrección: Nombre de workers", "Nombre de workers: None → 6"},
      {"blank", "Corrección: Nombre de blank", "Nombre de blank"},
      {"noname", "Corrección: noname", "noname: 1 → 2"},
      // A row the list does not hold (the saved list was on screen), a button of a row with several.
      {"power_plan", "Corrección: Plan de energía", "Plan de energía"},
      {"nv_replay_off", "Corrección: Grabación y Repetición instantánea (NVIDIA App)",
       "Grabación y Repetición instantánea (NVIDIA App)"},
      {"fails", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const size_t before = history_events().size();
    const Json reply = apply_fix(s, c.id);
    // Waits for the review of this fix before the next one starts. Requests during a running
    // review would be merged, and the count of 8 would not be reached.
    wait_idle(*s);
    const auto events = history_events();
    if (!c.label) {
      EXPECT_EQ(reply, (Json{{"ok", false}, {"msg", "Error: acceso"}}));
      EXPECT_EQ(events.size(), before) << c.id;
      continue;
    }
    EXPECT_EQ(reply, (Json{{"ok", true}, {"msg", "Listo."}}));
    ASSERT_EQ(events.size(), before + 1) << c.id;
    const Json& e = events.back();
    EXPECT_EQ(e["title"], c.title);
    EXPECT_EQ(e["source"], "correccion");
    EXPECT_EQ(e["labels"], Json::array({c.label})) << c.id;
  }
  // Only the first call is checked, because the review after it writes the hardware summary again
  // from facts without a processor name.
  EXPECT_EQ(cpus.front(), "Ryzen 7 7800X3D");
  EXPECT_EQ(runs_, 8) << "a review after every fix";
}

TEST_F(Review, ARevertStartsAReview) {
  auto s = state();
  Routed r(s);
  checks_answer(std::nullopt);
  // No revert data exists in the scratch folder, yet the answer is ok and a review follows.
  const Json reply = r.call(testing::post("/api/revert", "{}"));
  EXPECT_EQ(reply["ok"], true) << reply;
  wait_idle(*s);
  EXPECT_EQ(runs_, 1);
}

TEST_F(Review, RoutesAnswerThroughTheRouter) {
  auto s = state();
  Routed r(s);
  EXPECT_EQ(r.call(testing::make_request("GET", "/api/checks")), (Json{{"never", true}}));
  EXPECT_EQ(r.call(testing::post("/api/checks/ignore", R"({"id":""})")), (Json{{"ok", false}}));
  // The route wants the id of a game, and "cod26" is only the tag of its settings file.
  EXPECT_EQ(r.call(testing::post("/api/cfg_game", R"({"game":"cod26"})")), (Json{{"ok", false}, {"msg", "Juego no válido."}}));
  checks_answer(std::nullopt);
  EXPECT_EQ(r.call(testing::make_request("GET", "/api/checks?refresh=1")), (Json{{"pending", true}}));
  wait_idle(*s);
  EXPECT_EQ(runs_, 1);
}

// ---- game choice ----

class GameChoice : public Review {
 protected:
  void SetUp() override {
    Review::SetUp();
    // Set after the base class, whose setup installs an empty list. The lambda reads files_ when
    // it is called, so a test may change the list at any time.
    set_game_config_files_for_tests([this] { return files_; });
    set_bf6_files_for_tests(&bf6_);
  }
  void TearDown() override {
    // As with the Battlefield rows, running reviews end before the files are taken away.
    Review::TearDown();
    set_bf6_files_for_tests(nullptr);
  }
  static Json file(const char* path, Json mtime) { return Json{{"path", path}, {"mtime", mtime}, {"size", 10}}; }
  void bf6_profile(double mtime) {
    const auto path = dir_.path() / "PROFSAVE_profile";
    norvane::testing::write_file(path, "");
    // The choice goes by file times, so the profile gets the wanted time right after it is
    // written.
    set_mtime(path, static_cast<long long>(mtime));
    bf6_.profile = norvane::path_to_utf8(path);
  }

  Json files_ = Json::array();
  testing::Bf6FilesOnDisk bf6_;
};

TEST_F(GameChoice, WithoutFilesBothCallOfDutyTitlesAndBlackOps7) {
  auto s = state();
  // Both titles are offered even with no file at all; their file fields are then null and "bo7" is
  // the default.
  EXPECT_EQ(norvane::dump_compact(list_game_config_options(*s)),
            R"({"sel":"bo7","manual":false,"default":"bo7","options":[)"
            R"({"id":"bo7","name":"Black Ops 7","tag":"cod25","file":null,"mt":null,"mtime":null},)"
            R"({"id":"mw4","name":"Modern Warfare 4","tag":"cod26","file":null,"mt":null,"mtime":null}],)"
            R"("note":"Cada opción incluye el multijugador y el KQ de esa versión."})");
}

TEST_F(GameChoice, TheNewestFileIsTheDefault) {
  struct Case {
    const char* name;
    Json files;
    const char* want;
  };
  // Both kinds of slash and capital letters in the file name are understood. On equal times "bo7"
  // stays, although its file is listed second. Backups and names of another shape are passed over,
  // as is a file whose time is text.
  const Case cases[] = {
      {"mw4 newer", {file("C:\\KQ\\players\\s.1.0.cod25.txt0", 100), file("C:/KQ/players/S.1.0.COD26.txt0", 200)}, "mw4"},
      {"equal times keep bo7", {file("s.1.0.cod26.txt0", 100), file("s.1.0.cod25.txt0", 100)}, "bo7"},
      {"a backup is never offered", {file("s.1.0.cod25.txt0", 100), file("s.1.0.cod26_bu.txt0", 900)}, "bo7"},
      {"not a settings name", {file("x.1.0.cod26.txt0", 900)}, "bo7"},
      {"time not a number", {file("s.1.0.cod25.txt0", "100"), file("s.1.0.cod26.txt0", 5)}, "mw4"},
  };
  for (const auto& c : cases) {
    files_ = c.files;
    const Json doc = list_game_config_options(*state());
    EXPECT_EQ(doc["default"], c.want) << c.name;
    EXPECT_EQ(doc["sel"], c.want) << c.name;
  }
  // The list holds a backup of the other title, so its option must show no file.
  files_ = {file("C:\\KQ\\players\\s.1.0.cod25.txt0", 1800000000), file("s.1.0.cod26_bu.txt0", 900)};
  const Json bo7 = list_game_config_options(*state())["options"][0];
  EXPECT_EQ(bo7["file"], "s.1.0.cod25.txt0");
  EXPECT_EQ(bo7["mt"], 1800000000);
  EXPECT_EQ(bo7["mtime"], norvane::format_local_time(1800000000, "%Y-%m-%d %H:%M"));
  EXPECT_EQ(list_game_config_options(*state())["options"][1]["file"], nullptr);
}

TEST_F(GameChoice, ANewerBattlefieldProfileIsTheDefaultAndWritesNoHints) {
  files_ = {file("s.1.0.cod25.txt0", 1700000000)};
  // Newer than the Call of Duty file, so Battlefield becomes the default without a choice by the
  // player.
  bf6_profile(1750000000);
  auto s = state();
  const Json doc = game_choice_options(*s);
  EXPECT_EQ(doc["sel"], "bf6");
  ASSERT_EQ(doc["options"].size(), 3u);
  EXPECT_EQ(norvane::dump_compact(doc["options"][2]),
            norvane::dump_compact(Json{{"id", "bf6"},
                                       {"name", "Battlefield 6"},
                                       {"tag", "bf6"},
                                       {"file", "PROFSAVE_profile"},
                                       {"mt", 1750000000.0},
                                       {"mtime", norvane::format_local_time(1750000000, "%Y-%m-%d %H:%M")},
                                       {"note", "Incluye Battlefield 6 y REDSEC."}}));
  // The "_cfg_" hints steer the search for Call of Duty settings files, and none are written while
  // Battlefield is selected.
  EXPECT_FALSE(s->app_config.contains("_cfg_prefer"));
  bf6_profile(1600000000);
  EXPECT_EQ(list_game_config_options(*s)["sel"], "bo7") << "an older profile is only offered";
}

TEST_F(GameChoice, ThePlayersChoiceWritesTheHints) {
  auto s = state(Json{{"port", 1}});
  // Accepting the choice also writes the hints at once, so the next check run reads the file of
  // the chosen title.
  const Json r = api_cfg_game(*s, Json{{"game", "mw4"}});
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["msg"], "Revisando el archivo de Modern Warfare 4…");
  EXPECT_EQ(r["cfg_game"]["sel"], "mw4");
  EXPECT_EQ(r["cfg_game"]["manual"], true);
  EXPECT_EQ(norvane::dump_compact(s->app_config),
            R"({"port":1,"_cfg_prefer":"cod26","_cfg_avoid":[],"_cfg_strict":true,"_cfg_game_name":"Modern Warfare 4"})");
  // Wrong letter case, a tag, a number and null are refused, and the earlier choice stays as it
  // was.
  for (const Json& bad : {Json("MW4"), Json("cod26"), Json(4), Json(nullptr)})
    EXPECT_EQ(api_cfg_game(*s, Json{{"game", bad}}), (Json{{"ok", false}, {"msg", "Juego no válido."}})) << bad;
  EXPECT_EQ(s->chosen_game, "mw4");

  // The id is valid, so the request is accepted, but with no profile Battlefield is not on offer.
  // The selection falls back to "bo7", and the hints follow that selection and not the request.
  const Json bf6 = api_cfg_game(*s, Json{{"game", "bf6"}});
  EXPECT_EQ(bf6["ok"], true);
  EXPECT_EQ(bf6["msg"], "Revisando el archivo de …") << "no profile: the default applies";
  EXPECT_EQ(bf6["cfg_game"]["sel"], "bo7");
  EXPECT_EQ(bf6["cfg_game"]["manual"], false);
  EXPECT_EQ(s->app_config["_cfg_prefer"], "cod25");
}

}  // namespace
}  // namespace tervalune

// What this module keeps for the whole process is forgotten after every test of the program.
namespace TVN_TEST_NS {
// The constant exists only for its initialiser, which registers the reset when the program starts,
// before any test runs.
const bool kModuleReset = norvane::testing::register_test_reset([] {
  tervalune::backend_reset_for_tests();
  tervalune::review_seams_reset_for_tests();
  tervalune::set_game_config_files_for_tests({});
});
}  // namespace
