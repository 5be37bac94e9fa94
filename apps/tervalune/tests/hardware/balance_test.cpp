/*
 * Checks the CPU and GPU balance model from part names up to the finished advice. Names become
 * scores through two tables, scores and resolution become a frame rate, a ratio and a limiter, and
 * memory is graded on its own. fps_table and balance_for_pc then combine these into rows, tips and
 * an overall verdict. The same pairs return at each level, above all 97 with 69.8 at 2560×1440, so
 * a change in the model shows up in many tests at once. The expected texts are compared word for
 * word.
 */
#include "hardware/balance.h"

#include <gtest/gtest.h>

#include <thread>

#include "api/appcontext.h"
#include "base/app.h"
#include "base/backend.h"

namespace tervalune {
namespace TVN_TEST_NS {

// The gpu field picks the table to search. An empty vram means the memory size is unknown, and an
// empty score means that no row matches.
struct ScoreCase {
  const char* name;
  bool gpu;
  std::optional<double> vram;
  std::optional<double> score;
};

TEST(Balance, ScoreByNameFindsTheFirstMatchingRowWithMemoryAndLaptopRules) {
  // Memory of 12 GB or more selects the higher score of the RTX 4060 Ti: 11.99 keeps 35.2 and 12.0
  // gives 36.2, while an unknown size keeps the lower one. Laptop parts are scaled by 0.7, so 46.5
  // becomes 32.55 and the i7-13700H drops from 66 to 46.2.
  const ScoreCase cases[] = {
      {"NVIDIA GeForce RTX 4060 Ti", true, std::nullopt, 35.2},
      {"NVIDIA GeForce RTX 4060 Ti", true, 8, 35.2},
      {"NVIDIA GeForce RTX 4060 Ti", true, 11.99, 35.2},
      {"NVIDIA GeForce RTX 4060 Ti", true, 12.0, 36.2},
      {"NVIDIA GeForce RTX 4060 Ti", true, 16, 36.2},
      {"NVIDIA GeForce RTX 4070 Laptop GPU", true, std::nullopt, 46.5 * 0.7},
      {"NVIDIA GeForce RTX 5070 Ti", true, 16, 69.8},
      {"NVIDIA GeForce RTX 4080 SUPER", true, 16, 70.9},
      {"AMD Radeon RX 7900 XTX", true, 24, 73.1},
      {"AMD Radeon RX 7900 XT", true, 20, 64.6},
      {"AMD Radeon RX 9060 XT", true, 8, 37.3},
      {"Intel(R) Arc(TM) B580 Graphics", true, 12, 30.3},
      {"NVIDIA GeForce GTX 1660 SUPER", true, 6, 13},
      {"AMD Radeon(TM) Graphics", true, std::nullopt, std::nullopt},
      {"", true, std::nullopt, std::nullopt},
      {"", false, std::nullopt, std::nullopt},
      {"13th Gen Intel(R) Core(TM) i7-13700H", false, std::nullopt, 66 * 0.7},
      {"AMD Ryzen 9 9950X3D 16-Core Processor", false, std::nullopt, 97},
      {"AMD Ryzen 5 5600X 6-Core Processor", false, std::nullopt, 47},
      {"AMD Ryzen 7 5800X3D 8-Core Processor", false, std::nullopt, 63},
      {"AMD Ryzen 5 7600 6-Core Processor", false, std::nullopt, 64},
      {"Intel(R) Core(TM) Ultra 9 285K", false, std::nullopt, 72},
      {"Intel(R) Core(TM) i9-14900KS", false, std::nullopt, 76},
      {"Intel(R) Core(TM) i5-12400F", false, std::nullopt, 52},
      // Trademark signs and Unicode white space between the words do not hide the model.
      {"AMD\u00a0Ryzen™ 7\u2003 9800X3D", false, std::nullopt, 97},
  };
  for (const ScoreCase& c : cases) {
    // The doubles are compared exactly, which is why the laptop scores are written as products
    // instead of rounded figures.
    const auto got = score_by_name(c.gpu ? gpu_score_table() : cpu_score_table(), c.name, c.vram);
    EXPECT_EQ(got, c.score) << c.name << " vram " << c.vram.value_or(-1);
  }
}

TEST(Balance, TablesKeepTheirRowCounts) {
  EXPECT_EQ(cpu_score_table().size(), 99u);
  EXPECT_EQ(gpu_score_table().size(), 73u);
  int second = 0;
  // Each row that has a second score adds one, as the bool converts to 1.
  for (const ScoreRow& row : gpu_score_table()) second += row.second_score.has_value();
  EXPECT_EQ(second, 3);
}

TEST(Balance, FirstUseFromManyThreadsSeesOneTable) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates under them.
  std::vector<std::optional<double>> got(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { got[i] = score_by_name(gpu_score_table(), "GeForce RTX 5090"); });
  // All threads are joined before the results are read.
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, 100);
}

TEST(Balance, PlatformAndUpgradeSuggestion) {
  struct Case {
    const char* name;
    std::optional<std::string> family;
    double score;
    const char* advice;
  };
  // Within a socket the advice changes with the score. LGA1700 suggests a part for the same board
  // at 46.2 and a move to AM5 at 72. AM4 does the same between 47 and 63, and LGA1851 between 72
  // and 78. A processor of no known family gets the general sentence.
  const Case cases[] = {
      {"13th Gen Intel(R) Core(TM) i7-13700H", "LGA1700", 66 * 0.7,
       "un Core i7-14700K / i9-14900K en tu misma placa, o pasar a AM5 con un Ryzen X3D (lo más rápido en KQ)"},
      {"Intel(R) Core(TM) i9-13900K", "LGA1700", 72,
       "pasar a la plataforma AM5 con un Ryzen 7 9800X3D / 9850X3D (lo más rápido para KQ)"},
      {"AMD Ryzen 9 9950X3D 16-Core Processor", "AM5", 97,
       "un Ryzen 7 9800X3D / 9850X3D (mismo socket AM5, solo cambias el CPU)"},
      {"AMD Ryzen 5 5600X 6-Core Processor", "AM4", 47,
       "un Ryzen 7 5800X3D o 5700X3D (mismo socket AM4, la mejora más barata), o pasar a AM5 con un X3D"},
      {"AMD Ryzen 7 5800X3D 8-Core Processor", "AM4", 63,
       "pasar a la plataforma AM5 con un Ryzen 7 9800X3D / 9850X3D (lo más rápido para KQ)"},
      {"AMD Ryzen AI 9 HX 370", "AM4", 0,
       "un Ryzen 7 5800X3D o 5700X3D (mismo socket AM4, la mejora más barata), o pasar a AM5 con un X3D"},
      {"Intel(R) Core(TM) Ultra 9 285K", "LGA1851", 72,
       "un Core Ultra 7 270K Plus en tu misma placa, o un Ryzen X3D en AM5"},
      {"Intel(R) Core(TM) Ultra 9 290K Plus", "LGA1851", 78,
       "pasar a la plataforma AM5 con un Ryzen 7 9800X3D / 9850X3D (lo más rápido para KQ)"},
      {"Intel(R) Core(TM) i7-9700K", std::nullopt, 38, "un CPU con más rendimiento por núcleo (idealmente un Ryzen X3D)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cpu_family(c.name), c.family) << c.name;
    EXPECT_EQ(cpu_upgrade_advice(cpu_family(c.name), c.score), c.advice) << c.name;
  }
  EXPECT_EQ(cpu_upgrade_advice("LGA1851", 0), "un Core Ultra 7 270K Plus en tu misma placa, o un Ryzen X3D en AM5");
  // A socket the advice does not know is treated like no family at all.
  EXPECT_EQ(cpu_upgrade_advice("LGA9999", 50), "un CPU con más rendimiento por núcleo (idealmente un Ryzen X3D)");
}

TEST(Balance, VerdictAtReferencePoints) {
  struct Case {
    // The scale is the render scale in percent, where 100 is native.
    double cpu, gpu, w, h, scale;
    const char* json;
  };
  // The ratio sets what the processor can deliver against what the graphics card can. At 1.575 the
  // card is the limit, at 0.688 the processor is, and 1.32 still counts as balanced. The pixel
  // count is in millions with two decimals: 2560 × 1440 = 3686400 gives 3.69.
  const Case cases[] = {
      {97, 69.8, 2560, 1440, 100,
       R"({"ratio":1.575,"score":9.2,"label":"Excelente equipo","level":"green","limiter":"gpu","severity":"",)"
       R"("render":"2560×1440","mp":3.69,"fps":196})"},
      {47, 69.8, 1920, 1080, 100,
       R"({"ratio":0.688,"score":7.6,"label":"Buen equipo con un cuello de botella","level":"yellow",)"
       R"("limiter":"cpu","severity":"bastante","render":"1920×1080","mp":2.07,"fps":160})"},
      {97, 28.4, 2560, 1440, 100,
       R"({"ratio":2.702,"score":6.5,"label":"Buen equipo con un cuello de botella","level":"yellow",)"
       R"("limiter":"gpu","severity":"muy","render":"2560×1440","mp":3.69,"fps":114})"},
      {97, 69.8, 1920, 1080, 100,
       R"({"ratio":1.32,"score":10.0,"label":"Excelente equipo","level":"green","limiter":"balanced",)"
       R"("severity":"","render":"1920×1080","mp":2.07,"fps":231})"},
  };
  for (const Case& c : cases) {
    // The last two arguments are the calibration factors, the GPU's first and then the CPU's, and
    // 1.0 leaves the model as it is. The whole object is compared, so an added or missing key
    // fails too.
    EXPECT_EQ(balance_verdict(c.cpu, c.gpu, c.w, c.h, c.scale, 1.0, 1.0), Json::parse(c.json)) << c.json;
  }
}

TEST(Balance, RenderScaleAndCalibrationFactors) {
  const Json scaled = balance_verdict(97, 69.8, 2560, 1440, 66.7, 1.0, 1.0);
  // Each side is scaled and rounded on its own: 2560 × 0.667 = 1707.5 gives 1708, and 1440 × 0.667
  // = 960.5 gives 960, as the exact product is 960.48.
  EXPECT_EQ(scaled["render"], "1708×960");
  // Just below native scale the upscaling cost outweighs the few pixels saved.
  EXPECT_GT(balance_verdict(97, 69.8, 2560, 1440, 99.99, 1.0, 1.0)["ratio"].get<double>(),
            balance_verdict(97, 69.8, 2560, 1440, 100, 1.0, 1.0)["ratio"].get<double>());

  // The ratio is already rounded to three decimals, so the checks below need a tolerance. A faster
  // GPU lowers it, 1.575 / 1.1 ≈ 1.432, and a faster CPU raises it, 1.575 × 1.1 ≈ 1.733.
  const double base = balance_verdict(97, 69.8, 2560, 1440, 100, 1.0, 1.0)["ratio"];
  EXPECT_NEAR(balance_verdict(97, 69.8, 2560, 1440, 100, 1.1, 1.0)["ratio"].get<double>(), base / 1.1, 1e-3);
  EXPECT_NEAR(balance_verdict(97, 69.8, 2560, 1440, 100, 1.0, 1.1)["ratio"].get<double>(), base * 1.1, 1e-3);
}

TEST(Balance, EstimateNamesTheSlowerPart) {
  const FpsEstimate gpu_bound = estimate_fps(97, 69.8, 2560, 1440, 100);
  EXPECT_EQ(gpu_bound.fps, 196);
  EXPECT_EQ(gpu_bound.limiter, "gpu");
  const FpsEstimate cpu_bound = estimate_fps(47, 69.8, 1920, 1080, 100);
  EXPECT_EQ(cpu_bound.fps, 160);
  EXPECT_EQ(cpu_bound.limiter, "cpu");
  // A zero score gives infinite frame times: no frames, never a wrapped-around number.
  EXPECT_EQ(estimate_fps(0, 69.8, 1920, 1080, 100).fps, 0);
  // With a GPU score of zero there is no finite ratio, and the field is null instead of a number.
  EXPECT_EQ(balance_verdict(97, 0, 1920, 1080, 100, 1.0, 1.0)["ratio"], nullptr);
}

TEST(Balance, MemoryGrades) {
  struct Case {
    double gib;
    std::optional<std::string> type;
    std::optional<long long> speed, modules;
    std::optional<std::string> cpu;
    const char* json;
  };
  // The score sets the label and level: 4.5 is "Limitante" in red, 8.0 "Buena" and 10.0
  // "Excelente" in green, and a missing score also reads as red. An unknown or zero figure adds no
  // item, although a speed of 0 is still echoed as 0 and not as null. A speed without a type is
  // shown as "None" in gray, and an odd count of modules above one is yellow.
  const Case cases[] = {
      {16, "DDR4", 2666, 1, std::nullopt,
       R"({"gb":16,"type":"DDR4","speed":2666,"modules":1,"score":4.5,"label":"Limitante","level":"red","items":[)"
       R"({"label":"Capacidad","value":"16 GB","status":"yellow","text":"Mínimo recomendado: cierra navegador y apps al jugar. 32 GB es lo ideal."},)"
       R"({"label":"Velocidad","value":"DDR4 2666 MT/s","status":"yellow","text":"Lenta: activa XMP en la BIOS (3200–3600 MT/s es lo óptimo en DDR4)."},)"
       R"({"label":"Canales","value":"1 módulo","status":"red","text":"Canal sencillo: la mitad de ancho de banda; KQ pierde muchos FPS. Agrega un 2º módulo igual."}]})"},
      {32, "DDR5", 6000, 2, std::nullopt,
       R"({"gb":32,"type":"DDR5","speed":6000,"modules":2,"score":10.0,"label":"Excelente","level":"green","items":[)"
       R"({"label":"Capacidad","value":"32 GB","status":"green","text":"Ideal para KQ."},)"
       R"({"label":"Velocidad","value":"DDR5 6000 MT/s","status":"green","text":"Punto óptimo para DDR5."},)"
       R"({"label":"Canales","value":"2 módulos","status":"green","text":"Doble canal."}]})"},
      {0, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       R"({"gb":0,"type":null,"speed":null,"modules":null,"score":null,"label":"Limitante","level":"red","items":[]})"},
      {0, std::nullopt, 0, std::nullopt, std::nullopt,
       R"({"gb":0,"type":null,"speed":0,"modules":null,"score":null,"label":"Limitante","level":"red","items":[]})"},
      {8, std::nullopt, 5200, 3, "AMD Ryzen 7 9800X3D",
       R"({"gb":8,"type":null,"speed":5200,"modules":3,"score":4.5,"label":"Limitante","level":"red","items":[)"
       R"({"label":"Capacidad","value":"8 GB","status":"red","text":"Insuficiente para KQ actual: tirones y cierres por memoria."},)"
       R"({"label":"Velocidad","value":"None 5200 MT/s","status":"gray","text":""},)"
       R"({"label":"Canales","value":"3 módulos","status":"yellow","text":"Número impar de módulos: parte de la memoria trabaja en canal sencillo."}]})"},
      {64, "DDR5", 5200, 6, "AMD Ryzen 7 9800X3D",
       R"({"gb":64,"type":"DDR5","speed":5200,"modules":6,"score":8.0,"label":"Buena","level":"green","items":[)"
       R"({"label":"Capacidad","value":"64 GB","status":"green","text":"De sobra: KQ + Discord + OBS/stream sin presión."},)"
       R"({"label":"Velocidad","value":"DDR5 5200 MT/s","status":"yellow","text":"Velocidad base (JEDEC): activa EXPO/XMP en la BIOS si tus módulos son más rápidos. Con la caché 3D de tu X3D la velocidad de RAM influye menos en FPS."},)"
       R"({"label":"Canales","value":"6 módulos","status":"green","text":"Doble canal."}]})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ram_advice(c.gib, c.type, c.speed, c.modules, c.cpu), Json::parse(c.json)) << c.json;
  }
}

TEST(Balance, MemoryScoreEdges) {
  struct Case {
    double gib;
    const char* type;
    long long speed;
    const char* cpu;
    long long gb;
    const char* speed_text;
    double score;
    const char* label;
  };
  // Sizes on the half go to the even number: 15.5 becomes 16 but 14.5 becomes 14. The speeds sit
  // at the edges of the bands, so 6400 still earns the best text while 6401 loses it, and the
  // wording then depends on whether the processor is an AM5 one.
  const Case cases[] = {
      {15.5, "DDR4", 3200, "", 16, "Buena velocidad para DDR4.", 8.5, "Buena"},
      {14.5, "DDR4", 3000, "", 14, "Aceptable; 3200–3600 MT/s es lo óptimo.", 5.8, "Mejorable"},
      {31.6, "DDR5", 6400, "", 32, "Punto óptimo para DDR5.", 10, "Excelente"},
      {32, "DDR5", 5600, "", 32, "Aceptable; 6000–6400 MT/s es el punto óptimo.", 9.3, "Excelente"},
      {32, "DDR5", 6401, "AMD Ryzen 5 7600X",
       32, "Por encima de 6400 en AM5 el controlador suele pasar a modo 2:1; 6000–6400 a 1:1 rinde igual o mejor.",
       9.6, "Excelente"},
      {32, "DDR5", 6401, "Intel(R) Core(TM) i5-13600K", 32, "Muy rápida.", 9.6, "Excelente"},
  };
  for (const Case& c : cases) {
    // Two modules in every case, so the channel grade stays the same and only size, speed and
    // processor vary.
    const Json a = ram_advice(c.gib, std::string(c.type), c.speed, 2, std::string(c.cpu));
    EXPECT_EQ(a["gb"], c.gb) << c.gib;
    // Item 1 is the speed, because the capacity comes first when it is known.
    EXPECT_EQ(a["items"][1]["text"], c.speed_text) << c.speed;
    EXPECT_EQ(a["score"], c.score) << c.speed;
    EXPECT_EQ(a["label"], c.label) << c.speed;
  }
  // A size that is not a number is reported as 0, so it never reaches the output as NaN.
  EXPECT_EQ(ram_advice(std::nan(""), std::nullopt, std::nullopt, std::nullopt, std::nullopt)["gb"], 0);
}

// What the review's calibration reads: the scores by table, the model and the calibrated balance.
TEST(Balance, TheReviewsScoresAndModel) {
  // The enum must lead to the same rows as the direct table functions: 35.2 is the figure found
  // above for the same card without a memory size.
  EXPECT_EQ(score_by_name(score_table(ScoreTable::Gpu), "NVIDIA GeForce RTX 4060 Ti"), 35.2);
  EXPECT_EQ(score_by_name(score_table(ScoreTable::Cpu), "AMD Ryzen 7 9800X3D 8-Core Processor"), 97);
  // The tables do not mix: a graphics card's name finds nothing among the processors.
  EXPECT_EQ(score_by_name(score_table(ScoreTable::Cpu), "NVIDIA GeForce RTX 4060 Ti"), std::nullopt);
  const FpsEstimate e = estimate_fps(97, 69.8, 2560, 1440, 100);
  EXPECT_EQ(e.fps, 196);
  EXPECT_EQ(e.limiter, "gpu");
  const Json calibration{{"gpu", 1.1}, {"cpu", 1.0}};
  const Json pc{{"cpu_name", "AMD Ryzen 7 9800X3D"}, {"gpu_name", "RTX 5070 Ti"}, {"width", 2560}, {"height", 1440}};
  EXPECT_EQ(balance_for_pc(pc, calibration)["resolutions"]["calibration"], calibration);
}


// ---- FPS table -------------------------------------------------------------------------------

std::vector<std::string> row_labels(const Json& table) {
  std::vector<std::string> out;
  // The star marks the row of the player's own monitor, so one list of texts checks both the order
  // and the mark. The "mine" value has to be a boolean, since the conversion throws on other
  // types.
  for (const Json& row : table["rows"]) out.push_back(row["label"].get<std::string>() + (row["mine"] ? "*" : ""));
  return out;
}

// Each tip is a pair of level and text. The monitor's tip is found by its opening words because
// its position depends on whether a recommendation stands before it.
std::optional<Json> monitor_tip(const Json& table) {
  for (const Json& tip : table["tips"]) {
    if (tip[1].get<std::string>().starts_with("En tu monitor")) return tip;
  }
  return std::nullopt;
}

TEST(FpsTable, ReferencePairAtItsOwnMonitor) {
  // The two empty arguments are the refresh rate and the memory grade. Without a refresh rate the
  // goal is 144.
  const Json t = fps_table(97, 69.8, "NVIDIA GeForce RTX 5070 Ti", 2560, 1440, std::nullopt, std::nullopt, 1, 1);
  EXPECT_EQ(t["goal"], 144);
  EXPECT_EQ(t["cpu_fps"], 309);
  EXPECT_EQ(t["upscaler"], "DLSS");
  ASSERT_EQ(t["qualities"].size(), 5u);
  EXPECT_EQ(t["qualities"][0]["name"], "Mínimo");
  EXPECT_EQ(t["qualities"][4]["name"], "Extremo");
  // Higher graphics settings cost the processor as well: its ceiling falls from 309 at the lowest
  // preset to 273 at the highest.
  EXPECT_EQ(t["qualities"][4]["cpu_fps"], 273);
  // The rows and best result at the top level repeat those of the lowest preset.
  EXPECT_EQ(t["rows"], t["qualities"][0]["rows"]);
  EXPECT_EQ(t["best"], t["qualities"][0]["best"]);
  EXPECT_EQ(row_labels(t), (std::vector<std::string>{"1080p", "1440p*", "1440p ultrawide", "4K"}));

  // The model at the monitor's own size equals the balance verdict's estimate.
  const Json& mine = t["rows"][1]["cells"];
  EXPECT_EQ(mine[0], Json::parse(R"({"mode":"Nativo","scale":100,"fps":196,"lim":"gpu","ok":true,"near":false})"));
  EXPECT_EQ(mine[1]["mode"], "DLSS Calidad");
  EXPECT_EQ(mine[1]["fps"], 220);
  // Only the presets above the lowest carry the monitor's "Calidad" figure.
  EXPECT_FALSE(t["qualities"][0].contains("mine_quality"));
  for (int i = 1; i < 5; ++i) {
    // Row 1 is the monitor's 1440p row and cell 1 its "Calidad" mode, next to the native one in
    // cell 0.
    EXPECT_EQ(t["qualities"][i]["mine_quality"], t["qualities"][i]["rows"][1]["cells"][1]["fps"]);
  }

  // The recommendation is not tied to the monitor: 4K is chosen on a 1440p screen because its 163
  // FPS still exceed the goal of 144.
  EXPECT_EQ(t["best"], Json::parse(R"({"label":"4K","res":"3840×2160","mode":"DLSS Calidad","fps":163})"));
  // The order is fixed: the recommendation, the monitor, then the processor's ceiling. Without a
  // memory grade nothing follows.
  EXPECT_EQ(t["tips"], Json::parse(R"([
    ["green","Resolución recomendada para tu equipo: 3840×2160 (4K) con DLSS Calidad → ≈ 163 FPS con gráficos mínimos."],
    ["green","En tu monitor (2560×1440) llenas tus 144 Hz con Nativo (≈ 196 FPS)."],
    ["info","Tu procesador puede preparar ≈ 309 FPS en KQ con gráficos mínimos: es el techo aunque bajes la resolución."]])"));
  EXPECT_TRUE(t["note"].get<std::string>().starts_with("FPS promedio estimados"));
}

TEST(FpsTable, GoalUpscalerAndMonitorRows) {
  struct Case {
    const char* gpu_name;
    long long w;
    std::optional<long long> h;
    std::optional<double> hz;
    long long goal;
    const char* upscaler;
    std::vector<std::string> rows;
  };
  const std::vector<std::string> common{"1080p", "1440p", "1440p ultrawide", "4K"};
  // The goal is a step no higher than the refresh rate: 359.9 Hz gives 240 and 165.9 gives 165,
  // while a missing or zero rate gives 144. An unlisted monitor gets its own row, placed by pixel
  // count: 1920 × 1200 = 2304000 lies between 1080p and 1440p. A monitor of a listed size only
  // marks the existing row, as 3840×2160 does with 4K.
  const Case cases[] = {
      {"AMD Radeon RX 7800 XT", 0, std::nullopt, std::nullopt, 144, "FSR", common},
      {"rx 6600", 0, std::nullopt, 0.0, 144, "FSR", common},
      {"Intel(R) Arc(TM) B580", 0, std::nullopt, 359.9, 240, "XeSS", common},
      {"", 1920, 1200, 165.9, 165, "DLSS", {"1080p", "tu monitor*", "1440p", "1440p ultrawide", "4K"}},
      {"NVIDIA GeForce RTX 4070", 5120, 1440, 60.0, 60, "DLSS",
       {"1080p", "1440p", "1440p ultrawide", "tu monitor*", "4K"}},
      {"NVIDIA GeForce RTX 4070", 3840, 2160, 120.0, 120, "DLSS", {"1080p", "1440p", "1440p ultrawide", "4K*"}},
      // A width without a height: a row of no pixels, never the player's.
      {"NVIDIA GeForce RTX 4070", 2560, std::nullopt, std::nullopt, 144, "DLSS",
       {"tu monitor", "1080p", "1440p", "1440p ultrawide", "4K"}},
  };
  for (const Case& c : cases) {
    const Json t = fps_table(97, 50, c.gpu_name, c.w, c.h, c.hz, std::nullopt, 1, 1);
    EXPECT_EQ(t["goal"], c.goal) << c.gpu_name;
    EXPECT_EQ(t["upscaler"], c.upscaler) << c.gpu_name;
    EXPECT_EQ(row_labels(t), c.rows) << c.w;
    const bool has_mine =
        std::any_of(c.rows.begin(), c.rows.end(), [](const std::string& r) { return r.ends_with("*"); });
    // The monitor's tip and the "mine_quality" figure depend on a marked row. With a width but no
    // height the extra row is there, yet neither of the two appears.
    EXPECT_EQ(monitor_tip(t).has_value(), has_mine) << c.w;
    EXPECT_EQ(t["qualities"][1].contains("mine_quality"), has_mine) << c.w;
  }
}

TEST(FpsTable, MonitorTipWhenTheGoalIsOrIsNotReached) {
  struct Case {
    double cpu, gpu;
    std::optional<double> hz;
    bool best;
    const char* level;
    const char* text;
  };
  // The tip names the mildest mode that fills the monitor, so a stronger card needs less
  // upscaling: "Rendimiento" at 7, "Equilibrado" at 7.5 and native at 9.5. There 59 FPS is enough,
  // as 60 × 0.97 = 58.2. At 6 the monitor is not filled, yet a recommendation for another
  // resolution remains. With a processor score of 20 nothing reaches 144 and there is none.
  const Case cases[] = {
      // Only the strongest upscaling fills the monitor: a plain "info".
      {97, 7, 60.0, true, "info", "En tu monitor (2560×1440) llenas tus 60 Hz con DLSS Rendimiento (≈ 60 FPS)."},
      {97, 7.5, 60.0, true, "green", "En tu monitor (2560×1440) llenas tus 60 Hz con DLSS Equilibrado (≈ 60 FPS)."},
      // 59 FPS is within 97 % of 60.
      {97, 9.5, 60.0, true, "green", "En tu monitor (2560×1440) llenas tus 60 Hz con Nativo (≈ 59 FPS)."},
      {97, 6, 60.0, true, "info",
       "En tu monitor (2560×1440) el máximo estimado es ≈ 54 FPS con DLSS Rendimiento: la tarjeta gráfica pone el "
       "tope. Con G-SYNC/FreeSync se juega fluido aunque no llegues a los 60 Hz."},
      {20, 69.8, std::nullopt, false, "info",
       "En tu monitor (2560×1440) el máximo estimado es ≈ 75 FPS con Nativo: el procesador pone el tope. Con "
       "G-SYNC/FreeSync se juega fluido aunque no llegues a los 144 Hz."},
  };
  for (const Case& c : cases) {
    const Json t = fps_table(c.cpu, c.gpu, "", 2560, 1440, c.hz, std::nullopt, 1, 1);
    EXPECT_EQ(!t["best"].is_null(), c.best) << c.gpu;
    // The recommendation is the first tip whenever there is one, and without it another tip moves
    // to the front.
    EXPECT_EQ(t["tips"][0][1].get<std::string>().starts_with("Resolución recomendada"), c.best) << c.gpu;
    EXPECT_EQ(monitor_tip(t), Json::array({c.level, c.text})) << c.gpu;
  }
}

TEST(FpsTable, MemoryTipNamesTheFlaggedItemsOnly) {
  // Only the capacity falls short here, so the tip must leave out the speed and the channels.
  const Json yellow = ram_advice(16, "DDR5", 5600, 2, std::nullopt);
  ASSERT_EQ(yellow["level"], "yellow");
  const Json t = fps_table(97, 69.8, "", 2560, 1440, std::nullopt, yellow, 1, 1);
  EXPECT_EQ(t["tips"].back(),
            Json::array({"yellow",
                         "La memoria también te resta FPS (las cifras suponen memoria bien configurada): Capacidad: "
                         "Mínimo recomendado: cierra navegador y apps al jugar. 32 GB es lo ideal."}));
  const Json red = ram_advice(8, "DDR4", 2400, 1, std::nullopt);
  // Size, speed and the single module are all flagged, and the tip takes over the red level of the
  // grade.
  EXPECT_EQ(memory_issue_texts(red).size(), 3u);
  EXPECT_EQ(fps_table(97, 69.8, "", 2560, 1440, std::nullopt, red, 1, 1)["tips"].back()[0], "red");
  const Json green = ram_advice(32, "DDR5", 6000, 2, std::nullopt);
  // The three usual tips remain and a green grade adds no fourth.
  EXPECT_EQ(fps_table(97, 69.8, "", 2560, 1440, std::nullopt, green, 1, 1)["tips"].size(), 3u);
  // Items that are not a list yield no texts instead of an error.
  EXPECT_TRUE(memory_issue_texts(Json{{"items", "x"}}).empty());
}

// ---- Balance analysis ------------------------------------------------------------------------

const Json kReferencePc{{"cpu_name", "AMD Ryzen 7 9800X3D 8-Core Processor"},
                        {"gpu_name", "NVIDIA GeForce RTX 5070 Ti"},
                        {"width", 2560},
                        {"height", 1440}};

// The base is taken by value, so the shared reference PC stays unchanged. Keys in extra replace
// whole values at the top level, and a null value stays in the result as null.
Json with(Json base, const Json& extra) {
  for (const auto& [k, v] : extra.items()) base[k] = v;
  return base;
}

const char* const kClosingTip =
    "Compruébalo con datos reales: graba una captura en partida y mira 'Limitado por GPU' en el Analizador (más de "
    "85% = la GPU es el límite).";

TEST(BalanceAnalysis, ReferencePairAtNativeAndRenderScale) {
  const Json a = balance_for_pc(kReferencePc);
  std::vector<std::string> keys;
  for (const auto& [k, v] : a.items()) keys.push_back(k);
  // Iteration follows the order in which the keys were added, so this fixes the order of the
  // sections and not just their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"cpu", "gpu", "display", "native", "current", "tips", "memory", "band",
                                            "overall", "resolutions", "main_ratio", "args"}));
  EXPECT_EQ(a["cpu"], Json::parse(R"({"name":"AMD Ryzen 7 9800X3D 8-Core Processor","score":97.0,)"
                                  R"("tier":"Entusiasta","platform":"AM5"})"));
  EXPECT_EQ(a["gpu"],
            Json::parse(R"({"name":"NVIDIA GeForce RTX 5070 Ti","score":69.8,"tier":"Gama alta","vram_gb":null})"));
  EXPECT_EQ(a["display"], "2560×1440");
  // With no render scale given there is no current state, and the main ratio is the native one.
  EXPECT_EQ(a["current"], nullptr);
  EXPECT_EQ(a["main_ratio"], 1.575);
  EXPECT_EQ(a["overall"], Json::parse(R"({"score":9.2,"label":"Excelente equipo","level":"green"})"));
  EXPECT_EQ(a["tips"], Json::array({Json::array({"green",
                                                 "A 2560×1440 nativo la GPU es el factor que limita, lo normal y "
                                                 "deseable: tu CPU tiene margen para alimentarla."}),
                                    Json::array({"info", kClosingTip})}));
  // The inputs are echoed back, and each one that was not given appears as null instead of being
  // left out.
  EXPECT_EQ(a["args"], Json::parse(R"({"cpu_name":"AMD Ryzen 7 9800X3D 8-Core Processor",)"
                                   R"("gpu_name":"NVIDIA GeForce RTX 5070 Ti","vram_gb":null,"width":2560,)"
                                   R"("height":1440,"render":null,"mem":null,"hz":null})"));

  const Json scaled =
      balance_for_pc(with(kReferencePc, {{"render", {{"scale", 66.7}, {"upscaler", "DLSS"}, {"mode", "Calidad"}}}}));
  EXPECT_EQ(scaled["current"]["render"], "1708×960");
  EXPECT_EQ(scaled["current"]["ratio"], 1.393);
  EXPECT_EQ(scaled["current"]["fps"], 220);
  EXPECT_EQ(scaled["current"]["mode"], "Calidad");
  // With upscaling active the main ratio follows the current state, 1.393 instead of 1.575,
  // because the card has fewer pixels to draw. The overall grade still comes from the native
  // verdict.
  EXPECT_EQ(scaled["main_ratio"], 1.393);
  EXPECT_EQ(scaled["overall"], a["overall"]);
  EXPECT_TRUE(scaled["tips"][1][1].get<std::string>().starts_with("Aun con DLSS al 67% (render 1708×960, ≈ 220 FPS)"));

  // Scales this close to 100, and zero as well, count as native, so no second verdict is built.
  for (const double native_like : {100.5, 99.2, 0.0}) {
    EXPECT_EQ(balance_for_pc(with(kReferencePc, {{"render", {{"scale", native_like}}}}))["current"], nullptr)
        << native_like;
  }
}

TEST(BalanceAnalysis, TipsFollowTheLimiter) {
  struct Case {
    const char* cpu;
    const char* gpu;
    long long w, h;
    double scale;
    std::vector<std::pair<std::string, std::string>> tips;  // before the closing tip; "…" ends a prefix
  };
  // The first tip describes the native state and the second, present only with a render scale, the
  // upscaled one. The two can disagree: the RTX 5090 pair is balanced at 1280×720, but at 60% the
  // processor sets the pace.
  const Case cases[] = {
      {"AMD Ryzen 5 5600X3D", "RTX 5070 Ti", 1920, 1080, 0,
       {{"info", "El procesador es un poco limitado para las capacidades de tu GPU a 1920×1080. Si quieres "
                 "aprovecharla al máximo, la mejora con más impacto sería pasar a la plataforma AM5 con un Ryzen 7 "
                 "9800X3D / 9850X3D (lo más rápido para KQ)."}}},
      {"AMD Ryzen 5 5600X", "RTX 5070 Ti", 1920, 1080, 50,
       {{"yellow", "El procesador es bastante limitado…"},
        {"yellow", "Con DLSS al 50% el CPU marca el ritmo todavía más: bajar más la resolución no te dará FPS. Sube "
                   "nitidez (modo Calidad) sin miedo."}}},
      {"AMD Ryzen 7 7800X3D", "RTX 4060", 2560, 1440, 0,
       {{"yellow", "Tu CPU está muy por encima de tu GPU a 2560×1440: la tarjeta gráfica es el límite. Una GPU más "
                   "potente o DLSS/FSR te darían más FPS."}}},
      {"AMD Ryzen 7 9800X3D", "RTX 5090", 1280, 720, 60,
       {{"green", "Tu CPU y tu GPU hacen buen equipo a 1280×720: ninguno frena de forma importante al otro."},
        {"info", "Con DLSS al 60% (render 768×432, ≈ 298 FPS) la GPU trabaja holgada y el CPU marca el ritmo. Tienes "
                 "margen: puedes subir el modo de DLSS a Equilibrado o Calidad para ganar nitidez sin perder muchos "
                 "FPS."}}},
      {"AMD Ryzen 7 7800X3D", "RTX 5070", 2560, 1440, 50,
       {{"green", "A 2560×1440 nativo…"},
        {"green", "Con DLSS al 50% (render 1280×720) CPU y GPU quedan parejos (≈ 208 FPS): es donde más rinde tu "
                  "equipo. Subir a DLSS Calidad te dejaría en ≈ 196 FPS."}}},
  };
  const std::string ellipsis = "…";
  for (const Case& c : cases) {
    Json pc{{"cpu_name", c.cpu}, {"gpu_name", c.gpu}, {"width", c.w}, {"height", c.h}};
    // A scale of 0 in the table means that the PC has no render entry at all.
    if (c.scale != 0) pc["render"] = Json{{"scale", c.scale}, {"upscaler", "DLSS"}};
    const Json tips = balance_for_pc(pc)["tips"];
    // The closing tip accounts for the extra one. Asserted, since the loop below indexes the tips
    // by the expected count.
    ASSERT_EQ(tips.size(), c.tips.size() + 1) << c.cpu << " " << c.gpu;
    for (std::size_t i = 0; i < c.tips.size(); ++i) {
      EXPECT_EQ(tips[i][0], c.tips[i].first) << c.cpu << " tip " << i;
      const std::string& want = c.tips[i].second;
      const std::string got = tips[i][1];
      if (want.ends_with(ellipsis)) {
        // The ellipsis takes several bytes in UTF-8, so its own size is cut off and not a single
        // character.
        EXPECT_TRUE(got.starts_with(want.substr(0, want.size() - ellipsis.size()))) << got;
      } else {
        EXPECT_EQ(got, want);
      }
    }
    EXPECT_EQ(tips.back(), Json::array({"info", kClosingTip}));
  }
  // A processor that scores 95 or more is never the one to replace.
  const Json fastest = analyze_balance(
      Json{{"cpu_name", "AMD Ryzen 7 9850X3D"}, {"gpu_name", "RTX 5090"}, {"width", 640}, {"height", 360}}, 1, 1);
  // The low resolution is there to make the processor the limit. Otherwise the green tip below
  // could be the one for a card-bound pair.
  ASSERT_EQ(fastest["native"]["limiter"], "cpu");
  EXPECT_EQ(fastest["tips"][0][0], "green");
  EXPECT_TRUE(fastest["tips"][0][1].get<std::string>().starts_with("Tu procesador ya es de lo más rápido"));
}

TEST(BalanceAnalysis, UnrecognisedPartsAndOddInputs) {
  const Json mem{{"mods_gb", 16}, {"ddr", "DDR5"}, {"speed", 6000}, {"modules", 2}};
  // The integrated graphics have no row in the table, so the pair cannot be judged although the
  // CPU and the resolution are known.
  const Json integrated =
      balance_for_pc(with(kReferencePc, {{"gpu_name", "AMD Radeon(TM) Graphics"}, {"mem", mem}}));
  EXPECT_EQ(integrated["note"],
            "No reconocí: GPU. La calificación de equilibrio necesita ambos modelos. Igual puedes verificarlo con una "
            "captura (indicador 'Limitado por GPU').");
  EXPECT_EQ(integrated["tips"], Json::array());
  // The native verdict is present as null, while the overall grade, the resolutions and the main
  // ratio are left out entirely.
  EXPECT_EQ(integrated["native"], nullptr);
  EXPECT_FALSE(integrated.contains("overall") || integrated.contains("resolutions") ||
               integrated.contains("main_ratio"));
  // Memory is graded even so, because its grade does not need the graphics card.
  EXPECT_EQ(integrated["memory"], ram_advice(16, "DDR5", 6000, 2, std::nullopt));

  // A name that is not text counts as missing, and so does a width of 0. The note lists what is
  // missing in a fixed order.
  const Json nothing = balance_for_pc(Json{{"cpu_name", 5}, {"width", 0}});
  EXPECT_TRUE(nothing["note"].get<std::string>().starts_with("No reconocí: CPU, GPU, resolución. "));
  EXPECT_EQ(nothing["display"], nullptr);
  EXPECT_EQ(nothing["cpu"]["name"], nullptr);

  // A width given as a decimal number keeps its ".0" in the display text.
  EXPECT_EQ(balance_for_pc(with(kReferencePc, {{"width", 2560.0}}))["display"], "2560.0×1440");
  const Json no_height = balance_for_pc(with(kReferencePc, {{"height", nullptr}}));
  EXPECT_EQ(no_height["display"], "2560×None");
  // A missing height is shown as "None" but computed as 0, and the native verdict is still built.
  EXPECT_EQ(no_height["native"]["render"], "2560×0");
}

TEST(BalanceAnalysis, CalibrationFactorsAndTheirCopy) {
  struct Case {
    std::optional<Json> value;
    double gpu, cpu;
  };
  // The pair holds the GPU factor first. A value of the wrong shape gives 1.0 for both, and a
  // single missing or unusable factor falls back to 1.0 on its own, so {"cpu": 2} gives 1.0 and
  // 2.0.
  const Case cases[] = {
      {std::nullopt, 1.0, 1.0},
      {Json(true), 1.0, 1.0},
      {Json::array({1.2, 1.3}), 1.0, 1.0},
      {Json{{"gpu", "1.2"}}, 1.0, 1.0},
      {Json{{"gpu", 1.1}, {"cpu", 0.95}}, 1.1, 0.95},
      {Json{{"cpu", 2}}, 1.0, 2.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(calibration_factors(c.value), std::make_pair(c.gpu, c.cpu)) << (c.value ? c.value->dump() : "none");
  }

  // An unusable calibration changes no figure, yet it is still copied into the result. An empty
  // object is not copied.
  const Json plain = balance_for_pc(kReferencePc, Json(true));
  EXPECT_EQ(plain["resolutions"]["calibration"], true);
  EXPECT_EQ(plain["native"], balance_for_pc(kReferencePc)["native"]);
  EXPECT_FALSE(balance_for_pc(kReferencePc, Json::object())["resolutions"].contains("calibration"));

  // The "n" key plays no part in the factors but must reach the copy unchanged.
  const Json calibration{{"gpu", 1.1}, {"cpu", 0.95}, {"n", 3}};
  const Json scaled = balance_for_pc(kReferencePc, calibration);
  EXPECT_EQ(scaled["native"], balance_verdict(97, 69.8, 2560, 1440, 100, 1.1, 0.95));
  EXPECT_EQ(scaled["resolutions"]["calibration"], calibration);
  EXPECT_EQ(scaled["resolutions"]["cpu_fps"], 294);  // 309 × 0.95
}

}  // namespace
}  // namespace tervalune
