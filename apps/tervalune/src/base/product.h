// What the program calls itself: the product name, the version and the engine tag. The start, the
// version reply, the report, the updater and the tray all name the program through these; the
// values come from version.json at the root of the tree, shared with the pages.
#pragma once

#include "tervalune_version.h"

namespace tervalune {

inline constexpr const char* kProductName = "Tervalune";
// The web domain of the program's own site, named when a certificate belongs to another server.
inline constexpr const char* kProductDomain = "tervalune.app";
inline constexpr const char* kVersion = TERVALUNE_VERSION;
// One short fixed word naming this implementation: the version line, the start log line and
// /api/version all carry it.
inline constexpr const char* kEngineTag = TERVALUNE_ENGINE_TAG;

}  // namespace tervalune
