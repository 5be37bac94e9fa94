/*
 * Checks the contents of the analysis notices, the capture banners and the counters that go with
 * them. A notice is built from its kind and the language and compared field by field. The banner
 * functions set the global counters and then hand the content, or nothing for a clear, to the
 * installed sink. A sink that also reads the total at that moment shows the order of the two. The
 * last test covers the conversion of a time to whole seconds.
 */
#include "engine/engine_notices.h"

#include <gtest/gtest.h>

#include "api/http.h"
#include "overlay/overlay.h"
#include "seam_reset.h"

namespace tervalune {
namespace TVN_TEST_NS {

// Reset after every test of the program, so every test that shows a banner starts from zero.
const bool kReset = norvane::testing::register_test_reset([] {
  // A sink in these tests is a local object, so the pointer to it must be gone before another test
  // shows a banner.
  set_notice_sink_for_tests(nullptr);
  banner_elapsed_s = 0;
  banner_total_s = 0;
  banner_recording = false;
});

// The language changes the title and the lines and not the colour or the time, as the pairs of
// rows for Analyzed, Stopped and Recommendations show.
TEST(EngineNotices, EachNoticeHasItsTextsColourAndTimeInBothLanguages) {
  struct Case {
    AnalysisNotice kind;
    bool english;
    std::string title;
    std::vector<std::string> lines;
    std::uint32_t color;
    float seconds;
  };
  const Case cases[] = {
      {AnalysisNotice::Analyzed, false, "PARTIDA ANALIZADA", {"Ya se terminó de analizar tu partida."}, 0xFF6BF59A, 6},
      {AnalysisNotice::Analyzed, true, "MATCH ANALYZED", {"Your match has been analyzed."}, 0xFF6BF59A, 6},
      {AnalysisNotice::TooShort, false, "ANÁLISIS INCOMPLETO",
       {"La partida fue muy corta:", "se seguirá analizando en la siguiente."}, 0xFFFFB627, 6},
      {AnalysisNotice::CutShort, true, "ANALYSIS NOT FINISHED",
       {"Not enough gameplay was recorded:", "it will try again in the next match."}, 0xFFFFB627, 6},
      {AnalysisNotice::Stopped, false, "ANÁLISIS DETENIDO",
       {"3 partidas seguidas sin completarlo.", "Para reintentar: «Analizar mi partida» en Tervalune."}, 0xFFFFB627, 8},
      {AnalysisNotice::Stopped, true, "ANALYSIS STOPPED",
       {"3 matches in a row without finishing it.", "To retry: \"Analyze my match\" in Tervalune."}, 0xFFFFB627, 8},
      {AnalysisNotice::Recommendations, false, "RECOMENDACIONES DE OPTIMIZACIÓN",
       {"Existen recomendaciones de optimización,", "revísalas en Tervalune."}, 0xFFFFD23F, 12},
      {AnalysisNotice::Recommendations, true, "OPTIMIZATION TIPS AVAILABLE",
       {"There are optimization recommendations,", "check them in Tervalune."}, 0xFFFFD23F, 12},
  };
  for (const auto& c : cases) {
    const BannerNotice n = analysis_notice(c.kind, c.english);
    EXPECT_EQ(n.title, c.title);
    EXPECT_EQ(n.lines, c.lines) << c.title;
    EXPECT_EQ(n.color, c.color) << c.title;
    // Compares floats exactly, which works because 6, 8 and 12 have exact float values.
    EXPECT_EQ(n.seconds, c.seconds) << c.title;
  }
}

// Keeps the content of each banner call together with the total at that moment. Reading the total
// later would not show whether it was set before the banner or after it.
struct RecordingSink : NoticeSink {
  std::vector<std::optional<CaptureBanner>> banners;
  std::vector<std::uint32_t> totals_seen;
  void notice(const BannerNotice&) override {}
  // Empty content is recorded too, because it is how a cleared banner arrives.
  void banner(const std::optional<CaptureBanner>& content) override {
    banners.push_back(content);
    totals_seen.push_back(banner_total_s.load());
  }
};

TEST(EngineNotices, BannersSetTheirCountersBeforeTheyShow) {
  RecordingSink sink;
  set_notice_sink_for_tests(&sink);
  // Leftover values from an earlier banner, chosen so that a counter which is not set again shows
  // up in the comparison.
  banner_elapsed_s = 300;
  banner_total_s = 7;
  show_analysis_banner(false);
  // The 300 s left over must not appear on a new analysis, so its elapsed time starts from 0.
  EXPECT_EQ(banner_elapsed_s, 0u);
  show_recording_banner(false);
  show_recording_banner(true);
  clear_capture_banner();
  // Analysis, recording in Spanish, recording in English and the clear, one call for each.
  ASSERT_EQ(sink.banners.size(), 4u);
  EXPECT_EQ(sink.banners[0]->title, "ANALIZANDO TU CPU Y TU GPU");
  EXPECT_EQ(sink.banners[0]->color, 0xFF5EC8FFu);
  EXPECT_EQ(sink.banners[1]->title, "CAPTURANDO EL PERFORMANCE DEL JUEGO");
  EXPECT_EQ(sink.banners[2]->detail,
            "FPS, stutters, CPU and GPU of this capture are being measured (no video is recorded)");
  EXPECT_FALSE(sink.banners[3].has_value());
  // 90 is the analysis total, already there when its banner arrived and not the old 7. The
  // recording banner has no total and sets 0, which is still there at the clear.
  EXPECT_EQ(sink.totals_seen, (std::vector<std::uint32_t>{90, 0, 0, 0}));
}

// The fraction is cut and not rounded, so 12.9 gives 12. Negative values and NaN give 0, and 5e9
// is held at 4294967295, the largest 32-bit value; converting such values without the clamp would
// be undefined in C++.
TEST(EngineNotices, BannerSecondsAreClampedAndTruncated) {
  const std::pair<double, std::uint32_t> cases[] = {
      {12.9, 12}, {-3, 0}, {std::nan(""), 0}, {5e9, 4294967295u}, {4294967295.0, 4294967295u}};
  for (const auto& [secs, want] : cases) EXPECT_EQ(banner_seconds(secs), want) << secs;
}

}  // namespace
}  // namespace tervalune
