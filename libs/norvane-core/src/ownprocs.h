// The program's own processes: which running processes belong to the program or one of its
// sibling tools (never touched by game mode, never listed as someone else's program). Read by the
// game session, the apps table, the close-apps pass, the hardware-acceleration switch and the
// engine's footprint. Pure functions; reads command lines of browser processes only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "norvane-core/processes.h"

namespace norvane {

// Process id → display name of the tool that owns it ("Tervalune", "Sonmira", …). Recomputed on
// every call; iteration order means nothing.
using ProcessSnapshot = std::unordered_map<std::uint32_t, std::string>;
using ProcessSnapshotEntry = ProcessSnapshot::value_type;

// The suite's processes in `processes`: the suite executables by name, the app and overlay
// browser windows (and the sibling tools' ones) by their profile folder, and their descendants
// down to four generations. Reads command lines of browser processes only.
ProcessSnapshot snapshot_processes(const std::vector<ProcessInfo>& processes);
// "Sonmira", "Lumfor", "Helvano", "Gardvik", or "Tervalune" for any other name (case ignored).
std::string suite_display_name(std::string_view tool);

}  // namespace norvane
