// Who may write the program folder. Run elevated, the start narrows the whole program folder (the
// executable, tools/ with the helpers it starts elevated, scripts/ run by elevated PowerShell,
// ui/, config.json and data/) to Administrators and SYSTEM, users reading, and takes away what
// another account may have put there while it was open (base/release.h vouches for the rest). Called once by the
// start; never narrows a folder that also holds files of the player or of other programs (the
// program unpacked straight into Downloads): there only data/ is narrowed, and the log says why.
// A folder just narrowed gets a new key for the seals of its records (base/records.h). The outcome
// is kept for the placement's words.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/placement.h"
#include "norvane-core/files/folderlock.h"
#include "norvane-core/files/installfiles.h"

namespace tervalune {

// What the start narrowed: the folder given the access list, how it went (the first failure, the
// entries below the top that failed and the links left as they are), and the entries that are not
// the program's own (when there are, the folder is data/). When the whole folder was open before
// (narrowed now, or a narrowing failed), what others may have put there meanwhile: the files of
// ui/, scripts/ and tools/ the executable does not vouch for, removed; config.json set back to the
// release's with only its plain settings (`config_reset`); and whether the executable there is not
// the running one (`replaced_executable`), in which case the folder is no protected one.
struct FolderGuardOutcome {
  std::filesystem::path folder;
  norvane::FolderGuard guard = norvane::FolderGuard::Unsupported;
  std::string error;
  std::vector<std::filesystem::path> links;
  std::vector<std::filesystem::path> failed;
  std::vector<std::string> foreign;
  std::vector<LeftOut> removed;
  bool config_reset = false;
  bool replaced_executable = false;
};

using FolderRestrict = std::function<norvane::FolderNarrowing(const std::filesystem::path&)>;
// The running executable's bytes as it was started (norvane::read_own_executable).
using RunningImage = std::function<std::expected<std::string, std::string>()>;

// Narrows the program folder, or only its data/ when the folder holds foreign entries, through
// `restrict` (the system's, unless a test gives its own), takes away what was planted while the
// whole folder was open (where the system keeps accounts apart), logs what changed, failed, was
// left (each link by its name) or removed, and keeps the outcome.
FolderGuardOutcome guard_program_folder(const std::filesystem::path& program_dir,
                                        const FolderRestrict& restrict = norvane::narrow_folder_writers,
                                        const RunningImage& running_image = norvane::read_own_executable);

// The last outcome of this run's narrowing (nothing before it ran).
std::optional<FolderGuardOutcome> program_folder_guard_outcome();
// The player's words for a narrowing that failed ("" when it did not).
std::string folder_guard_failure_words(const FolderGuardOutcome& outcome);
void program_folder_guard_reset_for_tests();

}  // namespace tervalune
