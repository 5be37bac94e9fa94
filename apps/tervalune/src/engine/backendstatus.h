// The backend's share of every snapshot: what the rest of the program is doing (the play-time
// switches, the recorder and its hotkey, the settings, the engine's recent events, the overlay).
// Called by the engine thread once per snapshot; reads the backend record and the status of the
// slimming, game session, live boost and overlay modules, and changes nothing.
#pragma once

#include "engine/engine_start.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// Adds `play`, `rec`, `prefs`, `events`, `admin`, `time`, `engine` and `overlay` to the snapshot
// being built (a key already there keeps its place and takes the new value). Engine thread only.
void add_backend_status(const EngineStartRecord& engine, Json& snapshot);

}  // namespace tervalune
