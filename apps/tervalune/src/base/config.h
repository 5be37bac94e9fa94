// Installation configuration: built-in defaults with config.json of the program folder merged
// over them. Built once at start and never written back; readers look keys up by name and apply
// their own fallback when a key is missing or of another type.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

Json default_app_config();
// Members of `file` over `config` in the file's order; keys beginning with "_" are comments.
// Anything but an object changes nothing.
void merge_app_config(Json& config, const Json& file);
// Defaults merged with <program folder>/config.json.
Json build_app_config(const std::filesystem::path& program_dir);

// config.json of a copy the program protects (the one it installs, or a folder it narrowed in
// place): the release's own text (`defaults_text`, the executable's) with those members of `file`
// (the config.json found there) that are plain settings over it: switches, numbers, the platform
// and the codes of known kinds. A member that names a command, a program, a path or an address
// (custom_command, battlenet_exe, game_dir, lhm_url, the *_url services, ping_target, the games'
// executables) is never taken, nor any member the program does not know. `left` gets the names of
// the members of `file` that were left behind and differ from what the new text holds.
std::string protected_config_text(std::string_view defaults_text, const Json& file, std::vector<std::string>* left = nullptr);

// Readers of the shell.
// `port`: a non-negative integer's low 16 bits, else 8765.
unsigned short config_port(const Json& config);
// `low_priority`, `tray`: only the boolean false switches the feature off.
bool config_flag_on(const Json& config, const char* key);
// `captures_max_mb`: an integer that fits a signed 64-bit number, else 300.
long long config_captures_max_mb(const Json& config);

}  // namespace tervalune
