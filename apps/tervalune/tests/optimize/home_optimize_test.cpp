// The one-click optimisation: the plan's members from the check list, the game file and its twins,
// frame generation, the driver cap and the slimming preset; applying a fresh plan's ticked members
// in one history event; re-applying what regressed after a game patch.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/engine.h"
#include "base/history.h"
#include "gamesettings/bf6cfg.h"
#include "optimize/fixes.h"
#include "optimize/home.h"
#include "optimize/optimize.h"
#include "slimming/slimstore.h"
#include "norvane-core/files/datadir.h"
#include "seam_reset.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;

// The constant is there for its initialiser: it registers the slimming-store reset during static
// initialisation, before gtest runs a test. Nothing here reads the value.
const bool kSlimReset = norvane::testing::register_test_reset([] { slim_store_reset_for_tests(); });

// Builds one check row with fixed ends: value "a", recommendation "b" and the name "N " plus the
// id. So row("hags", "yellow", "fix") should become a step named "N hags" going from "a" to "b".
// The default category is the one counted under "win" in ready_counts.
Json row(const char* id, const char* status, const char* type, const char* cat = "Windows y modo juego") {
  return Json{{"id", id}, {"name", std::string("N ") + id}, {"cat", cat}, {"status", status},
              {"value", "a"},  {"rec", "b"},                  {"action", {{"type", type}}}};
}

// Gives each test the plan's inputs one by one: the stored review, the game context, the slimming
// page and the saved optimisation state. A test sets the inputs it needs and then calls plan(),
// which reads them afresh.
class OptimizePlan : public ::testing::Test {
 protected:
  // The app folder is pointed at the scratch directory before the first data_dir() call, so the
  // folder is created after the redirect. The history and the slimming store are then emptied so
  // that nothing carries over from the previous test.
  void SetUp() override {
    norvane::set_app_dir_for_tests(dir_.path());
    fs::create_directories(norvane::data_dir());
    history_reset_for_tests();
    slim_store_reset_for_tests();
    slim_page_cache_store(Json{{"items", Json::array()}});
    state_ = make_backend_state(Json::object(), std::make_shared<EngineShared>());
    // The lambda reads context_ when it is called, not when it is installed, so a test can assign
    // context_ after SetUp. It captures this, which ties it to the life of the fixture.
    set_game_config_analyzer([this](const Json&, const Json&) -> std::optional<Json> { return context_; });
  }
  // Both hooks live outside the fixture and hold lambdas that capture it, so they must be removed
  // before it is destroyed. The fix catalogue is cleared here too, because OptimizeApply installs
  // one but adds no TearDown of its own.
  void TearDown() override {
    set_game_config_analyzer(nullptr);
    set_fix_catalogue(nullptr);
    history_reset_for_tests();
  }
  // Replaces the whole review under its lock, so rows from an earlier call in the same test are
  // gone. A test that passes its own info must repeat gc_ctx, since the default is not merged in.
  void review(Json checks, Json info = Json{{"gc_ctx", {{"cfg", "x"}}}}) {
    std::lock_guard g(state_->review_lock);
    state_->review = Json{{"checks", std::move(checks)}, {"info", std::move(info)}};
  }
  void running(bool on) { publish_snapshot(*state_->engine_shared, Json{{"game", {{"running", on}}}}); }
  // Holds the review loop as running, so the green-ids thread an apply starts waits instead of
  // running a review of this PC; `settle` lets it end and waits for the ids it stores.
  void hold_review() {
    {
      // Copied under the lock before the apply starts, because settle() needs the test's own
      // review to put back.
      std::lock_guard g(state_->review_lock);
      held_ = state_->review;
    }
    // ASSERT_TRUE requires a function that returns void, which is why this is a helper of its own.
    // A failure here leaves only this helper, not the test that called it.
    ASSERT_TRUE(begin_review(*state_));
  }
  void settle() {
    // Cleared before the hold is lifted. The loop below takes a non-null green_ids as the sign
    // that the background thread has finished, so an old value would end the wait at once, and
    // clearing later could wipe the new ids.
    optimize_state_write(*state_, {{"green_ids", nullptr}});
    {
      std::lock_guard g(state_->review_flags_lock);
      // Resetting the flags ends the hold that begin_review() took, and the waiting thread can go
      // on.
      state_->review_flags = {};
    }
    // Polls every 100 ms for at most 600 rounds, about 60 seconds. Running out of time is not
    // reported as a failure; the code simply goes on to restore the review.
    for (int i = 0; i < 600 && optimize_state_read(*state_, "green_ids").is_null(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A thread that started only after the hold ended runs a review of its own: the test's review
    // is put back.
    std::lock_guard g(state_->review_lock);
    state_->review = held_;
  }
  // Files go to one shared "juego" folder, which is what makes cfg.txt, cfg.txt0 and cfg.txt1
  // neighbours. Binary mode keeps "\n" as written, and the temporary stream closes at the end of
  // its statement, so the content is on disk before the path is returned.
  std::string write_game_file(const char* name, const std::string& text) {
    const fs::path file = dir_.path() / "juego" / name;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return norvane::path_to_utf8(file);
  }
  Json plan(bool keep_fg = false) { return build_optimize_plan(*state_, keep_fg); }

  norvane::testing::ScratchDir dir_;
  BackendHandle state_;
  // What the fake analyser hands out as the game context. It stays null unless a test fills it,
  // and then the plan has no game file.
  Json context_;
  // The review saved by hold_review() and restored by settle(). It is an optional like the one in
  // the state, so having no review is restored as such.
  std::optional<Json> held_;
};

TEST_F(OptimizePlan, WithoutInputsEveryMemberIsThereAndNothingToDo) {
  const Json p = plan();
  std::vector<std::string> keys;
  for (const auto& [k, v] : p.items()) keys.push_back(k);
  // Compares order as well as presence. The expected order is not alphabetical, so it holds only
  // while the plan's JSON type keeps keys in insertion order.
  EXPECT_EQ(keys, (std::vector<std::string>{"profile", "framegen", "keep_fg", "profile_info", "steps", "game_changes",
                                            "game_file", "game_blocked", "nv", "manual", "nothing", "windows",
                                            "ready_counts", "rwc", "hw_suggestions", "game_running"}));
  EXPECT_EQ(p["profile"], "competitivo");
  EXPECT_EQ(p["profile_info"], optimize_profiles_json()["competitivo"]);
  EXPECT_TRUE(p["game_file"].is_null());
  EXPECT_TRUE(p["nv"].is_null());
  EXPECT_EQ(p["nothing"], true);
  EXPECT_EQ(p["ready_counts"], Json::parse(R"j({"game":0,"drv":0,"win":0,"net":0})j"));
  EXPECT_EQ(plan(true)["keep_fg"], true);
}

TEST_F(OptimizePlan, CheckRowsGiveStepsManualNamesAndCounts) {
  Json hags = row("hags", "yellow", "fix");
  Json no_value = row("novalue", "red", "fix");
  no_value.erase("value");
  // The flag is given as the number 1, not a boolean, and must still come out as true in the step.
  Json rebooting = row("reb", "red", "fix");
  rebooting["action"]["reboot"] = 1;
  review(Json::array({row("green", "green", "fix"), row("upper", "Yellow", "fix"), hags, no_value, rebooting,
                      row("guide1", "yellow", "multi"), row("hw", "yellow", "open", "Hardware"),
                      row("net", "green", "x", "Red"), row("casa", "green", "x", "Red de casa"),
                      row("nvd", "ignored", "x", "Panel NVIDIA"), row("bf6:Shadows", "red", "fix")}));
  // A hand-work row: an "open" action without a game-setting rule.
  const Json p = plan();
  std::vector<std::string> ids;
  for (const Json& s : p["steps"]) ids.push_back(s["id"]);
  // A step needs a "fix" action and a status spelt exactly "yellow" or "red": "Yellow" is left
  // out. The bf6: row is also missing, as this test chooses no Battlefield 6 game.
  EXPECT_EQ(ids, (std::vector<std::string>{"hags", "novalue", "reb"}));
  // The hags row has no reboot flag in its action, yet its step must ask for one. The novalue row,
  // which has no flag either, must report false.
  EXPECT_EQ(p["steps"][0]["reboot"], true);
  EXPECT_EQ(p["steps"][1]["reboot"], false);
  // A missing value has to become an explicit null. contains() comes first because operator[] on a
  // const JSON object must not be used with an absent key.
  EXPECT_TRUE(p["steps"][1].contains("from") && p["steps"][1]["from"].is_null());
  EXPECT_EQ(p["steps"][2]["reboot"], true);
  EXPECT_EQ(p["steps"][0], Json::parse(R"j({"kind":"fix","id":"hags","name":"N hags","from":"a","to":"b","detail":null,
      "status":"yellow","reboot":true,"cat":"Windows y modo juego"})j"));
  EXPECT_EQ(p["manual"], Json::array({"N guide1"}));
  ASSERT_EQ(p["hw_suggestions"].size(), 1u);
  EXPECT_EQ(p["hw_suggestions"][0]["id"], "hw");
  // The default-category green row gives win 1, and the "ignored" NVIDIA row gives drv 1, so
  // ignored counts as ready. Of the green rows in "Red" and "Red de casa" only one is counted,
  // which leaves net at 1.
  EXPECT_EQ(p["ready_counts"], Json::parse(R"j({"game":0,"drv":1,"win":1,"net":1})j"));
  EXPECT_EQ(p["nothing"], false);
}

TEST_F(OptimizePlan, FrameGenerationNoticesKeepingItAndTheDriverCap) {
  review(Json::array({row("nv_smooth", "red", "fix", "Panel NVIDIA"), row("amd_afmf", "yellow", "fix", "AMD Software"),
                      row("nv_dlss_fgmode", "green", "fix"), row("sm", "yellow", "multi"), row("mo", "yellow", "multi")}),
         Json{{"gc_ctx", {{"cfg", "x"}}}, {"gpu_vendor", "nvidia"}});
  {
    // Index 3 is the row "sm" and index 4 is "mo". Both start as the same kind of manual row; only
    // the new names set them apart, and the lock is held because the review is edited in place.
    std::lock_guard g(state_->review_lock);
    (*state_->review)["checks"][3]["name"] = "Desactiva NVIDIA Smooth Motion";
    (*state_->review)["checks"][4]["name"] = "Motion";
  }
  optimize_state_write(*state_, {{"frl_by_app", true}});
  const Json want_notices = Json::parse(R"j([{"name":"NVIDIA Smooth Motion (driver / NVIDIA App)","where":"driver"},
      {"name":"AMD Fluid Motion Frames (AMD Software)","where":"driver"}])j");
  const Json all = plan();
  // The two pending fixes each give a notice. The green nv_dlss_fgmode row gives none.
  EXPECT_EQ(all["framegen"], want_notices);
  EXPECT_EQ(all["steps"].size(), 2u);
  EXPECT_EQ(all["manual"].size(), 2u);
  EXPECT_EQ(all["nv"], Json::parse(R"j({"sid":277041154,"value":0,"name":"Quitar el tope de FPS anterior del driver",
      "why":"Limpia el tope puesto antes en el driver."})j"));
  const Json kept = plan(true);
  // Keeping frame generation does not hide the notices; it removes the work. Both fix steps
  // disappear, and so does the manual row named after Smooth Motion, while plain "Motion" stays.
  EXPECT_EQ(kept["framegen"], want_notices);
  EXPECT_EQ(kept["steps"], Json::array());
  EXPECT_EQ(kept["manual"], Json::array({"Motion"}));

  // The cap is left alone when the limiter fix is in the plan, and never offered on AMD.
  review(Json::array({row("nv_frl", "red", "fix")}), Json{{"gc_ctx", {{"cfg", "x"}}}, {"gpu_vendor", "nvidia"}});
  EXPECT_TRUE(plan()["nv"].is_null());
  // frl_by_app is still true and no limiter row is present, so the vendor alone decides this case.
  review(Json::array(), Json{{"gc_ctx", {{"cfg", "x"}}}, {"gpu_vendor", "amd"}});
  EXPECT_TRUE(plan()["nv"].is_null());
}

TEST_F(OptimizePlan, SlimmingItemsOfTheRecommendedPreset) {
  slim_page_cache_store(Json{{"items", Json::parse(R"j([
      {"id":"a","name":"A","group":"telemetry","kind":"svc","desc":"d","state":"on","rec":"off","level":"safe"},
      {"id":"b","name":"B","group":"perf","kind":"svc","desc":"e","state":"on","rec":"off","level":"moderate"},
      {"id":"c","name":"C","group":"otro","kind":"task","desc":"f","state":"on","rec":"off","level":"safe"}])j")}});
  const Json p = plan();
  // Item b is at level "moderate" and is left out. Item c shows that an unknown group is still
  // accepted, with an empty group_name, and that "what" repeats the description.
  EXPECT_EQ(p["windows"], Json::parse(R"j([
      {"id":"a","name":"A","group":"telemetry","group_name":"Telemetría y diagnóstico","what":"d","kind":"svc","desc":"d"},
      {"id":"c","name":"C","group":"otro","group_name":"","what":"f","kind":"task","desc":"f"}])j"));
  EXPECT_EQ(p["nothing"], false);
}

TEST_F(OptimizePlan, GameFileChangesAreMergedOverTheTwinsAndLinked) {
  const std::string text = "RendererWorkerCount@0 = 6 // x\nCapFps@0 = true // y\n";
  const std::string path = write_game_file("cfg.txt", text);
  write_game_file("cfg.txt0", text);
  write_game_file("cfg.txt1", text);
  // The worker entry goes from 6 to 4, inside its range of 1 to 16, and the cap entry is paired
  // with fps_cap 141. The "checks" list supplies the detail text for CapFps, while the worker
  // carries its own.
  context_ = Json{{"game", "bo7"},
                  {"path", path},
                  {"worker", {{"key", "RendererWorkerCount"}, {"value", "6"}, {"rec", "4"}, {"detail", "hilos"}}},
                  {"entries", Json::array({Json{{"uid", "RendererWorkerCount"}, {"key", "RendererWorkerCount"},
                                                {"value", "6"}, {"range", {1, 16}}},
                                           Json{{"uid", "CapFps"}, {"key", "CapFps"}, {"value", "True"}}})},
                  {"fps_cap", 141},
                  {"checks", Json::array({Json{{"id", "CapFps"}, {"detail", "tope"}}})}};
  // A yellow row with the rule "fps" keeps the FPS change in the plan; the same row in green
  // removes it further down.
  review(Json::array({Json{{"id", "fps1"}, {"rule", "fps"}, {"status", "yellow"}}}));
  const Json p = plan();
  EXPECT_EQ(p["game_file"], "cfg.txt y cfg.txt0 y cfg.txt1");
  ASSERT_GE(p["game_changes"].size(), 2u) << p["game_changes"].dump();
  // Indexed by uid so that the assertions do not depend on the order of the changes.
  Json by_uid = Json::object();
  for (const Json& c : p["game_changes"]) by_uid[c["uid"].get<std::string>()] = c;
  ASSERT_TRUE(by_uid.contains("RendererWorkerCount"));
  // The worker change is linked to the fixed id render_workers and not to its uid, whereas CapFps
  // keeps its own name as check id. The ignore list used below relies on that fixed id.
  EXPECT_EQ(by_uid["RendererWorkerCount"]["check_id"], "render_workers");
  EXPECT_EQ(by_uid["RendererWorkerCount"]["detail"], "hilos");
  EXPECT_EQ(by_uid["RendererWorkerCount"]["files"].front(), "cfg.txt");
  EXPECT_EQ(by_uid["CapFps"]["check_id"], "CapFps");
  EXPECT_EQ(by_uid["CapFps"]["detail"], "tope");
  EXPECT_EQ(p["game_blocked"], false);

  running(true);
  const Json blocked = plan();
  // A running game only sets the blocked flag. The changes are still listed, with the same count
  // as before.
  EXPECT_EQ(blocked["game_blocked"], true);
  EXPECT_EQ(blocked["game_changes"].size(), p["game_changes"].size());
  running(false);

  // Ignoring the render-thread check drops its change whatever its uid; green FPS checks drop the cap.
  optimize_state_write(*state_, {{"ignored", Json::array({"render_workers"})}});
  review(Json::array({Json{{"id", "fps1"}, {"rule", "fps"}, {"status", "green"}}}));
  const Json trimmed = plan();  // kept whole: the loop reads inside it
  for (const Json& c : trimmed["game_changes"]) {
    EXPECT_NE(c["label"], "Hilos de render (RendererWorkerCount)");
    EXPECT_NE(c["label"], "Límite de FPS en partida (CapFps)");
  }
}

// ---- Applying ----------------------------------------------------------------------------------

class OptimizeApply : public OptimizePlan {
 protected:
  // Replaces the fix catalogue so that applying a step runs no real fix. The id picks the outcome:
  // "bad" fails, "hand" asks for manual work and other ids succeed. Each id is recorded before its
  // outcome is chosen, so failed calls are in calls_ too.
  void SetUp() override {
    OptimizePlan::SetUp();
    set_fix_catalogue([this](std::string_view id, std::string_view) -> std::optional<FixOutcome> {
      calls_.emplace_back(id);
      if (id == "bad") return Json{{"ok", false}, {"msg", "falló"}};
      if (id == "hand") return Json{{"ok", false}, {"manual", true}, {"msg", "hazlo a mano"}};
      return Json{{"ok", true}, {"msg", "hecho"}};
    });
  }
  // Runs the handler between hold and settle, so the thread it starts has stored its ids and the
  // test's review is back before the answer is looked at.
  Json apply(Json body) {
    hold_review();
    Json r = handle_optimize_apply(state_, body);
    settle();
    return r;
  }
  std::vector<std::string> calls_;
};

TEST_F(OptimizeApply, NothingSelectedStillStoresTheProfileAndTime) {
  review(Json::array({row("one", "red", "fix")}));
  // Empty lists mean that nothing was ticked. That differs from leaving the keys out: other tests
  // send an empty object and the whole plan is applied.
  const Json r = apply(Json::parse(
      R"j({"accept":"2026-12-03","profile":"streaming","step_ids":[],"game_uids":[],"slim_ids":[]})j"));
  EXPECT_EQ(r, Json::parse(R"j({"ok":true,"done":[],"errors":[],"reboot":false,"manual":[],"manual_how":[],
      "msg":"Listo: 0 cambios aplicados.","skipped_game":null})j"));
  EXPECT_TRUE(calls_.empty());
  // The request says "streaming", yet "competitivo" is what must be stored.
  EXPECT_EQ(optimize_state_read(*state_, "profile"), "competitivo");
  const std::string at = optimize_state_read(*state_, "optimized_at").get<std::string>();
  // Sixteen characters with '-' at index 4 and ':' at index 13 fit a date and time to the minute,
  // such as 2000-01-02 03:04. The clock value itself is not compared.
  EXPECT_EQ(at.size(), 16u);
  EXPECT_EQ(at[4], '-');
  EXPECT_EQ(at[13], ':');
  EXPECT_TRUE(history_document()["events"].empty());
}

// One step that changes several values: the answer counts them as History counts the event.
TEST_F(OptimizeApply, TheAnswerCountsTheValuesAsTheHistoryDoes) {
  set_fix_catalogue([this](std::string_view id, std::string_view) -> std::optional<FixOutcome> {
    calls_.emplace_back(id);
    // Four items are recorded during a single fix, so there is one "done" line but the message has
    // to say 4.
    for (int i = 0; i < 4; ++i) history_add_item(Json{{"k", "demo"}, {"n", i}});
    return Json{{"ok", true}, {"msg", "hecho"}};
  });
  review(Json::array({row("g1", "red", "fix")}));
  const Json r = apply(Json{{"step_ids", {"g1"}}});
  EXPECT_EQ(r["done"], Json::array({"N g1: hecho"}));
  EXPECT_EQ(r["msg"], "Listo: 4 cambios aplicados.");
  const Json events = history_document()["events"];
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["items"].size(), 4u);
}

// A value whose Windows default already read as the one the fix wrote changed nothing: History
// says so and leaves it out of its count, and so does the answer.
TEST_F(OptimizeApply, TheAnswerLeavesOutAValueThatStoodAtTheOneWritten) {
  static constexpr const char* kGames = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile\\Tasks\\Games";
  set_fix_catalogue([this](std::string_view id, std::string_view) -> std::optional<FixOutcome> {
    calls_.emplace_back(id);
    // Two registry values are recorded, both as absent before the fix. One of them counts as
    // unchanged, which brings the total from 2 down to 1.
    for (const char* name : {"GPU Priority", "Priority"})
      history_add_item(Json{{"k", "reg"}, {"hive", "HKLM"}, {"path", kGames}, {"name", name}, {"existed", false}, {"value", nullptr}});
    return Json{{"ok", true}, {"msg", "hecho"}};
  });
  ChangeKinds kinds;
  add_fix_change_checks(kinds);
  review(Json::array({row("mmcss", "yellow", "fix")}));
  hold_review();
  // Called directly because apply() has no way to pass the kinds, so the hold and settle calls are
  // repeated around it. The same kinds go to api_history() below, which lets both counts use the
  // same checks.
  const Json r = handle_optimize_apply(state_, Json{{"step_ids", {"mmcss"}}}, &kinds);
  settle();
  EXPECT_EQ(r["msg"], "Listo: 1 cambio aplicado.");
  const Json event = api_history(false, &kinds)["events"][0];
  EXPECT_EQ(event["n"], 1);
  EXPECT_EQ(event["changes"][0].value("unchanged", false), true) << event["changes"];
}

TEST_F(OptimizeApply, FixLinesSummaryRebootAndManual) {
  Json bad = row("bad", "red", "fix");
  bad["action"]["reboot"] = true;
  review(Json::array({row("g1", "red", "fix"), row("g2", "yellow", "fix"), bad, row("hand", "red", "fix"),
                      row("skip", "red", "fix")}));
  // "skip" is a valid step in the plan but is not named here, so it must not reach the catalogue.
  const Json r = apply(Json{{"step_ids", {"g1", "g2", "bad", "hand"}}});
  EXPECT_EQ(calls_, (std::vector<std::string>{"g1", "g2", "bad", "hand"}));
  EXPECT_EQ(r["done"], Json::array({"N g1: hecho", "N g2: hecho"}));
  EXPECT_EQ(r["errors"], Json::array({"N bad: falló"}));
  EXPECT_EQ(r["ok"], false);
  // "bad" is the only row with a reboot flag, so the flag in the answer and the closing sentence
  // of the message both come from it.
  EXPECT_EQ(r["reboot"], true);
  // A manual outcome also has ok set to false, but it belongs in the manual lists and not among
  // the errors.
  EXPECT_EQ(r["manual"], Json::array({"N hand"}));
  EXPECT_EQ(r["manual_how"], Json::array({"N hand: hazlo a mano"}));
  // The fake fixes record no history items here, so the count equals the two "done" lines.
  EXPECT_EQ(r["msg"], "Listo: 2 cambios aplicados. 1 no se pudo. Reinicia la PC para que todo tome efecto.");
  const Json events = history_document()["events"];
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["title"], "Optimizar PC");
  EXPECT_EQ(events[0]["source"], "optimizar");
  EXPECT_EQ(events[0]["labels"], r["done"]);
}

TEST_F(OptimizeApply, DriverCapFailsHonestlyAndTheLimiterFixClearsTheFlag) {
  review(Json::array(), Json{{"gc_ctx", {{"cfg", "x"}}}, {"gpu_vendor", "nvidia"}});
  optimize_state_write(*state_, {{"frl_by_app", true}});
  const Json r = apply(Json::object());
  ASSERT_EQ(r["errors"].size(), 1u);
  // Only the step's name is compared, as the reason after the colon is left open.
  EXPECT_TRUE(r["errors"][0].get<std::string>().starts_with("Quitar el tope de FPS anterior del driver: "));
  // The flag has to survive a failed attempt, because the plan offers to remove the cap only while
  // it is set.
  EXPECT_EQ(optimize_state_read(*state_, "frl_by_app"), true);
  apply(Json{{"step_ids", {"nv_frl"}}});
  EXPECT_EQ(optimize_state_read(*state_, "frl_by_app"), false);
}

TEST_F(OptimizeApply, GameFileWrittenOrSkippedWhileTheGameRuns) {
  const std::string path = write_game_file("cfg.txt", "RendererWorkerCount@0 = 6 // x\nCapFps@0 = true // y\n");
  context_ = Json{{"game", "bo7"},
                  {"path", path},
                  {"worker", {{"key", "RendererWorkerCount"}, {"value", "6"}, {"rec", "4"}}},
                  {"entries", Json::array({Json{{"uid", "RendererWorkerCount"}, {"key", "RendererWorkerCount"},
                                                {"value", "6"}, {"range", {1, 16}}},
                                           Json{{"uid", "CapFps"}, {"key", "CapFps"}, {"value", "True"}}})},
                  {"fps_cap", 141}};
  review(Json::array({row("g1", "red", "fix")}));
  ASSERT_EQ(plan()["game_changes"].size(), 2u);

  running(true);
  const Json skipped = apply(Json::object());
  // A skipped game file is not an error: ok stays true, the other step still runs, and the reason
  // is given in skipped_game.
  EXPECT_EQ(skipped["ok"], true);
  EXPECT_EQ(skipped["skipped_game"],
            "RendererWorkerCount no se modifica con el juego en ejecución. No se cambió el archivo de configuración "
            "del juego (2 ajustes, incluido RendererWorkerCount) porque el juego está "
            "abierto: el juego lo sobrescribe al salir. Cierra el juego y vuelve a pulsar «Optimizar».");
  EXPECT_EQ(skipped["done"], Json::array({"N g1: hecho"}));
  running(false);

  // The empty step list keeps g1 from running again. game_uids is absent, so both game changes are
  // selected.
  const Json r = apply(Json{{"step_ids", Json::array()}});
  EXPECT_EQ(r["done"], Json::array({"2 ajustes del juego en cfg.txt"})) << r.dump();
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The recommended 4 replaces the 6, and the "@0" suffix of the key is kept.
  EXPECT_NE(text.find("RendererWorkerCount@0 = 4"), std::string::npos) << text;
  // The write must have left something in the backup folder. This form of is_empty() throws if the
  // folder does not exist, which also fails the test.
  EXPECT_FALSE(fs::is_empty(norvane::data_dir() / "respaldos_juego"));
}

// ---- Re-applying after a game patch ------------------------------------------------------------

TEST_F(OptimizeApply, ReapplyPutsBackOnlyWhatRegressed) {
  review(Json::array({row("g1", "red", "fix"), row("bad", "red", "fix"), row("guide1", "red", "guide")}));
  // Three rows are red, but no green ids are stored yet, so none of them counts as having
  // regressed.
  EXPECT_EQ(handle_reapply_changed(state_),
            Json::parse(R"j({"ok":true,"done":[],"errors":[],"msg":"No había ajustes cambiados que reaplicar."})j"));

  // guide1 was green and is now red, but its action is a guide and not a fix. It is reported for
  // manual attention, with no history event and no catalogue call.
  optimize_state_write(*state_, {{"green_ids", Json::array({"guide1"})}});
  EXPECT_EQ(handle_reapply_changed(state_)["msg"],
            "Los elementos cambiados requieren revisión manual (no son automáticos).");
  EXPECT_TRUE(history_document()["events"].empty());
  EXPECT_TRUE(calls_.empty());

  // Both ids regressed and both have fixes, so one success and one failure show up in the same
  // answer. guide1 is no longer in the stored list and plays no part.
  optimize_state_write(*state_, {{"green_ids", Json::array({"g1", "bad"})}});
  hold_review();
  const Json r = handle_reapply_changed(state_);
  settle();
  EXPECT_EQ(r, Json::parse(R"j({"ok":false,"done":["N g1: hecho"],"errors":["N bad: falló"],"reboot":false,
      "msg":"Listo: se reaplicó 1 ajuste cambiado. 1 no se pudo."})j"));
  const Json events = history_document()["events"];
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["title"], "Reaplicar ajustes tras parche");
}

}  // namespace
}  // namespace tervalune

namespace tervalune {
namespace TVN_TEST_NS {

// Stands in for the Battlefield 6 files of the PC: a profile path chosen by the test, no install
// folders, and an error for each read, whatever the path.
struct FakeBf6 final : Bf6Files {
  std::optional<std::string> profile;
  std::optional<std::string> profsave_file() override { return profile; }
  std::vector<std::string> install_folders() override { return {}; }
  std::expected<std::string, std::string> read_text(const std::string&) override {
    return std::unexpected(std::string("no existe"));
  }
};

TEST_F(OptimizeApply, Battlefield6StepsGoTogetherToOneWrite) {
  FakeBf6 files;
  files.profile = write_game_file("PROFSAVE_profile", "x");
  // The hook keeps a pointer to this local object, so it is set back to null at the end of the
  // test, before the object goes away.
  set_bf6_files_for_tests(&files);
  {
    std::lock_guard g(state_->chosen_game_lock);
    // Choosing bf6 is what lets the bf6: rows become steps; in the earlier test, without that
    // choice, such a row was dropped.
    state_->chosen_game = "bf6";
  }
  review(Json::array({row("bf6:A", "red", "fix"), row("g1", "red", "fix"), row("bf6_usercfg", "yellow", "fix"),
                      row("other", "red", "fix", "Battlefield 6 / REDSEC: archivo de configuración"),
                      row("bf6:B", "red", "fix")}));
  const Json p = plan();
  std::vector<std::string> ids;
  for (const Json& s : p["steps"]) ids.push_back(s["id"]);
  // Steps keep the order of the review. The row "other" is red and fixable but is left out; it is
  // the one filed under a Battlefield 6 configuration category.
  EXPECT_EQ(ids, (std::vector<std::string>{"bf6:A", "g1", "bf6_usercfg", "bf6:B"}));
  EXPECT_EQ(p["game_changes"], Json::array());

  const Json r = apply(Json::object());
  // Only g1 goes through the catalogue. The three bf6 steps are taken out of the one-by-one run,
  // even though g1 stands between them in the plan.
  EXPECT_EQ(calls_, (std::vector<std::string>{"g1"}));
  // Nothing to change in this PC's (absent) Battlefield 6 files: no line, and no fix line for them.
  EXPECT_EQ(r["done"], Json::array({"N g1: hecho"})) << r.dump();
  EXPECT_EQ(r["errors"], Json::array());
  set_bf6_files_for_tests(nullptr);
}

}  // namespace
}  // namespace tervalune
