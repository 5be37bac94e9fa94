// Layered windows on Linux: there is no desktop to draw on, so a stand-in keeps the window's
// thread, its timer and its wake message, and the drawing helpers record their calls on the
// frame surface instead of drawing pixels. Text is measured from an estimate of the glyph width.
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "datadir.h"
#include "unicode.h"
#include "win.h"

namespace norvane {

struct LayeredDrawing {
  std::vector<LayeredDrawCall> calls;  // the current frame's
  std::map<FontKey, FontKey> fonts;
  std::map<std::string, std::optional<CachedImage>> images;
};

namespace {

// The stand-in window: its thread waits for the timer or a wake, like a message loop.
struct StandInWindow {
  std::string title;
  std::mutex m;
  std::condition_variable cv;
  int wakes = 0;
};

std::vector<LayeredDrawCall>* calls_of(GraphicsHandle g) { return static_cast<std::vector<LayeredDrawCall>*>(g); }

void note_stand_in() {
  static std::atomic<bool> said{false};
  if (!said.exchange(true))
    log_line("Linux: ventanas superpuestas sin escritorio (sustituto): se pintan sin mostrarse.");
}

void window_thread(StandInWindow* w, unsigned period_ms, LayeredPaintFn paint, LayeredWindowHandle handle,
                   std::promise<void> ready) {
  LayeredPaintContext ctx;
  ctx.hwnd = w;
  ctx.drawing = std::make_shared<LayeredDrawing>();
  handle->hwnd.store(w);
  ready.set_value();
  const auto period = std::chrono::milliseconds(period_ms ? period_ms : 1);
  auto next_tick = std::chrono::steady_clock::now() + period;
  for (;;) {
    {
      std::unique_lock l(w->m);
      w->cv.wait_until(l, next_tick, [w] { return w->wakes > 0; });
      if (w->wakes > 0) {
        --w->wakes;
      } else {
        next_tick += period;
        if (next_tick < std::chrono::steady_clock::now()) next_tick = std::chrono::steady_clock::now() + period;
      }
    }
    paint(ctx);
  }
}

}  // namespace

LayeredWindowHandle spawn_layered_window(const std::string& title, unsigned period_ms, LayeredPaintFn paint) {
  note_stand_in();
  auto handle = std::make_shared<LayeredWindowCell>();
  // Windows live until the process ends, and so does the stand-in: its thread never stops.
  auto* window = new StandInWindow{title, {}, {}, 0};
  std::promise<void> ready;
  auto done = ready.get_future();
  std::thread(window_thread, window, period_ms, std::move(paint), handle, std::move(ready)).detach();
  done.wait_for(std::chrono::seconds(3));
  return handle;
}

bool layered_wake(const LayeredWindowHandle& window) {
  auto* w = static_cast<StandInWindow*>(window ? window->hwnd.load() : nullptr);
  if (!w) return false;
  std::lock_guard l(w->m);
  ++w->wakes;
  w->cv.notify_one();
  return true;
}

GraphicsHandle layered_frame_begin(LayeredPaintContext& ctx, int, int) {
  ctx.drawing->calls.clear();
  return &ctx.drawing->calls;
}

void layered_frame_show(LayeredPaintContext& ctx, PointI at) {
  ctx.position = at;
  ctx.shown = true;
}

void* gdip_create_font(LayeredPaintContext& ctx, const FontSpec& spec) {
  const FontKey key = font_cache_key(spec);
  auto it = ctx.drawing->fonts.try_emplace(key, key).first;
  return &it->second;
}

void gdip_draw_string(LayeredPaintContext& ctx, GraphicsHandle g, float x, float y, std::string_view text,
                      const FontSpec& spec, ArgbColor color) {
  if (text.empty() || !g) return;
  gdip_create_font(ctx, spec);
  calls_of(g)->push_back(LayeredDrawCall{"text", std::string(text), color, {x, y}, font_cache_key(spec), {}, 0});
}

TextSize gdip_measure_string(LayeredPaintContext& ctx, std::string_view text, const FontSpec& spec) {
  const float line = spec.size * 1.2f;
  if (text.empty()) return {0, line};
  gdip_create_font(ctx, spec);
  // Without a rasteriser, an average glyph of 0.55 em (a little more when bold).
  const float em = std::max(spec.size, 1.0f) * (spec.bold ? 0.6f : 0.55f);
  const auto chars = static_cast<float>(utf8_to_u32(text).size());
  return {std::ceil(chars * em), std::max(std::ceil(std::max(spec.size, 1.0f) * 1.2f), line)};
}

void gdip_draw_lines(GraphicsHandle g, const std::vector<PointF>& points, ArgbColor color, float width) {
  if (g) calls_of(g)->push_back(LayeredDrawCall{"lines", "", color, {}, {}, points, width});
}

void gdip_draw_polygon(GraphicsHandle g, const std::vector<PointF>& points, ArgbColor color, float width) {
  if (g) calls_of(g)->push_back(LayeredDrawCall{"polygon", "", color, {}, {}, points, width});
}

std::optional<CachedImage> gdip_load_image_cached(LayeredPaintContext& ctx, const std::string& path) {
  auto [it, inserted] = ctx.drawing->images.try_emplace(path);
  if (inserted) {
    // The stand-in reads no image format; an existing file counts as a loaded image of unknown size.
    if (read_file_bytes(path)) it->second = CachedImage{&it->second, 0, 0};
  }
  return it->second;
}

std::vector<LayeredDrawCall> layered_recorded_calls(GraphicsHandle g) { return g ? *calls_of(g) : std::vector<LayeredDrawCall>{}; }

}  // namespace norvane
