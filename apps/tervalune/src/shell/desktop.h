// Desktop wiring: what the start hands the shell's native pieces. It starts the in-game overlay
// and the on-screen crosshair with their hotkeys (through the overlay module's operations), gives
// the tray its description, its two extra items and the callbacks behind the menu, and holds the
// small callbacks the tray calls. The overlay's drawing, settings and toggles belong to the
// overlay module; the tray, hotkey, layered-window and browser mechanisms to the platform layer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/engine.h"
#include "shell/main.h"
#include "hotkey.h"
#include "json.h"
#include "win.h"

namespace tervalune {

using norvane::Json;

// What the start and the tray use of the overlay module: its set-once state cells (OverlayState,
// CrosshairState) and the operations on them. The module installs itself once with
// `set_overlay_module`; while nothing is installed there is no overlay and no crosshair.
struct OverlayModule {
  virtual ~OverlayModule() = default;
  // Creates and publishes OverlayState around the "overlay" hotkey binding (callback
  // toggle_overlay): display flags off, hotkey-registered flag on.
  virtual void publish_overlay_state(const EngineHandle& engine, std::shared_ptr<norvane::HotkeyBinding> hotkey) = 0;
  virtual bool overlay_state_exists() = 0;
  // The `overlay` member of the settings completed with its defaults, and the save of a change
  // made on such a loaded copy (only the keys where `changed` differs from `loaded` are written).
  virtual Json load_overlay_settings() = 0;
  virtual void save_overlay_settings(const Json& loaded, const Json& changed) = 0;
  // Creates the overlay's layered window once.
  virtual void open_overlay_window() = 0;
  virtual void set_overlay_hotkey_registered(bool registered) = 0;
  virtual void set_overlay_on() = 0;
  // The overlay's `on` or `moving` flag (false without a state).
  virtual bool overlay_on_or_moving() = 0;
  virtual void toggle_overlay() = 0;

  // The crosshair settings ({enabled, hotkey, …}) from the `crosshair` member of the settings
  // (null when missing), with defaults and clamps.
  virtual Json read_crosshair_settings(const Json& crosshair) = 0;
  virtual void publish_crosshair_state(const EngineHandle& engine, const Json& settings) = 0;
  virtual bool crosshair_state_exists() = 0;
  virtual void set_crosshair_window(norvane::LayeredWindowHandle window) = 0;
  virtual void paint_crosshair(norvane::LayeredPaintContext& ctx) = 0;
  // The "mira" binding and, when a hotkey was registered, the registration's outcome.
  virtual void set_crosshair_hotkey(std::shared_ptr<norvane::HotkeyBinding> binding,
                                    const std::optional<norvane::HotkeyResult>& outcome) = 0;
  virtual void toggle_crosshair() = 0;
};
OverlayModule* overlay_module();
void set_overlay_module(OverlayModule* module);  // once, by the overlay module (tests: fakes, then nullptr)

// Start step 17, first the overlay, then the crosshair.
void start_overlay(OverlayModule& overlay, const EngineHandle& engine);
void start_crosshair(OverlayModule& overlay, const EngineHandle& engine);

// Start step 26: the two extra items, the tray and, 300 ms later, the start balloon. Nothing with
// `--no-tray` or a configuration `tray` of false; true when the tray started.
bool start_tray(const StartOptions& options, const Json& config, std::uint16_t port);

// The tray's callbacks.
// Opens "http://127.0.0.1:<port>/overlay?win=1" as the overlay window; a balloon says so when
// no browser could be started.
void open_overlay_window_cb(std::uint16_t port);
void tray_hide_window_cb();
bool tray_window_shown_cb();
bool tray_overlay_checked_cb();

}  // namespace tervalune
