/*
 * Checks the hardware balance model: the score lookup by product name, the upgrade advice, the
 * frame rate estimate, the balance verdict and the memory grades. Scores found by name are the
 * input of the model, which turns a CPU score, a GPU score, a resolution and a render scale into a
 * frame rate and a limiting part. Most tests walk a table of cases and compare with exact numbers
 * or whole JSON documents, so a change to a score, a weight or a Spanish text shows up here. The
 * last test checks that attach_balance hands the same functions to the review.
 */
#include "balance.h"

#include <gtest/gtest.h>

#include <thread>

#include "app.h"
#include "backend.h"

namespace tervalune {
namespace {

struct ScoreCase {
  const char* name;
  bool gpu;
  // Graphics memory in GB, which separates variants sold under one name. The RTX 4060 Ti scores
  // 35.2 at 11.99 and 36.2 from 12.0 on; without a figure the lower score is used.
  std::optional<double> vram;
  // Empty when no row matches, as for the bare "AMD Radeon(TM) Graphics". Laptop parts are written
  // as a product to show the factor: 66 * 0.7 = 46.2 for the i7-13700H.
  std::optional<double> score;
};

TEST(Balance, ScoreByNameFindsTheFirstMatchingRowWithMemoryAndLaptopRules) {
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
    // The memory figure is passed for processors too, where these cases leave it empty.
    const auto got = score_by_name(c.gpu ? gpu_score_table() : cpu_score_table(), c.name, c.vram);
    EXPECT_EQ(got, c.score) << c.name << " vram " << c.vram.value_or(-1);
  }
}

TEST(Balance, TablesKeepTheirRowCounts) {
  // Adding or removing a row means changing these counts too, which catches a row lost by
  // accident.
  EXPECT_EQ(cpu_score_table().size(), 99u);
  EXPECT_EQ(gpu_score_table().size(), 73u);
  int second = 0;
  // The bool adds 0 or 1, so this counts the rows that have a second score.
  for (const ScoreRow& row : gpu_score_table()) second += row.second_score.has_value();
  EXPECT_EQ(second, 3);
}

TEST(Balance, FirstUseFromManyThreadsSeesOneTable) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes its own slot and needs no lock.
  std::vector<std::optional<double>> got(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { got[i] = score_by_name(gpu_score_table(), "GeForce RTX 5090"); });
  // The results may be read only after the joins.
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, 100);
}

TEST(Balance, PlatformAndUpgradeSuggestion) {
  struct Case {
    const char* name;
    // Empty when the name gives no known socket; the advice is then the general one.
    std::optional<std::string> family;
    // The score decides whether the same socket still has something better. On AM4, 47 leads to a
    // 5800X3D on the same board, while 63 leads to a move to AM5.
    double score;
    const char* advice;
  };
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
  // A score of 0 still gets the advice for its socket.
  EXPECT_EQ(cpu_upgrade_advice("LGA1851", 0), "un Core Ultra 7 270K Plus en tu misma placa, o un Ryzen X3D en AM5");
  // A socket the advice has no text for is treated like an unknown one.
  EXPECT_EQ(cpu_upgrade_advice("LGA9999", 50), "un CPU con más rendimiento por núcleo (idealmente un Ryzen X3D)");
}

TEST(Balance, VerdictAtReferencePoints) {
  struct Case {
    // Both scores, the screen size in pixels and the render scale in percent.
    double cpu, gpu, w, h, scale;
    const char* json;
  };
  // The ratio rises as the GPU becomes the slower part: 0.688 names the CPU and 1.575 the GPU,
  // while 1.32 still counts as balanced. The megapixels follow from the size: 2560 × 1440 =
  // 3,686,400, shown as 3.69.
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
    EXPECT_EQ(balance_verdict(c.cpu, c.gpu, c.w, c.h, c.scale, 1.0, 1.0), Json::parse(c.json)) << c.json;
  }
}

TEST(Balance, RenderScaleAndCalibrationFactors) {
  // Both sides are scaled and rounded to whole pixels: 2560 × 0.667 = 1707.52 gives 1708, and 1440
  // × 0.667 = 960.48 gives 960.
  const Json scaled = balance_verdict(97, 69.8, 2560, 1440, 66.7, 1.0, 1.0);
  EXPECT_EQ(scaled["render"], "1708×960");
  // Just below native scale the upscaling cost outweighs the few pixels saved.
  EXPECT_GT(balance_verdict(97, 69.8, 2560, 1440, 99.99, 1.0, 1.0)["ratio"].get<double>(),
            balance_verdict(97, 69.8, 2560, 1440, 100, 1.0, 1.0)["ratio"].get<double>());

  const double base = balance_verdict(97, 69.8, 2560, 1440, 100, 1.0, 1.0)["ratio"];
  // The first factor divides the ratio and the second multiplies it. The tolerance is there
  // because the ratios are already rounded to three decimals.
  EXPECT_NEAR(balance_verdict(97, 69.8, 2560, 1440, 100, 1.1, 1.0)["ratio"].get<double>(), base / 1.1, 1e-3);
  EXPECT_NEAR(balance_verdict(97, 69.8, 2560, 1440, 100, 1.0, 1.1)["ratio"].get<double>(), base * 1.1, 1e-3);
}

TEST(Balance, EstimateNamesTheSlowerPart) {
  // The same inputs appear in the verdict cases above, so estimate and verdict must agree on 196
  // and 160 frames.
  const FpsModelEstimate gpu_bound = estimate_fps(97, 69.8, 2560, 1440, 100);
  EXPECT_EQ(gpu_bound.fps, 196);
  EXPECT_EQ(gpu_bound.limiter, "gpu");
  const FpsModelEstimate cpu_bound = estimate_fps(47, 69.8, 1920, 1080, 100);
  EXPECT_EQ(cpu_bound.fps, 160);
  EXPECT_EQ(cpu_bound.limiter, "cpu");
  // A zero score gives infinite frame times: no frames, never a wrapped-around number.
  EXPECT_EQ(estimate_fps(0, 69.8, 1920, 1080, 100).fps, 0);
  // An infinite ratio has no JSON number, so the verdict holds null instead.
  EXPECT_EQ(balance_verdict(97, 0, 1920, 1080, 100, 1.0, 1.0)["ratio"], nullptr);
}

TEST(Balance, MemoryGrades) {
  struct Case {
    double gib;
    std::optional<std::string> type;
    // An unknown speed or module count leaves out its row. A speed of 0 counts as unknown too, but
    // is still echoed as 0 in the result.
    std::optional<long long> speed, modules;
    // A processor with 3D cache adds a sentence to the DDR5 speed text. When the memory type is
    // unknown that text stays empty, even with such a processor.
    std::optional<std::string> cpu;
    const char* json;
  };
  // With no usable facts the score is null and the list is empty, but the label is still
  // "Limitante". The module count is judged by parity: 1 is red, 3 is yellow, 2 and 6 are green.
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
    // The rounded capacity. Halves go to the even number, so 15.5 gives 16 but 14.5 gives 14,
    // while 31.6 gives 32.
    long long gb;
    // Above 6400 the text depends on the processor: 6401 brings a warning on a Ryzen 7000 and "Muy
    // rápida." on an Intel, with the same score of 9.6.
    const char* speed_text;
    double score;
    const char* label;
  };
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
    // The module count stays at 2 so that only capacity and speed move the score.
    const Json a = ram_advice(c.gib, std::string(c.type), c.speed, 2, std::string(c.cpu));
    EXPECT_EQ(a["gb"], c.gb) << c.gib;
    // Item 1 is the speed row, because the capacity row comes first.
    EXPECT_EQ(a["items"][1]["text"], c.speed_text) << c.speed;
    EXPECT_EQ(a["score"], c.score) << c.speed;
    EXPECT_EQ(a["label"], c.label) << c.speed;
  }
  // A capacity that is not a number becomes 0 and must not reach the integer conversion.
  EXPECT_EQ(ram_advice(std::nan(""), std::nullopt, std::nullopt, std::nullopt, std::nullopt)["gb"], 0);
}

TEST(Balance, AttachWiresTheReviewScoresAndModel) {
  AppContext app;
  attach_balance(app);
  const ReviewNeighbours& n = review_neighbours();
  // An assertion, because calling an empty hook below would throw.
  ASSERT_TRUE(n.hardware_score && n.estimate_fps);
  EXPECT_EQ(n.hardware_score(ScoreTable::Gpu, "NVIDIA GeForce RTX 4060 Ti"), 35.2);
  EXPECT_EQ(n.hardware_score(ScoreTable::Cpu, "AMD Ryzen 7 9800X3D 8-Core Processor"), 97);
  // Each table answers only for its own kind, so a graphics card is unknown among the processors.
  EXPECT_EQ(n.hardware_score(ScoreTable::Cpu, "NVIDIA GeForce RTX 4060 Ti"), std::nullopt);
  const FpsEstimate e = n.estimate_fps(97, 69.8, 2560, 1440, 100);
  EXPECT_EQ(e.fps, 196);
  EXPECT_EQ(e.limiter, "gpu");
  // This hook is not set by attach_balance and must stay empty here.
  EXPECT_FALSE(n.balance_for_pc);
}

}  // namespace
}  // namespace tervalune
