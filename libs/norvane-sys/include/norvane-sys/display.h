// The machine's displays and graphics adapters: the monitors attached to the desktop with their
// current mode and highest refresh rate at that size, and the adapter descriptions by adapter
// text ("0x00000001_0x00002a3f", the form GPU counter instance names give).
// Nothing is kept between calls; every call reads the system afresh and reports no errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "norvane-core/text/json.h"

namespace norvane {

// One display mode as the system lists it.
struct DisplayMode {
  std::uint32_t width = 0, height = 0, hz = 0;
};

// [{name, adapter, primary, width, height, hz, max_hz}] in the system's order; [] without displays.
Json display_modes();
// Adapter text → description; empty when the adapters cannot be read (always on Linux).
std::unordered_map<std::string, std::string> directx_adapters();

// `max_hz` of the first primary display, else of the first display; nothing for an empty list.
std::optional<double> primary_max_hz(const Json& modes);
// The highest rate among `modes` at the current width and height, never below the current rate.
std::uint32_t max_hz_at(const DisplayMode& current, const std::vector<DisplayMode>& modes);
// The adapter text of a LUID: "0x" + high 32 bits + "_0x" + low 32 bits, eight lower-case digits each.
std::string adapter_text(std::uint64_t luid);
// The modes an EDID block (with its extension blocks) describes in its detailed timings.
std::vector<DisplayMode> edid_modes(std::string_view edid);
// One display object in the published key order.
Json monitor_mode_json(const std::string& name, const std::string& adapter, bool primary, const DisplayMode& current,
                       std::uint32_t max_hz);

}  // namespace norvane
