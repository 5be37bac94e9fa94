// The consent gate: which terms versions a system-changing request may carry in `accept`, the reply
// sent when it carries none, and the consent log "aceptaciones.log" in the data folder.
// Called by the router before every guarded change; the log only ever grows and never stops a change.
#pragma once

#include <optional>
#include <string_view>

#include "norvane-core/text/json.h"
#include "tervalune_version.h"

namespace tervalune {

using norvane::Json;

// From version.json, which the pages read too: the page sends the terms version it showed.
inline constexpr std::string_view kTermsVersion = TERVALUNE_TERMS_VERSION;
inline constexpr std::string_view kEarlierTermsVersion = TERVALUNE_EARLIER_TERMS_VERSION;

// True when the body is an object whose `accept` is an accepted terms version.
bool consent_accepted(const Json& body);
// {ok: false, need_accept: true, done: [], errors: [], manual: [], msg}.
Json need_consent_reply();
// Appends one compact JSON line to "aceptaciones.log"; failures are ignored.
void log_consent(std::string_view topic, const Json& details);

}  // namespace tervalune
