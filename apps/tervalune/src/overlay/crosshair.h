// The on-screen crosshair: its settings (the "crosshair" member of the user settings) with their
// defaults and validated reading, the shared state reached by the routes, the "mira" hotkey, the
// tray item and the window, the two routes, and the paint callback that draws one of 14 styles
// centred on the game's monitor.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/engine.h"
#include "norvane-core/desktop/hotkey.h"
#include "norvane-core/desktop/win.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

struct AppContext;

struct CrosshairSettings {
  bool enabled = false;
  bool only_game = false;
  std::string style = "cross_dot";
  std::string color = "#00FF66";
  std::int32_t size = 22, thickness = 2, gap = 4, opacity = 95;
  bool outline = true;
  std::int32_t outline_px = 1;
  bool center_dot = false;
  std::int32_t dx = 0, dy = 0;
  std::string hotkey = "Ctrl+Shift+X";
  bool operator==(const CrosshairSettings&) const = default;
};

struct CrosshairStyle {
  std::string_view id, name, name_en, cat;
  bool center_dot;  // `center_dot` adds a dot to this style
};
inline constexpr std::size_t kCrosshairStyleCount = 14;
const CrosshairStyle (&crosshair_styles())[kCrosshairStyleCount];

CrosshairSettings default_crosshair_settings();
// A value that is not an object gives the defaults; every invalid field its default.
CrosshairSettings read_crosshair_settings(const Json& value);
Json write_crosshair_settings(const CrosshairSettings& settings);

struct CrosshairState {
  explicit CrosshairState(EngineHandle engine, CrosshairSettings settings)
      : engine(std::move(engine)), settings(std::move(settings)) {}
  EngineHandle engine;
  std::mutex settings_lock;
  CrosshairSettings settings;
  std::mutex hotkey_lock;  // guards the binding cell and the status
  std::shared_ptr<norvane::HotkeyBinding> hotkey;
  bool hotkey_ok = true;
  std::string hotkey_msg;
  std::mutex window_lock;
  norvane::LayeredWindowHandle window;

  CrosshairSettings current();
  std::shared_ptr<norvane::HotkeyBinding> binding();
  void set_hotkey_status(bool ok, std::string msg);
};
using CrosshairStateHandle = std::shared_ptr<CrosshairState>;

// The process-wide cell, set once at start.
CrosshairStateHandle crosshair_state();
bool set_crosshair_state(CrosshairStateHandle state);
void crosshair_state_reset_for_tests();

// Makes the settings current, stores and saves them, and asks the window for a repaint.
void apply_crosshair_settings(CrosshairState& state, const CrosshairSettings& settings);
void toggle_crosshair(CrosshairState& state);
// GET /api/crosshair and POST /api/crosshair.
Json crosshair_state_json(CrosshairState& state);
Json handle_crosshair_post(CrosshairState& state, const Json& body);

// ---- drawing -------------------------------------------------------------------------------------

// The geometry of one picture: the canvas half side, its side, and the window's place and alpha.
struct CrosshairGeometry {
  std::int32_t half = 48, side = 97;
  norvane::PointI at;
  std::uint8_t alpha = 255;
};
CrosshairGeometry crosshair_geometry(const CrosshairSettings& settings, const norvane::MonitorBounds& monitor);
std::uint64_t crosshair_change_hash(const CrosshairSettings& settings, const CrosshairGeometry& geometry);
// Draws the style's shapes of both passes on a canvas of `geometry.side` pixels.
void draw_crosshair_shapes(norvane::GraphicsHandle g, const CrosshairSettings& settings, const CrosshairGeometry& geometry);

// The paint callback's own state (on the window's thread only).
struct CrosshairPaintState {
  explicit CrosshairPaintState(CrosshairStateHandle state) : state(std::move(state)) {}
  CrosshairStateHandle state;
  std::optional<std::uint64_t> drawn_hash;
  double drawn_at = 0;  // monotonic seconds
  std::uint64_t draws = 0;
};
void paint_crosshair(CrosshairPaintState& paint, norvane::LayeredPaintContext& ctx);

// The start's steps once the crosshair state exists (called through the overlay module's
// operations).
void publish_crosshair_state(const EngineHandle& engine, const CrosshairSettings& settings);

void attach_crosshair(AppContext& app);

}  // namespace tervalune
