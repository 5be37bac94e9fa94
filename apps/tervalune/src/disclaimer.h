// The consent gate: which terms versions a system-changing request may carry in `accept`, the reply
// sent when it carries none, and the consent log "aceptaciones.log" in the data folder.
// Called by the router before every guarded change; the log only ever grows and never stops a change.
#pragma once

#include <optional>
#include <string_view>

#include "json.h"

namespace tervalune {

using norvane::Json;

inline constexpr std::string_view kTermsVersion = "2026-12-03";
inline constexpr std::string_view kEarlierTermsVersion = "2026-10-15";

// True when the body is an object whose `accept` is an accepted terms version.
bool consent_accepted(const Json& body);
// {ok: false, need_accept: true, done: [], errors: [], manual: [], msg}.
Json need_consent_reply();
// Appends one compact JSON line to "aceptaciones.log"; failures are ignored.
void log_consent(std::string_view topic, const Json& details);

}  // namespace tervalune
