// Watching the frame capture once per full tick: a silent PresentMon is restarted, the tools that
// hold the event sessions are found, and one text says why no frames arrive.
#pragma once

#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "norvane-core/text/json.h"

namespace tervalune {

// The status text while the capture waits: the rival tools' names when known, else the
// reconnecting text.
std::string capture_wait_status_text(const std::vector<std::string>& names);

// Watches the running capture (restarting it when it stays silent) and gives the `capture` text
// of the `fps` object.
std::string supervise_capture(EngineState& s, const Json& fps);

}  // namespace tervalune
