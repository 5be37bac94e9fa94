// Desktop wiring: what the start hands the shell's native pieces. It starts the in-game overlay
// and the on-screen crosshair with their hotkeys (through the overlay module's operations), gives
// the tray its description, its two extra items and the callbacks behind the menu, and holds the
// small callbacks the tray calls. The overlay's drawing, settings and toggles belong to the
// overlay module; the tray, hotkey, layered-window and browser mechanisms to the platform layer.
#pragma once

#include <cstdint>

#include "base/app.h"
#include "base/handles.h"
#include "overlay/ovmodule.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// Start step 17, first the overlay, then the crosshair.
void start_overlay(OverlayModule& overlay, const EngineHandle& engine);
void start_crosshair(OverlayModule& overlay, const EngineHandle& engine);

// Start step 26: the two extra items, the tray and, 300 ms later, the start balloon. Nothing with
// `--no-tray` or a configuration `tray` of false; true when the tray started. The overlay window
// opens in the language the player chose in `engine` (Spanish without one).
bool start_tray(const StartOptions& options, const Json& config, std::uint16_t port, const EngineHandle& engine = nullptr);

// The tray's callbacks.
// Opens "http://127.0.0.1:<port>/overlay?win=1" (with "&lang=en" for English) as the overlay
// window; a balloon says so when no browser could be started.
void open_overlay_window_cb(std::uint16_t port, bool english = false);
void tray_hide_window_cb();
bool tray_window_shown_cb();
bool tray_overlay_checked_cb();

}  // namespace tervalune
