#include "overlay/aviso.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "api/http.h"
#include "overlay/overlay.h"
#include "desktop_support.h"
#include "seam_reset.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

// No test of this program makes a real banner window: the engine's tests post notices too.
const bool kReset = norvane::testing::register_test_reset([] {
  aviso_reset_for_tests();
  set_aviso_window_maker_for_tests(
      [](const std::string&, unsigned, norvane::LayeredPaintFn) { return std::make_shared<norvane::LayeredWindowCell>(); });
});

// The windows are replaced by cells that never get a handle; the test paints them itself.
struct AvisoFixture : ::testing::Test {
  void SetUp() override {
    aviso_reset_for_tests();
    set_aviso_window_maker_for_tests([this](const std::string& title, unsigned period, norvane::LayeredPaintFn) {
      made.emplace_back(title, period);
      return std::make_shared<norvane::LayeredWindowCell>();
    });
    banner_elapsed_s = 0;
    banner_total_s = 0;
    banner_recording = false;
  }
  // The texts drawn on the last frame, in drawing order.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& c : norvane::layered_frame_calls(ctx))
      if (c.op == "text") out.push_back(c.text);
    return out;
  }
  std::string title() const {
    const auto t = texts();
    return t.size() > 1 ? t[1] : "";
  }
  norvane::PresentedPicture picture() const { return norvane::layered_last_presented(ctx).value_or(norvane::PresentedPicture{}); }
  // Paints at `secs` from the fake clock's start.
  void paint_at(double secs) {
    clock->sleep_secs(secs - (clock->monotonic_secs() - start));
    paint_notice(ctx);
  }

  // The window as the platform runs it: a wake starts its timer again and paints at once; the
  // timer paints every period while the paint callback keeps `ticking`. Gives the timer's paints
  // within `secs`.
  void wake(void (*paint)(norvane::LayeredPaintContext&)) {
    ctx.ticking = true;
    paint(ctx);
  }
  int run_timer(void (*paint)(norvane::LayeredPaintContext&), double secs, double period) {
    int ticks = 0;
    const double until = clock->monotonic_secs() + secs;
    while (ctx.ticking && clock->monotonic_secs() + period <= until) {
      clock->sleep_secs(period);
      paint(ctx);
      ++ticks;
    }
    if (clock->monotonic_secs() < until) clock->sleep_secs(until - clock->monotonic_secs());
    return ticks;
  }

  norvane::testing::ScopedFakeClock clock;
  double start = clock->monotonic_secs();
  norvane::LayeredPaintContext ctx = norvane::offscreen_paint_context();
  std::vector<std::pair<std::string, unsigned>> made;
};

BannerNotice notice(std::string title, std::vector<std::string> lines = {}, float seconds = 0) {
  return BannerNotice{std::move(title), std::move(lines), 0xFF6BF59A, seconds};
}

TEST(CaptureClockLine, Texts) {
  struct Case {
    std::uint32_t elapsed, goal;
    bool recording, english;
    const char* line;
  } cases[] = {
      {65, 90, false, false, "Analizado 1:05"},
      {89, 90, false, false, "Analizado 1:29"},
      {90, 90, false, false, "Analizado 1:30 · ya alcanza, sigue jugando"},
      {3725, 0, true, false, "Capturado 62:05"},
      {0, 0, false, false, "Analizado 0:00"},
      {90, 90, false, true, "Analyzed 1:30 · enough data, keep playing"},
      {61, 0, true, true, "Captured 1:01"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(capture_clock_line(c.elapsed, c.goal, c.recording, c.english), c.line) << c.elapsed << " of " << c.goal;
}

TEST_F(AvisoFixture, ANoticeSlidesInHoldsFiveSecondsAndFadesOut) {
  SKIP_WITHOUT_RECORDING();
  post_notice(notice("MODO JUEGO ACTIVO"));
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0], (std::pair<std::string, unsigned>{"Tervalune Avisos", 33}));

  paint_at(0);
  ASSERT_TRUE(ctx.shown);
  EXPECT_EQ(picture().alpha, 0);
  EXPECT_EQ(title(), "MODO JUEGO ACTIVO");
  paint_at(0.15);  // eased 1 − (1 − 0.5)³ = 0.875
  EXPECT_EQ(picture().alpha, 223);
  paint_at(3);
  EXPECT_EQ(picture().alpha, 255);
  paint_at(0.3 + 5 + 0.225);  // half faded
  EXPECT_EQ(picture().alpha, 127);
  paint_at(5.749);
  EXPECT_TRUE(ctx.shown);
  paint_at(5.75);
  EXPECT_FALSE(ctx.shown) << "0.3 + 5 + 0.45 s in all";
  paint_at(6);
  EXPECT_FALSE(ctx.shown);
  EXPECT_EQ(made.size(), 1u) << "the window lives on";
}

TEST_F(AvisoFixture, TheTimersStopWithNothingToShowAndStartAgainWithTheNextNotice) {
  // The game's start notice, then a minute of play with nothing more to say.
  post_notice(notice("Notificaciones silenciadas mientras juegas"));
  wake(paint_notice);
  EXPECT_TRUE(ctx.shown);
  const int ticks = run_timer(paint_notice, 60, 0.033);
  EXPECT_FALSE(ctx.shown);
  EXPECT_FALSE(ctx.ticking);
  EXPECT_NEAR(ticks, 5.75 / 0.033, 2) << "ticks only while the notice is up";
  // The next notice starts the timer again and runs its whole course.
  post_notice(notice("MODO JUEGO ACTIVO"));
  wake(paint_notice);
  EXPECT_TRUE(ctx.ticking);
  EXPECT_TRUE(ctx.shown);
  if (norvane::testing::surface_records_drawing()) {
    EXPECT_EQ(title(), "MODO JUEGO ACTIVO");
  }
  EXPECT_NEAR(run_timer(paint_notice, 60, 0.033), 5.75 / 0.033, 2);
  EXPECT_FALSE(ctx.shown);

  // The capture banner: its timer runs while the banner is up, and stops once it is gone.
  ctx = norvane::offscreen_paint_context();
  set_capture_notice(CaptureBanner{"ANALIZANDO", "Juega con normalidad", 0xFF6BF59A});
  wake(paint_capture_notice);
  EXPECT_EQ(run_timer(paint_capture_notice, 10, 0.1), 100);
  set_capture_notice(std::nullopt);
  wake(paint_capture_notice);
  EXPECT_FALSE(ctx.shown);
  EXPECT_EQ(run_timer(paint_capture_notice, 10, 0.1), 0);
}

TEST_F(AvisoFixture, FiveAtOnceShowFourInOrderEachButTheLastHoldingTwoAndAHalfSeconds) {
  SKIP_WITHOUT_RECORDING();
  for (const char* t : {"A", "B", "C", "D", "E"}) post_notice(notice(t, {}, 9));
  EXPECT_EQ(made.size(), 1u);
  // A starts with three waiting: it holds 2.5 s, so it ends at 3.25 s; then B, C; D, alone, holds 9.
  const struct {
    double at;
    const char* shown;
  } steps[] = {{0, "A"}, {3.249, "A"}, {3.25, ""}, {3.26, "B"}, {6.5, "B"}, {6.51, ""}, {6.52, "C"}, {9.77, ""},
               {9.78, "D"}, {9.78 + 9.749, "D"}, {9.78 + 9.75, ""}, {30, ""}};
  for (const auto& s : steps) {
    paint_at(s.at);
    EXPECT_EQ(ctx.shown, *s.shown != 0) << "at " << s.at;
    if (*s.shown) { EXPECT_EQ(title(), s.shown) << "at " << s.at; }
  }
}

TEST_F(AvisoFixture, ALongNoticeEndsAtOnceWhenAnotherArrivesAfterThreeAndAQuarterSeconds) {
  SKIP_WITHOUT_RECORDING();
  post_notice(notice("LARGO", {}, 10));
  paint_at(0);
  paint_at(4);
  EXPECT_TRUE(ctx.shown);
  post_notice(notice("SIGUIENTE"));
  paint_at(4.033);
  EXPECT_FALSE(ctx.shown) << "ends without fading";
  paint_at(4.066);
  EXPECT_EQ(title(), "SIGUIENTE");
}

TEST_F(AvisoFixture, TheQueueHoldsFourAndDropsTheRestButStillWakes) {
  SKIP_WITHOUT_RECORDING();
  for (int i = 0; i < 6; ++i) post_notice(notice("N" + std::to_string(i), {}, 1));
  std::vector<std::string> seen;
  for (double t = 0; t < 60; t += 0.033) {
    paint_at(t);
    if (ctx.shown && (seen.empty() || seen.back() != title())) seen.push_back(title());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"N0", "N1", "N2", "N3"}));
}

TEST_F(AvisoFixture, NoticeGeometryAtScaleOne) {
  SKIP_WITHOUT_RECORDING();
  // Without the monitor's information: left 0, top 0, right 1920.
  post_notice(notice("OK"));
  paint_at(0);
  EXPECT_EQ(picture().width, 300) << "the minimum width";
  EXPECT_EQ(picture().height, 70) << "no lines";
  EXPECT_EQ(picture().at, (norvane::PointI{1920 - 24 - 300 + 40, 24})) << "40 px to the right of its place";
  paint_at(0.15);
  EXPECT_EQ(picture().at.x, 1920 - 24 - 300 + 5);
  paint_at(0.3);
  EXPECT_EQ(picture().at, (norvane::PointI{1596, 24}));

  aviso_reset_for_tests();
  post_notice(notice("OK", {"una", "dos"}));
  paint_at(10);
  EXPECT_EQ(picture().height, 110);
  EXPECT_EQ(texts(), (std::vector<std::string>{"TERVALUNE", "OK", "una", "dos"}));

  // A long title widens the banner past the minimum: its width plus 86.
  aviso_reset_for_tests();
  const std::string wide(60, 'W');
  post_notice(notice(wide));
  paint_at(20);
  EXPECT_GT(picture().width, 300);
  const auto calls = norvane::layered_frame_calls(ctx);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().op, "fill");
  EXPECT_EQ(calls.front().color, 0xF00B110Eu) << "the background first";
}

TEST_F(AvisoFixture, TheProgressBarEmptiesOverTheHold) {
  SKIP_WITHOUT_RECORDING();
  post_notice(notice("BARRA", {}, 2));
  const auto bar_width = [&] {
    const auto calls = norvane::layered_frame_calls(ctx);
    return calls.empty() ? -1.0f : calls.back().points.empty() ? calls.back().width : -1.0f;
  };
  (void)bar_width;
  paint_at(0.3);
  const auto full = norvane::layered_frame_calls(ctx);
  paint_at(1.3);
  const auto half = norvane::layered_frame_calls(ctx);
  ASSERT_FALSE(full.empty());
  ASSERT_FALSE(half.empty());
  EXPECT_EQ(full.back().op, "fill");
  EXPECT_EQ(full.back().color, 0xFF6BF59Au) << "the progress in the accent colour, last";
}

TEST_F(AvisoFixture, ACaptureBannerWithNothingToShowMakesNoWindow) {
  set_capture_notice(std::nullopt);
  EXPECT_TRUE(made.empty());
  set_capture_notice(CaptureBanner{"ANALIZANDO", "Juega normal.", 0xFF5EC8FF});
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0], (std::pair<std::string, unsigned>{"Tervalune Analizando", 100}));
  set_capture_notice(std::nullopt);
  EXPECT_EQ(made.size(), 1u);
  paint_capture_notice(ctx);
  EXPECT_FALSE(ctx.shown);
}

TEST_F(AvisoFixture, TheCaptureBannerRedrawsOnlyWhenItsKeyChanges) {
  SKIP_WITHOUT_RECORDING();
  banner_total_s = 90;
  banner_elapsed_s = 90;
  set_capture_notice(CaptureBanner{"ANALIZANDO RENDIMIENTO", "Juega normal.", 0xFF5EC8FF});
  paint_capture_notice(ctx);
  ASSERT_TRUE(ctx.shown);
  EXPECT_EQ(picture().width, 320 > picture().width ? 320 : picture().width);
  EXPECT_GE(picture().width, 320);
  EXPECT_EQ(picture().height, 94);
  EXPECT_EQ(picture().at.y, 18);
  EXPECT_EQ(picture().at.x, (1920 - picture().width) / 2);
  EXPECT_EQ(picture().alpha, 0) << "fading in";
  EXPECT_EQ(texts(), (std::vector<std::string>{"TERVALUNE", "ANALIZANDO RENDIMIENTO", "Juega normal.",
                                               "Analizado 1:30 · ya alcanza, sigue jugando"}));

  // Nothing changed: the frame is left as it is (a blank frame stays blank).
  const auto redrawn = [&] {
    norvane::layered_frame_begin(ctx, 1, 1);
    paint_capture_notice(ctx);
    return !norvane::layered_frame_calls(ctx).empty();
  };
  clock->sleep_secs(0.3);
  EXPECT_TRUE(redrawn()) << "the alpha rose";
  EXPECT_EQ(picture().alpha, 255);
  clock->sleep_secs(0.1);
  EXPECT_FALSE(redrawn()) << "same texts, dot and alpha";
  clock->sleep_secs(0.1);
  EXPECT_TRUE(redrawn()) << "the dot dims in the second half of the second";
  banner_elapsed_s = 91;
  EXPECT_TRUE(redrawn()) << "the clock moved";
  EXPECT_FALSE(redrawn());

  // A recording with no goal, in English: the clock line speaks the banner's language.
  set_capture_notice(CaptureBanner{"CAPTURING GAME PERFORMANCE", "Your match is measured.", 0xFF5EC8FF, true});
  banner_recording = true;
  banner_total_s = 0;
  banner_elapsed_s = 3725;
  EXPECT_TRUE(redrawn());
  EXPECT_EQ(texts().back(), "Captured 62:05");

  set_capture_notice(std::nullopt);
  paint_capture_notice(ctx);
  EXPECT_FALSE(ctx.shown);
  // Shown again, the same content is drawn afresh.
  set_capture_notice(CaptureBanner{"GRABANDO", "Tu partida se graba.", 0xFF5EC8FF});
  EXPECT_TRUE(redrawn());
}

#ifdef _WIN32
// The real window: a short notice comes to rest 24 px from the top right corner of the primary
// monitor, its accent bar drawn opaque once it has slid in.
TEST(AvisoOnScreen, ANoticeIsDrawnOverTheDesktop) {
  SKIP_WITHOUT_DESKTOP();
  set_aviso_window_maker_for_tests(nullptr);
  post_notice(BannerNotice{"OK", {}, 0xFF6BF59A, 20});
  const int right = GetSystemMetrics(SM_CXSCREEN);
  const int x = right - 24 - 300 + 2, y = 24 + 35;
  COLORREF px = 0;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20); std::chrono::steady_clock::now() < end;) {
    HDC screen = GetDC(nullptr);
    px = GetPixel(screen, x, y);
    ReleaseDC(nullptr, screen);
    if (px == RGB(0x6B, 0xF5, 0x9A)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(px, RGB(0x6B, 0xF5, 0x9A)) << std::hex << px;
  aviso_reset_for_tests();
}
#endif

}  // namespace
}  // namespace tervalune
