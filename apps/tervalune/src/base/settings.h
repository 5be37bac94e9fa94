// User settings: "ajustes.json" of the data folder, loaded once at start with the installation's
// defaults and the migrations of earlier versions, and held by the engine's shared block.
// Called by the start-up sequence; saving is `save_settings` of the engine block. Never writes.
#pragma once

#include "base/handles.h"
#include "norvane-core/json.h"

namespace tervalune {

using norvane::Json;

// Builds the settings object from the configuration and the settings file and returns a new
// engine block around it. The file is not written.
EngineHandle load_settings(const Json& app_config);
// The settings object alone (what `load_settings` puts into the block).
Json build_user_settings(const Json& app_config, const std::optional<Json>& file);

}  // namespace tervalune
