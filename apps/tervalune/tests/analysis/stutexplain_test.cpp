/*
 * Builds synthetic captures of frame times, busy times and sensor samples, and checks how the
 * stutters in them are detected, grouped into events, matched with the nearest sample and put into
 * words. An event's time is the sum of the frame times up to its end, so the frame counts chosen
 * in each test fix when its stutters happen. Samples and engine notes are placed on that same time
 * axis.
 */
#include "analysis/stutexplain.h"

#include <gtest/gtest.h>

namespace tervalune {
namespace TVN_TEST_NS {

// A capture built frame by frame.
struct Capture {
  StutterInputs in;
  // All three lists grow together, so index i is the same frame in each; busy times left out are
  // stored as empty values, not as 0.
  void frames(int count, double ft, std::optional<double> gb = {}, std::optional<double> cb = {}) {
    for (int i = 0; i < count; ++i) {
      in.ft.push_back(ft);
      in.gb.push_back(gb);
      in.cb.push_back(cb);
    }
  }
  void sample(double t, Json values) {
    values["t"] = t;
    in.samples.push_back(std::move(values));
  }
  Json run(bool english = false) const { return explain_stutters(in, english); }
};

TEST(StutterExplain, Window) {
  // These pairs fit ten times the square root of the mean, rounded, with a minimum of 3: 16 gives
  // 40, 6.9 gives 26 and 0.05 would give 2.
  const std::pair<double, long long> cases[] = {{6.9, 26}, {0.05, 3}, {16, 40}, {0, 3}};
  for (const auto& [mean, window] : cases) {
    Capture c;
    c.frames(200, mean);
    EXPECT_EQ(c.run()["window"], window) << mean;
  }
}

TEST(StutterExplain, ExactlyTwoAndAHalfTimesTheAverageIsNoStutter) {
  // 622 frames of 1 ms keep the mean near 2.5 ms (window 16); then 100 frames of 9 ms, the test
  // frame and 40 more. Over the 16 frames ending at the test frame, 15 × 9 + 25 = 160: an average
  // of exactly 10.
  const auto events_with = [](double test_frame) {
    Capture c;
    c.frames(622, 1);
    c.frames(100, 9);
    c.frames(1, test_frame);
    c.frames(40, 9);
    const Json r = c.run();
    EXPECT_EQ(r["window"], 16);
    return r["events"].get<int>();
  };
  // The jump from 1 to 9 ms is itself an event, so only the difference between both counts tells
  // about the test frame. With 25.5 ms the average is 10.03, the limit 25.08, and the frame passes
  // it.
  EXPECT_EQ(events_with(25.5), events_with(25) + 1);
}

TEST(StutterExplain, FirstWindowFramesAreNeverStutters) {
  Capture c;
  // The long frame comes first, with no full window of frames before it, and so it is not judged
  // at all.
  c.frames(1, 500);
  c.frames(200, 10);
  EXPECT_EQ(c.run()["events"], 0);
  EXPECT_EQ(c.run()["explain"][0],
            "Sin tirones con el criterio de CapFrameX (ningún cuadro pasó de 2.5 veces el promedio de los cuadros de "
            "alrededor).");
  EXPECT_EQ(c.run()["main"], "none");
}

TEST(StutterExplain, GroupingByHalfSecond) {
  // The first stutter ends at 2.0 s; the second after `between` frames of 10 ms and its own 100 ms.
  const std::pair<int, int> cases[] = {{40, 1}, {41, 2}};
  for (const auto& [between, events] : cases) {
    Capture c;
    c.frames(190, 10);
    c.frames(1, 100);
    c.frames(between, 10);
    c.frames(1, 100);
    c.frames(100, 10);
    EXPECT_EQ(c.run()["events"], events) << between;
  }
  // Within one event the longest frame is reported; of two equally long ones the earlier.
  Capture c;
  c.frames(190, 10);
  c.frames(1, 100);
  c.frames(10, 10);
  c.frames(1, 150);
  c.frames(10, 10);
  c.frames(1, 150);
  c.frames(100, 10);
  const Json r = c.run();
  ASSERT_EQ(r["events"], 1);
  EXPECT_EQ(r["list"][0]["ft"], 150.0);
  // 1900 + 100 + 100 + 150 = 2250 ms, the end of the earlier 150 ms frame. The base stays at 10
  // because it tells the normal frame, which the long ones do not raise.
  EXPECT_EQ(r["list"][0]["t"], 2.25);
  EXPECT_EQ(r["list"][0]["base"], 10.0);
}

TEST(StutterExplain, NearestSampleReasons) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, Json>> samples;
    std::vector<std::string> why;
  };
  const Json disk = Json{{"game_io", 50}};
  const Json vram = Json{{"vram_pct", 95}};
  // The stutter ends at 10.2 s: 11 s is 0.8 s away and 9 s is 1.2 s, while 8 s and 12 s are both
  // out of reach. In the tie, 9.7 s and 10.7 s are each 0.5 s away.
  const Case cases[] = {
      {"11 s is nearer than 9 s", {{9, vram}, {11, disk}}, {"el juego leía del disco (50 MB/s: cargando texturas o una zona)"}},
      {"both more than 1.5 s away", {{8, vram}, {12, disk}}, {}},
      {"a tie: the earlier", {{9.7, vram}, {10.7, disk}}, {"la VRAM iba llena (95 %)"}},
      {"disk before dpc", {{10, Json{{"dpc_pct", 4}, {"game_io", 40}, {"bg_cpu", 14.9}}}},
       {"el juego leía del disco (40 MB/s: cargando texturas o una zona)",
        "pico alto de drivers/DPC (4.0 %: revisa drivers de audio, red o software RGB)"}},
      {"a sample without a time is never near", {{10.2, Json{{"t", "x"}}}}, {}},
  };
  for (const auto& c : cases) {
    Capture cap;
    cap.frames(1010, 10);
    cap.frames(1, 100);  // ends at 10.2 s
    cap.frames(100, 10);
    for (const auto& [t, values] : c.samples) {
      Json v = values;
      // A sample with its own "t" goes in directly, as sample() would overwrite the text with a
      // number.
      if (v.contains("t")) {
        cap.in.samples.push_back(v);
        continue;
      }
      cap.sample(t, v);
    }
    const Json r = cap.run();
    ASSERT_EQ(r["events"], 1) << c.name;
    EXPECT_EQ(r["list"][0]["why"], Json(c.why)) << c.name;
  }
}

TEST(StutterExplain, SidesTalliesAndTexts) {
  // 41 events, one per second, each on the GPU's side, each next to a sample with both the disk
  // and the VRAM reasons.
  Capture c;
  c.frames(200, 10, 5, 5);
  for (int i = 0; i < 41; ++i) {
    c.frames(1, 100, 95, 5);
    c.frames(90, 10, 5, 5);
  }
  for (int s = 0; s < 45; ++s) c.sample(s, Json{{"game_io", 60}, {"vram_pct", 93}});
  c.in.events.push_back(Json{{"t", 3.0}, {"level", "red"}, {"text", "Tirón de 100 ms (lo normal es 10.0 ms) · causa probable: GPU"}});
  const Json r = c.run();
  EXPECT_EQ(r["events"], 41);
  // The list stops at 40 events while the tallies go on to count all 41. The 90 for the GPU is the
  // stutter's 95 less the usual 5.
  EXPECT_EQ(r["list"].size(), 40u);
  EXPECT_EQ(r["by"], Json::parse(R"({"cpu":0,"gpu":41,"system":0})"));
  EXPECT_EQ(r["shares"], Json::parse("[0,100,0]"));
  EXPECT_EQ(r["main"], "gpu");
  EXPECT_EQ(r["list"][0]["side"], "gpu");
  EXPECT_EQ(r["list"][0]["dgpu"], 90.0);
  EXPECT_EQ(r["list"][0]["dcpu"], 0.0);
  // The events end at 2.1 s, 3.1 s, 4.1 s, …; the engine's note at 3.0 s lies within 1.5 s of the first three.
  EXPECT_EQ(r["list"][0]["live"], "causa probable: GPU");
  EXPECT_EQ(r["list"][2]["live"], "causa probable: GPU");
  EXPECT_EQ(r["list"][3]["live"], nullptr);
  ASSERT_EQ(r["explain"].size(), 3u);
  EXPECT_TRUE(r["explain"][1].get<std::string>().starts_with("La mayoría salió de la tarjeta gráfica:"));
  EXPECT_EQ(r["explain"][2], "41 coincidieron con la VRAM llena.") << "a tie goes to the key that sorts last";
  EXPECT_EQ(r["level"], "red");

  const Json en = c.run(true);
  EXPECT_EQ(en["explain"][2], "41 of them happened with full VRAM.");
  EXPECT_EQ(en["list"][0]["why"][0], "the game was reading from disk (60 MB/s: loading textures or a zone)");
}

TEST(StutterExplain, TopCauseLineNeedsTwoOrAFewEvents) {
  const std::pair<int, bool> cases[] = {{1, true}, {4, false}};
  for (const auto& [events, line] : cases) {
    Capture c;
    c.frames(200, 10);
    for (int i = 0; i < events; ++i) {
      c.frames(1, 100);
      c.frames(150, 10);
    }
    // The first stutter ends at 2.1 s and the next 1.6 s later, so the sample explains just one
    // event: enough when it is the only one, too little among four.
    c.sample(2.1, Json{{"game_io", 45}});
    const Json r = c.run();
    ASSERT_EQ(r["events"], events);
    EXPECT_EQ(r["explain"].size(), line ? 3u : 2u) << events;
  }
}

TEST(StutterExplain, WithoutBusyDataTheSideIsUnknown) {
  Capture c;
  c.frames(200, 10);
  c.frames(1, 100);
  c.frames(100, 10);
  const Json r = c.run();
  EXPECT_EQ(r["list"][0]["side"], "unknown");
  EXPECT_EQ(r["list"][0]["dgpu"], nullptr);
  EXPECT_EQ(r["shares"], Json::parse("[0,0,0]"));
  EXPECT_EQ(r["main"], "gpu");
  // One episode reads in its number; the share of time in it stays in the reply, not in the text.
  EXPECT_EQ(r["explain"][0],
            "1 episodio de tirones (19.4 por minuto): los cuadros lentos a menos de 0.5 s uno de otro cuentan como "
            "uno. Por lado: procesador/juego 0 %, tarjeta gráfica 0 %, fuera del juego (sistema) 0 %.");
  // 100 ms of stutter in 2000 + 100 + 1000 = 3100 ms is 3.23 %, and one event in 3.1 s is 19.4 a
  // minute.
  EXPECT_EQ(r["time_pct"], 3.23);
}

TEST(StutterExplain, ZeroFrameTimesGiveNullPercentages) {
  Capture c;
  // The total time is 0, so shares of it cannot be worked out and become null, while the rate per
  // minute becomes 0.
  c.frames(120, 0);
  const Json r = c.run();
  EXPECT_EQ(r["time_pct"], nullptr);
  EXPECT_EQ(r["low_time_pct"], nullptr);
  EXPECT_EQ(r["per_min"], 0.0);
  EXPECT_EQ(r["var"], Json::parse("[100.0,0.0,0.0,0.0,0.0]"));
  EXPECT_EQ(r["level"], "green");
}

TEST(StutterExplain, Levels) {
  // Either value alone can raise the level: red from 2 % or 6 a minute, yellow from 0.5 % or 1.5 a
  // minute.
  const std::tuple<double, double, const char*> cases[] = {
      {1.99, 5.9, "yellow"}, {0.49, 1.49, "green"}, {2, 0, "red"}, {0, 6, "red"}, {0.5, 0, "yellow"}, {0, 1.5, "yellow"},
  };
  for (const auto& [time_pct, per_min, level] : cases)
    EXPECT_STREQ(stutter_level(time_pct, per_min), level) << time_pct << " " << per_min;
}

TEST(StutterExplain, WindowMedian) {
  const std::vector<std::optional<double>> v = {4, std::nullopt, 1, 3, 2};
  // The second argument is an end that is not included: 1 to 2 holds only the empty value and
  // gives nothing. An end past the list, 99, stops at its last element, leaving 3 and 2.
  EXPECT_EQ(window_median(0, 5, v), 3) << "the upper median of four";
  EXPECT_EQ(window_median(1, 2, v), std::nullopt);
  EXPECT_EQ(window_median(3, 99, v), 3);
}

}  // namespace
}  // namespace tervalune
