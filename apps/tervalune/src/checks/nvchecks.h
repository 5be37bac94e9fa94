// The NVIDIA rows of the system check list: 34 rows of the category "Panel de control de NVIDIA
// (configuración 3D)" read from the driver's global profile (30 rated settings with the DLSS
// overrides, one list to compare by hand, three NVIDIA App features), each with the action that
// puts it right: a driver fix, the DLSS Super Resolution preset selector, opening the NVIDIA App,
// or key presses sent to it.
// Called by the system check run with a session it opened and the blocked-settings set; uses the
// session from the calling thread only. Only the global profile is read.
#pragma once

#include <set>
#include <string>

#include "gamesettings/nvdrs.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// The rows in their fixed order. Reads `max_hz`, `reflex_on`, `gpu_score`, `overlay` and
// `enc_procs` from the facts and writes `frl` (number or null) and `vsync_forced` into them.
// Never fails: unreadable settings count as their driver default.
Json nvidia_driver_checks(Json& facts, const DrsSession& session, const std::set<std::string>& blocked);
// The same with the DLSS advisor's recommendation given (the first form asks the advisor).
Json nvidia_driver_checks(Json& facts, const DrsSession& session, const std::set<std::string>& blocked,
                          const Json& dlss_recommendation);

}  // namespace tervalune
