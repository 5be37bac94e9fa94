#include "overlay/aviso.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>

#include "overlay/overlay.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/system/gcc_warning.h"
#include "norvane-core/text/numtext.h"

namespace tervalune {

namespace {

using norvane::ArgbColor;
using norvane::FontSpec;
using norvane::LayeredPaintContext;

constexpr std::size_t kMaxWaiting = 4;
constexpr double kSlide = 0.3, kFade = 0.45, kCrowdedHold = 2.5, kDefaultHold = 5.0;

constexpr ArgbColor kNoticeBackground = 0xF00B110E;
constexpr ArgbColor kCaptureBackground = 0xE80B110E;
constexpr ArgbColor kProductName = 0xFF8EA398;
constexpr ArgbColor kLineText = 0xFFEDF3EC;
constexpr ArgbColor kClockText = 0xFF8EA398;
constexpr ArgbColor kProgressTrack = 0x3322322A;
constexpr ArgbColor kDotBright = 0xFFFF3B3B;
constexpr ArgbColor kDotDim = 0x55FF3B3B;

ArgbColor with_alpha(ArgbColor color, std::uint32_t alpha) { return (color & 0x00FFFFFFu) | (alpha << 24); }

// Pixel positions and sizes are truncated toward zero.
int whole(double v) { return norvane::saturate_i32(std::trunc(v)); }

struct NoticeQueue {
  std::mutex lock;
  std::deque<BannerNotice> waiting;
  std::optional<BannerNotice> current;
  double started = 0;  // monotonic seconds
};
NoticeQueue& queue() {
  static auto* q = new NoticeQueue;  // painted by a window thread that may outlive exit
  return *q;
}

struct BannerRecord {
  std::mutex lock;
  std::optional<CaptureBanner> banner;
  double set_at = 0;
  std::mutex key_lock;  // taken while `lock` is held
  std::string drawn_key;
};
BannerRecord& banner_record() {
  static auto* b = new BannerRecord;
  return *b;
}

struct Windows {
  std::mutex lock;
  norvane::LayeredWindowHandle notice, capture;
  AvisoWindowMaker maker;
  // Per window: the display affinity is set once, and updates are counted to re-assert topmost.
  std::atomic<bool> notice_excluded{false}, capture_excluded{false};
  std::atomic<std::uint64_t> notice_updates{0}, capture_updates{0};
};
Windows& windows() {
  static auto* w = new Windows;
  return *w;
}

// Makes the window on first use and wakes it.
void wake(norvane::LayeredWindowHandle Windows::*which, const char* title, unsigned period,
          norvane::LayeredPaintFn paint) {
  Windows& w = windows();
  norvane::LayeredWindowHandle handle;
  {
    std::lock_guard l(w.lock);
    if (!(w.*which)) {
      w.*which = w.maker ? w.maker(title, period, std::move(paint))
                         : norvane::spawn_layered_window(title, period, std::move(paint));
    }
    handle = w.*which;
  }
  norvane::layered_wake(handle);
}

// What both callbacks share: the DPI factor and the game's monitor.
struct Placement {
  double u = 1;
  norvane::MonitorBounds monitor{0, 0, 1920, 0};
};
Placement placement(LayeredPaintContext& ctx, std::atomic<bool>& excluded) {
  if (!excluded.exchange(true)) norvane::layered_exclude_from_capture(ctx);
  Placement p;
  if (const unsigned dpi = norvane::layered_window_dpi(ctx)) p.u = dpi / 96.0;
  const auto overlay = overlay_state();
  const std::uint32_t pid = overlay ? overlay->game_pid.load() : 0;
  if (auto m = norvane::game_monitor(pid)) p.monitor = *m;
  return p;
}

std::string emblem_path() { return (norvane::app_dir() / "ui" / "img" / "emblema.png").string(); }

void draw_emblem(LayeredPaintContext& ctx, norvane::GraphicsHandle g, int x, int y, int size) {
  if (auto image = norvane::gdip_load_image_cached(ctx, emblem_path())) norvane::gdip_draw_image(g, *image, x, y, size);
}

// Shows a hidden window before drawing; puts the picture on screen; every sixth update while shown
// the window goes on top again.
void present(LayeredPaintContext& ctx, std::atomic<std::uint64_t>& updates, norvane::PointI at, std::uint8_t alpha) {
  norvane::layered_frame_present(ctx, at, alpha);
  const std::uint64_t n = ++updates;
  if (n % 6 == 0 && ctx.shown) norvane::layered_reassert_topmost(ctx);
}

FontSpec font(const char* family, double size) { return FontSpec{family, static_cast<float>(size), false}; }

}  // namespace

void post_notice(BannerNotice notice) {
  {
    NoticeQueue& q = queue();
    std::lock_guard l(q.lock);
    if (q.waiting.size() < kMaxWaiting) q.waiting.push_back(std::move(notice));
  }
  wake(&Windows::notice, "Tervalune Avisos", 33, [](LayeredPaintContext& ctx) { paint_notice(ctx); });
}

void set_capture_notice(std::optional<CaptureBanner> banner) {
  bool any = false;
  {
    BannerRecord& b = banner_record();
    std::lock_guard l(b.lock);
    any = b.banner.has_value() || banner.has_value();
    if (banner) b.set_at = norvane::clock().monotonic_secs();
    b.banner = std::move(banner);
  }
  if (!any) return;
  wake(&Windows::capture, "Tervalune Analizando", 100, [](LayeredPaintContext& ctx) { paint_capture_notice(ctx); });
}

void paint_notice(LayeredPaintContext& ctx) {
  Windows& w = windows();
  const Placement p = placement(ctx, w.notice_excluded);
  const double u = p.u;
  const double now = norvane::clock().monotonic_secs();
  const FontSpec title_font = font("Segoe UI Black", 17 * u), line_font = font("Segoe UI Semibold", 14 * u),
                 name_font = font("Segoe UI Semibold", 11 * u);

  BannerNotice n;
  double e = 0, r = 0;
  int width = 0, height = 0, x = 0, y = 0;
  std::uint8_t alpha = 0;
  {
    NoticeQueue& q = queue();
    std::unique_lock l(q.lock);
    if (!q.current) {
      if (q.waiting.empty()) {
        l.unlock();
        if (ctx.shown) norvane::layered_hide(ctx);
        ctx.ticking = false;  // the next notice wakes the window
        return;
      }
      q.current = std::move(q.waiting.front());
      q.waiting.pop_front();
      q.started = now;
    }
    const double t = now - q.started;
    const double h = !q.waiting.empty() ? kCrowdedHold : q.current->seconds > 0 ? q.current->seconds : kDefaultHold;
    if (t >= kSlide + h + kFade) {
      q.current.reset();
      const bool more = !q.waiting.empty();
      l.unlock();
      if (ctx.shown) norvane::layered_hide(ctx);
      if (!more) ctx.ticking = false;
      return;
    }
    const double slide = std::min(1.0, t / kSlide);
    e = 1 - std::pow(1 - slide, 3);
    const double f = std::min(1.0, std::max(0.0, (t - kSlide - h) / kFade));
    alpha = static_cast<std::uint8_t>(whole(std::min(255.0, std::max(0.0, e * (1 - f) * 255))));
    r = 1 - std::min(1.0, std::max(0.0, (t - kSlide) / h));
    double v = norvane::gdip_measure_string(ctx, q.current->title, title_font).width;
    for (const auto& line : q.current->lines) v = std::max(v, double(norvane::gdip_measure_string(ctx, line, line_font).width));
    width = whole(std::ceil(std::max(v + 86 * u, 300 * u)));
    height = whole(std::ceil(20 * u * static_cast<double>(q.current->lines.size()) + 70 * u));
    x = whole(static_cast<double>(p.monitor.right) - whole(24 * u) - width + whole((1 - e) * 40 * u));
    y = whole(static_cast<double>(p.monitor.top) + whole(24 * u));
    n = *q.current;
  }

  if (!ctx.shown) norvane::layered_show_topmost(ctx);
  const auto g = norvane::layered_frame_begin(ctx, width, height);
  if (!g) return;  // no drawing surface this tick; the timing goes on
  const float W = static_cast<float>(width), H = static_cast<float>(height), uf = static_cast<float>(u);
  norvane::gdip_fill_rect(g, 0, 0, W, H, kNoticeBackground);
  norvane::gdip_draw_rect(g, 0.5f, 0.5f, W - 1, H - 1, with_alpha(n.color, 0x80), 1);
  norvane::gdip_fill_rect(g, 0, 0, 5 * uf, H, n.color);
  draw_emblem(ctx, g, whole(16 * u), whole(6 * u) + whole(14 * u), whole(40 * u));
  norvane::gdip_draw_string(ctx, g, 66 * uf, 12 * uf, "TERVALUNE", name_font, kProductName);
  norvane::gdip_draw_string(ctx, g, 66 * uf, 26 * uf, n.title, title_font, n.color);
  for (std::size_t i = 0; i < n.lines.size(); ++i)
    norvane::gdip_draw_string(ctx, g, 66 * uf, (52 + 20 * static_cast<float>(i)) * uf, n.lines[i], line_font, kLineText);
  norvane::gdip_fill_rect(g, 5 * uf, H - 4 * uf, W - 5 * uf, 4 * uf, kProgressTrack);
  norvane::gdip_fill_rect(g, 5 * uf, H - 4 * uf, static_cast<float>(r) * (W - 5 * uf), 4 * uf, n.color);
  present(ctx, w.notice_updates, {x, y}, alpha);
}

std::string capture_clock_line(std::uint32_t elapsed, std::uint32_t goal, bool recording, bool english) {
  std::string line = recording ? (english ? "Captured" : "Capturado") : (english ? "Analyzed" : "Analizado");
  const std::uint32_t secs = elapsed % 60;
  // GCC 12 false positive inside std::string (a text put before or over a string).
  NORVANE_GCC_WARNING_OFF("-Wrestrict")
  line += " " + std::to_string(elapsed / 60) + ":" + (secs < 10 ? "0" : "") + std::to_string(secs);
  NORVANE_GCC_WARNING_ON
  if (goal >= 1 && elapsed >= goal) line += english ? " · enough data, keep playing" : " · ya alcanza, sigue jugando";
  return line;
}

std::uint32_t banner_seconds(double secs) {
  if (!(secs > 0)) return 0;
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  return secs >= kMax ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(secs);
}

void paint_capture_notice(LayeredPaintContext& ctx) {
  Windows& w = windows();
  const Placement p = placement(ctx, w.capture_excluded);
  const double u = p.u;
  const double now = norvane::clock().monotonic_secs();
  const FontSpec title_font = font("Segoe UI Black", 16 * u), text_font = font("Segoe UI Semibold", 13 * u),
                 name_font = font("Segoe UI Semibold", 11 * u);

  CaptureBanner banner;
  std::string clock_line;
  bool bright = true;
  std::uint8_t alpha = 0;
  int width = 0, height = 0;
  {
    BannerRecord& b = banner_record();
    std::unique_lock l(b.lock);
    if (!b.banner) {
      {
        std::lock_guard k(b.key_lock);
        b.drawn_key.clear();
      }
      l.unlock();
      if (ctx.shown) norvane::layered_hide(ctx);
      ctx.ticking = false;  // a new banner wakes the window
      return;
    }
    const double t = now - b.set_at;
    alpha = static_cast<std::uint8_t>(
        whole(std::min(255.0, std::max(0.0, (1 - std::pow(1 - std::min(1.0, t / kSlide), 3)) * 255))));
    clock_line =
        capture_clock_line(banner_elapsed_s.load(), banner_total_s.load(), banner_recording.load(), b.banner->english);
    bright = static_cast<long long>(std::floor(t / 0.5)) % 2 == 0;
    const std::string key = b.banner->title + "|" + b.banner->detail + "|" + clock_line + "|" + (bright ? "1" : "0") +
                            "|" + std::to_string(alpha);
    {
      std::lock_guard k(b.key_lock);
      if (key == b.drawn_key && ctx.shown) return;
      b.drawn_key = key;
    }
    banner = *b.banner;
    double v = norvane::gdip_measure_string(ctx, banner.title, title_font).width;
    v = std::max(v, double(norvane::gdip_measure_string(ctx, banner.detail, text_font).width));
    v = std::max(v, double(norvane::gdip_measure_string(ctx, clock_line, text_font).width));
    width = whole(std::ceil(std::max(v + 90 * u, 320 * u)));
    height = whole(std::ceil(94 * u));
  }
  const auto& m = p.monitor;
  const int x = whole(static_cast<double>(m.left + (m.right - m.left - width) / 2));
  const int y = whole(static_cast<double>(m.top) + whole(18 * u));

  if (!ctx.shown) norvane::layered_show_topmost(ctx);
  const auto g = norvane::layered_frame_begin(ctx, width, height);
  if (!g) return;
  const float W = static_cast<float>(width), H = static_cast<float>(height), uf = static_cast<float>(u);
  norvane::gdip_fill_rect(g, 0, 0, W, H, kCaptureBackground);
  norvane::gdip_draw_rect(g, 0.5f, 0.5f, W - 1, H - 1, with_alpha(banner.color, 0x90), 1);
  norvane::gdip_fill_rect(g, 0, 0, 5 * uf, H, banner.color);
  draw_emblem(ctx, g, whole(14 * u), whole((H - 36 * u) / 2), whole(36 * u));
  norvane::gdip_draw_string(ctx, g, 60 * uf, 10 * uf, "TERVALUNE", name_font, kProductName);
  norvane::gdip_fill_rect(g, 60 * uf, 30 * uf, 10 * uf, 10 * uf, bright ? kDotBright : kDotDim);
  norvane::gdip_draw_string(ctx, g, 78 * uf, 22 * uf, banner.title, title_font, banner.color);
  norvane::gdip_draw_string(ctx, g, 60 * uf, 46 * uf, banner.detail, text_font, kLineText);
  norvane::gdip_draw_string(ctx, g, 60 * uf, 64 * uf, clock_line, text_font, kClockText);
  present(ctx, w.capture_updates, {x, y}, alpha);
}

void set_aviso_window_maker_for_tests(AvisoWindowMaker maker) {
  Windows& w = windows();
  std::lock_guard l(w.lock);
  w.maker = std::move(maker);
}

void aviso_reset_for_tests() {
  {
    NoticeQueue& q = queue();
    std::lock_guard l(q.lock);
    q.waiting.clear();
    q.current.reset();
  }
  {
    BannerRecord& b = banner_record();
    std::lock_guard l(b.lock);
    b.banner.reset();
    std::lock_guard k(b.key_lock);
    b.drawn_key.clear();
  }
  Windows& w = windows();
  std::lock_guard l(w.lock);
  w.notice.reset();
  w.capture.reset();
  w.notice_excluded = false;
  w.capture_excluded = false;
  w.notice_updates = 0;
  w.capture_updates = 0;
}

}  // namespace tervalune
