/*
 * Checks the deep analysis of a recorded capture: who limits the frame rate, the sentences that
 * explain it, and when the capture counts as a DLSS preset measurement. Captures are built as JSON
 * in memory and go through `analyze_capture`, or straight into `explain_bottleneck` through
 * `bound_of` when just the limiter matters. The preset tests share the process-wide `dlss_cell()`
 * and the review-request flag, and they point the cell at a scratch file, so whether that file
 * exists tells whether something was saved. They change or read the cell under its lock and
 * release it before calling `analyze_capture`.
 */
#include "analysis/capdeep.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <tuple>
#include <string>
#include <vector>

#include "analysis/dlss.h"
#include "api/http.h"
#include "norvane-core/files/datadir.h"
#include "seam_reset.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

// The bool exists so that the registration runs during static initialisation, before any test of
// this module starts.
const bool kModuleReset = norvane::testing::register_test_reset([] {
  dlss_reset_for_tests();
  // The flag lives outside the cell's state. Tests that expect it to be false would fail on a
  // value left by the one that replaces a measurement.
  dlss_review_request().store(false);
});

// A capture built frame by frame: frame time, GPU Busy and CPU Busy (null when absent).
struct CaptureBuilder {
  // The three lists are matched by index, so an absent reading is stored as a null and not
  // skipped.
  Json ft = Json::array(), gb = Json::array(), cb = Json::array();
  // Appends `n` equal frames and returns the builder, so that runs can be chained: `add(119,
  // …).add(1, …)` gives 120 entries whose last one differs.
  CaptureBuilder& add(std::size_t n, Json f, Json g, Json c) {
    for (std::size_t k = 0; k < n; ++k) ft.push_back(f), gb.push_back(g), cb.push_back(c);
    return *this;
  }
  // A null `context` or `sensors` leaves the key out of the record altogether, which is how a
  // capture without that part is tested.
  Json build(Json context = nullptr, Json sensors = nullptr) const {
    Json rec = {{"ft", ft}, {"gb", gb}, {"cb", cb}};
    if (!context.is_null()) rec["context"] = std::move(context);
    if (!sensors.is_null()) rec["sensors"] = std::move(sensors);
    return rec;
  }
};

// Returns the keys in iteration order. The expected lists below are not alphabetical, so comparing
// with them also checks the order in which the analysis inserts its fields.
std::vector<std::string> keys_of(const Json& obj) {
  std::vector<std::string> keys;
  for (auto it = obj.begin(); it != obj.end(); ++it) keys.push_back(it.key());
  return keys;
}

const char* kWhyNoBusy =
    "Esta captura no trae GPU Busy / CPU Busy por cuadro (PresentMon no los dio): no se puede saber quién limita.";

// ---- the deep analysis as a whole --------------------------------------------------------------

TEST(DeepAnalysis, NeedsOneHundredTwentyFrameEntries) {
  // Two different counts apply. Fewer than 120 entries in `ft` make the whole result null, while
  // 120 entries with fewer than 120 usable ones still give an object in which just `bound` reports
  // a failure.
  EXPECT_TRUE(analyze_capture(CaptureBuilder().add(119, 10, 9, 5).build(), false).is_null());
  EXPECT_TRUE(analyze_capture(Json{{"ft", "not a list"}}, false).is_null());
  EXPECT_TRUE(analyze_capture(Json::array(), false).is_null());

  // 120 entries, but one is unusable: the limiter cannot be told, the rest is there.
  for (const auto& odd : {CaptureBuilder().add(119, 10, 9, 5).add(1, 250, 9, 5),
                          CaptureBuilder().add(119, 10, 9, 5).add(1, 10, nullptr, 5)}) {
    const Json deep = analyze_capture(odd.build(), false);
    ASSERT_TRUE(deep.is_object());
    EXPECT_EQ(keys_of(deep), (std::vector<std::string>{"bound", "stutter", "preset", "has_io"}));
    EXPECT_EQ(deep["bound"], (Json{{"ok", false}, {"why", kWhyNoBusy}}));
    EXPECT_TRUE(deep["stutter"].is_object());
    EXPECT_EQ(deep["has_io"], false);
  }
  // A frame time of 0 is the third way for one entry to be unusable, after 250 ms and a missing
  // GPU Busy.
  const Json en = analyze_capture(CaptureBuilder().add(119, 10, 9, 5).add(1, 0, 9, 5).build(), true);
  EXPECT_EQ(en["bound"]["why"],
            "This capture has no per-frame GPU Busy / CPU Busy (PresentMon didn't provide them): the bottleneck can't be "
            "determined.");
  EXPECT_EQ(en["preset"]["why"],
            "This capture doesn't include the DLSS preset it was recorded with (it's from an older version, the card "
            "isn't NVIDIA RTX or the game wasn't using DLSS).");
}

// The texts are in the language the caller asks for.
TEST(DeepAnalysis, TextsAreInTheCallersLanguage) {
  const Json capture = CaptureBuilder().add(200, 10, 4, 9.5).build();
  EXPECT_EQ(analyze_capture(capture, false)["bound"]["title"], "Limita el procesador (CPU)");
  EXPECT_EQ(analyze_capture(capture, true)["bound"]["title"], "The processor (CPU) is the limit");
}

TEST(DeepAnalysis, WithoutAPresetTheAdvisorIsLeftAlone) {
  norvane::testing::ScratchDir dir;
  const auto file = dir.path() / "dlss_analisis.json";
  {
    std::lock_guard g(dlss_cell().lock);
    // With a real path set, an unwanted save would create the file, which the check at the end
    // would notice.
    dlss_cell().state.path = file;
    dlss_cell().state.gpu_name = "NVIDIA GeForce RTX 4070";
  }
  // Long enough to measure, on an RTX card, but the capture has no preset letter.
  const Json deep = analyze_capture(CaptureBuilder().add(3000, 10, 9, 5).build(Json{{"start_ts", 1.7e9}}), false);
  EXPECT_EQ(deep["preset"],
            (Json{{"ok", false},
                  {"why", "Esta captura no trae el preset de DLSS con el que se grabó (es de una versión anterior, la "
                          "tarjeta no es NVIDIA RTX o el juego no usaba DLSS)."}}));
  std::lock_guard g(dlss_cell().lock);
  EXPECT_TRUE(dlss_cell().state.meas.empty());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(dlss_review_request().load());
}

TEST(DeepAnalysis, InputOutputReadingsInTheSamples) {
  const CaptureBuilder frames = CaptureBuilder().add(150, 10, 9, 5);
  struct Case {
    const char* name;
    Json sensors;
    bool has_io;
  };
  // What counts is that a numeric reading is present, not its size: a download rate of 0 gives
  // true. The text "2" is not a reading, and a sample that is not an object is passed over without
  // an error.
  const Case cases[] = {
      {"download", Json::array({Json{{"t", 0}}, Json{{"t", 1}, {"dl_mbs", 0}}}), true},
      {"disk", Json::array({Json{{"game_io", 3.5}}}), true},
      {"video memory", Json::array({Json{{"vram_pct", 71}}}), true},
      {"none of the three", Json::array({Json{{"t", 0}, {"cpu_util", 50}}, "not a sample", Json{{"dl_mbs", "2"}}}), false},
      {"no samples", nullptr, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(analyze_capture(frames.build(nullptr, c.sensors), false)["has_io"], c.has_io) << c.name;
}

// ---- the limiter ---------------------------------------------------------------------------------

Json bound_of(const CaptureBuilder& b, Json sensors = Json::array(), Json context = nullptr) {
  // Turns the JSON lists into the typed vectors `explain_bottleneck` takes. A frame time that is
  // not a number becomes 0, which is itself unusable, so the indexes stay aligned; a busy time
  // that is not a number becomes an empty optional. The texts come out in Spanish.
  std::vector<double> ft;
  std::vector<std::optional<double>> gb, cb;
  for (const auto& v : b.ft) ft.push_back(v.is_number() ? v.get<double>() : 0.0);
  for (const auto& v : b.gb) gb.push_back(v.is_number() ? std::optional<double>(v.get<double>()) : std::nullopt);
  for (const auto& v : b.cb) cb.push_back(v.is_number() ? std::optional<double>(v.get<double>()) : std::nullopt);
  return explain_bottleneck(ft, gb, cb, sensors, context, false);
}

TEST(DeepLimiter, WhoSetThePace) {
  struct Case {
    const char* name;
    CaptureBuilder frames;
    const char* who;
    double gpu_pct, cpu_pct, wait_pct;
  };
  // A frame belongs to a side whose busy time reaches 0.9 of the frame time, and otherwise it
  // waits. Shares are rounded one by one, so the first case gives 60.0 and 40.1 (801 / 2000 is
  // 40.05 %), which add up to 100.1. In the two waiting cases the median is 10 ms, as 118 or 120
  // of the 200 frames last 10 ms; that makes 59 % or 60 % of them near the median.
  const Case cases[] = {
      // 1199 / 2000 is 59.95 %, which rounds half away from zero to 60.
      {"GPU at 59.95 %", CaptureBuilder().add(1199, 10, 10, 2).add(801, 10, 2, 9.5), "gpu", 60.0, 40.1, 0.0},
      {"processor", CaptureBuilder().add(130, 10, 2, 9.5), "cpu", 0.0, 100.0, 0.0},
      {"a tie goes to the GPU", CaptureBuilder().add(90, 10, 9.5, 2).add(90, 10, 2, 9.5).add(20, 10, 2, 2), "mixed_gpu",
       45.0, 45.0, 10.0},
      {"more processor", CaptureBuilder().add(80, 10, 9.5, 2).add(90, 10, 2, 9.5).add(30, 10, 2, 2), "mixed_cpu", 40.0,
       45.0, 15.0},
      // Half the frames wait; 59 % of them within 6 % of the median frame time is not a cap, 60 % is.
      {"waiting, uneven", CaptureBuilder().add(50, 10, 9.5, 2).add(50, 10, 2, 9.5).add(18, 10, 2, 2).add(82, 20, 2, 2),
       "mixed_gpu", 25.0, 25.0, 50.0},
      {"waiting, flat", CaptureBuilder().add(50, 10, 9.5, 2).add(50, 10, 2, 9.5).add(20, 10, 2, 2).add(80, 20, 2, 2),
       "cap", 25.0, 25.0, 50.0},
      // GPU Busy of exactly 0.9 × the frame time is the GPU's, even below a larger CPU Busy.
      {"GPU busy at 90 %", CaptureBuilder().add(150, 10, 9, 9.5), "gpu", 100.0, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    const Json b = bound_of(c.frames);
    // Stops here on failure, because a result that is not ok carries `why` in place of the fields
    // read next.
    ASSERT_EQ(b["ok"], true) << c.name;
    EXPECT_EQ(b["who"], c.who) << c.name;
    EXPECT_EQ(b["gpu_pct"], c.gpu_pct) << c.name;
    EXPECT_EQ(b["cpu_pct"], c.cpu_pct) << c.name;
    EXPECT_EQ(b["wait_pct"], c.wait_pct) << c.name;
  }
}

TEST(DeepLimiter, UsableFramesAndMedians) {
  // A frame is usable when its time is above 0 and below 250 ms and both busy values exist. With
  // 119 good frames, the last one decides whether the 120 needed are reached.
  EXPECT_EQ(bound_of(CaptureBuilder().add(119, 10, 9, 5).add(1, 249.9, 9, 5))["ok"], true);
  EXPECT_EQ(bound_of(CaptureBuilder().add(119, 10, 9, 5).add(1, 250, 9, 5))["ok"], false);
  EXPECT_EQ(bound_of(CaptureBuilder().add(119, 10, 9, 5).add(1, 0, 9, 5))["ok"], false);
  // Busy lists shorter than the frame times: the frames past them are not usable.
  CaptureBuilder short_busy = CaptureBuilder().add(130, 10, 9, 5);
  // Leaves 119 GPU Busy values for 130 frames, one short of the minimum.
  short_busy.gb.erase(short_busy.gb.begin() + 119, short_busy.gb.end());
  EXPECT_EQ(bound_of(short_busy)["ok"], false);

  // 10, 11, 12 and 13 ms thirty times each: the upper middle value, 12.
  const Json b = bound_of(CaptureBuilder().add(30, 13, 2.5, 6).add(30, 11, 2.5, 6).add(30, 12, 3.5, 6).add(30, 10, 3.5, 6));
  // The order of the fields is part of what is checked, not just their presence.
  EXPECT_EQ(keys_of(b), (std::vector<std::string>{"ok", "who", "title", "summary", "gpu_pct", "cpu_pct", "wait_pct", "ft_ms",
                                                  "cpu_ms", "gpu_ms", "cpu_fps", "gpu_fps", "flat", "causes"}));
  // Of 120 sorted values the one at index 60 is taken, with no averaging of the middle pair:
  // indexes 30 to 59 hold 11 and 60 to 89 hold 12. GPU Busy works the same way, sixty times 2.5
  // and sixty times 3.5 giving 3.5.
  EXPECT_EQ(b["ft_ms"], 12.0);
  EXPECT_EQ(b["gpu_ms"], 3.5);
  // Rates are 1000 divided by the median busy time, rounded to a whole number: 1000 / 6 is 166.7
  // and 1000 / 3.5 is 285.7.
  EXPECT_EQ(b["cpu_fps"], 167);
  EXPECT_EQ(b["gpu_fps"], 286);
  EXPECT_EQ(b["flat"], 25);  // only the 12 ms frames lie within 0.72 ms of 12
  // Every frame waits, but not at one pace: no cap, and no side ahead, so the card's lines.
  EXPECT_EQ(b["who"], "mixed_gpu");
  EXPECT_EQ(b["title"], "Mixto, más de la tarjeta gráfica");
  EXPECT_EQ(b["causes"].size(), 2u);
  // The percentages in brackets are median busy time over median frame time, 6 / 12 and 3.5 / 12,
  // whereas the last three figures are shares of frames. That is why the processor can show 50 %
  // and still limit 0 % of them.
  EXPECT_EQ(b["summary"],
            "Cada cuadro tardó 12.0 ms (83 FPS). El procesador trabajó 6.00 ms de ese tiempo (50 %) y la tarjeta 3.50 ms "
            "(29 %). Cuadros limitados por la GPU: 0 %; por el CPU: 0 %; por ninguno (esperando): 100 %.");
}

// The sentence quotes the busy times as the tiles beside it show them: two decimals from the same
// rounding, so a card busy 0.25 ms per frame reads 0.25 ms in both.
TEST(DeepLimiter, TheSummarysTimesAreTheTilesFigures) {
  const Json b = analyze_capture(CaptureBuilder().add(200, 10, 0.25, 9.5).build(), false)["bound"];
  EXPECT_EQ(b["gpu_ms"], 0.25);
  EXPECT_EQ(b["cpu_ms"], 9.5);
  const std::string summary = b["summary"];
  EXPECT_NE(summary.find("El procesador trabajó 9.50 ms"), std::string::npos) << summary;
  EXPECT_NE(summary.find("la tarjeta 0.25 ms"), std::string::npos) << summary;
}

TEST(DeepLimiter, ProcessorLines) {
  // GPU Busy is 40 % and CPU Busy 95 % of the frame time, so each frame is the processor's and its
  // lines are chosen.
  const CaptureBuilder cpu_bound = CaptureBuilder().add(200, 10, 4, 9.5);
  Json samples = Json::array();
  // The programs named further down come out as a, b and c. A program needs at least 3 %, which
  // drops x.exe at 2.9; a.exe is named once although listed twice; and the list ends at three
  // names in order of appearance, so d.exe is left out despite its 7 %.
  samples.push_back({{"bg_cpu", 9}, {"bg_top", {{"a.exe", 5, 100}, {"a.exe", 4, 0}, {"x.exe", 2.9, 0}}}, {"cpu_clock", 5000}});
  // The "junk" entry must be skipped without losing its neighbours. It also keeps this braced list
  // a JSON array, since a list made of nothing but name and value pairs would become an object.
  samples.push_back({{"bg_cpu", 9}, {"bg_top", {{"b.exe", 3}, "junk", {"c.exe", 9}, {"d.exe", 7}}}, {"cpu_clock", 3800},
                     {"cpu_temp", 85}, {"ram_pct", 91}});
  const Json b = bound_of(cpu_bound, samples);
  const std::vector<std::string> causes = b["causes"];
  // The first line states who sets the pace and the last one gives the help; the five between them
  // each depend on a reading.
  ASSERT_EQ(causes.size(), 7u);
  EXPECT_EQ(causes[1],
            "Tu tarjeta solo necesitó 4.00 ms por cuadro (podría dar unos 250 FPS): subir gráficos o usar un modo de DLSS de "
            "más calidad casi no cuesta FPS, y bajarlos no da más.");
  // 4400 is the mean of the two clock readings, 5000 and 3800, and 3800 is the lowest of them.
  EXPECT_EQ(causes[2], "El reloj del procesador bajó de 4400 a 3800 MHz: temperatura, límite de potencia o plan de energía.");
  EXPECT_EQ(causes[3], "El procesador llegó a 85 °C: a esa temperatura baja su velocidad.");
  EXPECT_EQ(causes[4],
            "Otros programas usaron en promedio el 9 % del procesador (a.exe, b.exe, c.exe): ciérralos o activa «Reglas de "
            "procesos mientras juegas» en «Apps en 2.º plano».");
  EXPECT_EQ(causes[5], "La RAM llegó al 91 %: Windows empieza a pasar memoria al disco.");
  // Without game_cpu samples the help line follows the last line that applies.
  EXPECT_TRUE(causes[6].starts_with("Qué ayuda: XMP/EXPO")) << causes[6];

  // Just one of the two samples gets the reading, and the line must still say 31 %: the mean is
  // taken over the samples that have it, not over all of them (which would give 15.5).
  samples[0]["game_cpu"] = 31;
  const std::vector<std::string> with_game = bound_of(cpu_bound, samples)["causes"];
  ASSERT_EQ(with_game.size(), 8u);
  EXPECT_TRUE(with_game[6].starts_with("El juego usó en promedio el 31 % de todo el procesador")) << with_game[6];
}

// A busy time under 1 ms gives no rate (0.25 ms would read as 4000 FPS): the figure is null and the
// line says what was measured instead, in both languages; from 1 ms on the estimate stands.
TEST(DeepLimiter, BusyTimesTooShortToMeasure) {
  // The first two cases are limited by the processor and the third by the card, so the line under
  // test describes the side that was not the limit. The other side's rate stays a number: 1000 /
  // 9.5 gives 105.
  const struct {
    const char* name;
    CaptureBuilder frames;
    Json gpu_fps, cpu_fps;
    const char* line_es;
    const char* line_en;
  } cases[] = {
      {"the card at 0.5 ms", CaptureBuilder().add(200, 10, 0.5, 9.5), nullptr, 105,
       "Tu tarjeta casi no trabajó: PresentMon midió 0.50 ms por cuadro, muy poco para saber cuántos FPS daría sola. "
       "Subir gráficos o usar un modo de DLSS de más calidad casi no cuesta FPS, y bajarlos no da más.",
       "Your card barely worked: PresentMon measured 0.50 ms per frame, too little to tell how many FPS it could give by "
       "itself. Raising graphics or using a higher-quality DLSS mode costs almost no FPS, and lowering them doesn't give "
       "more."},
      {"the card at 1 ms", CaptureBuilder().add(200, 10, 1.0, 9.5), 1000, 105,
       "Tu tarjeta solo necesitó 1.00 ms por cuadro (podría dar unos 1000 FPS): subir gráficos o usar un modo de DLSS de "
       "más calidad casi no cuesta FPS, y bajarlos no da más.",
       "Your card only needed 1.00 ms per frame (it could give about 1000 FPS): raising graphics or using a higher-quality "
       "DLSS mode costs almost no FPS, and lowering them doesn't give more."},
      {"the processor at 0.4 ms", CaptureBuilder().add(200, 10, 9.5, 0.4), 105, nullptr,
       "Tu procesador casi no trabajó: PresentMon midió 0.40 ms por cuadro, muy poco para saber cuántos FPS daría solo. "
       "Hay margen del procesador; la mejora sale de aligerar la tarjeta (DLSS en un modo más ligero o bajar gráficos).",
       "Your processor barely worked: PresentMon measured 0.40 ms per frame, too little to tell how many FPS it could give "
       "by itself. There is processor headroom; the gain comes from lightening the card (DLSS in a lighter mode or lower "
       "graphics)."},
  };
  for (const auto& c : cases) {
    for (bool english : {false, true}) {
      const Json b = analyze_capture(c.frames.build(), english)["bound"];
      EXPECT_EQ(b["gpu_fps"], c.gpu_fps) << c.name;
      EXPECT_EQ(b["cpu_fps"], c.cpu_fps) << c.name;
      // Index 1 is the line about the side with time to spare; index 0 says who sets the pace.
      EXPECT_EQ(b["causes"][1], english ? c.line_en : c.line_es) << c.name;
    }
  }
}

TEST(DeepLimiter, GraphicsCardLinesInEnglish) {
  Json samples = Json::array();
  // Memory is judged by the mean of the samples against the total in the context: 7.4 and 7.2 give
  // 7.3 of 8 GB, about 91 %. The clock line likewise goes from the mean, 2300, down to the lowest
  // value, 1900.
  samples.push_back({{"gpu_util", 99}, {"vram_gb", 7.4}, {"gpu_clock", 2700}, {"gpu_temp", 91}});
  // The hot spot appears in this sample alone, yet it replaces the 91 °C of the other sample for
  // the whole capture.
  samples.push_back({{"gpu_util", 99}, {"vram_gb", 7.2}, {"gpu_clock", 1900}, {"gpu_hotspot", 87}});
  const Json deep =
      analyze_capture(CaptureBuilder().add(200, 10, 9.5, 4).build(Json{{"vram_total_gb", 8}}, samples), true);
  const Json& b = deep["bound"];
  EXPECT_EQ(b["title"], "The graphics card (GPU) is the limit");
  const std::vector<std::string> causes = b["causes"];
  ASSERT_EQ(causes.size(), 4u);  // the hot spot (87 °C) stands for the temperature: no heat line
  EXPECT_TRUE(causes[0].starts_with("The graphics card sets the pace")) << causes[0];
  EXPECT_EQ(causes[1], "Its memory (VRAM) was almost full (7.3 of 8 GB): with full VRAM the card waits for textures from "
                       "system RAM. Lower texture quality or the VRAM usage target.");
  EXPECT_EQ(causes[2], "Its clock dropped from 2300 to 1900 MHz at some point: power or temperature limit. Check airflow and "
                       "that the power limit is at stock.");
  EXPECT_TRUE(causes[3].starts_with("Your processor only needed 4.00 ms per frame: by itself it could give about 250 FPS."));
}

// ---- the capture's preset and the DLSS advisor ------------------------------------------------

constexpr double kStart = 1'750'000'000.0;

// Gives each test a cell with an RTX card and a save path in a fresh folder, where the file does
// not exist yet. Finding it later therefore proves that the analysis saved.
struct DeepPreset : ::testing::Test {
  norvane::testing::ScratchDir dir;
  // Built from `dir`, so it has to stay declared after it: members are initialised in declaration
  // order.
  std::filesystem::path file = dir.path() / "dlss_analisis.json";
  void SetUp() override {
    std::lock_guard g(dlss_cell().lock);
    dlss_cell().state.path = file;
    dlss_cell().state.gpu_name = "NVIDIA GeForce RTX 4070";
  }
  // Hands out the shared state without locking, so the caller must already hold the cell's lock.
  DlssAnalysisState& state() { return dlss_cell().state; }
  // 700 frames over 25 s, recorded with preset K.
  static Json k_capture(std::size_t usable = 700) {
    // The capture stays 700 frames long whatever `usable` is. The frames past `usable` lose their
    // GPU Busy, so a short measurement is tested without a shorter list.
    CaptureBuilder b;
    b.add(usable, 25000.0 / 700, 30, 12).add(700 - usable, 25000.0 / 700, nullptr, 12);
    return b.build(Json{{"dlss_letter", "K"}, {"start_ts", kStart}});
  }
  // A K measurement (median frame time 99 ms) taken at `ts`.
  void measured_k(double ts) {
    // 99 ms is far from the capture's 35.7 ms per frame, so the stored value shows whether the old
    // measurement was kept or replaced.
    DlssMeasurement m;
    m.ft = 99;
    m.ts = ts;
    // Takes the lock itself, so it must not be called while the test holds it.
    std::lock_guard g(dlss_cell().lock);
    state().meas["K"] = m;
  }
};

TEST_F(DeepPreset, ACaptureMeasuredBeforeIsNotMeasuredAgain) {
  // Half a second before the capture's start still counts as the same recording. The next test
  // uses 1.5 seconds, which makes the measurement an older one.
  measured_k(kStart - 0.5);
  const Json preset = analyze_capture(k_capture(), false)["preset"];
  EXPECT_EQ(preset["measured"], true);
  EXPECT_EQ(preset["preset"], "K");
  EXPECT_EQ(preset["ok"], true);
  EXPECT_TRUE(preset.contains("rec") && preset.contains("preds_txt"));
  const std::vector<std::string> keys = keys_of(preset);
  // Looks at the tail alone: these four fields must close the object, whatever number of advisor
  // fields comes before them.
  EXPECT_EQ(std::vector<std::string>(keys.end() - 4, keys.end()),
            (std::vector<std::string>{"measured", "preset", "ok", "preds_txt"}));
  std::lock_guard g(dlss_cell().lock);
  EXPECT_EQ(state().meas.at("K").ft, 99);
  EXPECT_EQ(state().last, "K") << "an empty last takes the letter";
  // Filling in `last` is a change in memory only: it must cause neither a save nor a review
  // request.
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(dlss_review_request().load());
}

TEST_F(DeepPreset, AnOlderMeasurementIsReplaced) {
  measured_k(kStart - 1.5);
  {
    std::lock_guard g(dlss_cell().lock);
    // Set beforehand so that the check below can show that storing a new measurement clears it.
    state().umode = "Balanced";
  }
  const Json preset = analyze_capture(k_capture(), false)["preset"];
  EXPECT_EQ(preset["measured"], true);
  EXPECT_EQ(preset["preset"], "K");
  EXPECT_EQ(preset["cur"], "K");
  {
    std::lock_guard g(dlss_cell().lock);
    // The measurement is dated with the capture's own start, not with the time of the analysis.
    // Analysing the same capture again therefore finds it already measured.
    EXPECT_EQ(state().meas.at("K").ts, kStart);
    EXPECT_EQ(state().meas.at("K").frames, 700u);
    // The tolerance is one histogram step of 0.02 ms, because the median is read from the
    // histogram and not from the exact frame times.
    EXPECT_NEAR(state().meas.at("K").ft, 25000.0 / 700, 0.02);
    EXPECT_FALSE(state().meas.at("K").assumed);
    EXPECT_EQ(state().last, "K");
    EXPECT_FALSE(state().umode);
  }
  EXPECT_TRUE(dlss_review_request().load());
  const auto saved = norvane::read_json_file(file);
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["meas"]["K"]["ts"], kStart);
  EXPECT_EQ((*saved)["last"], "K");
}

TEST_F(DeepPreset, TooShortACaptureLeavesTheLiveRecordingExactlyAsItWas) {
  {
    std::lock_guard g(dlss_cell().lock);
    // Stands for a live recording in progress. Its 7.5 ms frames differ from the capture's 35.7
    // ms, so any mixing of the two would change the counters compared below.
    dlss_record_frame(state(), std::vector<double>(40, 7.5), std::vector<std::optional<double>>(40, 6.0),
                      std::vector<std::optional<double>>(40, 3.0));
    state().spikes = {1, 2, 3};
  }
  // Copies the counters into a tuple while the lock is held. References would follow the state and
  // make the later comparison meaningless.
  const auto [hist, frames, sum, bound, spikes] = [&] {
    std::lock_guard g(dlss_cell().lock);
    return std::tuple(state().hist, state().frames, state().ft_sum, state().gpu_bound, state().spikes);
  }();
  // One hundred and one frames have no GPU Busy, and the 599 left are too few for a measurement.
  const Json preset = analyze_capture(k_capture(599), false)["preset"];
  EXPECT_EQ(preset["measured"], false);
  EXPECT_TRUE(preset["preset"].is_null());
  EXPECT_FALSE(std::filesystem::exists(file));
  std::lock_guard g(dlss_cell().lock);
  EXPECT_TRUE(state().meas.empty());
  EXPECT_EQ(state().hist, hist);
  EXPECT_EQ(state().frames, frames);
  EXPECT_EQ(state().ft_sum, sum);
  EXPECT_EQ(state().gpu_bound, bound);
  EXPECT_EQ(state().spikes, spikes);
}

TEST_F(DeepPreset, AnotherCardOrUpscalerCountsButIsNotStored) {
  {
    std::lock_guard g(dlss_cell().lock);
    // Gives the result between the other two: `measured` is true because the capture had enough
    // frames, but `preset` is null because nothing was stored under the letter.
    state().render.upscaler = "FSR";
  }
  const Json preset = analyze_capture(k_capture(), false)["preset"];
  EXPECT_EQ(preset["measured"], true);
  EXPECT_TRUE(preset["preset"].is_null());
  EXPECT_FALSE(std::filesystem::exists(file));
}

// The capture goes in as the engine's tick would feed it, one second at a time: the spikes after
// the first 600 frames are counted.
TEST_F(DeepPreset, SpikesOfACaptureAreCounted) {
  CaptureBuilder b;
  for (int i = 0; i < 2500; ++i) {
    // Gives 18 spikes, at frames 700, 800 and so on up to 2400. Each lasts 40 ms among frames of
    // 10 ms.
    const bool spike = i >= 700 && i <= 2400 && i % 100 == 0;
    b.add(1, spike ? 40 : 10, spike ? 35 : 5, 5);
  }
  const Json preset = analyze_capture(b.build(Json{{"dlss_letter", "K"}, {"start_ts", kStart}}), false)["preset"];
  EXPECT_EQ(preset["preset"], "K");
  const auto saved = norvane::read_json_file(file);
  ASSERT_TRUE(saved);
  // 18 spikes over 2482 × 10 + 18 × 40 = 25540 ms make 18 × 60 / 25.54 = 42.287 per minute.
  EXPECT_EQ((*saved)["meas"]["K"]["spm"], 42.287);
  // Every spike falls in the second share: its GPU Busy jumps from 5 to 35 ms while CPU Busy stays
  // at 5.
  EXPECT_EQ((*saved)["meas"]["K"]["sp"], Json::array({0.0, 1.0, 0.0}));

  // The batches end where their frame times reach one second; busy values go by frame index.
  DlssAnalysisState s;
  // The batches are 600 + 500, then 10 + 690 + 300, which reaches exactly 1000, then the 5 left
  // over. The empty third GPU value must not shift the later ones onto the wrong frames.
  dlss_record_capture(s, {600, 500, 10, 690, 300, 5}, {1, 2, std::nullopt, 4, 5}, {1, 1, 1, 1, 1, 1});
  // The frames of 600, 500, 690 and 300 ms count, so the limiter's bound of 250 ms does not apply
  // here.
  EXPECT_EQ(s.frames, 4u);
  // The first index is the frame time in steps of 0.02 ms: 10 ms is 500 and 5 ms is 250.
  EXPECT_EQ(s.hist[500][0], 0u) << "the 10 ms frame has no GPU Busy";
  EXPECT_EQ(s.hist[250][0], 0u) << "the 5 ms frame lies past the GPU Busy list";
}

TEST_F(DeepPreset, VideoMemoryPeak) {
  struct Case {
    const char* name;
    std::vector<double> pct;
    std::optional<double> peak;
  };
  // A peak of 0 or above 100 is no reading and leaves the 60.0 set before. The highest value is
  // picked first and then judged, so in the third case the valid 90 is not used in place of 100.5.
  const Case cases[] = {
      {"highest, one decimal", {50, 87.26, 80}, 87.3},
      {"zero", {0}, 60.0},
      {"above 100", {90, 100.5}, 60.0},
      {"none", {}, 60.0},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard g(dlss_cell().lock);
      // Set again for each case, because the state is shared and the first case raises it to 87.3.
      state().vram_peak = 60.0;
    }
    Json samples = Json::array();
    for (double v : c.pct) samples.push_back({{"vram_pct", v}});
    // The capture has no preset letter, so the peak is taken from the samples even when no preset
    // can be measured.
    analyze_capture(CaptureBuilder().add(150, 10, 9, 5).build(nullptr, samples), false);
    std::lock_guard g(dlss_cell().lock);
    EXPECT_EQ(state().vram_peak, c.peak) << c.name;
  }
  EXPECT_TRUE(std::filesystem::exists(file)) << "the new peak was saved";
}

}  // namespace
}  // namespace tervalune
