// What the window facilities share on every target: the seam and the choice of the main window.
#include "norvane-core/desktop/win.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>


namespace norvane {

namespace {
// Sends window queries and actions through one replaceable WindowSystem, and holds the
// calculations that need no system call: choosing a main window, parsing colours, building font
// keys and tracking a drag. The free functions look up the current system on each call, so a
// replacement takes effect at the next one. The drag functions share their state through the paint
// context and work as a sequence of down, moves and up.
std::atomic<WindowSystem*> g_fake{nullptr};
}  // namespace

WindowSystem& window_system() {
  static WindowSystem real;
  WindowSystem* fake = g_fake.load();
  return fake ? *fake : real;
}

// Null brings the real system back. Only the pointer is stored, so the fake must outlive its use.
void set_window_system_for_tests(WindowSystem* fake) { g_fake.store(fake); }

std::optional<std::uint32_t> foreground_window_pid() { return window_system().foreground_pid(); }
std::string foreground_window_title() { return window_system().foreground_title(); }
std::optional<WindowHandle> find_main_window(std::uint32_t pid) { return window_system().main_window(pid); }
std::optional<std::string> window_monitor_info(WindowHandle w) { return window_system().monitor_info(w); }
std::vector<WindowHandle> visible_windows_of(std::uint32_t pid) { return window_system().visible_windows(pid); }
std::set<std::uint32_t> processes_with_visible_windows() { return window_system().pids_with_windows(); }
void post_window_close(WindowHandle w) { window_system().post_close(w); }
void message_box(const std::string& text, const std::string& caption) {
  window_system().message_box(text, caption);
}

// Picks the largest usable window by area: 800 × 600 (480000) beats 300 × 300 (90000). The strict
// comparison keeps the first of two equal areas and never picks an empty one.
std::optional<WindowHandle> pick_main_window(const std::vector<WindowCandidate>& candidates) {
  std::optional<WindowHandle> best;
  long long best_area = 0;
  for (const auto& c : candidates) {
    if (!c.visible || c.minimised || !c.has_rect) continue;
    // Widened before subtracting so that extreme edges do not overflow; reversed edges count as 0.
    const long long w = std::max(0LL, static_cast<long long>(c.right) - c.left);
    const long long h = std::max(0LL, static_cast<long long>(c.bottom) - c.top);
    if (w * h > best_area) {
      best_area = w * h;
      best = c.window;
    }
  }
  return best;
}

// Bad input gives opaque white. Digits are read as one plain number and alpha is then forced to
// FF: "#80FF0000" gives 0xFFFF0000, and "#F00" is not expanded but gives 0xFF000F00.
ArgbColor parse_hex_color(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.empty() || text.size() > 8) {
    // More than eight digits is more than 32 bits unless the extra ones are leading zeros.
    while (text.size() > 8 && text.front() == '0') text.remove_prefix(1);
    if (text.empty() || text.size() > 8) return 0xFFFFFFFFu;
  }
  std::uint32_t value = 0;
  for (char c : text) {
    std::uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return 0xFFFFFFFFu;
    }
    value = value << 4 | digit;
  }
  return value | 0xFF000000u;
}

// Sizes are cut to tenths, so 12.34 and 12.39 both give 123 and share a cache entry.
FontKey font_cache_key(const FontSpec& spec) {
  const double tenths = static_cast<double>(spec.size) * 10.0;
  std::uint32_t t = 0;
  // Converting a value beyond the integer's range is undefined, so it is capped first.
  if (tenths >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    t = std::numeric_limits<std::uint32_t>::max();
  else if (tenths > 0)  // NaN and negative sizes give 0
    t = static_cast<std::uint32_t>(tenths);
  return FontKey{spec.family, t, spec.bold};
}

void layered_mouse_down(LayeredPaintContext& ctx, PointI cursor) {
  if (ctx.locked || !ctx.position) return;
  ctx.dragging = true;
  ctx.drag_cursor_start = cursor;
  ctx.drag_window_start = *ctx.position;
}

std::optional<PointI> layered_mouse_move(LayeredPaintContext& ctx, PointI cursor) {
  if (!ctx.dragging) return std::nullopt;
  // Measured from the start of the drag, so errors do not add up: a window at (100, 50) grabbed at
  // (120, 60) goes to (130, 45) when the cursor reaches (150, 55).
  const PointI to{ctx.drag_window_start.x + (cursor.x - ctx.drag_cursor_start.x),
                  ctx.drag_window_start.y + (cursor.y - ctx.drag_cursor_start.y)};
  ctx.position = to;
  return to;
}

bool layered_mouse_up(LayeredPaintContext& ctx) {
  const bool was = ctx.dragging;
  ctx.dragging = false;
  // A press and release without movement also records a drop, at the unchanged position.
  if (was) ctx.dropped_position = ctx.position;
  return was;
}

}  // namespace norvane
