// Where the program runs from: the verdict on its folder, what the start did about it (the copy it
// installed into a folder only administrators can change, or why there is none), and the player's
// words for both. Set once by the start; read by the settings page's view (GET /api/program_folder),
// the autostart task and the log. Never judges or installs anything itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/foldergate.h"  // folder_verdict_words
#include "norvane-core/files/folderjudge.h"
#include "norvane-core/text/json.h"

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

// {"folder", "protected", "elevated", "reason", "note", "limited", "costs", "autostart_limited",
// "autostart_note", "narrowing", "records_left", "records_note"}: `limited` is true when the
// process is elevated and its folder is not protected, so that nothing of the folder runs with its
// rights; `costs` then says what that leaves out, in the player's words (empty otherwise). `autostart_limited` tells that the logon
// task of this executable runs without the highest level, `autostart_note` why; `narrowing` the
// words of a narrowing of the folder that failed at this start ("" otherwise); `records_left` the
// records of the data folder that this run did not take in, because another account could change
// the folder (base/records.h), and `records_note` the player's words for them ("" when none).
Json placement_view();

// Tests: forget the start's placement.
void placement_reset_for_tests();

struct AppContext;
void attach_placement(AppContext& app);

}  // namespace tervalune
