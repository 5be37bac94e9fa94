// Layered windows on Linux: there is no desktop to draw on, so a stand-in keeps the window's
// thread, its timer and its wake message, and the drawing helpers both record their calls and
// rasterise them into the frame's premultiplied BGRA pixels (the overlay page's frames come from
// there). Rectangles are exact, lines are one pixel wide without smoothing, images stay a box of
// their size, and text is real: FreeType renders and measures it with the DejaVu Sans faces.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <numbers>
#include <thread>
#include <unordered_map>

#include "norvane-core/desktop/win.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/unicode.h"

namespace norvane {

namespace {

// The faces that stand in for every family: a family other than DejaVu Sans takes the bold face,
// as a missing family falls back to a bold face on Windows.
constexpr const char* kFontDir = "/usr/share/fonts/truetype/dejavu/";

std::atomic<std::uint64_t> g_glyph_loads{0};

// One glyph as FreeType hinted and rendered it.
struct Glyph {
  bool ok = false;
  FT_Pos advance = 0;  // 26.6
  int left = 0, top = 0;
  unsigned rows = 0, width = 0;
  std::vector<std::uint8_t> coverage;  // rows × width
};

// A face at one size: its line metrics and the glyphs loaded so far.
struct SizedFace {
  FT_Face face = nullptr;
  FT_F26Dot6 size = 0;
  FT_Pos ascender = 0, height = 0;  // 26.6
  std::unordered_map<char32_t, Glyph> glyphs;
};

// Glyphs are loaded (hinted and rendered) once per face and size; a window's text is a handful
// of sizes and characters, and a cache that grows past that starts again.
constexpr std::size_t kMaxSizes = 32, kMaxGlyphs = 1024;

struct FreeTypeFaces {
  FT_Library library = nullptr;
  std::map<bool, FT_Face> faces;  // by boldness; null when the file cannot be opened
  std::map<FT_Face, FT_F26Dot6> face_size;  // the size each face is set to now
  std::map<std::pair<bool, FT_F26Dot6>, SizedFace> sized;
  ~FreeTypeFaces() {
    for (auto& [bold, face] : faces)
      if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
  bool set_size(FT_Face face, FT_F26Dot6 size) {
    auto [it, inserted] = face_size.try_emplace(face, 0);
    if (!inserted && it->second == size) return true;
    if (FT_Set_Char_Size(face, 0, size, 72, 72) != 0) {
      face_size.erase(it);
      return false;
    }
    it->second = size;
    return true;
  }
  SizedFace* face_for(const FontSpec& spec, float pixels) {
    if (!library && FT_Init_FreeType(&library) != 0) library = nullptr;
    if (!library) return nullptr;
    const bool bold = spec.family == "DejaVu Sans" ? spec.bold : true;
    const auto size = static_cast<FT_F26Dot6>(std::lround(pixels * 64));
    if (auto it = sized.find({bold, size}); it != sized.end()) return &it->second;
    auto [it, inserted] = faces.try_emplace(bold, nullptr);
    if (inserted) {
      const std::string path = std::string(kFontDir) + (bold ? "DejaVuSans-Bold.ttf" : "DejaVuSans.ttf");
      if (FT_New_Face(library, path.c_str(), 0, &it->second) != 0) it->second = nullptr;
    }
    FT_Face face = it->second;
    if (!face || !set_size(face, size)) return nullptr;
    if (sized.size() >= kMaxSizes) sized.clear();
    SizedFace& s = sized[{bold, size}];
    s.face = face;
    s.size = size;
    s.ascender = face->size->metrics.ascender;
    s.height = face->size->metrics.height;
    return &s;
  }
  const Glyph& glyph(SizedFace& s, char32_t cp) {
    if (auto it = s.glyphs.find(cp); it != s.glyphs.end()) return it->second;
    if (s.glyphs.size() >= kMaxGlyphs) s.glyphs.clear();
    Glyph& g = s.glyphs[cp];
    ++g_glyph_loads;
    if (!set_size(s.face, s.size) || FT_Load_Char(s.face, cp, FT_LOAD_RENDER) != 0) return g;
    const FT_GlyphSlot slot = s.face->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    g.ok = true;
    g.advance = slot->advance.x;
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.rows = bm.rows;
    g.width = bm.width;
    g.coverage.resize(static_cast<std::size_t>(bm.rows) * bm.width);
    for (unsigned row = 0; row < bm.rows; ++row)
      for (unsigned col = 0; col < bm.width; ++col)
        g.coverage[static_cast<std::size_t>(row) * bm.width + col] = bm.buffer[static_cast<std::ptrdiff_t>(row) * bm.pitch + col];
    return g;
  }
};

struct Frame {
  std::vector<LayeredDrawCall> calls;
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // premultiplied BGRA, top-down
};

}  // namespace

struct LayeredDrawing {
  Frame frame;
  std::map<FontKey, FontKey> fonts;
  std::map<std::string, std::optional<CachedImage>> images;
  FreeTypeFaces freetype;
  std::optional<PresentedPicture> presented;
};

namespace {

// The stand-in window: its thread waits for the timer or a wake, like a message loop.
struct StandInWindow {
  std::string title;
  std::mutex m;
  std::condition_variable cv;
  int wakes = 0;
};

Frame* frame_of(GraphicsHandle g) { return static_cast<Frame*>(g); }
std::vector<LayeredDrawCall>* calls_of(GraphicsHandle g) { return &frame_of(g)->calls; }

// Records a shape (every call but text) on the surface's list.
LayeredDrawCall& record_shape(GraphicsHandle g, std::string op, ArgbColor color, PointF at, std::vector<PointF> points,
                              float width) {
  LayeredDrawCall call{std::move(op), "", color, at, {}, std::move(points), width};
  return calls_of(g)->emplace_back(std::move(call));
}

// Source-over of one pixel of the colour at the given coverage (0 to 255).
void blend(Frame& f, int x, int y, ArgbColor c, unsigned coverage) {
  if (x < 0 || y < 0 || x >= f.width || y >= f.height) return;
  const unsigned a = ((c >> 24) & 0xFF) * coverage / 255;
  if (a == 0) return;
  std::uint8_t* p = &f.pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(f.width) + static_cast<std::size_t>(x)) * 4];
  const unsigned inv = 255 - a;
  const unsigned src[3] = {c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF};
  for (int i = 0; i < 3; ++i) p[i] = static_cast<std::uint8_t>((src[i] * a + p[i] * inv + 127) / 255);
  p[3] = static_cast<std::uint8_t>(a + (p[3] * inv + 127) / 255);
}

// The nearest pixel edge, kept within reach of any frame (a NaN counts as 0).
int pixel_edge(float v) { return std::clamp(saturate_i32(std::floor(static_cast<double>(v) + 0.5)), -100000, 100000); }

// The pixels whose centres lie inside the rectangle.
void fill_pixels(Frame& f, float x, float y, float w, float h, ArgbColor c) {
  const int x0 = std::max(pixel_edge(x), 0), x1 = std::min(pixel_edge(x + w), f.width);
  const int y0 = std::max(pixel_edge(y), 0), y1 = std::min(pixel_edge(y + h), f.height);
  for (int py = y0; py < y1; ++py)
    for (int px = x0; px < x1; ++px) blend(f, px, py, c, 255);
}

// A one-pixel line; with a dash length, `dash` pixels on and `gap` off.
void line_pixels(Frame& f, PointF a, PointF b, ArgbColor c, int dash = 0, int gap = 0) {
  int x0 = pixel_edge(a.x - 0.5f), y0 = pixel_edge(a.y - 0.5f);
  const int x1 = pixel_edge(b.x - 0.5f), y1 = pixel_edge(b.y - 0.5f);
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  for (long step = 0;; ++step) {
    if (dash == 0 || step % (dash + gap) < dash) blend(f, x0, y0, c, 255);
    if (x0 == x1 && y0 == y1) break;
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
    if (step > 1'000'000) break;
  }
}

// Text measured and drawn with FreeType; nothing drawn and an estimate measured without the faces.
std::optional<TextSize> freetype_measure(LayeredDrawing& d, std::string_view text, const FontSpec& spec) {
  const float px = std::max(spec.size, 1.0f);
  SizedFace* face = d.freetype.face_for(spec, px);
  if (!face) return std::nullopt;
  FT_Pos pen = 0;
  for (char32_t cp : utf8_to_u32(text))
    if (const Glyph& g = d.freetype.glyph(*face, cp); g.ok) pen += g.advance;
  const float height = static_cast<float>(face->height) / 64.0f;
  return TextSize{std::ceil(static_cast<float>(pen) / 64.0f), std::max(std::ceil(height), px * 1.2f)};
}

void freetype_draw(LayeredDrawing& d, Frame& f, float x, float y, std::string_view text, const FontSpec& spec,
                   ArgbColor c) {
  const float px = std::max(spec.size, 1.0f);
  SizedFace* face = d.freetype.face_for(spec, px);
  if (!face) return;
  const int baseline = pixel_edge(y + static_cast<float>(face->ascender) / 64.0f);
  FT_Pos pen = static_cast<FT_Pos>(std::lround(x * 64));
  for (char32_t cp : utf8_to_u32(text)) {
    const Glyph& g = d.freetype.glyph(*face, cp);
    if (!g.ok) continue;
    const int left = static_cast<int>(pen >> 6) + g.left;
    const int top = baseline - g.top;
    for (unsigned row = 0; row < g.rows; ++row)
      for (unsigned col = 0; col < g.width; ++col) {
        const unsigned cov = g.coverage[static_cast<std::size_t>(row) * g.width + col];
        if (cov) blend(f, left + static_cast<int>(col), top + static_cast<int>(row), c, cov);
      }
    pen += g.advance;
  }
}

void note_stand_in() {
  static std::atomic<bool> said{false};
  if (!said.exchange(true))
    log_line("Linux: ventanas superpuestas sin escritorio (sustituto): se pintan sin mostrarse, "
             "sin monitor y a 96 ppp.");
}

void window_thread(StandInWindow* w, unsigned period_ms, LayeredPaintFn paint, LayeredWindowHandle handle,
                   std::promise<void> ready) {
  LayeredPaintContext ctx = offscreen_paint_context();
  ctx.hwnd = w;
  handle->hwnd.store(w);
  ready.set_value();
  const auto period = std::chrono::milliseconds(period_ms ? period_ms : 1);
  auto next_tick = std::chrono::steady_clock::now() + period;
  for (;;) {
    {
      std::unique_lock l(w->m);
      // Without `ticking` only a wake comes, and it starts the timer again.
      if (ctx.ticking)
        w->cv.wait_until(l, next_tick, [w] { return w->wakes > 0; });
      else
        w->cv.wait(l, [w] { return w->wakes > 0; });
      if (w->wakes > 0) {
        --w->wakes;
        if (!ctx.ticking) {
          ctx.ticking = true;
          next_tick = std::chrono::steady_clock::now() + period;
        }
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

GraphicsHandle layered_frame_begin(LayeredPaintContext& ctx, int width, int height) {
  note_stand_in();
  Frame& f = ctx.drawing->frame;
  f.calls.clear();
  f.width = std::max(width, 1);
  f.height = std::max(height, 1);
  f.pixels.assign(static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height) * 4, 0);
  return &f;
}

FramePixels layered_frame_pixels(LayeredPaintContext& ctx) {
  const Frame& f = ctx.drawing->frame;
  return {f.pixels.data(), f.width, f.height};
}

LayeredPaintContext offscreen_paint_context() {
  LayeredPaintContext ctx;
  ctx.drawing = std::make_shared<LayeredDrawing>();
  return ctx;
}

void layered_frame_show(LayeredPaintContext& ctx, PointI at) {
  layered_frame_present(ctx, at, 255);
  ctx.shown = true;
}

void layered_frame_present(LayeredPaintContext& ctx, PointI at, std::uint8_t alpha) {
  const Frame& f = ctx.drawing->frame;
  ctx.drawing->presented = PresentedPicture{at, f.width, f.height, alpha, f.pixels};
  ctx.position = at;
}

void layered_show_topmost(LayeredPaintContext& ctx) { ctx.shown = true; }

void layered_reassert_topmost(LayeredPaintContext&) {}

void layered_hide(LayeredPaintContext& ctx) { ctx.shown = false; }

void layered_set_click_through(LayeredPaintContext& ctx, bool click_through) { ctx.locked = click_through; }

void layered_exclude_from_capture(LayeredPaintContext&) {}

unsigned layered_window_dpi(LayeredPaintContext&) {
  note_stand_in();
  return 96;
}

std::optional<MonitorBounds> game_monitor(std::uint32_t) {
  note_stand_in();
  return std::nullopt;
}

std::optional<PresentedPicture> layered_last_presented(const LayeredPaintContext& ctx) {
  return ctx.drawing ? ctx.drawing->presented : std::nullopt;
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
  freetype_draw(*ctx.drawing, *frame_of(g), x, y, text, spec, color);
}

TextSize gdip_measure_string(LayeredPaintContext& ctx, std::string_view text, const FontSpec& spec) {
  const float line = spec.size * 1.2f;
  if (text.empty()) return {0, line};
  if (!ctx.drawing) ctx.drawing = std::make_shared<LayeredDrawing>();
  gdip_create_font(ctx, spec);
  if (auto size = freetype_measure(*ctx.drawing, text, spec)) return *size;
  // Without the font files, an average glyph of 0.55 em (a little more when bold).
  const float em = std::max(spec.size, 1.0f) * (spec.bold ? 0.6f : 0.55f);
  const auto chars = static_cast<float>(utf8_to_u32(text).size());
  return {std::ceil(chars * em), std::max(std::ceil(std::max(spec.size, 1.0f) * 1.2f), line)};
}

void gdip_draw_lines(GraphicsHandle g, const std::vector<PointF>& points, ArgbColor color, float width) {
  if (!g) return;
  record_shape(g, "lines", color, {}, points, width);
  for (std::size_t i = 1; i < points.size(); ++i) line_pixels(*frame_of(g), points[i - 1], points[i], color);
}

namespace {

// The circle's points from `start_deg` over `sweep_deg`, one every 6 degrees or less.
std::vector<PointF> arc_points(PointF c, float radius, float start_deg, float sweep_deg) {
  const int steps = std::clamp(static_cast<int>(std::ceil(std::fabs(sweep_deg) / 6.0f)), 1, 60);
  std::vector<PointF> out;
  for (int i = 0; i <= steps; ++i) {
    const double a = (start_deg + sweep_deg * static_cast<float>(i) / static_cast<float>(steps)) * std::numbers::pi / 180.0;
    out.push_back({c.x + static_cast<float>(radius * std::cos(a)), c.y + static_cast<float>(radius * std::sin(a))});
  }
  return out;
}

void circle_call(GraphicsHandle g, std::string op, PointF c, float radius, ArgbColor color, float width, float start = 0,
                 float sweep = 0) {
  LayeredDrawCall& call = record_shape(g, std::move(op), color, c, {}, width);
  call.radius = radius;
  call.start_deg = start;
  call.sweep_deg = sweep;
}

}  // namespace

void gdip_draw_ellipse(GraphicsHandle g, PointF centre, float radius, ArgbColor color, float width) {
  if (!g) return;
  circle_call(g, "ellipse", centre, radius, color, width);
  const auto pts = arc_points(centre, radius, 0, 360);
  for (std::size_t i = 1; i < pts.size(); ++i) line_pixels(*frame_of(g), pts[i - 1], pts[i], color);
}

void gdip_fill_ellipse(GraphicsHandle g, PointF centre, float radius, ArgbColor color) {
  if (!g) return;
  circle_call(g, "fill_ellipse", centre, radius, color, 0);
  Frame& f = *frame_of(g);
  const int y0 = std::max(pixel_edge(centre.y - radius), 0), y1 = std::min(pixel_edge(centre.y + radius), f.height);
  const int x0 = std::max(pixel_edge(centre.x - radius), 0), x1 = std::min(pixel_edge(centre.x + radius), f.width);
  for (int py = y0; py < y1; ++py)
    for (int px = x0; px < x1; ++px) {
      const float dx = static_cast<float>(px) + 0.5f - centre.x, dy = static_cast<float>(py) + 0.5f - centre.y;
      if (dx * dx + dy * dy <= radius * radius) blend(f, px, py, color, 255);
    }
}

void gdip_draw_arc(GraphicsHandle g, PointF centre, float radius, float start_deg, float sweep_deg, ArgbColor color,
                   float width) {
  if (!g) return;
  circle_call(g, "arc", centre, radius, color, width, start_deg, sweep_deg);
  const auto pts = arc_points(centre, radius, start_deg, sweep_deg);
  for (std::size_t i = 1; i < pts.size(); ++i) line_pixels(*frame_of(g), pts[i - 1], pts[i], color);
}

void gdip_draw_dashed_lines(GraphicsHandle g, const std::vector<PointF>& points, ArgbColor color, float width) {
  if (!g) return;
  record_shape(g, "dashed", color, {}, points, width);
  const int unit = std::max(1, static_cast<int>(std::lround(width)));
  for (std::size_t i = 1; i < points.size(); ++i)
    line_pixels(*frame_of(g), points[i - 1], points[i], color, 3 * unit, unit);
}

void gdip_draw_polygon(GraphicsHandle g, const std::vector<PointF>& points, ArgbColor color, float width) {
  if (!g) return;
  record_shape(g, "polygon", color, {}, points, width);
  for (std::size_t i = 0; i < points.size() && points.size() >= 3; ++i)
    line_pixels(*frame_of(g), points[i], points[(i + 1) % points.size()], color);
}

void gdip_fill_rect(GraphicsHandle g, float x, float y, float w, float h, ArgbColor color) {
  if (!g) return;
  record_shape(g, "fill", color, {x, y}, {{x, y}, {x + w, y + h}}, 0);
  fill_pixels(*frame_of(g), x, y, w, h, color);
}

void gdip_draw_rect(GraphicsHandle g, float x, float y, float w, float h, ArgbColor color, float width) {
  if (!g) return;
  record_shape(g, "rect", color, {x, y}, {{x, y}, {x + w, y + h}}, width);
  Frame& f = *frame_of(g);
  const float half = width / 2;
  fill_pixels(f, x - half, y - half, w + width, width, color);              // top
  fill_pixels(f, x - half, y + h - half, w + width, width, color);          // bottom
  fill_pixels(f, x - half, y + half, width, h - width, color);              // left
  fill_pixels(f, x + w - half, y + half, width, h - width, color);          // right
}

void gdip_draw_image(GraphicsHandle g, const CachedImage&, std::int32_t x, std::int32_t y, std::int32_t size) {
  if (!g) return;
  const auto fx = static_cast<float>(x), fy = static_cast<float>(y), fs = static_cast<float>(size);
  record_shape(g, "image", 0, {fx, fy}, {{fx, fy}, {fx + fs, fy + fs}}, 0);
  fill_pixels(*frame_of(g), fx, fy, fs, fs, 0xFF5A5A5A);  // no image decoder here: the emblem's box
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

std::vector<LayeredDrawCall> layered_frame_calls(const LayeredPaintContext& ctx) {
  return ctx.drawing ? ctx.drawing->frame.calls : std::vector<LayeredDrawCall>{};
}

std::uint64_t layered_glyph_loads() { return g_glyph_loads.load(); }

}  // namespace norvane
