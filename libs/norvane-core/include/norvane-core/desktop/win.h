// Top-level windows: the foreground window, the main window of a process, the monitor a window
// is on, the visible windows of one process or of all processes, and the blocking message box.
// Used to find the program's browser windows, the game's window and the windows of processes
// that are closed. Stateless; a lookup that cannot be made gives nothing, never an error.
// Also the base of the topmost, click-through, per-pixel-alpha windows (overlay, crosshair,
// banners): each runs on a thread of its own and is painted by its owner's callback on a timer and
// on request, with cached fonts and images. What is drawn, where, and when a window shows belongs
// to the owners.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

// The system's handle of a top-level window (opaque outside the platform layer).
using WindowHandle = void*;

std::optional<std::uint32_t> foreground_window_pid();
std::string foreground_window_title();
// Among the visible, not minimised windows of the process, the one with the largest area.
std::optional<WindowHandle> find_main_window(std::uint32_t pid);
// The device name of the monitor nearest to the window.
std::optional<std::string> window_monitor_info(WindowHandle window);
// Every visible top-level window of the process (the windows to ask to close).
std::vector<WindowHandle> visible_windows_of(std::uint32_t pid);
// Ids of the processes that show a real window: visible, titled, larger than 1 by 1 pixel.
std::set<std::uint32_t> processes_with_visible_windows();
// Asks the window to close, as its close button would.
void post_window_close(WindowHandle window);
// Shows an information message and blocks until it is closed. Where there is no desktop the
// caption and text go to the log and to standard error instead.
void message_box(const std::string& text, const std::string& caption);

// The window facilities that tests replace; every method is the real system (implemented once
// per target).
struct WindowSystem {
  virtual ~WindowSystem() = default;
  virtual std::optional<std::uint32_t> foreground_pid();
  virtual std::string foreground_title();
  virtual std::optional<WindowHandle> main_window(std::uint32_t pid);
  virtual std::optional<std::string> monitor_info(WindowHandle window);
  virtual std::vector<WindowHandle> visible_windows(std::uint32_t pid);
  virtual std::set<std::uint32_t> pids_with_windows();
  virtual void post_close(WindowHandle window);
  virtual void message_box(const std::string& text, const std::string& caption);
};
WindowSystem& window_system();
void set_window_system_for_tests(WindowSystem* fake);  // nullptr restores the real one

// A candidate window in the choice of the main window; the pure rule is shared by the targets.
struct WindowCandidate {
  WindowHandle window = nullptr;
  bool visible = false;
  bool minimised = false;
  bool has_rect = false;
  long left = 0, top = 0, right = 0, bottom = 0;
};
// The largest visible, not minimised window with a readable rectangle; negative extents count as
// 0, the first of equal windows wins and a window of area 0 is never chosen.
std::optional<WindowHandle> pick_main_window(const std::vector<WindowCandidate>& candidates);

// ---- Layered windows ---------------------------------------------------------------------------

// 0xAARRGGBB.
using ArgbColor = std::uint32_t;
// Leading "#"s removed, the rest read as a 32-bit hexadecimal number with its alpha forced to
// opaque; anything unreadable (empty, other characters, more than 32 bits) is opaque white.
ArgbColor parse_hex_color(std::string_view text);

struct FontSpec {
  std::string family;
  float size = 12;  // pixels
  bool bold = false;
};
// A window's fonts are cached by family, size in tenths of a pixel (truncated, saturated) and
// boldness, so sizes closer than a tenth share a font.
struct FontKey {
  std::string family;
  std::uint32_t tenths = 0;
  bool bold = false;
  auto operator<=>(const FontKey&) const = default;
};
FontKey font_cache_key(const FontSpec& spec);

struct PointF {
  float x = 0, y = 0;
  bool operator==(const PointF&) const = default;
};
struct PointI {
  std::int32_t x = 0, y = 0;
  bool operator==(const PointI&) const = default;
};
struct TextSize {
  float width = 0, height = 0;
  bool operator==(const TextSize&) const = default;
};

struct LayeredDrawing;  // a window's caches and drawing surfaces (one per target)

// The record the paint callback gets on every call; it lives on the window's thread.
struct LayeredPaintContext {
  WindowHandle hwnd = nullptr;
  bool dragging = false;
  PointI drag_cursor_start;
  PointI drag_window_start;
  std::optional<PointI> position;          // known top-left corner; dragging needs it
  std::optional<PointI> dropped_position;  // where the last drag ended, for the owner to store
  bool shown = false;                      // kept by the paint callback
  bool locked = true;                      // a locked window cannot be dragged
  // Cleared by the paint callback when the window shows nothing and watches nothing: its timer
  // then stops, and the next wake sets this again before it paints (an owner that changes what
  // is shown wakes the window).
  bool ticking = true;
  std::shared_ptr<LayeredDrawing> drawing;
};
using LayeredPaintFn = std::function<void(LayeredPaintContext&)>;

// The window handle of one layered window, 0 until the window exists (forever 0 when creating it
// failed). Written once by the window thread; owners read it to post to the window.
struct LayeredWindowCell {
  std::atomic<WindowHandle> hwnd{nullptr};
};
using LayeredWindowHandle = std::shared_ptr<LayeredWindowCell>;

// WM_APP + 7: asks the window for an immediate paint.
inline constexpr unsigned kLayeredWakeMessage = 0x8007;

// Starts the window's thread (hidden 1x1 window, painted every `period_ms` while its paint
// callback keeps `ticking`, and on a wake) and waits at most 3 seconds for the window to exist.
LayeredWindowHandle spawn_layered_window(const std::string& title, unsigned period_ms, LayeredPaintFn paint);
// Posts the wake message; false when the window does not exist.
bool layered_wake(const LayeredWindowHandle& window);

// The mouse protocol of a movable window (shared by the targets; the window procedure calls it).
// A press starts a drag only on an unlocked window whose position is known.
void layered_mouse_down(LayeredPaintContext& ctx, PointI cursor);
// The window's new place while dragging, stored in `position`; nothing otherwise.
std::optional<PointI> layered_mouse_move(LayeredPaintContext& ctx, PointI cursor);
// Ends a drag: true when one was running (its end goes to `dropped_position`).
bool layered_mouse_up(LayeredPaintContext& ctx);

// Drawing, for paint callbacks. A frame is a transparent surface of the given size; once drawn it
// is put on screen at `at` with its per-pixel alpha, and the window shows.
using GraphicsHandle = void*;
GraphicsHandle layered_frame_begin(LayeredPaintContext& ctx, int width, int height);
void layered_frame_show(LayeredPaintContext& ctx, PointI at);
// The cached font (owned by the window; callers never delete it). A family that does not exist
// falls back to a bold "Segoe UI", then "Arial", then the generic sans-serif family.
void* gdip_create_font(LayeredPaintContext& ctx, const FontSpec& spec);
// Text with its top-left corner at (x, y); nothing for an empty text.
void gdip_draw_string(LayeredPaintContext& ctx, GraphicsHandle g, float x, float y, std::string_view text,
                      const FontSpec& spec, ArgbColor color);
// Width rounded up; height at least size × 1.2. An empty text measures (0, size × 1.2).
TextSize gdip_measure_string(LayeredPaintContext& ctx, std::string_view text, const FontSpec& spec);
void gdip_draw_lines(GraphicsHandle g, const std::vector<PointF>& points, ArgbColor color, float width);
// A closed outline of three or four points.
void gdip_draw_polygon(GraphicsHandle g, const std::vector<PointF>& points, ArgbColor color, float width);
struct CachedImage {
  void* image = nullptr;
  std::uint32_t width = 0, height = 0;
};
// Loaded once per window and path; a failed load is remembered and not retried.
std::optional<CachedImage> gdip_load_image_cached(LayeredPaintContext& ctx, const std::string& path);

// The controls of an owner that places, shows and hides its window itself (the overlay):
// Puts the frame drawn so far on screen at `at` with a constant alpha over its per-pixel alpha and
// records the position; a hidden window stays hidden.
void layered_frame_present(LayeredPaintContext& ctx, PointI at, std::uint8_t alpha);
// Shows the window without activating it, topmost, and marks it shown.
void layered_show_topmost(LayeredPaintContext& ctx);
// Puts the window on top again (no move, no size, no activation).
void layered_reassert_topmost(LayeredPaintContext& ctx);
// Hides the window and marks it hidden.
void layered_hide(LayeredPaintContext& ctx);
// Lets the mouse through (and shows the normal arrow) or takes it (the four-way move arrow);
// stored as the context's `locked`.
void layered_set_click_through(LayeredPaintContext& ctx, bool click_through);
// Keeps the window out of screen captures (recordings, streams, screenshots); a failure is ignored.
void layered_exclude_from_capture(LayeredPaintContext& ctx);
// The window's DPI; 0 when it cannot be read.
unsigned layered_window_dpi(LayeredPaintContext& ctx);

struct MonitorBounds {
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
};
// The monitor of the foreground window when that window belongs to `game_pid` (not 0), else the
// primary monitor; nothing when the monitors cannot be read.
std::optional<MonitorBounds> game_monitor(std::uint32_t game_pid);

// What the Linux stand-in keeps of the last picture put on screen (nothing on Windows).
struct PresentedPicture {
  PointI at;
  int width = 0, height = 0;
  std::uint8_t alpha = 255;
  std::vector<std::uint8_t> pixels;  // premultiplied BGRA, top-down
};
std::optional<PresentedPicture> layered_last_presented(const LayeredPaintContext& ctx);

// Solid and outlined rectangles; an outline's pen is centred on the rectangle's edges.
void gdip_fill_rect(GraphicsHandle g, float x, float y, float w, float h, ArgbColor color);
void gdip_draw_rect(GraphicsHandle g, float x, float y, float w, float h, ArgbColor color, float width);
// Circles centred at `centre`, with pixel-unit pens and default caps: an outline, a filled disc and
// an arc that starts at `start_deg` and sweeps `sweep_deg` (degrees, clockwise from the positive x
// axis, as y grows downwards).
void gdip_draw_ellipse(GraphicsHandle g, PointF centre, float radius, ArgbColor color, float width);
void gdip_fill_ellipse(GraphicsHandle g, PointF centre, float radius, ArgbColor color);
void gdip_draw_arc(GraphicsHandle g, PointF centre, float radius, float start_deg, float sweep_deg, ArgbColor color,
                   float width);
// An open polyline with a dashed pen (dashes of three pen widths, gaps of one).
void gdip_draw_dashed_lines(GraphicsHandle g, const std::vector<PointF>& points, ArgbColor color, float width);
// A cached image drawn scaled into the square (x, y, size, size).
void gdip_draw_image(GraphicsHandle g, const CachedImage& image, std::int32_t x, std::int32_t y, std::int32_t size);

// The pixels of the frame drawn so far: premultiplied BGRA, top-down rows of width × 4 bytes,
// valid until the next frame begins.
struct FramePixels {
  const std::uint8_t* data = nullptr;
  int width = 0, height = 0;
};
FramePixels layered_frame_pixels(LayeredPaintContext& ctx);
// A paint context without a window, for frames drawn off screen; used on one thread at a time.
LayeredPaintContext offscreen_paint_context();

// One drawing call as the Linux stand-in records it (the Windows surface keeps pixels instead).
struct LayeredDrawCall {
  // "text", "lines", "dashed", "polygon", "fill", "rect", "image", "ellipse", "fill_ellipse", "arc"
  std::string op;
  std::string text;
  ArgbColor color = 0;
  PointF at;
  FontKey font;
  std::vector<PointF> points;
  float width = 0;
  float radius = 0;                   // circles: `at` is the centre
  float start_deg = 0, sweep_deg = 0;  // arcs
};
// The calls drawn on a frame surface since it began (empty on Windows).
std::vector<LayeredDrawCall> layered_recorded_calls(GraphicsHandle g);
// The calls drawn on the window's current frame (empty on Windows).
std::vector<LayeredDrawCall> layered_frame_calls(const LayeredPaintContext& ctx);
// How many glyphs the Linux stand-in has loaded through FreeType so far, in every window; each
// window keeps the glyphs it loaded, per face and size (0 on Windows, where GDI+ keeps its own).
std::uint64_t layered_glyph_loads();

}  // namespace norvane
