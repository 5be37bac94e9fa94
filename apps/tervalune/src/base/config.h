// Installation configuration: built-in defaults with config.json of the program folder merged
// over them. Built once at start and never written back; readers look keys up by name and apply
// their own fallback when a key is missing or of another type.
#pragma once

#include <filesystem>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

Json default_app_config();
// Members of `file` over `config` in the file's order; keys beginning with "_" are comments.
// Anything but an object changes nothing.
void merge_app_config(Json& config, const Json& file);
// Defaults merged with <program folder>/config.json.
Json build_app_config(const std::filesystem::path& program_dir);

// Readers of the shell.
// `port`: a non-negative integer's low 16 bits, else 8765.
unsigned short config_port(const Json& config);
// `low_priority`, `tray`: only the boolean false switches the feature off.
bool config_flag_on(const Json& config, const char* key);
// `captures_max_mb`: an integer that fits a signed 64-bit number, else 300.
long long config_captures_max_mb(const Json& config);

}  // namespace tervalune
