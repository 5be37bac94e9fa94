// The install into a folder only administrators can change. Elevated, the program acts only from
// such a folder: started from anywhere else (the zip unpacked in Downloads), it copies itself into
// its own folder under Program Files (its own bytes, and only the files it vouches for, each with
// its mode; whatever else lies in the unpacked folder is left out and named, and config.json starts
// from the release's), takes along the player's data that nothing elevated acts on (captures,
// matches, the player's choices among the settings), leaves behind the records it would act on
// (they are input there, never proof), leaves a note in the old folder and starts again from the
// new one. A later start of the unpacked copy hands over to the installed one, or brings it up to
// date when it is newer. Called by the start; never acts on a record.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/main.h"
#include "norvane-core/files/folderjudge.h"

namespace tervalune {

// What the road needs of this start; the start fills it, tests give their own pieces.
struct InstallRoad {
  std::filesystem::path program_dir;                     // the folder this copy runs from
  std::optional<std::filesystem::path> programs_folder;  // Program Files (or its stand-in)
  std::vector<std::string> args;                         // this start's command line
  std::string version;                                   // this copy's version
  // The running executable's bytes as it was started.
  std::function<std::expected<std::string, std::string>()> executable_bytes;
  // The version of the program in `folder`, asked of it; nothing when none answers.
  std::function<std::optional<std::string>(const std::filesystem::path& folder)> installed_version;
  // Whether a copy runs from `folder` now (its instance file names a port its executable holds).
  std::function<bool(const std::filesystem::path& folder)> copy_running;
  // Starts the program of `folder` with `args`; the system's error when it cannot.
  std::function<std::expected<void, std::string>(const std::filesystem::path& folder, const std::vector<std::string>& args)>
      start_copy;
  // Points the logon task of this installation at the new executable (true when it did).
  std::function<bool(const std::filesystem::path& exe)> point_autostart_at;
};

// The road's pieces for this process: the system's ones.
InstallRoad this_start_road(const std::filesystem::path& program_dir, const std::vector<std::string>& args);

enum class RoadEnd {
  Stay,        // this process goes on from its own folder
  HandedOver,  // the copy in the protected folder was started: this start ends
};

struct RoadOutcome {
  RoadEnd end = RoadEnd::Stay;
  std::filesystem::path installed;  // the protected folder handed over to, or installed into
  std::string note;                 // why the program stays where it is, in the player's words
};

// The folder the program installs into: its own, under the programs folder.
std::optional<std::filesystem::path> install_folder(const InstallRoad& road);

// Before elevation: a copy installed in a protected folder that is at least as new as this one
// takes over (started with this start's command line, so it asks for elevation itself).
RoadOutcome hand_over_to_installed_copy(const InstallRoad& road);

// Elevated, from a folder another account could change: installs the program into its own
// protected folder (or brings the one there up to date) and starts it from there with this
// start's command line and --no-elevate. A folder of that name that is not protected is refused,
// never reused; any failure leaves this start going on where it is, with the reason.
RoadOutcome install_and_hand_over(const InstallRoad& road);

// The start's step before elevation: from a folder another account could change, an installed
// copy at least as new takes over. True when this start must end.
bool hand_over_before_elevation(const InstallRoad& road);
// The start's step after elevation: judges the program folder, publishes the verdict and the
// placement, and, elevated above the other accounts from a folder another account could change,
// runs the install road. True when this start must end.
bool settle_program_folder(const InstallRoad& road);
// After the start narrowed the program folder: the folder judged again (its own list may now be
// the protected one), the verdict and the placement published anew.
void judge_program_folder_again(const std::filesystem::path& program_dir);

// The note left in the old folder, and the data the new installation takes along (relative to
// the data folder), for the tests.
inline constexpr const char* kInstalledNoteFile = "LEEME - Tervalune se instaló en otra carpeta.txt";
std::vector<std::string> carried_data_entries();

}  // namespace tervalune
