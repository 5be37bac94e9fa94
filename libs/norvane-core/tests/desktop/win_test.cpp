/*
 * Checks window lookup, message boxes and layered windows, from plain helpers up to real painting.
 * Choosing a main window, colours, font keys and dragging work on values alone. A window from
 * spawn_layered_window calls its paint callback on its own thread, by timer or after layered_wake,
 * so tests share state through a shared_ptr with a mutex or atomics, and wait for the window
 * before waking it. A frame runs from layered_frame_begin through the drawing calls to
 * layered_frame_show, or to layered_frame_pixels off screen. FramePixels is a bare pointer with
 * sizes, so pixels needed after another frame are copied.
 */
#include "norvane-core/desktop/win.h"

#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>
#endif

#include "norvane-core/files/datadir.h"
#include "desktop_support.h"
#include "norvane-core/process/processes.h"
#include "test_support.h"

namespace norvane {
namespace TVN_TEST_NS {

// Makes handles from small numbers. The tests only compare them and never use them as real
// windows.
WindowHandle h(int n) { return reinterpret_cast<WindowHandle>(static_cast<std::uintptr_t>(n)); }

WindowCandidate shown(int id, long l, long t, long r, long b) {
  WindowCandidate c;
  c.window = h(id);
  c.visible = true;
  c.has_rect = true;
  c.left = l;
  c.top = t;
  c.right = r;
  c.bottom = b;
  return c;
}

TEST(PickMainWindow, LargestVisibleNotMinimisedWindow) {
  // At 4000 by 4000 each of these would win on size, so they can only be passed over because of
  // the one flag that is changed.
  auto minimised = shown(9, 0, 0, 4000, 4000);
  minimised.minimised = true;
  auto hidden = shown(8, 0, 0, 4000, 4000);
  hidden.visible = false;
  auto no_rect = shown(7, 0, 0, 4000, 4000);
  no_rect.has_rect = false;
  struct Case {
    const char* name;
    std::vector<WindowCandidate> windows;
    std::optional<WindowHandle> want;
  };
  // Size is area: 1920 x 1080 beats 200 x 100, and a tie keeps the earlier window. A width or
  // height below zero counts as 0 before multiplying; otherwise -100 times -100 would give 10000
  // and beat the 2 x 2 window.
  const std::vector<Case> cases = {
      {"tool window and main window", {shown(1, 0, 0, 200, 100), shown(2, 10, 10, 1930, 1090)}, h(2)},
      {"first of equal windows", {shown(1, 0, 0, 100, 100), shown(2, 50, 50, 150, 150)}, h(1)},
      {"only minimised, hidden or unreadable", {minimised, hidden, no_rect}, std::nullopt},
      {"area 0 is never chosen", {shown(1, 5, 5, 5, 500)}, std::nullopt},
      {"negative extents count as 0", {shown(1, 100, 100, 0, 0), shown(2, 0, 0, 2, 2)}, h(2)},
      {"none", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_main_window(c.windows), c.want) << c.name;
}

TEST(WindowLookups, AnswerWithoutFailingWhereThereIsNoWindow) {
  // The test process shows no window on either target (Linux has no desktop; the Windows tests
  // run without one).
  EXPECT_FALSE(find_main_window(current_process_id()));
  EXPECT_TRUE(visible_windows_of(current_process_id()).empty());
  EXPECT_EQ(processes_with_visible_windows().count(current_process_id()), 0u);
  (void)foreground_window_title();
  // Another program may or may not own the foreground window, so an empty answer is fine; a pid
  // that is given must not be 0.
  if (auto pid = foreground_window_pid()) {
    EXPECT_NE(*pid, 0u);
  }
}

#ifndef _WIN32
TEST(MessageBox, WithoutADesktopGoesToTheLog) {
  testing::ScratchDir dir;
  set_app_dir_for_tests(dir.path());
  message_box("No se pudo abrir el servidor local de Tervalune (puertos ocupados).", "Tervalune");
  const auto log = read_file_bytes(log_path());
  ASSERT_TRUE(log);
  // The searched text runs from the blank before the caption to the line break, so caption and
  // message must end one log line together.
  EXPECT_NE(log->find(" Tervalune: No se pudo abrir el servidor local de Tervalune (puertos ocupados).\n"),
            std::string::npos);
  EXPECT_FALSE(foreground_window_pid());
  EXPECT_EQ(foreground_window_title(), "");
  EXPECT_FALSE(window_monitor_info(nullptr));
}
#endif

TEST(WindowSeam, AFakeAnswersTheLookupsAndTakesTheMessageBox) {
  struct Fake : WindowSystem {
    std::vector<std::pair<std::string, std::string>> boxes;
    // Only pid 42 has a window, so the two lookups below show that the pid is passed on and that
    // an empty answer comes back as empty.
    std::optional<WindowHandle> main_window(std::uint32_t pid) override { return pid == 42 ? std::optional(h(5)) : std::nullopt; }
    void message_box(const std::string& text, const std::string& caption) override { boxes.emplace_back(text, caption); }
  } fake;
  set_window_system_for_tests(&fake);
  EXPECT_EQ(find_main_window(42), h(5));
  EXPECT_FALSE(find_main_window(43));
  message_box("texto", "Tervalune");
  // The fake lives in this test's own frame, so it is taken out before the test can end. The
  // ASSERT, which may return early, comes after this.
  set_window_system_for_tests(nullptr);
  ASSERT_EQ(fake.boxes.size(), 1u);
  EXPECT_EQ(fake.boxes[0].second, "Tervalune");
}

TEST(LayeredColors, HexTextsBecomeOpaqueArgb) {
  struct Case {
    const char* text;
    ArgbColor want;
  };
  // Leading # signs are dropped and the rest is read as one hex number, of which the low 24 bits
  // stay and the alpha becomes FF. So #80FF0000 loses its 80, and #FFF is the number FFF, giving
  // 000FFF and not white. Text that is no number, or needs more than 32 bits like 1FFFFFFFF, gives
  // white.
  const Case cases[] = {
      {"#FF3B3B", 0xFFFF3B3B}, {"FF3B3B", 0xFFFF3B3B},   {"##FF3B3B", 0xFFFF3B3B},
      {"#80FF0000", 0xFFFF0000}, {"#FFF", 0xFF000FFF},   {"#00000000ff", 0xFF0000FF},
      {"", 0xFFFFFFFF},        {"#", 0xFFFFFFFF},         {"#GG0000", 0xFFFFFFFF},
      {"#1FFFFFFFF", 0xFFFFFFFF}, {"# FFF", 0xFFFFFFFF}, {"#-1", 0xFFFFFFFF},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_hex_color(c.text), c.want) << c.text;
}

TEST(LayeredFonts, CacheKeyInTenthsOfAPixel) {
  EXPECT_EQ(font_cache_key({"Segoe UI", 0.5f, false}), (FontKey{"Segoe UI", 5, false}));
  EXPECT_EQ(font_cache_key({"Arial", 12.34f, true}).tenths, 123u);
  // Tenths are cut off, not rounded: 12.349 and 12.31 both become 123, so both sizes share one
  // cached font.
  EXPECT_EQ(font_cache_key({"Arial", 12.349f, true}), font_cache_key({"Arial", 12.31f, true}));
  EXPECT_EQ(font_cache_key({"Arial", std::numeric_limits<float>::quiet_NaN(), false}).tenths, 0u);
  EXPECT_EQ(font_cache_key({"Arial", -3, false}).tenths, 0u);
  // Sizes that do not fit are held at the ends of the range: NaN and negatives give 0, huge ones
  // the largest 32-bit value.
  EXPECT_EQ(font_cache_key({"Arial", 1e30f, false}).tenths, std::numeric_limits<std::uint32_t>::max());
}

TEST(LayeredText, AnEmptyTextMeasuresOneLineOfNothing) {
  LayeredPaintContext ctx;
  // The height is the font size times 1.2, so 20 gives 24 and 10 gives 12. An empty text still
  // takes up a line but has no width.
  EXPECT_EQ(gdip_measure_string(ctx, "", {"Segoe UI", 20, false}), (TextSize{0, 24}));
  EXPECT_EQ(gdip_measure_string(ctx, "", {"Segoe UI", 10, true}), (TextSize{0, 12}));
}

TEST(LayeredDrag, OnlyAnUnlockedWindowWithAKnownPlaceMoves) {
  LayeredPaintContext ctx;
  // A fresh context starts locked, so a known position alone is not enough to begin a drag.
  ctx.position = PointI{100, 50};
  layered_mouse_down(ctx, {10, 10});
  EXPECT_FALSE(ctx.dragging) << "locked";
  ctx.locked = false;
  ctx.position.reset();
  layered_mouse_down(ctx, {10, 10});
  EXPECT_FALSE(ctx.dragging) << "no known position";
  EXPECT_FALSE(layered_mouse_move(ctx, {20, 20}));
  EXPECT_FALSE(layered_mouse_up(ctx));
  EXPECT_FALSE(ctx.dropped_position);

  ctx.position = PointI{100, 50};
  layered_mouse_down(ctx, {10, 10});
  ASSERT_TRUE(ctx.dragging);
  EXPECT_EQ(layered_mouse_move(ctx, {15, 30}), (PointI{105, 70}));
  // Moves count from the press, not from the last move: the cursor went from 10,10 to 0,0, so the
  // window is at 100 - 10 and 50 - 10. Counting from the last place, 105,70, would give 95,60.
  EXPECT_EQ(layered_mouse_move(ctx, {0, 0}), (PointI{90, 40}));
  EXPECT_TRUE(layered_mouse_up(ctx));
  EXPECT_FALSE(ctx.dragging);
  // The place of the last move is kept as the drop position; the mouse-up above without a drag
  // left it empty.
  EXPECT_EQ(ctx.dropped_position, (PointI{90, 40}));
}

// The window is made on its own thread; a loaded machine (Wine above all) can take longer than the
// spawn's own wait, after which the handle still fills in.
static bool window_made(const LayeredWindowHandle& w, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // `hwnd` is atomic because the window's thread fills it in while this one polls.
  while (!w->hwnd.load()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Paints counted by the test; the callback runs on the window's thread.
struct PaintLog {
  // Guards the fields below, which the window's thread writes while the test reads them.
  std::mutex m;
  int paints = 0;
  std::thread::id thread;
  WindowHandle hwnd = nullptr;
  bool wait_for(int n, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      {
        // The lock is held for the look only and released before the sleep, so the paint callback
        // is not kept waiting.
        std::lock_guard l(m);
        if (paints >= n) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  int count() {
    std::lock_guard l(m);
    return paints;
  }
};

TEST(LayeredWindow, PaintsOnItsTimerAndWhenWoken) {
  SKIP_WITHOUT_DESKTOP();
  // The callback holds its own share of the log, so a paint that comes after the test has returned
  // still writes to live memory.
  auto log = std::make_shared<PaintLog>();
  auto ticking = spawn_layered_window("Tervalune Avisos", 30, [log](LayeredPaintContext& ctx) {
    std::lock_guard l(log->m);
    ++log->paints;
    log->thread = std::this_thread::get_id();
    log->hwnd = ctx.hwnd;
  });
  ASSERT_TRUE(window_made(ticking));
  EXPECT_TRUE(log->wait_for(3, std::chrono::seconds(15))) << "the timer paints";
  {
    std::lock_guard l(log->m);
    EXPECT_NE(log->thread, std::this_thread::get_id());
    EXPECT_EQ(log->hwnd, ticking->hwnd.load());
  }

  auto quiet_log = std::make_shared<PaintLog>();
  // With a 60 s timer, a paint seen within the test's waits has to come from the wake.
  auto quiet = spawn_layered_window("Tervalune · Crosshair", 60000, [quiet_log](LayeredPaintContext&) {
    std::lock_guard l(quiet_log->m);
    ++quiet_log->paints;
  });
  ASSERT_TRUE(window_made(quiet));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Making the window does not paint it; the first paint waits for a tick or a wake.
  EXPECT_EQ(quiet_log->count(), 0);
  EXPECT_TRUE(layered_wake(quiet));
  // At once: well before the window's own timer of 60 s.
  EXPECT_TRUE(quiet_log->wait_for(1, std::chrono::seconds(30))) << "WM_APP + 7 paints at once";
  // A cell whose window was never made cannot be woken, and the call says so.
  EXPECT_FALSE(layered_wake(std::make_shared<LayeredWindowCell>()));
}

TEST(LayeredWindow, ATimerThatThePaintStopsWaitsForTheNextWake) {
  SKIP_WITHOUT_DESKTOP();
  struct State {
    std::atomic<int> paints{0};
    std::atomic<bool> idle{true};
  };
  auto st = std::make_shared<State>();
  auto w = spawn_layered_window("Tervalune Avisos", 10, [st](LayeredPaintContext& ctx) {
    ++st->paints;
    // Clearing `ticking` inside the paint stops the timer; the callback alone decides whether the
    // next tick comes.
    if (st->idle.load()) ctx.ticking = false;
  });
  ASSERT_TRUE(window_made(w));
  // Nothing to show: the first tick stops the timer, and nothing follows for 300 ms.
  const auto t0 = std::chrono::steady_clock::now();
  while (st->paints.load() == 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(st->paints.load(), 1) << "a 10 ms timer after its paint cleared `ticking`";
  // Something to show: a wake paints and starts the timer again.
  st->idle = false;
  ASSERT_TRUE(layered_wake(w));
  const auto t1 = std::chrono::steady_clock::now();
  while (st->paints.load() < 6 && std::chrono::steady_clock::now() - t1 < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // One paint came from the first tick and one from the wake, so reaching six takes at least four
  // more from the restarted timer.
  EXPECT_GE(st->paints.load(), 6) << "the timer runs again";
  // Nothing again: it stops at its next tick.
  st->idle = true;
  // Leaves time for the tick that sees `idle` and stops the timer; only then is the count taken as
  // final.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int stopped = st->paints.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(st->paints.load(), stopped);
}

#ifndef _WIN32
TEST(LayeredWindow, TheStandInRecordsWhatIsDrawn) {
  struct Seen {
    std::mutex m;
    std::vector<LayeredDrawCall> calls;
    TextSize measured;
    bool font_cached_once = false;
    bool done = false;
  };
  auto seen = std::make_shared<Seen>();
  auto w = spawn_layered_window("Tervalune Overlay", 60000, [seen](LayeredPaintContext& ctx) {
    const FontSpec font{"Bahnschrift", 18, true};
    GraphicsHandle g = layered_frame_begin(ctx, 200, 80);
    gdip_draw_string(ctx, g, 4, 6, "FPS 144", font, 0xFFFFFFFF);
    gdip_draw_string(ctx, g, 4, 30, "", font, 0xFFFFFFFF);
    gdip_draw_lines(g, {{0, 0}, {10, 10}}, 0xFF00FF00, 2);
    gdip_draw_polygon(g, {{0, 0}, {5, 0}, {5, 5}}, parse_hex_color("#FF3B3B"), 1.5f);
    const TextSize size = gdip_measure_string(ctx, "FPS 144", font);
    // 18 and 18.04 both cut to 180 tenths, so the second call must return the very same font.
    const bool once = gdip_create_font(ctx, font) == gdip_create_font(ctx, {"Bahnschrift", 18.04f, true});
    layered_frame_show(ctx, {30, 40});
    std::lock_guard l(seen->m);
    // The calls are copied out under the lock, because the test reads them on its own thread after
    // the paint.
    seen->calls = layered_recorded_calls(g);
    seen->measured = size;
    seen->font_cached_once = once;
    // Set last and under the same lock, so a test that sees `done` also sees all the other fields
    // filled in.
    seen->done = ctx.shown && ctx.position == PointI{30, 40};
  });
  ASSERT_TRUE(window_made(w));
  // The timer is set to 60 s, so without this wake the loop below would give up, after about 2 s,
  // before anything was painted.
  ASSERT_TRUE(layered_wake(w));
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard l(seen->m);
      if (seen->done) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard l(seen->m);
  ASSERT_TRUE(seen->done);
  ASSERT_EQ(seen->calls.size(), 3u) << "an empty text draws nothing";
  EXPECT_EQ(seen->calls[0].op, "text");
  EXPECT_EQ(seen->calls[0].text, "FPS 144");
  EXPECT_EQ(seen->calls[0].color, 0xFFFFFFFFu);
  EXPECT_EQ(seen->calls[0].at, (PointF{4, 6}));
  EXPECT_EQ(seen->calls[0].font, (FontKey{"Bahnschrift", 180, true}));
  EXPECT_EQ(seen->calls[1].op, "lines");
  EXPECT_EQ(seen->calls[1].points.size(), 2u);
  EXPECT_EQ(seen->calls[2].op, "polygon");
  EXPECT_EQ(seen->calls[2].color, 0xFFFF3B3Bu);
  EXPECT_EQ(seen->calls[2].width, 1.5f);
  EXPECT_GT(seen->measured.width, 0);
  EXPECT_GE(seen->measured.height, 18 * 1.2f);
  EXPECT_TRUE(seen->font_cached_once);
}
#else
TEST(LayeredWindow, PaintedPixelsReachTheScreen) {
  SKIP_WITHOUT_DESKTOP();
  struct Seen {
    std::mutex m;
    bool shown = false;
    bool regular_fallback_is_bold = false;
  };
  auto seen = std::make_shared<Seen>();
  auto w = spawn_layered_window("Tervalune Overlay", 60000, [seen](LayeredPaintContext& ctx) {
    GraphicsHandle g = layered_frame_begin(ctx, 40, 40);
    // A 20 pixel pen along y = 20 fills rows 10 to 29. With the window placed at 60,60, the screen
    // point 80,80 read below is frame point 20,20, in the middle of the red band.
    gdip_draw_lines(g, {{0, 20}, {40, 20}}, 0xFFFF0000, 20);
    gdip_draw_string(ctx, g, 2, 2, "L", {"Segoe UI", 12, false}, 0xFFFFFFFF);
    layered_frame_show(ctx, {60, 60});
    // A family that does not exist gives a bold face of the asked size.
    auto* font = static_cast<Gdiplus::Font*>(gdip_create_font(ctx, {"No Such Family 12345", 14, false}));
    std::lock_guard l(seen->m);
    // The style test accepts bold along with other style bits, and the size is compared with a
    // small margin because it is a float.
    seen->regular_fallback_is_bold = font && (font->GetStyle() & Gdiplus::FontStyleBold) && std::abs(font->GetSize() - 14) < 0.01f;
    seen->shown = ctx.shown;
  });
  ASSERT_TRUE(window_made(w));
  ASSERT_TRUE(layered_wake(w));
  for (int i = 0; i < 1500; ++i) {
    {
      std::lock_guard l(seen->m);
      if (seen->shown) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A shown frame may reach the screen a little later, and GetPixel reads what is there at that
  // moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    std::lock_guard l(seen->m);
    ASSERT_TRUE(seen->shown);
    EXPECT_TRUE(seen->regular_fallback_is_bold);
  }
  HWND hwnd = static_cast<HWND>(w->hwnd.load());
  EXPECT_TRUE(IsWindowVisible(hwnd));
  // Every bit of the mask has to be set; other style bits may be present as well.
  EXPECT_EQ(GetWindowLongW(hwnd, GWL_EXSTYLE) & 0x080800A8, 0x080800A8);
  HDC screen = GetDC(nullptr);
  const COLORREF px = GetPixel(screen, 80, 80);
  // A screen DC from GetDC has to be given back, so it is released before the check.
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(px, RGB(255, 0, 0)) << std::hex << px;
}
#endif

// Off-screen frames: the same drawing helpers, read back as premultiplied BGRA pixels.
std::uint32_t pixel_at(const FramePixels& px, int x, int y) {
  // Rows follow each other without padding, four bytes a pixel: point 2,3 in a frame 24 wide
  // starts at (3 * 24 + 2) * 4 = 296. Widening before the multiplication keeps the offset out of
  // int.
  const std::uint8_t* p = px.data + (static_cast<std::size_t>(y) * static_cast<std::size_t>(px.width) + static_cast<std::size_t>(x)) * 4;
  // Bytes lie as blue, green, red, alpha and are put together as ARGB, so an opaque pixel compares
  // directly with the colour it was drawn in.
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

// The Linux stand-in notes itself in the log once: the log goes to a scratch folder.
class OffscreenFrame : public ::testing::Test {
 protected:
  void SetUp() override { set_app_dir_for_tests(dir.path()); }
  testing::ScratchDir dir;
};

TEST_F(OffscreenFrame, RectanglesReachThePixels) {
  LayeredPaintContext ctx = offscreen_paint_context();
  GraphicsHandle g = layered_frame_begin(ctx, 24, 24);
  ASSERT_TRUE(g);
  // Covers x 2 to 6 and y 3 to 6; the checks below take the first and last pixel inside and one
  // just past the corner.
  gdip_fill_rect(g, 2, 3, 5, 4, 0xFFFF0000);
  // A pen of 2 lies one pixel on each side of the edge, so the left side fills columns 9 and 10
  // and the top fills rows 9 and 10.
  gdip_draw_rect(g, 10, 10, 8, 8, 0xFF00FF00, 2);
  const FramePixels px = layered_frame_pixels(ctx);
  ASSERT_EQ(px.width, 24);
  ASSERT_EQ(px.height, 24);
  EXPECT_EQ(pixel_at(px, 2, 3), 0xFFFF0000u);
  EXPECT_EQ(pixel_at(px, 6, 6), 0xFFFF0000u);
  EXPECT_EQ(pixel_at(px, 7, 7) >> 24, 0u) << "outside the fill stays transparent";
  EXPECT_EQ(pixel_at(px, 10, 14), 0xFF00FF00u) << "the pen straddles the edge";
  EXPECT_EQ(pixel_at(px, 17, 9), 0xFF00FF00u);
  EXPECT_EQ(pixel_at(px, 14, 14) >> 24, 0u) << "an outline leaves the inside alone";
  // A new frame starts transparent again.
  g = layered_frame_begin(ctx, 24, 24);
  EXPECT_EQ(pixel_at(layered_frame_pixels(ctx), 2, 3) >> 24, 0u);
}

#ifndef _WIN32
TEST_F(OffscreenFrame, TheStandInDrawsOnePixelLinesDashesAndRealText) {
  LayeredPaintContext ctx = offscreen_paint_context();
  GraphicsHandle g = layered_frame_begin(ctx, 40, 30);
  // A width of 1.5 still gives a single full row here, with nothing blended into rows 1 and 3.
  gdip_draw_lines(g, {{0, 2}, {39, 2}}, 0xFFFFFFFF, 1.5f);
  gdip_draw_dashed_lines(g, {{0, 5}, {39, 5}}, 0xFF3A3A3A, 1);
  gdip_draw_image(g, CachedImage{}, 30, 20, 6);
  const FramePixels px = layered_frame_pixels(ctx);
  for (int x = 0; x < 40; ++x) {
    EXPECT_EQ(pixel_at(px, x, 2), 0xFFFFFFFFu) << x;
    EXPECT_EQ(pixel_at(px, x, 1) >> 24, 0u) << "no smoothing";
    EXPECT_EQ(pixel_at(px, x, 3) >> 24, 0u) << "no smoothing";
    EXPECT_EQ(pixel_at(px, x, 5), x % 4 < 3 ? 0xFF3A3A3Au : 0u) << "three on, one off: " << x;
  }
  EXPECT_NE(pixel_at(px, 32, 22) >> 24, 0u) << "an image is a box of its size";

  const auto calls = layered_recorded_calls(g);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].op, "dashed");
  EXPECT_EQ(calls[2].op, "image");

  // Text measured and drawn with the same faces: ink inside the measured box, none outside it.
  const FontSpec font{"Segoe UI Semibold", 16, false};
  const TextSize size = gdip_measure_string(ctx, "Wm", font);
  // A wide text must measure wider than a narrow one, which a fixed guess per text would fail.
  EXPECT_GT(size.width, gdip_measure_string(ctx, "i", font).width);
  g = layered_frame_begin(ctx, 60, 40);
  gdip_draw_string(ctx, g, 4, 4, "Wm", font, 0xFFFFFFFF);
  const FramePixels text = layered_frame_pixels(ctx);
  int inside = 0, outside = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) {
      const bool ink = (pixel_at(text, x, y) >> 24) != 0;
      // One extra column is allowed on the right, for a measured width that falls between pixels;
      // the height has no such margin.
      const bool in_box = x >= 4 && x < 4 + size.width + 1 && y >= 4 && y < 4 + size.height;
      (in_box ? inside : outside) += ink;
    }
  EXPECT_GT(inside, 20);
  EXPECT_EQ(outside, 0);

  // Glyphs are loaded once per face and size: drawing and measuring the same text again loads
  // none, and draws the same pixels.
  const std::vector<std::uint8_t> first(text.data, text.data + std::size_t{60} * 40 * 4);
  // Taken after the first drawing, when both glyphs of this size are already loaded, so the loop
  // below must not raise it.
  const std::uint64_t loads = layered_glyph_loads();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(gdip_measure_string(ctx, "Wm", font), size);
    g = layered_frame_begin(ctx, 60, 40);
    gdip_draw_string(ctx, g, 4, 4, "Wm", font, 0xFFFFFFFF);
  }
  EXPECT_EQ(layered_glyph_loads(), loads);
  const FramePixels again = layered_frame_pixels(ctx);
  EXPECT_EQ(std::vector<std::uint8_t>(again.data, again.data + std::size_t{60} * 40 * 4), first);
  gdip_measure_string(ctx, "Wm", FontSpec{"Segoe UI Semibold", 17, false});
  // Two letters at a new size make two loads, so the size is part of what a glyph is kept under.
  EXPECT_EQ(layered_glyph_loads(), loads + 2) << "another size loads its own";

  // Coordinates far outside any frame, or not numbers at all, never fail.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  g = layered_frame_begin(ctx, 8, 8);
  gdip_fill_rect(g, nan, 0, inf, 1e30f, 0xFF00FF00);
  gdip_draw_lines(g, {{-inf, 1e30f}, {inf, -1e30f}}, 0xFF00FF00, 1);
  // Both calls are still recorded, so odd coordinates do not make the drawing helpers drop the
  // call.
  EXPECT_EQ(layered_recorded_calls(g).size(), 2u);
}
#endif

}  // namespace
}  // namespace norvane
