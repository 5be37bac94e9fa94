// The monitors view: for every monitor on the desktop, its EDID name, variable-refresh range,
// HDMI VRR, HDR support and Windows HDR state, with advice texts, plus Windows' variable-refresh
// optimisation for windowed games. Rebuilt on every call; what cannot be read is left out.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "norvane-core/text/json.h"
#include "norvane-sys/monitors.h"

namespace tervalune {

using norvane::Json;

// {name, vmin, vmax, hdr, freesync, hdmi_vrr} as far as the EDID holds them, in the order found;
// empty for fewer than 128 bytes.
Json parse_edid(std::string_view bytes);
// The EDID of an output: its own bytes, else the registry's value for its interface path.
Json edid_of(const norvane::MonitorOutput& output);
// True when a DirectX global-settings text turns the windowed-game optimisation on.
bool windows_vrr_enabled(const Json& settings_text);
// The items of the view from the outputs with their EDID objects and the HDR map.
Json device_items(const std::vector<std::pair<norvane::MonitorOutput, Json>>& outputs,
                  const std::map<std::string, bool>& hdr);

// {items, windows_vrr}.
Json devices_info();

struct AppContext;
void attach_devices(AppContext& app);

}  // namespace tervalune
