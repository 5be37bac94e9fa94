// Who may write the program folder. Run elevated, the start narrows the whole program folder (the
// executable, tools/ with the helpers it starts elevated, scripts/ run by elevated PowerShell,
// ui/, config.json and data/) to Administrators and SYSTEM, users reading. Called once by the
// start; never narrows a folder that also holds files of the player or of other programs (the
// program unpacked straight into Downloads): there only data/ is narrowed, and the log says why.
// A folder just narrowed gets a new key for the seals of its records (base/records.h).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "norvane-core/datadir.h"

namespace tervalune {

// What the start narrowed: the folder given the access list, how it went, and the entries that
// are not the program's own (when there are, the folder is data/).
struct FolderGuardOutcome {
  std::filesystem::path folder;
  norvane::FolderGuard guard = norvane::FolderGuard::Unsupported;
  std::vector<std::string> foreign;
};

using FolderRestrict = std::function<norvane::FolderGuard(const std::filesystem::path&, std::string*)>;

// Narrows the program folder, or only its data/ when the folder holds foreign entries, through
// `restrict` (the system's, unless a test gives its own), and logs what changed or failed.
FolderGuardOutcome guard_program_folder(const std::filesystem::path& program_dir,
                                        const FolderRestrict& restrict = norvane::restrict_folder_writers);

}  // namespace tervalune
