// The overlay's controls and views: switching it on and off (settings page, hotkey, tray), its
// looks, hotkey, move mode and nudges (POST /api/overlay), the settings page's document (GET
// /api/overlay), the data feed for pages that draw the overlay themselves (GET /api/obs) and the
// short status every metrics snapshot carries. Everything reaches the one overlay state through
// the process-wide cell; the window and its tick live in ovwindow.
#pragma once

#include <string_view>

#include "overlay/overlay.h"
#include "norvane-core/text/json.h"

namespace tervalune {

struct AppContext;

// {on, hotkey, err}: the switch, the stored combination ("" when none) and the last window error.
Json overlay_status_json(OverlayState& state);
// The same of the process's overlay state, nothing while there is none.
std::optional<Json> overlay_status();
// The settings page's document: on, moving, err, cfg (the loaded settings with `lang`), hotkey,
// hotkey_ok, items (every line: id, label, name), groups (id, title, color, items), positions, sizes.
Json overlay_config_json(OverlayState& state);
// The data feed: {s, v} and, when the page's signature `s` is not the current one, `l`, in the
// language the polling page asked for (English when `english`). Stamps the page poll.
Json overlay_feed_json(OverlayState& state, std::string_view page_signature, bool english);
// POST /api/overlay: one change (looks, hotkey, nudge, offset reset, move mode or switch) and the
// reply object.
Json handle_overlay_post(const OverlayStateHandle& state, const Json& body);
// The hotkey's and the tray's switch: on needs the window, off always works; `enabled` is saved.
// Nothing without an overlay state.
void toggle_overlay();

// What the matches subsystem records of the overlay: the selected items, or null without an
// overlay state.
Json overlay_items_for_matches();
// The overlay is on screen or being moved (`enabled` or `moving`); false without a state.
bool overlay_shown();

// Asks the overlay window for an immediate paint (nothing before the window exists).
void request_overlay_repaint(OverlayState& state);

// GET and POST /api/overlay, GET /api/obs; the snapshots' `overlay` status.
void attach_ovcontrol(AppContext& app);

}  // namespace tervalune
