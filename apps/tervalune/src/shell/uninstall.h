// The program's removal of itself (`tervalune --uninstall`): it asks whether to undo every change
// the program recorded, optionally removes the sensor driver, ends every process of the program,
// puts back what a game session may still hold, removes the autostart task, the shortcuts and the
// tracing sessions, and leaves a small script in a new folder of its own that deletes the
// program's own files, and the program folder when nothing else is left in it, once this process
// has ended. Unelevated, it stops before any change when the program folder is one only
// administrators may change.
// Runs on the main thread instead of the normal start; from the first change on it never stops:
// later failures become notes of the final message.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/main.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

inline constexpr const char* kUninstallTitle = "Desinstalar Tervalune";

struct UninstallOutcome {
  bool finished = false;                           // false: ended before any change (cancel, game, no exe)
  std::vector<std::string> notes;
  std::string final_message;                       // shown when finished
  std::optional<std::filesystem::path> script;     // the removal script, when it was written
};

// Steps up to the final message (shown here); the removal script is written, not started.
// Nothing when an elevated copy took over.
std::optional<UninstallOutcome> uninstall_steps(const StartOptions& options, const Json& config);
// The whole procedure: the steps, then the removal script started detached.
void run_uninstall(const StartOptions& options, const Json& config);

// The entries of the program folder that the removal script deletes.
std::vector<std::string> program_entries();
// Whether a process image path lies inside the program folder (letter case ignored).
bool inside_program_folder(const std::string& image_path, const std::filesystem::path& folder);

}  // namespace tervalune
