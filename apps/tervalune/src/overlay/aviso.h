// The two banners drawn over the game without taking the focus, each in a layered window of its
// own made on first use and kept out of screen captures: the notice banner ("Tervalune Avisos"),
// short messages shown one after another from a queue of at most four, sliding in at the top right
// of the game's monitor, holding with a shrinking progress bar and fading out; and the capture
// banner ("Tervalune Analizando") at the top centre, up while a recording or the automatic
// analysis runs, with a running clock and a blinking red dot.
//
// All state is process-wide (the queue, the banner record, the last drawn banner's key); the paint
// callbacks are one turn each, run on their windows' threads and read the monotonic clock seam.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "norvane-core/desktop/win.h"

namespace tervalune {

// One queued notice, moved into the queue by its poster.
struct BannerNotice {
  std::string title;               // drawn large in the accent colour
  std::vector<std::string> lines;  // one drawn line each
  norvane::ArgbColor color = 0xFFFFFFFF;
  float seconds = 0;  // display time; 0 or less: 5 s
};

// The capture banner's content.
struct CaptureBanner {
  std::string title;   // upper case
  std::string detail;  // one sentence
  norvane::ArgbColor color = 0xFFFFFFFF;
  bool english = false;  // the language of the texts, which the banner's clock line follows
};

// Queues a notice (dropped when four are already waiting) and wakes the notice window, making it
// on first use.
void post_notice(BannerNotice notice);
// Shows, replaces (restarting the fade-in) or, with nothing, removes the capture banner. Makes and
// wakes the capture window only when a banner was or is up.
void set_capture_notice(std::optional<CaptureBanner> banner);

// The paint callbacks (every 33 ms and every 100 ms, and on each wake). With nothing to show they
// hide the window and stop its timer until the next notice or banner wakes it.
void paint_notice(norvane::LayeredPaintContext& ctx);
void paint_capture_notice(norvane::LayeredPaintContext& ctx);

// The capture banner's clock line: "Analizado 1:05", "Capturado 62:05", with
// " · ya alcanza, sigue jugando" once a goal of at least 1 s is reached.
std::string capture_clock_line(std::uint32_t elapsed_secs, std::uint32_t goal_secs, bool recording, bool english);
// A seconds value for a banner counter: clamped to 0 … 4294967295 and truncated (NaN gives 0).
std::uint32_t banner_seconds(double secs);

// Tests: the window maker (title, period, paint) in place of the real layered window, and a reset
// of every process-wide record (windows included).
using AvisoWindowMaker =
    std::function<norvane::LayeredWindowHandle(const std::string&, unsigned, norvane::LayeredPaintFn)>;
void set_aviso_window_maker_for_tests(AvisoWindowMaker maker);
void aviso_reset_for_tests();

}  // namespace tervalune
