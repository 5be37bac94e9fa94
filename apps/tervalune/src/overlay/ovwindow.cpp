// The overlay on screen.
#include "overlay/ovwindow.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "api/http.h"
#include "api/routes.h"
#include "base/app.h"
#include "overlay/crosshair.h"
#include "overlay/ovcontrol.h"
#include "overlay/ovlayout.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"

namespace tervalune {

namespace {

// Works out where the overlay goes and how opaque it is, draws it in a layered window and hands
// the same picture to a web page as raw pixels. The window's timer runs render_overlay_frame,
// which reads settings and snapshot, lays the panel out once or twice, then feeds the page, the
// window or both. Request handlers run elsewhere and meet the tick through OverlayState, whose
// atomics and small per-purpose mutexes carry the poll times, the latest frame and the window
// handle. A hidden, unwatched window stops its own timer, so code that makes it needed again has
// to wake it after changing the state.
std::string text_or(const Json& settings, const char* key, std::string fallback) {
  if (!settings.is_object()) return fallback;
  auto it = settings.find(key);
  return it != settings.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// The pointer aims into the settings object, so it is valid only while that object lives
// unchanged.
const Json* member(const Json& settings, const char* key) {
  if (!settings.is_object()) return nullptr;
  auto it = settings.find(key);
  return it != settings.end() ? &*it : nullptr;
}

// Shifting out the low byte first fixes the byte order whatever the host: 500 (0x1F4) becomes F4
// 01 00 00.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::int64_t overlay_offset_value(const Json& value) {
  // The unsigned test has to come first, because the JSON library also reports unsigned numbers as
  // integers, and a value above the signed maximum would then be converted without the cap.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                                  : static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) return norvane::saturate_i64(value.get<double>());
  return 0;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  // Addition can only overflow when both operands have the same sign, so the sign of b alone tells
  // which limit was passed.
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// For a 400 × 200 panel on the default 1920 × 1080 monitor, "tr" anchors at x = 1920 - 400 - 12 =
// 1508 and y = 12, while "bl" gives x = 12 and y = 1080 - 200 - 48 = 832. A two-letter value with
// other letters, or one of another length, is centred at x = 760; the first letter still picks top
// or bottom.
OverlayPlacement place_overlay(const MonitorRect& m, std::int64_t width, std::int64_t height, const Json& settings) {
  const std::string pos = text_or(settings, "pos", "tl");
  OverlayPlacement p;
  const std::int64_t centred = m.left + (m.right - m.left - width) / 2;
  if (pos.size() == 2) {
    const std::string_view v(pos);
    if (v == "tl" || v == "bl")
      p.anchor_x = m.left + 12;
    else if (v == "tr" || v == "br")
      p.anchor_x = m.right - width - 12;
    else
      p.anchor_x = centred;
  } else {
    p.anchor_x = centred;
  }
  p.anchor_y = !pos.empty() && pos[0] == 't' ? m.top + 12 : m.bottom - height - 48;
  const Json* dx = member(settings, "dx");
  const Json* dy = member(settings, "dy");
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires. A panel wider than the monitor is therefore pinned to the left edge and runs off the
  // right.
  p.x = std::clamp(saturating_add(p.anchor_x, dx ? overlay_offset_value(*dx) : 0), m.left, std::max(m.left, m.right - width));
  p.y = std::clamp(saturating_add(p.anchor_y, dy ? overlay_offset_value(*dy) : 0), m.top, std::max(m.top, m.bottom - height));
  return p;
}

std::uint8_t overlay_window_alpha(const Json& settings) {
  const Json* o = member(settings, "opacity");
  const double opacity = o && o->is_number() ? o->get<double>() : 85.0;
  // An opacity of 85 gives 0.85 × 255 = 216.75, cut to 216; an opacity of 10 is raised to 0.3 and
  // gives 76, so the panel can't be made invisible by its settings.
  const double fraction = std::min(std::max(opacity / 100.0, 0.3), 1.0);
  // Always within 76..255, so the cast is exact.
  return static_cast<std::uint8_t>(fraction * 255.0);
}

std::uint32_t overlay_frame_opacity(const Json& settings) {
  const Json* o = member(settings, "opacity");
  if (!o) return 85;
  if (o->is_number_unsigned()) return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(o->get<std::uint64_t>(), 30, 100));
  if (o->is_number_integer()) {
    const auto v = o->get<std::int64_t>();
    // A negative number falls back to the default instead of being clamped: -5 gives 85, while 5
    // gives 30.
    return v < 0 ? 85 : static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 30, 100));
  }
  return 85;
}

// With scale 1, a 1280 pixel monitor and a 1600 wide layout, 1256 pixels are available and the
// result is 1256 / 1600 × 0.98, about 0.77. The 0.98 leaves a little slack for a second layout
// that doesn't shrink exactly in proportion, and the factor never drops below 0.45, so a very wide
// panel can still overhang.
std::optional<float> overlay_shrink_scale(float scale, std::optional<std::int64_t> monitor_width, float layout_width) {
  const double available = monitor_width ? static_cast<double>(*monitor_width - 24) : 1896.0;
  if (!(available > 200.0 && available < layout_width)) return std::nullopt;
  return static_cast<float>(scale * std::max(available / layout_width * 0.98, 0.45));
}

void premultiplied_bgra_to_straight_rgba(std::uint8_t* data, std::size_t pixel_count) {
  for (std::size_t i = 0; i < pixel_count; ++i) {
    std::uint8_t* px = data + i * 4;
    // All four channels are read before any is written, since red and blue trade places within the
    // same four bytes.
    const unsigned b = px[0], g = px[1], r = px[2], a = px[3];
    // A fully transparent pixel has no colour to recover, and the division below would be by zero.
    if (a == 0) {
      px[0] = px[1] = px[2] = 0;
      continue;
    }
    // Adding a / 2 rounds to nearest: c = 64 with a = 128 gives (16320 + 64) / 128 = 128. The min
    // covers a colour larger than its alpha, which would otherwise wrap in the cast to a byte.
    auto straight = [a](unsigned c) { return static_cast<std::uint8_t>(std::min(255u, (c * 255u + a / 2) / a)); };
    px[0] = straight(r);
    px[1] = straight(g);
    px[2] = straight(b);
  }
}

std::string overlay_frame_body(const OverlayFrame& frame, std::uint32_t opacity) {
  std::string out;
  // A frame without a pixel buffer still yields the 16-byte header.
  const std::size_t bytes = frame.pixels ? frame.pixels->size() : 0;
  out.reserve(16 + bytes);
  put_u32(out, static_cast<std::uint32_t>(frame.width));
  put_u32(out, static_cast<std::uint32_t>(frame.height));
  put_u32(out, frame.number);
  put_u32(out, opacity);
  if (bytes) out.append(reinterpret_cast<const char*>(frame.pixels->data()), bytes);
  return out;
}

namespace {

constexpr double kMoveTimeoutSecs = 90;
// Shared by the tick, which may stop its timer once a page has been silent this long, and by the
// frame request, which wakes the window after the same silence. The two must agree, or a sleeping
// window could be left without a wake.
constexpr double kWatchingSecs = 5;
constexpr double kWindowRefreshSecs = 5;

// The value comes in by reference so that it is read after the lock is taken; a by-value parameter
// would be copied before it.
double read_locked(std::mutex& m, const double& v) {
  std::lock_guard l(m);
  return v;
}

void write_locked(std::mutex& m, double& v, double value) {
  std::lock_guard l(m);
  v = value;
}

std::int32_t to_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Rounds up so that a fractional edge keeps its last pixel: 400.2 becomes 401. Negative sizes
// become 0.
std::int64_t whole_pixels(float v) { return std::max<std::int64_t>(0, norvane::saturate_i64(std::ceil(static_cast<double>(v)))); }

std::atomic<std::uint8_t> g_pause_value{0};

std::mutex g_spawn_lock;
OverlayWindowSpawn g_spawn_for_tests;

norvane::LayeredWindowHandle spawn_overlay_window(norvane::LayeredPaintFn paint) {
  {
    std::lock_guard l(g_spawn_lock);
    // The replacement runs with g_spawn_lock held, so it must not call
    // set_overlay_window_spawn_for_tests, which takes the same non-recursive mutex.
    if (g_spawn_for_tests) return g_spawn_for_tests(std::move(paint));
  }
  return norvane::spawn_layered_window("Tervalune Overlay", 500, std::move(paint));
}

void render_page_frame(OverlayPaintState& paint, OverlayState& state, const OverlayLayout& layout) {
  const std::int64_t w = whole_pixels(layout.width), h = whole_pixels(layout.height);
  // Position and alpha slots are zero because the page's picture doesn't depend on them; moving
  // the window produces no new frame.
  const std::uint64_t hash = hash_overlay_rows(layout.items, {w, h, 0, 0, 0});
  if (paint.frame_hash == hash) return;
  const int bw = static_cast<int>(std::clamp<std::int64_t>(w, 1, 100000));
  const int bh = static_cast<int>(std::clamp<std::int64_t>(h, 1, 100000));
  // Each frame gets a fresh buffer instead of reusing the last, because a request may still be
  // reading the pixels of the frame published before.
  auto buffer = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(bw) * static_cast<std::size_t>(bh) * 4, 0);
  norvane::LayeredPaintContext& surface = paint.page_surface;
  if (norvane::GraphicsHandle g = norvane::layered_frame_begin(surface, bw, bh)) {
    paint_overlay(surface, g, layout.items);
    const norvane::FramePixels px = norvane::layered_frame_pixels(surface);
    // A surface that could not be made leaves the frame fully transparent.
    if (px.data && px.width == bw && px.height == bh) std::copy_n(px.data, buffer->size(), buffer->data());
  }
  premultiplied_bgra_to_straight_rgba(buffer->data(), buffer->size() / 4);
  {
    std::lock_guard l(state.frame_lock);
    // Numbering starts at 1, so a page that sends 0 or no number does not match the first frame
    // and receives it.
    OverlayFrame next{static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), state.frame ? state.frame->number + 1 : 1,
                      std::move(buffer)};
    state.frame = std::move(next);
  }
  paint.frame_hash = hash;
}

void render_window(OverlayPaintState& paint, OverlayState& state, norvane::LayeredPaintContext& ctx,
                   const OverlayLayout& layout, const Json& settings, const std::optional<MonitorRect>& monitor,
                   double now) {
  const std::int64_t w = whole_pixels(layout.width), h = whole_pixels(layout.height);
  const OverlayPlacement place = place_overlay(monitor.value_or(MonitorRect{}), w, h, settings);
  // Stored before the early return below, so a later drop is measured against the newest anchor
  // even on ticks that draw nothing.
  paint.anchor = norvane::PointI{to_i32(place.anchor_x), to_i32(place.anchor_y)};
  const std::uint8_t alpha = overlay_window_alpha(settings);
  const std::uint64_t hash = hash_overlay_rows(layout.items, {place.x, place.y, w, h, alpha});
  // Unlike the page's frame, an unchanged picture is still presented again after
  // kWindowRefreshSecs, and a hidden window is drawn whatever its hash.
  const bool redraw = paint.window_hash != hash || now - paint.window_updated_at > kWindowRefreshSecs || !ctx.shown;
  if (!redraw) return;
  const int bw = static_cast<int>(std::clamp<std::int64_t>(w, 1, 100000));
  const int bh = static_cast<int>(std::clamp<std::int64_t>(h, 1, 100000));
  if (norvane::GraphicsHandle g = norvane::layered_frame_begin(ctx, bw, bh)) {
    paint_overlay(ctx, g, layout.items);
    norvane::layered_frame_present(ctx, {to_i32(place.x), to_i32(place.y)}, alpha);
    ++paint.updates;
    // Every sixth completed draw puts the window back on top, in case another topmost window has
    // covered it since.
    if (paint.updates % 6 == 0 && ctx.shown) norvane::layered_reassert_topmost(ctx);
  }
  paint.window_hash = hash;
  paint.window_updated_at = now;
  // Shown only after the picture was presented, so the window doesn't appear with empty or
  // outdated content.
  if (!ctx.shown) norvane::layered_show_topmost(ctx);
}

std::optional<MonitorRect> monitor_of_game(const OverlayState& state) {
  const auto m = norvane::game_monitor(state.game_pid.load());
  if (!m) return std::nullopt;
  return MonitorRect{m->left, m->top, m->right, m->bottom};
}

}  // namespace

bool open_overlay_window(const OverlayStateHandle& state) {
  {
    std::lock_guard l(state->window_lock);
    // The lock is released before the window is created, so creation doesn't block threads that
    // only want to wake or check the window. That is why the handle is tested again before it is
    // stored.
    if (state->window && state->window->hwnd.load()) return true;
  }
  auto paint = std::make_shared<OverlayPaintState>(state);
  // The callback shares ownership of the paint state, which in turn holds the overlay state, so
  // both outlive this call for as long as the callback exists.
  auto window = spawn_overlay_window([paint](norvane::LayeredPaintContext& ctx) { render_overlay_frame(*paint, ctx); });
  if (!window || !window->hwnd.load()) {
    std::lock_guard l(state->error_lock);
    state->last_error = "No se pudo crear el overlay.";
    return false;
  }
  std::lock_guard l(state->window_lock);
  // Another thread may have made one meanwhile: the first stays.
  if (!state->window || !state->window->hwnd.load()) state->window = std::move(window);
  return true;
}

void render_overlay_frame(OverlayPaintState& paint, norvane::LayeredPaintContext& ctx) {
  OverlayState& state = *paint.state;
  // The shared pointer keeps this settings object alive for the whole tick; the reference below
  // depends on it.
  const std::shared_ptr<const Json> settings_view = overlay_settings_view(state);
  const Json& settings = *settings_view;
  const double now = norvane::now_unix_secs();

  // A forgotten move mode ends by itself after kMoveTimeoutSecs. Each stored drop restarts the
  // count, so someone still adjusting the panel isn't cut off.
  if (state.moving.load() && now - read_locked(state.move_lock, state.move_started_at) > kMoveTimeoutSecs)
    state.moving.store(false);
  const bool moving = state.moving.load();
  // Clicks pass through to the game except in move mode, when the window must receive the mouse.
  // The comparison limits the call to real changes.
  if (ctx.locked != !moving) norvane::layered_set_click_through(ctx, !moving);

  // Taking the position out of the context makes sure one drop is stored once, not again on the
  // next tick.
  if (const auto dropped = std::exchange(ctx.dropped_position, std::nullopt)) {
    if (!paint.anchor) return;
    Json changed = settings;
    // Offsets are relative to the anchor, not the screen: an anchor at x = 12 and a drop at x =
    // 300 store dx = 288, which place_overlay adds back to 12.
    changed["dx"] = static_cast<std::int64_t>(dropped->x) - paint.anchor->x;
    changed["dy"] = static_cast<std::int64_t>(dropped->y) - paint.anchor->y;
    save_overlay_settings(state, settings, changed);
    write_locked(state.move_lock, state.move_started_at, now);
    return;
  }

  // Move mode overrides both the switch and the pause, so the panel can be positioned while it is
  // otherwise off.
  const bool visible = moving || (state.enabled.load() && overlay_pause_value() == 0);
  const bool watching = now - read_locked(state.frame_polled_lock, state.frame_polled_at) < kWatchingSecs;
  if (!visible) {
    if (ctx.shown) norvane::layered_hide(ctx);
    if (!watching) {
      // Off, or paused, and no page watching: no timer until a switch, the pause's end or a
      // page wakes the window.
      ctx.ticking = false;
      return;
    }
  } else if (ctx.dragging) {
    // Presenting now would put the window back at its stored place while the user is dragging it.
    return;
  }

  static const Json kNoSnapshot = Json::object();
  // The handle must stay in scope as long as snapshot is used, since snapshot refers to the object
  // it owns.
  const auto handle = snapshot_handle(state.engine);
  const Json& snapshot = handle ? *handle : kNoSnapshot;
  const unsigned dpi = norvane::layered_window_dpi(ctx);
  const float scale = dpi ? static_cast<float>(dpi) / 96.0f : 1.0f;

  WindowMeasurer measurer(ctx);
  OverlayLayout layout = layout_overlay(measurer, settings, snapshot, scale, moving);
  std::optional<MonitorRect> monitor;
  bool monitor_read = false;
  auto game_monitor_once = [&] {
    // A separate flag is needed because "no monitor" is a valid answer too; testing the optional
    // alone would repeat the lookup.
    if (!monitor_read) monitor = monitor_of_game(state);
    monitor_read = true;
    return monitor;
  };
  if (settings.value("layout", Json("")) == "row") {
    const auto m = game_monitor_once();
    const std::optional<std::int64_t> width = m ? std::optional(m->right - m->left) : std::nullopt;
    // The width is known only after a first layout, so an oversized row is laid out a second time
    // at the smaller scale.
    if (const auto smaller = overlay_shrink_scale(scale, width, layout.width))
      layout = layout_overlay(measurer, settings, snapshot, *smaller, moving);
  }

  if (watching) render_page_frame(paint, state, layout);
  if (visible) render_window(paint, state, ctx, layout, settings, game_monitor_once(), now);
}

std::string handle_overlay_frame_get(std::uint32_t n) {
  const OverlayStateHandle state = overlay_state();
  if (!state) return {};
  const double now = norvane::now_unix_secs();
  double elapsed = 0;
  {
    std::lock_guard l(state->frame_polled_lock);
    elapsed = now - state->frame_polled_at;
    // The new time is stored before the wake below, so the woken tick already sees the page as
    // watching and draws its frame.
    state->frame_polled_at = now;
  }
  write_locked(state->page_lock, state->page_polled_at, now);
  if (open_overlay_window(state) && elapsed > kWatchingSecs) {
    std::lock_guard l(state->window_lock);
    norvane::layered_wake(state->window);
  }
  std::optional<OverlayFrame> frame;
  {
    std::lock_guard l(state->frame_lock);
    // Only the frame record is copied under the lock; the much larger body is built after it is
    // released, so the painting thread isn't held up.
    frame = state->frame;
  }
  if (!frame || frame->number == n) return {};
  return overlay_frame_body(*frame, overlay_frame_opacity(*overlay_settings_view(*state)));
}

bool overlay_page_polled_within(double seconds) {
  const OverlayStateHandle state = overlay_state();
  if (!state) return false;
  return norvane::now_unix_secs() - read_locked(state->page_lock, state->page_polled_at) < seconds;
}

void set_overlay_pause_value(std::uint8_t value) {
  // An unchanged value returns here, so a caller that repeats it on every tick doesn't keep waking
  // the window.
  if (g_pause_value.exchange(value) == value) return;
  // A window that sleeps while the pause hides it is woken for the change.
  const OverlayStateHandle state = overlay_state();
  if (!state) return;
  std::lock_guard l(state->window_lock);
  if (state->window) norvane::layered_wake(state->window);
}
std::uint8_t overlay_pause_value() { return g_pause_value.load(); }

void set_overlay_window_spawn_for_tests(OverlayWindowSpawn spawn) {
  std::lock_guard l(g_spawn_lock);
  g_spawn_for_tests = std::move(spawn);
}

void attach_ovwindow(AppContext& app) {
  app.routes->attach(Method::Get, "/api/overlay/frame", [](const RouteCall& c) {
    // A missing or non-numeric number counts as 0; numbers compare as 32-bit values.
    unsigned long long n = 0;
    if (const auto raw = c.query_raw("n"); !raw || !norvane::parse_u64(*raw, n, false)) n = 0;
    return respond_bytes(handle_overlay_frame_get(static_cast<std::uint32_t>(n)), "application/octet-stream", 200);
  });
}

namespace {

// The overlay's and the crosshair's side of the start, the tray and the engine.
struct OverlayOperations final : OverlayModule {
  void publish_overlay_state(const EngineHandle& engine, std::shared_ptr<norvane::HotkeyBinding> hotkey) override {
    auto state = std::make_shared<OverlayState>(engine);
    // The hotkey is set before the state is published, so no other thread can find the state
    // without it.
    state->hotkey = std::move(hotkey);
    set_overlay_state(std::move(state));
  }
  bool overlay_state_exists() override { return overlay_state() != nullptr; }
  Json load_overlay_settings() override {
    const auto state = overlay_state();
    // The namespace qualifier matters here and in the similar methods: inside this struct the
    // plain name finds the member, which hides the free function.
    return state ? tervalune::load_overlay_settings(*state) : default_overlay_settings();
  }
  void save_overlay_settings(const Json& loaded, const Json& changed) override {
    if (const auto state = overlay_state()) tervalune::save_overlay_settings(*state, loaded, changed);
  }
  void open_overlay_window() override {
    if (const auto state = overlay_state()) tervalune::open_overlay_window(state);
  }
  void set_overlay_hotkey_registered(bool registered) override {
    if (const auto state = overlay_state()) state->hotkey_ok = registered;
  }
  void set_overlay_on() override {
    const auto state = overlay_state();
    if (!state) return;
    // Set before the wake, otherwise the woken tick could still see the overlay as off and go back
    // to sleep.
    state->enabled = true;
    if (tervalune::open_overlay_window(state)) {
      std::lock_guard l(state->window_lock);
      norvane::layered_wake(state->window);
    }
  }
  bool overlay_on_or_moving() override {
    const auto state = overlay_state();
    return state && (state->enabled.load() || state->moving.load());
  }
  void toggle_overlay() override { tervalune::toggle_overlay(); }

  Json read_crosshair_settings(const Json& crosshair) override {
    // Reading and writing back turns the stored JSON into the form the crosshair code itself
    // produces.
    return write_crosshair_settings(tervalune::read_crosshair_settings(crosshair));
  }
  void publish_crosshair_state(const EngineHandle& engine, const Json& settings) override {
    tervalune::publish_crosshair_state(engine, tervalune::read_crosshair_settings(settings));
  }
  bool crosshair_state_exists() override { return crosshair_state() != nullptr; }
  void set_crosshair_window(norvane::LayeredWindowHandle window) override {
    if (const auto state = crosshair_state()) {
      std::lock_guard l(state->window_lock);
      state->window = std::move(window);
    }
  }
  // Called on the crosshair window's thread only; its draw cache lives as long as the window.
  void paint_crosshair(norvane::LayeredPaintContext& ctx) override {
    const auto state = crosshair_state();
    if (!state) return;
    // The draw cache belongs to one crosshair state and is rebuilt when a different one has been
    // published.
    if (!crosshair_paint || crosshair_paint->state != state) crosshair_paint.emplace(state);
    tervalune::paint_crosshair(*crosshair_paint, ctx);
  }
  void set_crosshair_hotkey(std::shared_ptr<norvane::HotkeyBinding> binding,
                            const std::optional<norvane::HotkeyResult>& outcome) override {
    const auto state = crosshair_state();
    if (!state) return;
    std::lock_guard l(state->hotkey_lock);
    state->hotkey = std::move(binding);
    // Without an outcome the binding is replaced but the previous success flag and message stay.
    if (outcome) {
      state->hotkey_ok = outcome->ok;
      state->hotkey_msg = outcome->message;
    }
  }
  void toggle_crosshair() override {
    if (const auto state = crosshair_state()) tervalune::toggle_crosshair(*state);
  }

  std::optional<CrosshairPaintState> crosshair_paint;
};

}  // namespace

OverlayModule& install_overlay_module() {
  // A function-local static is built once, on the first call, and lasts until the program exits,
  // so the pointer registered below stays valid.
  static OverlayOperations operations;
  set_overlay_module(&operations);
  return operations;
}

}  // namespace tervalune
