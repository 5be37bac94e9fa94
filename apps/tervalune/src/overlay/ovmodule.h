// The overlay module's operations as the program's other parts use them: the start and the tray
// (shell/desktop.h) start and toggle the overlay and the crosshair through them, and the engine
// asks whether the overlay is on and which of its rows it shows. The overlay's window code
// (install_overlay_module, overlay/ovwindow.h) fills the one slot; nothing here draws or keeps
// state beyond it.
#pragma once

#include <memory>
#include <optional>

#include "base/engine.h"
#include "norvane-core/desktop/hotkey.h"
#include "norvane-core/desktop/win.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// What the start, the tray and the engine use of the overlay module: its set-once state cells
// (OverlayState, CrosshairState) and the operations on them. The module installs itself once with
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

}  // namespace tervalune
