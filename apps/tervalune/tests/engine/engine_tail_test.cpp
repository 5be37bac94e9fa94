/*
 * Checks the closing keys of a snapshot: refresh rate, measured target, administrator flag and
 * time. measure_view turns a target, the frame statistics and a count of drawing surfaces into
 * display text and warnings; add_tail_keys puts such a view into the snapshot from the engine
 * state, with the count coming from the frame hub. Some tests compare dumped JSON, so key order
 * and number format matter there as much as the values.
 */
#include "engine/engine_tail.h"

#include <gtest/gtest.h>

#include "frames/frames.h"
#include "engine_fakes.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

const Json kMonitor = {{"name", "\\\\.\\DISPLAY2"}, {"primary", true}, {"adapter", "NVIDIA GeForce RTX 4070"},
                       {"width", 2560},       {"height", 1440},   {"hz", 165},
                       {"max_hz", 165}};

TEST(MeasureView, AGameOnItsOwnCard) {
  const Json target = {{"name", "cod25-cod.exe"}, {"pid", 4242},        {"kind", "game"},
                       {"game_gpu", "RTX 4070"}, {"stats_gpu", "NVIDIA GeForce RTX 4070"},
                       {"monitor", kMonitor},     {"monitors", 1}};
  const Json fps = {{"present_mode", {{"label", "Hardware: Independent Flip"}}}};
  // The monitor text drops the device prefix that monitor_device keeps. "RTX 4070" and "NVIDIA
  // GeForce RTX 4070" must count as one card despite the different spelling, or the warning list
  // would not be empty.
  EXPECT_EQ(measure_view(target, fps, 1).dump(),
            R"j({"process":"cod25-cod.exe (PID 4242)","kind":"game","game_gpu":"RTX 4070","stats_gpu":"NVIDIA GeForce RTX 4070",)j"
            R"j("monitor":"DISPLAY2 · 2560×1440 · 165 Hz","monitor_device":"\\\\.\\DISPLAY2","monitor_primary":true,)j"
            R"j("monitor_adapter":"NVIDIA GeForce RTX 4070","monitors":1,"mode":"Hardware: Independent Flip","swapchains":1,"warns":[]})j");
}

TEST(MeasureView, WarningsInOrder) {
  Json monitor = kMonitor;
  monitor["adapter"] = "AMD Radeon(TM) Graphics";
  const Json target = {{"name", "Blender.exe"}, {"kind", "app"},     {"game_gpu", "RTX 4070"},
                       {"stats_gpu", "Radeon"}, {"monitor", monitor}, {"monitors", 2}};
  const Json fps = {{"present_mode", {{"label", "Composed: Flip"}}}};
  const Json v = measure_view(target, fps, 2);
  // The target has no process id, which is printed as null instead of failing.
  EXPECT_EQ(v["process"], "Blender.exe (PID null)");
  std::vector<std::string> levels;
  for (const auto& w : v["warns"]) levels.push_back(w["level"]);
  EXPECT_EQ(levels, (std::vector<std::string>{"yellow", "yellow", "red", "info", "info"}));
  EXPECT_EQ(v["warns"][2]["text"],
            "El monitor del juego está conectado a AMD Radeon(TM) Graphics, pero el juego corre en RTX 4070: cada cuadro se "
            "copia de una tarjeta a otra (menos FPS y más input lag). Conecta ese monitor a RTX 4070 o mueve el juego a un "
            "monitor conectado a ella.");

  // Takes the causes away one by one: a count that is not an integer, an empty statistics card, no
  // monitor and a single surface. Five warnings shrink to one.
  Json quiet = target;
  quiet["monitors"] = 2.0;  // not an integer
  quiet["stats_gpu"] = "";
  quiet.erase("monitor");
  const Json q = measure_view(quiet, fps, 1);
  EXPECT_EQ(q["warns"].size(), 1u) << q.dump();
  EXPECT_EQ(q["stats_gpu"], "");
  EXPECT_TRUE(q["monitor"].is_null());
  EXPECT_TRUE(q["monitor_adapter"].is_null());
  EXPECT_EQ(q["monitor_primary"], false);
  // A dash as the label means no known mode, so the view gives null rather than the dash.
  EXPECT_TRUE(measure_view(quiet, Json{{"present_mode", {{"label", "—"}}}}, 0)["mode"].is_null());
}

TEST(TailKeys, RefreshRateAsAFloatAndNullWithoutTarget) {
  norvane::testing::ScratchDir dir;
  norvane::testing::ScopedFakeClock clock;
  clock->set_unix(1'800'000'000.5);
  EngineState s = testing::test_engine_state(dir.path());
  s.admin = true;
  Json snap = Json::object();
  add_tail_keys(s, snap);
  // Without a target both keys are still there as null, so a reader need not tell a missing key
  // from an empty one.
  EXPECT_EQ(snap.dump(), R"({"max_hz":null,"measure":null,"admin":true,"time":1800000000.5})");

  s.measure = Json{{"name", "cod25-cod.exe"}, {"pid", 1}, {"monitor", kMonitor}};
  // An integer on purpose: the top-level key must still come out as 144.0. The monitor text keeps
  // 165 because it shows the current rate, not the maximum.
  s.measure->at("monitor")["max_hz"] = 144;
  Json with = Json::object();
  add_tail_keys(s, with);
  EXPECT_TRUE(with["max_hz"].is_number_float());
  EXPECT_EQ(with["max_hz"].dump(), "144.0");
  EXPECT_EQ(with["measure"]["monitor"], "DISPLAY2 · 2560×1440 · 165 Hz");
  EXPECT_EQ(with["measure"]["swapchains"], 0);
}

TEST(TailKeys, DrawingSurfacesComeFromTheFrameStore) {
  norvane::testing::ScratchDir dir;
  EngineState s = testing::test_engine_state(dir.path());
  s.capture.hub = new_frame_hub();
  // The count reaches the view through the hub alone; the target record says nothing about
  // surfaces.
  frame_store_set_swapchains(*s.capture.hub, 2);
  s.measure = Json{{"name", "cod25-cod.exe"}, {"pid", 1}, {"monitor", kMonitor}, {"monitors", 1}};
  Json snap = Json::object();
  add_tail_keys(s, snap);
  EXPECT_EQ(snap["measure"]["swapchains"], 2);
  ASSERT_EQ(snap["measure"]["warns"].size(), 1u) << snap["measure"].dump();
  EXPECT_EQ(snap["measure"]["warns"][0]["text"],
            "El juego tiene 2 superficies de dibujo; se mide la que más cuadros presenta (la del juego).");
}

}  // namespace
}  // namespace tervalune
