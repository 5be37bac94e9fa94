// Where the program runs from: the verdict on its folder, what the start did about it (the copy it
// installed into a folder only administrators can change, or why there is none), and the player's
// words for both. Set once by the start; read by the settings page's view (GET /api/program_folder),
// the autostart task and the log. Never judges or installs anything itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/foldergate.h"  // folder_verdict_words
#include "norvane-core/folderjudge.h"
#include "norvane-core/json.h"

namespace tervalune {

using norvane::Json;

struct Placement {
  std::filesystem::path folder;  // the program folder this process runs from
  norvane::FolderVerdict verdict;
  bool elevated = false;         // elevated above the other accounts of the machine
  // Why no copy runs from a protected folder, in the player's words ("" when one does, or when
  // nothing was tried: the process is not elevated).
  std::string install_note;
};

void set_placement(const Placement& placement);
// The start's placement; before the start set it, the program folder judged now.
Placement current_placement();

// {"folder", "protected", "elevated", "reason", "note", "limited"}: `limited` is true when the
// process is elevated and its folder is not protected, so that nothing of the folder runs with its
// rights.
Json placement_view();

struct AppContext;
void attach_placement(AppContext& app);

}  // namespace tervalune
