// Program entry: the command-line modes (update-apply, version, uninstall, normal start) and the
// normal start sequence that builds the shared objects, starts every subsystem and then parks the
// main thread. After the start nothing runs on the main thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/app.h"
#include "base/product.h"
#include "norvane-core/text/json.h"
#include "norvane-update/lib.h"

namespace tervalune {

using norvane::Json;

// The apply-update command line, as the updater's library runs it.
using ApplyUpdateArgs = norvane::ApplyUpdateArgs;

enum class Mode { ApplyUpdate, Version, Uninstall, Start };

struct CommandLine {
  Mode mode = Mode::Start;
  ApplyUpdateArgs update;
  StartOptions start;
};

CommandLine parse_command_line(const std::vector<std::string>& args);
// "--port" value: decimal 0…65535 with an optional leading "+"; anything else gives nothing.
std::optional<unsigned short> parse_port_arg(const std::string& text);

// "Tervalune v2.3.114 (norvane)".
std::string version_line();

// The text of ui/<name> under the program folder, or "" when unreadable or not UTF-8. Elevated, a
// page that is not the release's own (base/foldergate.h), or none at all, is never served:
// index.html is then a short page of the program's own that says what to do, in Spanish and
// English, and overlay.html an empty one.
std::string read_ui_page(const std::filesystem::path& program_dir, const std::string& name);
// "__TOKEN__" then "__VERSION__" filled in everywhere.
std::string prepare_index_page(std::string page, const std::string& token);

// Start step 5: unless `--no-elevate` was given or the process already runs elevated, starts an
// elevated copy with the same arguments plus one "--no-elevate" (none of the others). True when
// that copy started and this start must end; a refusal is logged and the start goes on.
bool relaunch_elevated_if_needed(const StartOptions& options, const std::vector<std::string>& args);
std::vector<std::string> elevated_copy_args(const std::vector<std::string>& args);
// Start step 6: below-normal priority with execution-speed throttling, unless the configuration's
// `low_priority` is false.
void lower_own_priority(const Json& config);
// Start steps 9–11 on the context: the settings into the engine's shared block, the DLSS advisor's
// saved state, the backend record built and published.
void build_app_records(AppContext& app);
// Steps 9–11, then every module attached: what the start does before anything that can call a
// module through a neighbour cell (base/cellcall.h) runs.
void assemble_program(AppContext& app);

// The whole program; returns the exit code (always 0).
int app_main(const std::vector<std::string>& args);

}  // namespace tervalune
