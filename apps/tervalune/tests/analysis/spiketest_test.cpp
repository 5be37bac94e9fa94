/*
 * Drives the spike-cause test through its module functions and its HTTP route. The run lives
 * inside the module, so the fixture only moves a fake clock, calls the engine tick and pushes
 * frames into its own store; the pauses, the view and the tones are then compared with what each
 * second should give. The analysis is also called directly with hand-made rows, which tries its
 * thresholds without playing a run. Time has to move in the fixture's own value and in the fake
 * clock together, since the tick is given no time and the view is.
 */
#include "analysis/spiketest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "api/appcontext.h"
#include "base/app.h"
#include "base/engine.h"
#include "base/i18n.h"
#include "frames/frames.h"
#include "norvane-core/desktop/beep.h"
#include "http_support.h"
#include "seam_reset.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

// The initialiser runs before main and hands over the module's reset, because a run outlives the
// test that began it: ViewCountsDown ends with its run still going, and a later start would be
// refused as already in progress.
const bool kModuleReset = norvane::testing::register_test_reset([] { spiketest_reset_for_tests(); });

using Beeps = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Waits (up to a minute) until `n` tones were played, then gives them.
Beeps wait_for_beeps(std::size_t n) {
  // 600 rounds of 100 ms make the minute, and the loop stops as soon as enough tones are there. On
  // a timeout the shorter list is returned, so the caller's comparison fails instead of the test
  // hanging.
  for (int i = 0; i < 600 && norvane::recent_beeps().size() < n; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return norvane::recent_beeps();
}

// A run driven one engine tick per second on a fake clock, with a frame store the test fills.
class SpikeTestRun : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::clear_recent_beeps();
    clock_->set_unix(now_);
  }
  Json start(bool overlay = false) {
    return spiketest_action(Json{{"action", "start"}}, true, true, overlay);
  }
  // One tick `secs` later; then `frames` frames of `ft` ms arrive.
  SpikeTestPauses tick(double secs = 1, bool game = true, bool frames_active = true, int frames = 0, double ft = 16.0) {
    // The clock moves before the tick and the frames are pushed after it, so a frame given here
    // cannot affect the pauses returned by the same call.
    now_ += secs;
    clock_->set_unix(now_);
    const SpikeTestPauses p = spiketest_tick(hub_.get(), frames_active, game);
    Frame f;
    f.ft = ft;
    for (int i = 0; i < frames; ++i) frame_store_push(*hub_, f);
    return p;
  }
  Json view() { return spiketest_view(now_); }

  double now_ = 1'800'000'000.0;
  norvane::testing::ScopedFakeClock clock_;
  FrameHubHandle hub_ = new_frame_hub();
};

// Replies are compared as dumped text, so key order is checked too. An action that is not a string
// and a body that is not an object get the answer for an unknown action, and a cancel with no run
// still succeeds.
TEST_F(SpikeTestRun, ActionsInTableOrder) {
  struct Case {
    Json body;
    bool game, frames;
    std::string reply;
  } cases[] = {
      {Json{{"action", "start"}}, false, true, R"({"ok":false,"msg":"Abre el juego primero: la prueba mide sus cuadros."})"},
      {Json{{"action", "start"}}, true, false,
       R"({"ok":false,"msg":"Todavía no llegan los FPS del juego. Entra a una partida o al campo de práctica y vuelve a intentarlo."})"},
      {Json{{"action", 5}}, true, true, R"({"ok":false,"msg":"Acción desconocida."})"},
      {Json::array(), true, true, R"({"ok":false,"msg":"Acción desconocida."})"},
      {Json{{"action", "cancel"}}, true, true, R"({"ok":true,"msg":"Prueba cancelada."})"},
      {Json{{"action", "clear"}}, true, true, R"({"ok":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(spiketest_action(c.body, c.game, c.frames, false).dump(), c.reply) << c.body;
  EXPECT_FALSE(spiketest_running());

  const Json started = start();
  EXPECT_EQ(started["ok"], true);
  EXPECT_TRUE(started["msg"].get<std::string>().starts_with("Vuelve al juego en los próximos 10 s"));
  EXPECT_TRUE(spiketest_running());
  // A running test refuses a second start before it looks at the game.
  EXPECT_EQ(spiketest_action(Json{{"action", "start"}}, false, false, false).dump(),
            R"({"ok":false,"msg":"La prueba ya está en curso."})");
  EXPECT_EQ(spiketest_action(Json{{"action", "cancel"}}, true, true, false)["ok"], true);
  EXPECT_FALSE(spiketest_running());
  EXPECT_EQ(tick(), SpikeTestPauses{});
}

// The lengths are 10 s of preparation plus 15 s a phase: 10 + 5 × 15 = 85, and 10 + 6 × 15 = 100
// with the overlay phase.
TEST_F(SpikeTestRun, PhasesPausesLengthAndBeeps) {
  struct Case {
    bool overlay;
    std::vector<std::string> ids;
    int secs;
  } cases[] = {{false, {"base", "mon", "net", "all", "base2"}, 85},
               {true, {"base", "mon", "net", "ov", "all", "base2"}, 100}};
  for (const auto& c : cases) {
    // Both cases share one list of tones, so the second would otherwise also find those of the
    // first.
    norvane::clear_recent_beeps();
    const Json started = start(c.overlay);
    ASSERT_EQ(started["ok"], true);
    EXPECT_EQ(view()["steps"], c.ids.size());
    std::vector<std::string> seen;
    int elapsed = 0;
    SpikeTestPauses p;
    do {
      p = tick(1, true, true, 60);
      ++elapsed;
      const Json v = view();
      const std::string phase = v.value("phase", "");
      // A phase is noted once, when it differs from the last one noted. The empty name comes from
      // value() once the run is over and the view has no phase.
      if (!phase.empty() && phase != "prep" && (seen.empty() || seen.back() != phase)) seen.push_back(phase);
      if (elapsed == 9) {
        EXPECT_EQ(p, (SpikeTestPauses{.active = true}));
      }
      if (elapsed == 10) {
        EXPECT_EQ(wait_for_beeps(1), (Beeps{{880, 120}}));
      }
      // The "all" phase pauses everything; "mon" only the sensors.
      const SpikeTestPauses expected = phase == "all"   ? SpikeTestPauses{true, true, true, true}
                                       : phase == "mon" ? SpikeTestPauses{true, true, false, false}
                                       : phase == "net" ? SpikeTestPauses{true, false, true, false}
                                       : phase == "ov"  ? SpikeTestPauses{true, false, false, true}
                                                        : SpikeTestPauses{.active = !phase.empty()};
      EXPECT_EQ(p, expected) << v;
    } while (spiketest_running() && elapsed < 200);
    EXPECT_EQ(elapsed, c.secs);
    // The start's reply and the capture advice quote the length the run took.
    EXPECT_EQ(spiketest_length_secs(c.overlay), c.secs);
    const std::string secs = std::to_string(c.secs);
    EXPECT_NE(started["msg"].get<std::string>().find("La prueba dura unos " + secs + " s;"), std::string::npos)
        << started["msg"];
    EXPECT_NE(translate_json_value(started)["msg"].get<std::string>().find("The test takes about " + secs + " s;"),
              std::string::npos)
        << translate_json_value(started)["msg"];
    EXPECT_EQ(p, SpikeTestPauses{});
    EXPECT_EQ(seen, c.ids);
    EXPECT_EQ(wait_for_beeps(3), (Beeps{{880, 120}, {880, 120}, {1100, 160}}));
    // Even frames give no spike at all: too few to say anything.
    const Json result = view()["result"];
    EXPECT_EQ(result["title"], "Casi no hubo micro-picos durante la prueba");
    ASSERT_EQ(result["phases"].size(), c.ids.size());
    EXPECT_EQ(result["phases"][0]["valid"], true);
    EXPECT_EQ(result["phases"][0]["fps"], 62.5);
  }
}

TEST_F(SpikeTestRun, TheGameClosingEndsTheRunWithoutABeep) {
  start();
  tick(3);
  EXPECT_EQ(tick(1, false), SpikeTestPauses{});
  EXPECT_FALSE(spiketest_running());
  EXPECT_EQ(view().dump(),
            R"({"running":false,"result":{"ok":false,"title":"Prueba interrumpida","text":"Se cerró el juego antes de terminar.","phases":[]}})");
  // A tone may be recorded some time after the call that causes it, so its absence can only be
  // checked after a short wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(norvane::recent_beeps().empty());
  // "clear" removes the result; a new start does too.
  spiketest_action(Json{{"action", "clear"}}, true, true, false);
  EXPECT_EQ(view()["result"], nullptr);
}

TEST_F(SpikeTestRun, RowsNeed120FramesAndLiveFramesAfterTheMark) {
  start();
  tick(10);  // the first phase begins
  // "base": 119 frames after the mark; "mon": 120 slow frames (9.6 s); "net": enough frames, but
  // the frame statistics stopped for two ticks after the mark.
  auto phase = [&](int frames, double ft, int frameless) {
    // The parts add up to the 15 s of a phase whatever `frameless` is: 3 + 2 + 1 + 9 with two such
    // ticks, 3 + 0 + 1 + 11 with none.
    tick(3);  // the mark
    for (int i = 0; i < frameless; ++i) tick(1, true, false);
    tick(1, true, true, frames, ft);
    tick(15 - 4 - frameless);  // the phase ends
  };
  // One frame short of 120: the row then carries no figures, only its id and label.
  phase(119, 16.0, 0);
  // 120 frames are just enough, and 1000 / 80 gives the 12.5 FPS expected below. Slow but even
  // frames are no spikes, hence n = 0.
  phase(120, 80.0, 0);
  // 900 frames are plenty, yet two ticks without live statistics spoil the row, though its figures
  // stay in it. The fourth phase has one such tick and is still valid.
  phase(900, 16.0, 2);
  spiketest_action(Json{{"action", "clear"}}, true, true, false);  // the run goes on
  EXPECT_TRUE(spiketest_running());
  phase(900, 16.0, 1);
  phase(900, 16.0, 0);
  const Json rows = view()["result"]["phases"];
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].dump(), R"({"valid":false,"id":"base","label":"Todo normal"})");
  EXPECT_EQ(rows[1]["valid"], true);
  EXPECT_EQ(rows[1]["n"], 0);
  EXPECT_EQ(rows[1]["fps"], 12.5);
  EXPECT_EQ(rows[2]["valid"], false);
  EXPECT_TRUE(rows[2].contains("per_10s"));
  EXPECT_EQ(rows[3]["valid"], true);
  EXPECT_EQ(rows[4]["label"], "Todo normal otra vez");
  // The tones may still be on their way; waiting for all three keeps them out of the next test's
  // list.
  wait_for_beeps(3);
}

TEST_F(SpikeTestRun, ViewCountsDown) {
  start(true);
  // Only `now_` moves and no tick runs: the view works out its countdown from the time it is
  // given. 3 s into the preparation leaves 7 s of it and 97 of the 100 s in all.
  now_ += 3;
  EXPECT_EQ(view().dump(), R"({"running":true,"phase":"prep","label":"Vuelve al juego…","step":0,"steps":6,"left":7.0,"total_left":97})");
  now_ += 0.5;
  EXPECT_EQ(view()["left"], 7.0);  // 6.5 rounds away from zero
  // 3 + 0.5 + 6.5 makes the 10 s of preparation. With 15 s more and 4 s into the second phase, 11
  // s of that phase remain and 100 − 29 = 71 s of the run.
  tick(6.5);
  tick(15);  // the second phase begins
  now_ += 4;
  EXPECT_EQ(view().dump(),
            R"({"running":true,"phase":"mon","label":"Sin lecturas de sensores y procesos de Tervalune","step":2,"steps":6,"left":11.0,"total_left":71.0})");
  wait_for_beeps(1);
}

Json row(std::string_view id, double per_10s, Json period = nullptr) {
  return Json{{"per_10s", per_10s}, {"period", period}, {"valid", true}, {"id", id}, {"label", spiketest_phase_label(id)}};
}

TEST(SpikeTestAnalysis, CulpritThresholdsAndTexts) {
  struct Case {
    std::vector<Json> rows;
    Json culprit;
    std::string title_or_text;
  } cases[] = {
      {{row("base", 4.0), row("mon", 1.4), row("net", 3.0), row("base2", 4.0)}, "mon", ""},
      {{row("base", 4.0), row("mon", 1.5), row("net", 3.0), row("all", 3.0), row("base2", 4.0)}, "external", ""},
      {{row("base", 6.0), row("net", 1.1), row("all", 1.0), row("base2", 2.0)}, "all", "repítela para confirmar."},
      {{row("base", 1.49), row("mon", 0.0), row("base2", 1.49)}, nullptr, "Casi no hubo micro-picos durante la prueba"},
      {{row("base", 4.0), row("mon", 3.0), row("net", 3.0), row("ov", 3.0), row("all", 1.0)}, "all", ""},
  };
  for (const auto& c : cases) {
    const Json r = spiketest_final_analysis(c.rows);
    EXPECT_EQ(r["culprit"], c.culprit) << r;
    if (!c.title_or_text.empty()) {
      EXPECT_TRUE(r["title"] == c.title_or_text || r["text"].get<std::string>().ends_with(c.title_or_text)) << r;
    }
    EXPECT_EQ(r["phases"].size(), c.rows.size());
  }
  EXPECT_EQ(spiketest_final_analysis(cases[4].rows)["action"], "light");

  // 5.0 and 4.0 average to the 4.5 quoted in the text. Sensors (0.8) and network (0.5) both fall,
  // so the lower is the culprit and the other is named as having dropped too. Pausing all gave
  // 0.1, yet a single part that explains the spikes is preferred.
  const Json net = spiketest_final_analysis(
      {row("base", 5.0, 1.25), row("mon", 0.8), row("net", 0.5), row("ov", 4.0), row("all", 0.1), row("base2", 4.0)});
  EXPECT_EQ(net["culprit"], "net");
  EXPECT_EQ(net["title"], "La causa son las mediciones de red de Tervalune");
  EXPECT_EQ(net["action"], "light");
  const std::string text = net["text"];
  EXPECT_TRUE(text.ends_with(
      " Con todo normal: 4.5 picos cada 10 s (se repetían cada 1.25 s); en pausa: 0.5. También bajaron con: sin lecturas de "
      "sensores y procesos de tervalune."))
      << text;

  const Json none = spiketest_final_analysis({Json{{"valid", false}, {"id", "base"}, {"label", "Todo normal"}}, row("mon", 0.1)});
  EXPECT_EQ(none["ok"], false);
  EXPECT_EQ(none["title"], "La prueba no pudo medir los cuadros");

  const Json outside = spiketest_final_analysis({row("base", 3.0), row("mon", 3.0), row("ov", 2.9)});
  EXPECT_EQ(outside["text"],
            "Los micro-picos siguieron igual con cada parte de Tervalune en pausa, y también con todo en pausa a la vez (3.0 "
            "cada 10 s). La causa es otro programa o un driver. Revisa la lista de programas de monitoreo, RGB y "
            "periféricos de abajo: ciérralos uno por uno y repite la prueba. Si siguen, usa LatencyMon (gratis) con el "
            "juego abierto: dice qué driver tarda más.");
}

TEST(SpikeTestTexts, EveryResultReadsInEnglish) {
  const Json r = spiketest_final_analysis(
      {row("base", 5.0, 1.25), row("mon", 0.8), row("net", 0.5), row("ov", 4.0), row("base2", 2.0)});
  const Json en = translate_json_value(r);
  EXPECT_EQ(en["title"], "The cause is Tervalune's network measurements");
  const std::string text = en["text"];
  EXPECT_EQ(text.find("Con todo"), std::string::npos) << text;
  EXPECT_NE(text.find("Also dropped with: "), std::string::npos) << text;
  EXPECT_EQ(en["phases"][1]["label"], "Without Tervalune's sensor and process readings");
  for (const char* es : {"Prueba cancelada.", "La prueba ya está en curso.", "Vuelve al juego…", "Todo normal otra vez"})
    EXPECT_NE(translate_json_value(Json(es)), Json(es)) << es;
}

TEST(SpikeTestRoute, FramesArrivingStartAndTheReplyIsAlways200) {
  AppContext app = make_app_context();
  attach_spiketest(app);
  auto ctx = testing::make_context();
  ctx->routes = app.routes;
  ctx->engine_shared->snapshot = Json{{"game", {{"running", true}}}, {"fps", {{"active", true}}}};
  HttpReply r = handle_request(testing::post("/api/spiketest", R"({"action":"start"})"), *ctx);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(testing::body_json(r)["ok"], true);
  EXPECT_EQ(spiketest_view(norvane::now_unix_secs())["steps"], 5);  // no overlay state: not shown
  // The accepted start left a run going; without this reset the second request would be refused
  // for that reason and the flag would go untested.
  spiketest_reset_for_tests();
  // The frame limiter's state does not stand for frames arriving.
  ctx->engine_shared->snapshot = Json{{"game", {{"running", true}}}, {"fpslim", {{"active", true}}}};
  r = handle_request(testing::post("/api/spiketest", R"({"action":"start"})"), *ctx);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(testing::body_json(r)["ok"], false);
}

TEST(SpikeTestRoute, GameAndFramesFromOneSnapshot) {
  SpikeTestInputs seen;
  auto ctx = testing::make_context(8765, [&](RouteRegistry& r) {
    r.attach(Method::Post, "/api/spiketest", [&](const RouteCall& c) {
      seen = spiketest_inputs(c);
      return c.json(Json::object());
    });
  });
  // Frames arriving is the live frame statistics' flag, not the frame limiter's.
  ctx->engine_shared->snapshot = Json{{"game", {{"running", true}}}, {"fps", {{"active", 1}}}, {"fpslim", {{"active", true}}}};
  handle_request(testing::post("/api/spiketest"), *ctx);
  // The number 1 is not a boolean true, so frames do not count as arriving. The second snapshot
  // has no "game" block at all, which reads as not running.
  EXPECT_TRUE(seen.game_running);
  EXPECT_FALSE(seen.frames_active);
  ctx->engine_shared->snapshot = Json{{"fps", {{"active", true}}}};
  handle_request(testing::post("/api/spiketest"), *ctx);
  EXPECT_FALSE(seen.game_running);
  EXPECT_TRUE(seen.frames_active);
}

}  // namespace
}  // namespace tervalune
