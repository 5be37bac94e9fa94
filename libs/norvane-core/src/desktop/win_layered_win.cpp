// Layered windows on Windows: a topmost, click-through, per-pixel-alpha popup on a thread of its
// own, painted with GDI+ by its owner's callback on a timer and on WM_APP + 7.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <map>
#include <thread>

#include "norvane-core/desktop/win.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/widetext_win.h"

namespace norvane {

namespace gp = Gdiplus;

// Gives each overlay window a thread that owns its message loop, paint callback and drawing state.
// A frame goes through layered_frame_begin, the gdip_ drawing calls, and layered_frame_show or
// layered_frame_present, which hands the finished surface to the window. The surface is reused
// while its size stays the same, and fonts and images are cached for the life of the
// LayeredDrawing, which owns the raw pointers given to callers. Nothing here is locked, so a
// context belongs to one thread at a time; layered_wake only posts a message and can be called
// from other threads. An offscreen context has the same drawing state but no window.
struct LayeredDrawing {
  std::map<FontKey, std::unique_ptr<gp::Font>> fonts;
  struct Image {
    // Stays null when loading failed, which makes the entry a remembered failure.
    std::unique_ptr<gp::Bitmap> bitmap;
    std::uint32_t width = 0, height = 0;
  };
  std::map<std::string, Image> images;
  std::unique_ptr<gp::Bitmap> scratch_bitmap;
  // Declared after the bitmap it draws on, so it is destroyed before it.
  std::unique_ptr<gp::Graphics> measure_graphics;
  std::unique_ptr<gp::StringFormat> text_format;
  // The frame: a top-down 32-bit premultiplied surface selected into a memory DC.
  HDC frame_dc = nullptr;
  HBITMAP frame_bitmap = nullptr;
  // The object the DC held at first; it has to be selected back before the frame bitmap can be
  // deleted.
  HGDIOBJ frame_old = nullptr;
  // Memory owned by frame_bitmap. frame_image wraps it without copying, so the wrapper must go
  // first.
  void* frame_bits = nullptr;
  int frame_w = 0, frame_h = 0;
  std::unique_ptr<gp::Bitmap> frame_image;
  std::unique_ptr<gp::Graphics> frame_graphics;
};

namespace {

constexpr wchar_t kClassName[] = L"NorvaneLayered";
constexpr UINT_PTR kTimerId = 1;
constexpr DWORD kExStyle = WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_TOPMOST;

// Reached from the window procedure through the window's user data.
struct WindowState {
  LayeredPaintContext ctx;
  LayeredPaintFn paint;
  unsigned period_ms = 0;
};

// Screen coordinates, because the window moves under the cursor during a drag and coordinates
// relative to it would shift as well.
PointI cursor_pos() {
  POINT p{};
  GetCursorPos(&p);
  return {static_cast<std::int32_t>(p.x), static_cast<std::int32_t>(p.y)};
}

LRESULT CALLBACK layered_wndproc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* st = reinterpret_cast<WindowState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages sent while CreateWindowExW is still running arrive before the state is attached.
  if (!st) return DefWindowProcW(hwnd, msg, wp, lp);
  LayeredPaintContext& ctx = st->ctx;
  switch (msg) {
    case kLayeredWakeMessage:
    case WM_TIMER:
      // The timer was stopped when ticking went false, so a wake has to start it again; a wake
      // while it is running only paints once more.
      if (msg == kLayeredWakeMessage && !ctx.ticking) {
        ctx.ticking = true;
        SetTimer(hwnd, kTimerId, st->period_ms, nullptr);
      }
      // Runs on the window's thread, and may clear ctx.ticking to stop the timer below.
      st->paint(ctx);
      // Nothing shown: no timer until the next wake.
      if (!ctx.ticking) KillTimer(hwnd, kTimerId);
      return 0;
    case WM_MOUSEACTIVATE:
      // A click that starts a drag must not take the focus from the window in use.
      return MA_NOACTIVATE;
    case WM_SETCURSOR:
      if (!ctx.locked) {
        SetCursor(LoadCursorW(nullptr, IDC_SIZEALL));
        return 1;
      }
      break;
    case WM_LBUTTONDOWN:
      if (ctx.locked) break;
      layered_mouse_down(ctx, cursor_pos());
      // layered_mouse_down refuses a window that has no position yet, so the capture follows its
      // result. With the capture, moves keep arriving even when the cursor outruns the window.
      if (ctx.dragging) SetCapture(hwnd);
      return 0;
    case WM_MOUSEMOVE:
      if (auto to = layered_mouse_move(ctx, cursor_pos()))
        SetWindowPos(hwnd, nullptr, to->x, to->y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    case WM_LBUTTONUP:
      if (layered_mouse_up(ctx)) ReleaseCapture();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Must run before the window is created, since a window takes its DPI awareness from the creating
// thread. The function is looked up at run time because older systems lack it, and they keep the
// default.
void set_thread_dpi_awareness() {
  using Fn = void*(WINAPI*)(void*);
  auto fn = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetThreadDpiAwarenessContext")));
  if (fn) fn(reinterpret_cast<void*>(static_cast<INT_PTR>(-4)));  // per monitor, version 2
}

// The measuring surface and the string format every drawing of a window shares.
std::shared_ptr<LayeredDrawing> new_drawing() {
  auto d = std::make_shared<LayeredDrawing>();
  // One pixel is enough: text is only measured against this surface, so no frame has to exist.
  d->scratch_bitmap = std::make_unique<gp::Bitmap>(1, 1, PixelFormat32bppPARGB);
  d->measure_graphics.reset(gp::Graphics::FromImage(d->scratch_bitmap.get()));
  // The same hint as the frame's, so that measured and drawn text agree.
  d->measure_graphics->SetTextRenderingHint(gp::TextRenderingHintAntiAliasGridFit);
  // Cloned because GenericTypographic returns an object shared by the whole process, whose flags
  // must not be changed.
  d->text_format.reset(gp::StringFormat::GenericTypographic()->Clone());
  d->text_format->SetFormatFlags(gp::StringFormatFlagsNoWrap | gp::StringFormatFlagsMeasureTrailingSpaces);
  return d;
}

void layered_window_thread(std::wstring title, unsigned period_ms, LayeredPaintFn paint, LayeredWindowHandle handle,
                           std::promise<void> ready) {
  set_thread_dpi_awareness();
  ULONG_PTR token = 0;
  gp::GdiplusStartupInput input;
  gp::GdiplusStartup(&token, &input, nullptr);  // never shut down: the window lives to the end

  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = layered_wndproc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kClassName;
  RegisterClassW(&wc);  // fails harmlessly once an earlier window registered it

  HWND hwnd = CreateWindowExW(kExStyle, kClassName, title.c_str(), WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, instance,
                              nullptr);
  if (!hwnd) {
    // Lets spawn_layered_window return; the handle stays null, so layered_wake reports false.
    ready.set_value();
    return;
  }
  auto* st = new WindowState{};
  st->paint = std::move(paint);
  st->period_ms = period_ms;
  st->ctx.drawing = new_drawing();
  st->ctx.hwnd = hwnd;
  // The state is attached before the handle is published, so a wake that uses the handle finds it.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(st));
  handle->hwnd.store(hwnd);
  ready.set_value();
  SetTimer(hwnd, kTimerId, period_ms, nullptr);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

gp::Graphics* graphics_of(GraphicsHandle g) { return static_cast<gp::Graphics*>(g); }

// Finds or builds the font for a key and always caches what it built, fallback included, so the
// search through families happens once per key.
gp::Font* cached_font(LayeredDrawing& d, const FontSpec& spec) {
  const FontKey key = font_cache_key(spec);
  if (auto it = d.fonts.find(key); it != d.fonts.end()) return it->second.get();
  // Sizes below one pixel are raised to 1, though they keep their own cache key.
  const float size = std::max(spec.size, 1.0f);
  std::unique_ptr<gp::Font> font;
  const std::wstring name = wide_string(spec.family);
  {
    gp::FontFamily family(name.c_str());
    if (family.IsAvailable())
      font = std::make_unique<gp::Font>(&family, size, spec.bold ? gp::FontStyleBold : gp::FontStyleRegular, gp::UnitPixel);
  }
  // A missing family falls back, always bold, to the faces the overlay was designed with.
  for (const wchar_t* fallback : {L"Segoe UI", L"Arial"}) {
    if (font) break;
    gp::FontFamily family(fallback);
    if (family.IsAvailable()) font = std::make_unique<gp::Font>(&family, size, gp::FontStyleBold, gp::UnitPixel);
  }
  if (!font) font = std::make_unique<gp::Font>(gp::FontFamily::GenericSansSerif(), size, gp::FontStyleBold, gp::UnitPixel);
  if (font->GetLastStatus() != gp::Ok) {
    // A system without the generic faces (Wine without its fonts): the first installed family,
    // so that a caller always gets a font.
    gp::InstalledFontCollection installed;
    const INT count = installed.GetFamilyCount();
    if (count > 0) {
      std::vector<gp::FontFamily> families(static_cast<std::size_t>(count));
      INT found = 0;
      installed.GetFamilies(count, families.data(), &found);
      if (found > 0) font = std::make_unique<gp::Font>(&families[0], size, gp::FontStyleBold, gp::UnitPixel);
    }
  }
  // Moving the owner into the map does not move the font, so this pointer stays valid as long as
  // the map entry.
  gp::Font* raw = font.get();
  d.fonts.emplace(key, std::move(font));
  return raw;
}

// Takes the frame apart in reverse order of use: graphics, the bitmap wrapper, the DC, then the
// memory. It also copes with a frame that was only partly built, which layered_frame_begin relies
// on when the surface cannot be created.
void release_frame(LayeredDrawing& d) {
  d.frame_graphics.reset();
  d.frame_image.reset();
  if (d.frame_dc) {
    // A bitmap cannot be deleted while it is selected into a DC.
    SelectObject(d.frame_dc, d.frame_old);
    DeleteDC(d.frame_dc);
  }
  if (d.frame_bitmap) DeleteObject(d.frame_bitmap);
  d.frame_dc = nullptr;
  d.frame_bitmap = nullptr;
  d.frame_bits = nullptr;
  d.frame_w = d.frame_h = 0;
}

std::vector<gp::PointF> gp_points(const std::vector<PointF>& points) {
  std::vector<gp::PointF> out;
  for (const auto& p : points) out.emplace_back(p.x, p.y);
  return out;
}

void draw_polyline(GraphicsHandle g, const std::vector<PointF>& points, ArgbColor color, float width,
                   gp::DashStyle dash) {
  // A line needs two points; fewer draw nothing.
  if (!g || points.size() < 2) return;
  gp::Pen pen(gp::Color(color), width);
  pen.SetAlignment(gp::PenAlignmentCenter);
  pen.SetDashStyle(dash);
  const auto pts = gp_points(points);
  graphics_of(g)->DrawLines(&pen, pts.data(), static_cast<INT>(pts.size()));
}

}  // namespace

// The wait is bounded and its result is not checked. After three seconds the handle may still be
// null, and the thread fills it in later through the shared cell.
LayeredWindowHandle spawn_layered_window(const std::string& title, unsigned period_ms, LayeredPaintFn paint) {
  auto handle = std::make_shared<LayeredWindowCell>();
  std::promise<void> ready;
  auto done = ready.get_future();
  std::thread(layered_window_thread, wide_string(title), period_ms, std::move(paint), handle, std::move(ready)).detach();
  done.wait_for(std::chrono::seconds(3));
  return handle;
}

bool layered_wake(const LayeredWindowHandle& window) {
  // A missing cell and a window not created yet both end in false.
  HWND hwnd = static_cast<HWND>(window ? window->hwnd.load() : nullptr);
  return hwnd && PostMessageW(hwnd, kLayeredWakeMessage, 0, 0) != 0;
}

// Returns null when the surface cannot be created; the drawing functions ignore a null handle.
// Sizes below 1 are raised to 1, so a surface always has at least one pixel.
GraphicsHandle layered_frame_begin(LayeredPaintContext& ctx, int width, int height) {
  LayeredDrawing& d = *ctx.drawing;
  width = std::max(width, 1);
  height = std::max(height, 1);
  // A new surface is built only when the size changes, which also invalidates the earlier graphics
  // and pixel pointers.
  if (d.frame_w != width || d.frame_h != height) {
    release_frame(d);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;  // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    d.frame_dc = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    d.frame_bitmap = CreateDIBSection(d.frame_dc, &bi, DIB_RGB_COLORS, &d.frame_bits, nullptr, 0);
    if (!d.frame_bitmap || !d.frame_bits) {
      release_frame(d);
      return nullptr;
    }
    d.frame_old = SelectObject(d.frame_dc, d.frame_bitmap);
    d.frame_w = width;
    d.frame_h = height;
    // Four bytes a pixel with no padding: a width of 100 gives a stride of 400. GDI+ draws
    // straight into the DIB's memory.
    d.frame_image = std::make_unique<gp::Bitmap>(width, height, width * 4, PixelFormat32bppPARGB,
                                                 static_cast<BYTE*>(d.frame_bits));
    d.frame_graphics.reset(gp::Graphics::FromImage(d.frame_image.get()));
    d.frame_graphics->SetTextRenderingHint(gp::TextRenderingHintAntiAliasGridFit);
    d.frame_graphics->SetSmoothingMode(gp::SmoothingModeAntiAlias);
  }
  // A reused surface still holds the last frame, so it is wiped to fully transparent.
  d.frame_graphics->Clear(gp::Color(0, 0, 0, 0));
  return d.frame_graphics.get();
}

void layered_frame_present(LayeredPaintContext& ctx, PointI at, std::uint8_t alpha) {
  LayeredDrawing& d = *ctx.drawing;
  if (!d.frame_dc) return;
  // GDI+ may still hold back drawing, which must reach the memory before GDI reads it through the
  // DC.
  d.frame_graphics->Flush(gp::FlushIntentionSync);
  HWND hwnd = static_cast<HWND>(ctx.hwnd);
  POINT dst{at.x, at.y};
  SIZE size{d.frame_w, d.frame_h};
  POINT src{0, 0};
  // The alpha multiplies each pixel's own: at 128 an opaque pixel comes out about half
  // transparent. AC_SRC_ALPHA expects the premultiplied colours the surface holds.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, alpha, AC_SRC_ALPHA};
  HDC screen = GetDC(nullptr);
  // Position, size and picture change in one call.
  UpdateLayeredWindow(hwnd, screen, &dst, &size, d.frame_dc, &src, 0, &blend, ULW_ALPHA);
  ReleaseDC(nullptr, screen);
  // A drag needs this position, so a window cannot be dragged before its first present.
  ctx.position = at;
}

void layered_frame_show(LayeredPaintContext& ctx, PointI at) {
  if (!ctx.drawing->frame_dc) return;
  // The picture is set before the window first appears, so it does not show up empty.
  layered_frame_present(ctx, at, 255);
  if (!ctx.shown) ShowWindow(static_cast<HWND>(ctx.hwnd), SW_SHOWNOACTIVATE);
  ctx.shown = true;
}

// Shows the window with whatever picture it was last given; no frame is presented here.
void layered_show_topmost(LayeredPaintContext& ctx) {
  HWND hwnd = static_cast<HWND>(ctx.hwnd);
  ShowWindow(hwnd, SW_SHOWNOACTIVATE);
  SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
  ctx.shown = true;
}

void layered_reassert_topmost(LayeredPaintContext& ctx) {
  // Without SWP_SHOWWINDOW a hidden window stays hidden.
  SetWindowPos(static_cast<HWND>(ctx.hwnd), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
}

void layered_hide(LayeredPaintContext& ctx) {
  ShowWindow(static_cast<HWND>(ctx.hwnd), SW_HIDE);
  ctx.shown = false;
}

void layered_set_click_through(LayeredPaintContext& ctx, bool click_through) {
  HWND hwnd = static_cast<HWND>(ctx.hwnd);
  LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
  // Only this one bit changes, so the other extended styles survive.
  style = click_through ? (style | WS_EX_TRANSPARENT) : (style & ~static_cast<LONG_PTR>(WS_EX_TRANSPARENT));
  SetWindowLongPtrW(hwnd, GWL_EXSTYLE, style);
  // Changes the cursor at once, without waiting for the next WM_SETCURSOR.
  SetCursor(LoadCursorW(nullptr, click_through ? IDC_ARROW : IDC_SIZEALL));
  // Kept in step with the style, because the window procedure decides on dragging and cursor from
  // this flag.
  ctx.locked = click_through;
}

void layered_exclude_from_capture(LayeredPaintContext& ctx) {
  // WDA_EXCLUDEFROMCAPTURE (Windows 10 2004 and later); older systems refuse it, which is ignored.
  constexpr DWORD kExcludeFromCapture = 0x00000011;
  if (ctx.hwnd) SetWindowDisplayAffinity(static_cast<HWND>(ctx.hwnd), kExcludeFromCapture);
}

// Gives the window's own DPI where the system can tell, else the screen's, and 0 when neither is
// known.
unsigned layered_window_dpi(LayeredPaintContext& ctx) {
  // Looked up at run time: older systems have no per-window DPI.
  using DpiForWindow = UINT(WINAPI*)(HWND);
  static const auto fn = reinterpret_cast<DpiForWindow>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (fn && ctx.hwnd) return fn(static_cast<HWND>(ctx.hwnd));
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<unsigned>(dpi) : 0;
}

// Uses the monitor of the foreground window only if that window belongs to the given process;
// otherwise, and for process 0, the primary monitor. The bounds cover the whole monitor, taskbar
// area included.
std::optional<MonitorBounds> game_monitor(std::uint32_t game_pid) {
  HMONITOR monitor = nullptr;
  if (game_pid != 0) {
    HWND fg = GetForegroundWindow();
    DWORD pid = 0;
    if (fg && GetWindowThreadProcessId(fg, &pid) && pid == game_pid) monitor = MonitorFromWindow(fg, MONITOR_DEFAULTTONEAREST);
  }
  // The primary monitor has its top-left corner at (0, 0).
  if (!monitor) monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!monitor || !GetMonitorInfoW(monitor, &info)) return std::nullopt;
  return MonitorBounds{info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right, info.rcMonitor.bottom};
}

std::optional<PresentedPicture> layered_last_presented(const LayeredPaintContext&) { return std::nullopt; }

// The font belongs to the context's cache; the caller must not delete it.
void* gdip_create_font(LayeredPaintContext& ctx, const FontSpec& spec) { return cached_font(*ctx.drawing, spec); }

void gdip_draw_string(LayeredPaintContext& ctx, GraphicsHandle g, float x, float y, std::string_view text,
                      const FontSpec& spec, ArgbColor color) {
  if (text.empty() || !g) return;
  gp::Font* font = cached_font(*ctx.drawing, spec);
  const std::wstring w = wide_string(text);
  gp::SolidBrush brush{gp::Color(color)};
  // The huge layout box only supplies the origin, as wrapping is turned off in the format.
  graphics_of(g)->DrawString(w.c_str(), static_cast<INT>(w.size()), font, gp::RectF(x, y, 10000, 10000),
                             ctx.drawing->text_format.get(), &brush);
}

TextSize gdip_measure_string(LayeredPaintContext& ctx, std::string_view text, const FontSpec& spec) {
  const float line = spec.size * 1.2f;
  if (text.empty()) return {0, line};
  gp::Font* font = cached_font(*ctx.drawing, spec);
  const std::wstring w = wide_string(text);
  gp::RectF bound;
  ctx.drawing->measure_graphics->MeasureString(w.c_str(), static_cast<INT>(w.size()), font,
                                               gp::RectF(0, 0, 10000, 10000), ctx.drawing->text_format.get(), &bound);
  // With size 20 the line height is 24, so a measured 41.2 × 22.3 becomes 42 × 24.
  return {std::ceil(bound.Width), std::max(std::ceil(bound.Height), line)};
}

void gdip_draw_lines(GraphicsHandle g, const std::vector<PointF>& points, ArgbColor color, float width) {
  draw_polyline(g, points, color, width, gp::DashStyleSolid);
}

void gdip_draw_polygon(GraphicsHandle g, const std::vector<PointF>& points, ArgbColor color, float width) {
  if (!g || points.size() < 3) return;
  gp::Pen pen(gp::Color(color), width);
  const auto pts = gp_points(points);
  // DrawPolygon joins the last point to the first by itself.
  graphics_of(g)->DrawPolygon(&pen, pts.data(), static_cast<INT>(pts.size()));
}

std::optional<CachedImage> gdip_load_image_cached(LayeredPaintContext& ctx, const std::string& path) {
  // The entry is made before loading, so a file that failed is not tried again in this context.
  auto [it, inserted] = ctx.drawing->images.try_emplace(path);
  auto& img = it->second;
  if (inserted) {
    const std::wstring w = wide_string(path);
    // GDI+ keeps the file open for as long as the bitmap exists, here as long as the cache.
    std::unique_ptr<gp::Bitmap> bmp(gp::Bitmap::FromFile(w.c_str()));
    if (bmp && bmp->GetLastStatus() == gp::Ok) {
      img.width = bmp->GetWidth();
      img.height = bmp->GetHeight();
      img.bitmap = std::move(bmp);
    }
  }
  if (!img.bitmap) return std::nullopt;
  // The bitmap is borrowed from the cache and lives no longer than the drawing state.
  return CachedImage{img.bitmap.get(), img.width, img.height};
}

void gdip_draw_ellipse(GraphicsHandle g, PointF centre, float radius, ArgbColor color, float width) {
  if (!g) return;
  gp::Pen pen(gp::Color(color), width);
  // GDI+ takes a bounding box: centre (50, 50) with radius 10 becomes a 20 × 20 box at (40, 40).
  graphics_of(g)->DrawEllipse(&pen, centre.x - radius, centre.y - radius, 2 * radius, 2 * radius);
}

void gdip_fill_ellipse(GraphicsHandle g, PointF centre, float radius, ArgbColor color) {
  if (!g) return;
  gp::SolidBrush brush{gp::Color(color)};
  graphics_of(g)->FillEllipse(&brush, centre.x - radius, centre.y - radius, 2 * radius, 2 * radius);
}

void gdip_draw_arc(GraphicsHandle g, PointF centre, float radius, float start_deg, float sweep_deg, ArgbColor color,
                   float width) {
  if (!g) return;
  gp::Pen pen(gp::Color(color), width);
  // Angles are in degrees clockwise from the positive x axis; a negative sweep goes the other way.
  graphics_of(g)->DrawArc(&pen, centre.x - radius, centre.y - radius, 2 * radius, 2 * radius, start_deg, sweep_deg);
}

void gdip_draw_dashed_lines(GraphicsHandle g, const std::vector<PointF>& points, ArgbColor color, float width) {
  // GDI+ scales the dash pattern with the pen width, so thicker lines get longer dashes.
  draw_polyline(g, points, color, width, gp::DashStyleDash);
}

void gdip_fill_rect(GraphicsHandle g, float x, float y, float w, float h, ArgbColor color) {
  if (!g) return;
  gp::SolidBrush brush{gp::Color(color)};
  graphics_of(g)->FillRectangle(&brush, gp::RectF(x, y, w, h));
}

void gdip_draw_rect(GraphicsHandle g, float x, float y, float w, float h, ArgbColor color, float width) {
  if (!g) return;
  gp::Pen pen(gp::Color(color), width);
  // The pen is centred on the edge: a width of 4 reaches 2 pixels outside the rectangle and 2
  // inside.
  graphics_of(g)->DrawRectangle(&pen, gp::RectF(x, y, w, h));
}

void gdip_draw_image(GraphicsHandle g, const CachedImage& image, std::int32_t x, std::int32_t y, std::int32_t size) {
  if (!g || !image.image) return;
  // The image is stretched to a square whatever its proportions.
  graphics_of(g)->DrawImage(static_cast<gp::Bitmap*>(image.image), gp::Rect(x, y, size, size));
}

// Returns a view and not a copy: the next layered_frame_begin clears the pixels or replaces their
// memory. Without a frame the result is empty.
FramePixels layered_frame_pixels(LayeredPaintContext& ctx) {
  LayeredDrawing& d = *ctx.drawing;
  if (!d.frame_graphics) return {};
  d.frame_graphics->Flush(gp::FlushIntentionSync);
  return {static_cast<const std::uint8_t*>(d.frame_bits), d.frame_w, d.frame_h};
}

LayeredPaintContext offscreen_paint_context() {
  // Starts GDI+ once per process, before new_drawing needs it; the static makes concurrent first
  // calls wait for it.
  static const bool started = [] {
    ULONG_PTR token = 0;
    gp::GdiplusStartupInput input;
    return gp::GdiplusStartup(&token, &input, nullptr) == gp::Ok;  // never shut down, like the windows'
  }();
  (void)started;
  LayeredPaintContext ctx;
  ctx.drawing = new_drawing();
  return ctx;
}

// Drawing goes straight to GDI+ and is not recorded, so this and the two functions below have
// nothing to report.
std::vector<LayeredDrawCall> layered_recorded_calls(GraphicsHandle) { return {}; }

std::vector<LayeredDrawCall> layered_frame_calls(const LayeredPaintContext&) { return {}; }

std::uint64_t layered_glyph_loads() { return 0; }

}  // namespace norvane
