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

#include "norvane-core/process/processes.h"

namespace norvane {

// Process id → display name of the tool that owns it (the product's or a sibling's, as the
// product's names give them: productnames.h). Recomputed on every call; iteration order means
// nothing.
using ProcessSnapshot = std::unordered_map<std::uint32_t, std::string>;
using ProcessSnapshotEntry = ProcessSnapshot::value_type;

// The suite's processes in `processes`: the suite executables by name, the app and overlay
// browser windows (and the sibling tools' ones) by their profile folder, and their descendants
// down to four generations. Reads command lines of browser processes only.
ProcessSnapshot snapshot_processes(const std::vector<ProcessInfo>& processes);
// The display name of the sibling tool whose stem is `tool` (case ignored), or the product's own
// for any other name.
std::string suite_display_name(std::string_view tool);

}  // namespace norvane
