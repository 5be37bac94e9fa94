/*
 * Checks how the outcome of a match analysis step reaches the screen, the banner counters and the
 * review. apply_match_analysis takes a banner change, an optional elapsed time and a list of
 * notices, and applies the banner before the notices. A recording sink turns what would be shown
 * into short texts, so the order can be compared in one list. A completed match also asks the
 * backend for another review pass, while start, progress and stop do not.
 */
#include "engine/engine_match.h"

#include <gtest/gtest.h>

#include "api/http.h"
#include "engine/engine_notices.h"
#include "matches/matches.h"
#include "overlay/overlay.h"
#include "norvane-core/files/datadir.h"
#include "engine_fakes.h"
#include "seam_reset.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

// The notice sink, the banner counters and the English flag are reset by their own modules' tests.
const bool kReset = norvane::testing::register_test_reset([] { dlss_review_request() = false; });

struct Screen : NoticeSink {
  std::vector<std::string> seen;  // "banner:<title>", "clear", "notice:<title>|<seconds>|<colour>"
  void notice(const BannerNotice& n) override {
    char colour[16];
    // Eight hexadecimal digits and the end mark fit well inside the 16 characters.
    std::snprintf(colour, sizeof colour, "%08X", n.color);
    // The seconds are cut to a whole number to keep the text short; the notices compared here last
    // 6, 8 and 12 s.
    seen.push_back("notice:" + n.title + "|" + std::to_string(static_cast<int>(n.seconds)) + "|" + colour);
  }
  void banner(const std::optional<CaptureBanner>& b) override { seen.push_back(b ? "banner:" + b->title : "clear"); }
};

class MatchAnalysisOutcomes : public ::testing::Test {
 protected:
  norvane::testing::ScratchDir dir;
  Screen screen;
  BackendHandle backend = make_backend_state(Json::object(), std::make_shared<EngineShared>());

  void SetUp() override {
    norvane::set_app_dir_for_tests(dir.path());
    std::filesystem::create_directories(norvane::data_dir());
    // Must be in place before the first outcome is applied, since the sink is how these tests see
    // banners and notices.
    set_notice_sink_for_tests(&screen);
    ASSERT_TRUE(begin_review(*backend));  // a review "runs": a request only asks for another pass
  }
  // A log that does not exist reads as empty, so a test can state that no review was asked for.
  std::string review_log() {
    const auto text = norvane::read_file_bytes(norvane::data_dir() / "revision.log");
    return text ? *text : "";
  }
};

// One outcome carries both notices and they appear in the order of its list, after the banner is
// gone. The pending DLSS request is used for the reason in the log and then taken back, so it
// cannot cause a second review.
TEST_F(MatchAnalysisOutcomes, ACompletedMatchClearsTheBannerThenNotifiesAndAsksForAReview) {
  dlss_review_request() = true;
  apply_match_analysis({BannerChange::Clear, std::nullopt, std::nullopt, {AnalysisNotice::Analyzed, AnalysisNotice::Recommendations}},
                       backend, false);
  EXPECT_EQ(screen.seen, (std::vector<std::string>{"clear", "notice:PARTIDA ANALIZADA|6|FF6BF59A",
                                                   "notice:RECOMENDACIONES DE OPTIMIZACIÓN|12|FFFFD23F"}));
  EXPECT_NE(review_log().find(" revisión pedida por una medida nueva de DLSS\n"), std::string::npos);
  EXPECT_FALSE(dlss_review_request());
  // The review flags are shared with the review's own thread, so they are read under their lock,
  // and after apply_match_analysis has returned.
  std::lock_guard lock(backend->review_flags_lock);
  EXPECT_TRUE(backend->review_flags.rerun);
}

// Showing the analysis sets the total to 90 s. The second step has no banner change, just 42 s
// elapsed, and moves the counter without a call to the sink, which is why the list holds three
// entries for three steps.
TEST_F(MatchAnalysisOutcomes, StartAndProgressMoveTheCountersWithoutAReview) {
  apply_match_analysis({BannerChange::ShowAnalysis, std::nullopt, std::nullopt, {}}, backend, true);
  EXPECT_EQ(banner_total_s, 90u);
  apply_match_analysis({BannerChange::None, 42u, std::nullopt, {}}, backend, true);
  EXPECT_EQ(banner_elapsed_s, 42u);
  apply_match_analysis({BannerChange::Clear, std::nullopt, std::nullopt, {AnalysisNotice::Stopped}}, backend, true);
  EXPECT_EQ(screen.seen, (std::vector<std::string>{"banner:ANALYZING YOUR CPU AND GPU", "clear",
                                                   "notice:ANALYSIS STOPPED|8|FFFFB627"}));
  // Stopping shows a notice but neither writes to the log nor sets rerun.
  EXPECT_EQ(review_log(), "");
  std::lock_guard lock(backend->review_flags_lock);
  EXPECT_FALSE(backend->review_flags.rerun);
}

}  // namespace
}  // namespace tervalune
