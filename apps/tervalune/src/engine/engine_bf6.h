// The engine's Battlefield 6 watch: every two minutes it asks whether the game is installed (the
// install cache written at a game start, or a settings file in Documents), and while it is and the
// game is not running yet, it starts the kernel network trace ahead of the game, unless EA's
// anti-cheat service already runs (which refuses such traces). Runs on the engine thread, every
// tick after detection.
#pragma once

#include <filesystem>

namespace tervalune {

struct EngineState;

// Whether Battlefield 6 is installed: "bf6_ruta.json" in the data folder or a settings file found.
bool bf6_installed_now(const std::filesystem::path& data_dir);

// One tick of the watch.
void bf6_trace_prestart(EngineState& s);

}  // namespace tervalune
