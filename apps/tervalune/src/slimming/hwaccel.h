// Hardware acceleration of other applications: where Microsoft Edge, Google Chrome, Brave,
// Discord and Spotify keep the setting, a copy of a settings file taken before it is changed
// ("respaldos_apps" in the data folder), the test that the application is closed (while open it
// overwrites its settings file), and turning Edge's acceleration back on.
// Called by the fix catalogue (and the checks that show the setting). Errors come back as texts.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;


struct HwaccTarget {
  const char* id;
  const char* label;  // the application's name
  std::vector<std::string> exes;
  const char* note;  // what the player gives up when acceleration is off (the checks' detail)
};
// The five targets in the check list's order (Discord, Chrome, Edge, Brave, Spotify).
const std::vector<HwaccTarget>& hwacc_target_table();
// The target of an id, or nullptr for another id.
const HwaccTarget* hwacc_target(std::string_view id);
// The target's settings file when it exists.
std::optional<std::string> hwacc_targets(std::string_view id);
// Copies the file to "respaldos_apps/{tag}_{seconds}.bak"; a copy never replaces another: the
// next free name gets "_1", "_2" … before ".bak". The copy's path, or the system's error text.
std::expected<std::string, std::string> backup_app_file(const std::string& path, std::string_view tag);
// Whether a process with one of the executable names runs (ASCII case ignored), leaving out the
// program's own processes and the browser engines that serve another known application.
bool any_process_running(const std::vector<std::string>& names);
// Nothing to do (nothing), an error text, or the "file" change record of the edit.
std::expected<std::optional<Json>, std::string> enable_edge_hwacc();
// Whether a "file" change record is one the two writers above can have made: the settings file of
// one of the targets, and a copy of it among the program's application backups.
bool hwacc_file_record_ok(const Json& item);

}  // namespace tervalune
