// The preferences the live page and the recording controls change one at a time (POST
// /api/prefs): the guided tour, the hitch beep, the recording length, the light mode while
// playing and the delay before a recording starts.
#pragma once

#include <cstdint>
#include <string>

#include "base/handles.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

struct AppContext;

// Writes the body's accepted keys into the user settings, saves them and answers {ok, prefs, msg}.
// The recording start calls it too, to remember the duration and delay it was given.
Json api_prefs(const EngineHandle& engine, const Json& body);

// A recording's length as the player reads it: "hasta que la detengas", "45 s" or "2 min".
std::string recording_duration_text(std::uint64_t secs);

void attach_engine_prefs(AppContext& app);

}  // namespace tervalune
