// What the install into a protected folder needs from the system: where programs are installed,
// a new folder only administrators can change, and the running executable's own bytes. Called by
// the start's install road; never decides whether to install.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace norvane {

// The system's folder for programs: on Windows the known folder Program Files (never taken from
// the environment, which the player's account sets); on Linux, which has none, the folder
// TERVALUNE_PROGRAM_FILES names (its stand-in, for the tests), else nothing.
std::optional<std::filesystem::path> program_files_folder();

// Makes `folder`, which must not exist yet, with a list of its own from the start: owned by
// Administrators, who may do anything with SYSTEM, users reading, passed down to everything made
// in it and nothing taken from the parent. On Linux the running user's folder with mode 0755.
// The error is the system's text (the name already taken among them).
std::expected<void, std::string> make_protected_folder(const std::filesystem::path& folder);

// The bytes of the executable this process runs, as it was started: a file put at its name since
// (the running file renamed away) is never what is read. The error is the system's text.
std::expected<std::string, std::string> read_own_executable();

}  // namespace norvane
