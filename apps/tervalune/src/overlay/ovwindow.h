// The overlay on screen: the pure rules of the overlay window's tick (placement on the game's
// monitor, constant alpha, the shrink of a wide row panel) and of the page's pixel feed (straight
// RGBA from the drawing surface's premultiplied pixels, the frame body and its opacity).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "overlay/overlay.h"
#include "overlay/ovmodule.h"
#include "norvane-core/desktop/win.h"
#include "norvane-core/text/json.h"

namespace tervalune {

struct AppContext;

// A monitor rectangle; the overlay uses (0, 0, 1920, 1080) when none is known.
struct MonitorRect {
  std::int64_t left = 0, top = 0, right = 1920, bottom = 1080;
};

struct OverlayPlacement {
  std::int64_t anchor_x = 0, anchor_y = 0;  // from `pos`, before the offsets
  std::int64_t x = 0, y = 0;                // with `dx`/`dy`, kept on the monitor
};
// Where a W × H panel goes on the monitor for the settings' `pos`, `dx` and `dy`.
OverlayPlacement place_overlay(const MonitorRect& monitor, std::int64_t width, std::int64_t height, const Json& settings);

// A stored offset or nudge element read as a whole number: numbers saturate to the 64-bit range
// (fractions truncated), anything else is 0.
std::int64_t overlay_offset_value(const Json& value);
std::int64_t saturating_add(std::int64_t a, std::int64_t b);

// The window's constant alpha: `opacity` (85 when not a number) / 100 kept in [0.3, 1], × 255,
// truncated.
std::uint8_t overlay_window_alpha(const Json& settings);
// The opacity in the frame header: a non-negative whole `opacity` clamped to 30..100, else 85.
std::uint32_t overlay_frame_opacity(const Json& settings);

// The scale a row panel is laid out again at when it is wider than the space the monitor offers
// (monitor width − 24, 1896 without a monitor); nothing when it fits or the space is 200 or less.
std::optional<float> overlay_shrink_scale(float scale, std::optional<std::int64_t> monitor_width, float layout_width);

// Premultiplied blue-green-red-alpha pixels turned into straight red-green-blue-alpha in place.
void premultiplied_bgra_to_straight_rgba(std::uint8_t* data, std::size_t pixel_count);

// The reply of the frame route: a 16-byte little-endian header (width, height, number, opacity)
// and the pixels.
std::string overlay_frame_body(const OverlayFrame& frame, std::uint32_t opacity);

// ---- the window and the page feed ---------------------------------------------------------------

// What the overlay window's paint callback keeps between ticks (on the window's thread only).
struct OverlayPaintState {
  explicit OverlayPaintState(OverlayStateHandle state) : state(std::move(state)) {}
  OverlayStateHandle state;
  std::optional<std::uint64_t> frame_hash, window_hash;
  double window_updated_at = 0;
  std::optional<norvane::PointI> anchor;  // the last placement before the offsets
  std::uint64_t updates = 0;
  // The page's frames are drawn off the window's own surface.
  norvane::LayeredPaintContext page_surface = norvane::offscreen_paint_context();
};

// Creates the overlay window once ("Tervalune Overlay", painted every 500 ms and on a wake);
// true when it exists afterwards. A failed creation is kept as the state's last error.
bool open_overlay_window(const OverlayStateHandle& state);

// One tick of the overlay window: move-mode time-out, click-through, a finished drag stored as
// the new offsets, hiding, the page's frame while a page watches and the window's picture while the
// overlay is visible.
void render_overlay_frame(OverlayPaintState& paint, norvane::LayeredPaintContext& ctx);

// GET /api/overlay/frame: the current frame unless the page already shows number `n`; empty
// without an overlay state or a frame. A page that had been silent for 5 s wakes the window.
std::string handle_overlay_frame_get(std::uint32_t n);

// Whether an overlay page asked for data within the last `seconds` (false without a state).
bool overlay_page_polled_within(double seconds);

// The spike test's overlay pause, written by the engine every full tick (1 while the test's phase
// switches the overlay off, else 0) and read by the window tick: while it is not 0 the window is
// hidden unless it is being moved; a change wakes the window, which sleeps while hidden.
void set_overlay_pause_value(std::uint8_t value);
std::uint8_t overlay_pause_value();

// Tests: replaces the creation of the overlay's window (an empty function restores the real one).
using OverlayWindowSpawn = std::function<norvane::LayeredWindowHandle(norvane::LayeredPaintFn paint)>;
void set_overlay_window_spawn_for_tests(OverlayWindowSpawn spawn);

// Installs the overlay's operations for the start, the tray and the engine (once) and returns
// them.
OverlayModule& install_overlay_module();

// The frame route (the overlay's settings view, controls and feed are attached by ovcontrol).
void attach_ovwindow(AppContext& app);

}  // namespace tervalune
