/*
 * Checks how a slow frame gets its probable cause. The busy times of the graphics card and the
 * processor pick a side, the context's numbers add candidates, and the winner becomes both the
 * event's text and an entry in a ring that the summary counts. The plain tests pass hand-written
 * frames and contexts; those on the fixture use an engine state with a fake clock and a fake
 * machine. Part of that state carries over between calls: disk rates need an earlier byte count,
 * and jumps are measured against running averages.
 */
#include "engine/stutcause.h"

#include <gtest/gtest.h>

#include "engine/engine_events.h"
#include "engine_fakes.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

// The helper's order differs from the record's: HitchRecord takes the time before the frame's
// length, while here the time comes last so that most calls can leave it and the median out.
HitchRecord frame(std::optional<double> gb, std::optional<double> cb, double ft, double median = 8.3, double t = 0) {
  return HitchRecord{gb, cb, t, ft, median};
}

// The card is to blame from 70 % of the frame: 0.7 * 16 = 11.2, so 12 is enough and 11 is not. For
// the processor, 30 of 40 ms is enough and 20 is not. "wait" needs both times known and low; with
// one missing the answer is "unknown". For the shortest frames the length is raised to 0.1 ms, so
// the limit is 0.07: 0.06 stays below it and 0.08 passes.
TEST(StutterSide, BusyShareDecidesTheSide) {
  struct Case {
    std::optional<double> gb, cb;
    double ft;
    const char* side;
  } cases[] = {
      {12, std::nullopt, 16, "gpu"},     // 12 >= 11.2
      {11, std::nullopt, 16, "unknown"}, // GPU known but idle, CPU missing
      {5, 4, 40, "wait"},
      {5, 30, 40, "cpu"},
      {std::nullopt, 30, 40, "cpu"},
      {std::nullopt, 20, 40, "unknown"},
      {-1, 30, 40, "cpu"},  // a negative busy time is not known
      {0.06, std::nullopt, 0.05, "unknown"},  // the frame counts as 0.1 ms, not 0.05
      {0.08, std::nullopt, 0.05, "gpu"},
  };
  for (const auto& c : cases) EXPECT_EQ(stutter_side(frame(c.gb, c.cb, c.ft)), c.side) << c.ft << " " << c.gb.value_or(-9);
}

TEST(StutterCause, FullVramBeatsRamOnATieAndTheEventSaysBoth) {
  const Json ctx = {{"vram_pct", 95.0}, {"ram_pct", 91}};
  // The result is compared as dumped text, so the order of the keys and the wording of the numbers
  // (95.0 shown as 95) are fixed too.
  const Json a = analyze_stutter(frame(5, 4, 40), ctx);
  EXPECT_EQ(a.dump(),
            R"j({"key":"vram","cause":"memoria de la tarjeta gráfica llena (95 %)","tip":"Baja «Objetivo de uso de VRAM» o la calidad de texturas en Gráficos del juego.","side":"wait","also":["la RAM estaba al 91 %"]})j");
  EXPECT_EQ(stutter_event_text(frame(5, 4, 40), a),
            "Tirón de 40.0 ms (lo normal es 8.3 ms) · causa probable: memoria de la tarjeta gráfica llena (95 %) "
            "(también: la RAM estaba al 91 %)");
}

// A background process counts by its jump over its average, and a missing average counts as 0:
// a.exe jumps 20 - 0 and b.exe 30 - 10, a tie that goes to the later one, while the entry whose
// name is a number is passed over. The limit of 4.375 is 35 % of 12.5, one core's share among
// eight. Halves round up in the texts: 40.5 MB/s reads 41 and 88.5 °C reads 89. A null among the
// throttle reasons is left out of the joined list.
TEST(StutterCause, CandidatesByTheirConditions) {
  struct Case {
    const char* what;
    Json ctx;
    HitchRecord d;
    const char* key;
    const char* cause;
  } cases[] = {
      {"system is the drivers", {{"bg", Json::array({Json{{"name", "system"}, {"cpu", 9.6}, {"avg", 1.0}}})}, {"core_pct", 12.5}},
       frame(1, 1, 40), "drivers", "Windows (proceso System: drivers) usó de golpe el 10 % del procesador"},
      {"default core share: 4.4 jumping 3.2 counts",
       {{"bg", Json::array({Json{{"name", "Teams.exe"}, {"cpu", 4.4}, {"avg", 1.2}}})}},
       frame(1, 1, 40), "bg", "Teams.exe usó de golpe el 4 % del procesador"},
      {"default core share: 4.3 is below 4.375", {{"bg", Json::array({Json{{"name", "Teams.exe"}, {"cpu", 4.3}}})}},
       frame(1, 1, 40), "wait", "el cuadro esperó a Windows o al driver (ni la tarjeta ni el juego estaban ocupados)"},
      {"the later of two equal jumps wins",
       {{"bg", Json::array({Json{{"name", "a.exe"}, {"cpu", 20}}, Json{{"name", "b.exe"}, {"cpu", 30}, {"avg", 10}},
                            Json{{"name", 7}, {"cpu", 90}}})}},
       frame(1, 1, 40), "bg", "b.exe usó de golpe el 30 % del procesador"},
      {"throttle reasons", {{"gpu_throttle", Json::array({"Potencia", nullptr, "Temperatura"})}}, frame(15, 1, 16),
       "gpu_clock", "la tarjeta gráfica bajó su reloj (Potencia, Temperatura)"},
      {"sudden clock drop", {{"gpu_clock", 1600}, {"gpu_clock_avg", 1900.0}}, frame(15, 1, 16), "gpu_clock",
       "la tarjeta gráfica bajó su reloj de golpe"},
      {"download without a rate", {{"dl_heavy", true}}, frame(1, 1, 40), "download",
       "el juego estaba descargando (0.0 MB/s, probablemente texturas)"},
      {"disk", {{"game_io_mbs", 40.5}}, frame(1, 1, 40), "disk",
       "el juego estaba leyendo del disco (41 MB/s: cargando una zona o texturas)"},
      {"hot and slow processor", {{"cpu_temp", 88.5}, {"cpu_clock", 3000}, {"cpu_clock_avg", 4000.0}}, frame(1, 30, 40),
       "cpu_heat", "el procesador a 89 °C y bajó su velocidad"},
      {"a text is not a number", {{"vram_pct", "99"}}, frame(12, std::nullopt, 16), "gpu_scene",
       "la tarjeta gráfica tardó en dibujar ese cuadro (escena pesada: humo, explosiones o muchos efectos)"},
      {"nothing at all", Json::object(), frame(std::nullopt, std::nullopt, 40), "unknown", "sin causa clara en ese momento"},
  };
  for (const auto& c : cases) {
    const Json a = analyze_stutter(c.d, c.ctx);
    EXPECT_EQ(a["key"], c.key) << c.what;
    EXPECT_EQ(a["cause"], c.cause) << c.what;
  }
}

// The side is the card's because 30 ms is over 70 % of 40 (28). Four candidates qualify; after the
// winner come the next two by falling score, so the RAM, the lowest, is dropped.
TEST(StutterCause, AtMostTwoOthersFollowTheWinner) {
  const Json ctx = {{"vram_pct", 99}, {"dl_heavy", true}, {"dl_mbs", 12.25}, {"game_io_mbs", 80}, {"ram_pct", 95}};
  const Json a = analyze_stutter(frame(30, 1, 40), ctx);  // side gpu: vram 90, ram 30, download 55, disk 45
  EXPECT_EQ(a["key"], "vram");
  EXPECT_EQ(a["also"], Json::array({"el juego estaba descargando (12.3 MB/s, probablemente texturas)",
                                    "el juego estaba leyendo del disco (80 MB/s: cargando una zona o texturas)"}));
}

// The order of the members matters. `s` takes its data folder from `dir`, and `machine` installs
// itself as the process and performance system when built and withdraws when destroyed, so
// declaring it before `s` keeps it in place for as long as the engine state lives.
class StutterEngine : public ::testing::Test {
 protected:
  norvane::testing::ScratchDir dir;
  norvane::testing::ScopedFakeClock clock;
  testing::FakeMachine machine;
  EngineState s = testing::test_engine_state(dir.path() / "data");
  void SetUp() override { clock->set_unix(1'800'000'000.0); }
};

// The first frame alone would be a "wait", but the RAM at 95 % outranks that. The second hitch has
// no record: its text passes through unchanged and it adds nothing to the ring.
TEST_F(StutterEngine, EachHitchGetsItsOwnCauseAndOneWithoutARecordKeepsItsText) {
  std::vector<FrameEvent> hitches = {
      {"hitch", "yellow", "Tirón de 40.0 ms (lo normal es 8.3 ms)", frame(5, 4, 40, 8.3, 1'800'000'000.0)},
      {"hitch", "red", "Tirón de 90.0 ms (lo normal es 8.0 ms)", std::nullopt},
  };
  deliver_hitch_events(s, std::move(hitches), Json{{"ram_pct", 95}});
  ASSERT_EQ(s.start.events.size(), 2u);
  EXPECT_EQ(s.start.events[0]["text"],
            "Tirón de 40.0 ms (lo normal es 8.3 ms) · causa probable: la RAM estaba al 95 %");
  EXPECT_EQ(s.start.events[0]["level"], "yellow");
  EXPECT_EQ(s.start.events[1]["text"], "Tirón de 90.0 ms (lo normal es 8.0 ms)");
  ASSERT_EQ(s.stutter.ring.size(), 1u);
  EXPECT_EQ(s.stutter.ring[0].key, "ram");
  EXPECT_DOUBLE_EQ(s.stutter.ring[0].t, 1'800'000'000.0);
}

// The ten minutes include their edge: an entry 600 s old is counted and one of 601 s is not, which
// leaves n at 3. Entries are grouped by key, and each group shows the cause and tip of its newest
// entry ("ram 2", "t3").
TEST_F(StutterEngine, SummaryKeepsTenMinutesAndThreeHundredEntries) {
  const double now = 1'800'000'000.0;
  push_cause_entry(s.stutter, {"old", "vieja", now - 601, "t"});
  push_cause_entry(s.stutter, {"ram", "ram 1", now - 600, "t1"});
  push_cause_entry(s.stutter, {"vram", "vram", now - 10, "t2"});
  push_cause_entry(s.stutter, {"ram", "ram 2", now - 5, "t3"});
  EXPECT_EQ(stutter_causes_view(s.stutter, now).dump(),
            R"({"n":3,"list":[{"key":"ram","n":2,"cause":"ram 2","tip":"t3"},{"key":"vram","n":1,"cause":"vram","tip":"t2"}]})");

  // With 301 more entries the ring passes its limit and loses the oldest. The 300 left are all
  // "disk", hence a single group; a leftover "ram" or "vram" would make a second one.
  for (int i = 0; i < 301; ++i) push_cause_entry(s.stutter, {"disk", "d", now, "t"});
  const Json v = stutter_causes_view(s.stutter, now);
  EXPECT_EQ(v["n"], 300u);
  EXPECT_EQ(v["list"].size(), 1u);
}

TEST_F(StutterEngine, ContextFromTheSampleAndTheMeasuredGame) {
  machine.processors = 8;
  s.game = WatchedGame{"cod25-cod.exe", std::nullopt, Json::object(), 0, 0, 4242};
  auto game = machine.add(4242, "cod25-cod.exe");
  // `game` is a copy of what add() returned, so this count reaches the engine through
  // `s.processes.list` below and not through the machine. A reference would not survive the next
  // add(), which may move the vector's elements.
  game.io_bytes = 100ull << 20;
  auto other = machine.add(77, "Teams.exe");
  auto self = machine.add(norvane::current_process_id(), "tervalune.exe");
  s.processes.list = {game, other, self};
  // All three processes jump well above their averages of 1.0, so only the exclusion of the game
  // and of this program can leave Teams.exe alone in the list.
  s.cpu_map = {{4242, 50.0}, {77, 9.0}, {norvane::current_process_id(), 30.0}};
  s.stutter.cpu_baseline = {{4242, 1.0}, {77, 1.0}, {norvane::current_process_id(), 1.0}};
  const Json sample = {{"gpu", {{"vram_used", 6.0 * (1 << 30)}, {"vram_total", 8.0 * (1 << 30)},
                                {"throttle", Json::array({Json{{"level", "info"}, {"label", "Idle"}},
                                                          Json{{"level", "yellow"}, {"label", "Potencia"}}})}}},
                       {"cpu", {{"temp", 70}}},
                       {"ram", {{"pct", 40}}}};

  const double now = 1'800'000'000.0;
  // Expected from the sample: 6 of 8 GiB is 75 %, one of 8 processors is 12.5 %, and a throttle
  // reason of level "info" is not passed on.
  const Json first = build_stutter_context(s, sample, now);
  EXPECT_EQ(first["vram_pct"], 75.0);
  EXPECT_EQ(first["gpu_throttle"], Json::array({"Potencia"}));
  EXPECT_TRUE(first["game_io_mbs"].is_null()) << "no earlier count yet";
  EXPECT_EQ(first["core_pct"], 12.5);
  ASSERT_EQ(first["bg"].size(), 1u) << "neither the game nor this program";
  EXPECT_EQ(first["bg"][0]["name"], "Teams.exe");
  EXPECT_TRUE(first["dl_mbs"].is_null());

  // The rate is the growth since the previous call over the time between them: 20 MiB in 2 s gives
  // 10.0.
  s.processes.list[0].io_bytes = 120ull << 20;
  EXPECT_EQ(build_stutter_context(s, sample, now + 2)["game_io_mbs"], 10.0);
  // A count that falls gives no rate but still becomes the new base, so the next call measures 3 -
  // 1 = 2 MiB over 1 s.
  s.processes.list[0].io_bytes = 1ull << 20;  // a new process under the same pid
  EXPECT_TRUE(build_stutter_context(s, sample, now + 3)["game_io_mbs"].is_null());
  s.processes.list[0].io_bytes = 3ull << 20;
  EXPECT_EQ(build_stutter_context(s, sample, now + 4)["game_io_mbs"], 2.0);

  // A total of 0 gives null, since no percentage can be taken of it.
  EXPECT_TRUE(build_stutter_context(s, Json{{"gpu", {{"vram_used", 1}, {"vram_total", 0}}}}, now)["vram_pct"].is_null());
}

// Process 55 jumps by 39, far more than the 8 of Teams.exe, and is left out only because the
// status lists it as recognised.
TEST_F(StutterEngine, RecognisedProcessesAreNoBackgroundAndDownloadsComeFromTheServerView) {
  machine.processors = 8;
  auto tool = machine.add(55, "afterburner.exe");
  auto other = machine.add(77, "Teams.exe");
  s.processes.list = {tool, other};
  s.cpu_map = {{55, 40.0}, {77, 9.0}};
  s.stutter.cpu_baseline = {{55, 1.0}, {77, 1.0}};
  s.status.recognised = {{55, "MSI Afterburner"}};
  const Json snap = {{"server", {{"dl", {{"last_b", 2'000'000}, {"mbs", 1.91}, {"heavy", true}}}}}};
  const Json ctx = build_stutter_context(s, snap, 1'800'000'000.0);
  ASSERT_EQ(ctx["bg"].size(), 1u) << ctx["bg"].dump();
  EXPECT_EQ(ctx["bg"][0]["name"], "Teams.exe");
  EXPECT_EQ(ctx["dl_mbs"], 1.91);
  EXPECT_EQ(ctx["dl_heavy"], true);
}

TEST_F(StutterEngine, AveragesFollowTheSampleAndForgetEndedProcesses) {
  s.stutter.cpu_baseline = {{1, 10.0}, {2, 5.0}};
  // Process 1 moves a tenth of the way to its new value: 10 + 0.1 * (20 - 10) = 11. Process 3 is
  // new and starts at its first value; process 2 is absent from the new map and is dropped.
  update_cause_baselines(s.stutter, Json{{"gpu", {{"clock", 2000}}}, {"cpu", {{"clock", 0}}}}, {{1, 20.0}, {3, 7.0}});
  EXPECT_EQ(s.stutter.cpu_baseline, (std::unordered_map<std::uint32_t, double>{{1, 11.0}, {3, 7.0}}));
  EXPECT_EQ(s.stutter.gpu_clock_avg, 2000.0);
  EXPECT_FALSE(s.stutter.cpu_clock_avg) << "a clock of 0 is no reading";
  update_cause_baselines(s.stutter, Json{{"gpu", {{"clock", 1000}}}}, {});
  // The clock's average moves more slowly, by a twentieth: 2000 + 0.05 * (1000 - 2000) = 1950.
  EXPECT_DOUBLE_EQ(*s.stutter.gpu_clock_avg, 1950.0);
}

// All four keys are written in every case: a value that is absent and one that is null both come
// out as null. The DPC share arrives as its own argument, not from the context.
TEST(CaptureContext, CopiesAndTheDpcShare) {
  EXPECT_EQ(capture_context(Json{{"game_io_mbs", 3.5}, {"vram_pct", nullptr}}, std::nullopt).dump(),
            R"({"game_io":3.5,"dl_mbs":null,"vram_pct":null,"dpc_pct":null})");
  EXPECT_EQ(capture_context(Json::object(), 2.5)["dpc_pct"], 2.5);
}

}  // namespace
}  // namespace tervalune
