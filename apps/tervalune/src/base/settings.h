// User settings: "ajustes.json" of the data folder, loaded once at start with the installation's
// defaults and the migrations of earlier versions, and held by the engine's shared block.
// Called by the start-up sequence; saving is `save_settings` of the engine block. Never writes.
#pragma once

#include "base/handles.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// Builds the settings object from the configuration and the settings file and returns a new
// engine block around it. The file is not written.
EngineHandle load_settings(const Json& app_config);
// The settings object alone (what `load_settings` puts into the block).
Json build_user_settings(const Json& app_config, const std::optional<Json>& file);

// The language the player chose, as the settings keep it: English only for `lang` = "en".
bool settings_english(const Json& settings);

// What a start puts back from the settings (the driver's logging and its earlier values, the GPU's
// raised power limit) belongs to this machine's last run, not to the player's choices: the members
// that hold it, which a profile never carries and a new installation never takes.
inline constexpr const char* kSettingsMachineRecords[] = {"ngx_log_on", "ngx_log_prev", "gpu_power_max"};
// The settings without those members: the player's own choices.
Json settings_choices(Json settings);

}  // namespace tervalune
