// Start-up restores and the engine's start facts: what the normal start puts back from an earlier
// run (the DLSS advisor's state, NVIDIA NGX logging, what a game session left restricted) and the
// facts about the machine that the backend start hands to the monitoring engine. Called by the
// start sequence only, each step once; every step keeps its own failures and none stops the start.
#pragma once

#include <filesystem>
#include <optional>

#include "base/engine.h"
#include "engine/engine_start.h"
#include "norvane-core/text/json.h"

namespace tervalune {

namespace fs = std::filesystem;
using norvane::Json;

// The PresentMon executable of the program's tools folder: "presentmon.exe" in any letter case,
// else the first "presentmon…x64…exe", else the first "presentmon…exe"; nothing when none is there.
std::optional<fs::path> find_presentmon_exe(const fs::path& program_dir);

// Puts NVIDIA NGX logging back the way it was before the DLSS advisor switched it on, when an
// earlier run left it on; the markers stay in the settings when the registry key cannot be
// written, for a later start with administrator rights.
void restore_ngx_logging(const EngineHandle& engine);

// The start facts, in the start's order: the data folder (created when missing), the processor's
// name and clock, the PresentMon executable, the administrator flag and a new frame store.
EngineStartRecord gather_engine_start_facts(const Json& config, const EngineHandle& engine,
                                            const fs::path& program_dir);

// What a game session of an earlier run left behind, in the start's order.
void restore_session_leftovers(const EngineHandle& engine);

}  // namespace tervalune
