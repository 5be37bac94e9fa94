// Files that hold a secret of this installation (the key that seals the program's state files).
// Created exclusively and never through a link, readable by nobody but the accounts that run the
// program elevated: Administrators and SYSTEM on Windows (and the user too while the program runs
// without elevation, which could not read the file otherwise); the owner alone on Linux.
// Called by the state-file seals. Never logs and never throws.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace norvane {

enum class SecretFileState {
  Missing,   // nothing of that name
  Private,   // a plain file only the allowed accounts may read or write
  Open,      // a plain file others may read or write too (made unelevated, or on a disk that
             // keeps no access lists of its own)
  NotAFile,  // a link, junction, folder, device or a file with more than one name: never read
  Unreadable,  // there, but this process may not open it (it was made by a more privileged run)
};

SecretFileState secret_file_state(const std::filesystem::path& path);
// Creates the file holding `bytes` with the private access list, flushed to the disk. An
// existing name of any kind (a file, a planted link) makes it fail.
std::expected<void, std::string> create_secret_file(const std::filesystem::path& path, std::string_view bytes);
// The bytes of a plain file of at most `limit` bytes, never read through a link.
std::optional<std::string> read_secret_file(const std::filesystem::path& path, std::size_t limit = 4096);

}  // namespace norvane
