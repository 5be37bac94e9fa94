// Opening things outside the program from the pages, and starting the game: POST /api/open with a
// `what` (the product's site, the maker, the manual's donation page) or a `target` (a Windows
// settings page, a system tool, a graphics panel, the game's settings file in the file manager,
// the firmware restart, or an https link to an allowed maker's site) and POST /api/launch (Steam,
// Battle.net or the player's own command, "auto" choosing from the last review's installations).
// Runs on request workers and keeps no state; nothing here is recorded in the change history.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;
struct BackendState;
struct AppContext;

// The reply {ok[, msg]} for a target; the sensor program ("lhm") is started on a thread of its
// own and answered at once. `state` may be null (no backend): "cfgdir" then finds no file.
Json api_open(BackendState* state, std::string_view target);
// Whether an https link may be opened: its authority is letters, digits, "-" and "." with an
// optional port, and its host is an allowed domain or one of its subdomains.
bool link_allowed(std::string_view link);
// The address of a `what` of POST /api/open: the product's site and the maker ("donate" is the
// manual's own, not one of these); nothing for another word.
std::optional<std::string> open_link_for(const std::string& what);

// {ok, msg} of the game's start with the configured launcher.
Json api_launch(BackendState& state);
// "steam", "battlenet" or "custom": the configured platform, "auto" resolved from the review's
// `installs`, unknown texts as "battlenet".
std::string launch_platform(const Json& config, const Json& installs);

// POST /api/open (a `what` opens one of the links above in the default browser, else a `target`
// goes to api_open) and POST /api/launch.
void attach_opentargets(AppContext& app);

}  // namespace tervalune
