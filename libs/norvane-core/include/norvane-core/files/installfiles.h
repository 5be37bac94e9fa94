// What the install into a protected folder needs from the system: where programs are installed,
// a new folder only administrators can change, the folders and files made in it with modes of
// their own, and the running executable's own bytes. Called by the start's install road and the
// update's installer copy; never decides whether to install.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// A folder of the install inside a protected folder, with a mode of its own whatever the process's
// mask: on Linux 0755 (a folder already there that is no link is given it too); on Windows the
// list its parent passes down. The error is the system's text.
std::expected<void, std::string> make_install_folder(const std::filesystem::path& folder);
// A new file of the install (nothing may have its name yet), written, flushed and given its mode
// whatever the process's mask: on Linux 0755 for a program, else 0644; on Windows the list its
// folder passes down. The error is the system's text.
std::expected<void, std::string> write_install_file(const std::filesystem::path& file, std::string_view bytes,
                                                    bool executable);
// From now on nothing this process makes is writable by others whatever mask it was started with
// (on Linux the mask becomes 022; Windows passes lists down instead, and nothing changes there).
void keep_new_entries_closed_to_others();

}  // namespace norvane
