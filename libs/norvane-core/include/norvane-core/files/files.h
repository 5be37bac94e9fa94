// File operations of the update install: absolute paths made without resolving links, copies and
// renames that replace their target, and a recursive delete that never follows links or
// junctions. Called by the updater; its renames and deletes go through one seam so a test can
// make any of them fail. Also the stamp that tells a file's content from what was there before,
// for callers that keep what they made of a file. Never logs and never throws: a failure is the
// system's error code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace norvane {

// The path made absolute against the current folder the way GetFullPathNameW does it: "." and
// ".." folded by their text, links never resolved, no trailing separator but on a root. Nothing
// when the system cannot make it.
std::optional<std::filesystem::path> full_path_name(const std::filesystem::path& path);
// Copies a file to `to`, replacing a file of that name.
std::error_code copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to);
// Renames a file or a folder; a file of the target name is replaced.
std::error_code rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);
// Deletes a file, or a folder with everything under it. A link or junction is removed itself,
// never what it points to. A path that does not exist is no error. Goes on past an entry it
// cannot delete and gives the first error.
std::error_code remove_tree(const std::filesystem::path& path);
// Deletes one file; a missing file is the system's file-not-found error.
std::error_code remove_file(const std::filesystem::path& path);

// The system's access-denied failure: error 5 on Windows, EACCES or EPERM on Linux.
bool is_access_denied(const std::error_code& ec);
std::error_code access_denied_error();
// Another program holds the file open (an antivirus, an indexer, a program on its way out):
// sharing or lock violation on Windows, ETXTBSY on Linux. Such a hold is usually brief.
bool is_file_in_use(const std::error_code& ec);
std::error_code file_in_use_error();
// The system's file-not-found failure: error 2 on Windows, ENOENT on Linux.
std::error_code file_not_found_error();
// Lets the system start the file as a program. Windows needs nothing; on Linux each read bit
// gains its execute bit (an update package, a Windows archive, carries no permission bits).
std::error_code make_executable(const std::filesystem::path& path);
// The file name of a program on this system: "notepad" → "notepad.exe" on Windows,
// unchanged elsewhere.
std::string executable_file_name(std::string_view stem);

// Which file a path names and when its content or its record last changed: the volume and the
// file's number on it (device and inode on Linux; volume serial number and file index on
// Windows), the size, the last write, and the last change of the file's record (the status change
// time on Linux, the change time on Windows). A file put in place of another (a backup restored,
// `cp -p`, a sync tool) may take over its size and last write, not its number or its change time,
// which the system sets as the file is written: an equal stamp is the same content as far as the
// system can tell.
struct FileStamp {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;
  std::int64_t written = 0;  // the system's own units: nanoseconds on Linux, 100 ns on Windows
  std::int64_t changed = 0;
  bool operator==(const FileStamp&) const = default;
};
// The stamp of the file `path` names (a link is followed), or nothing when it cannot be read.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// The renames and deletes of the install, replaceable by tests; the default is the real system.
struct FileMover {
  virtual ~FileMover() = default;
  virtual std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to);
  virtual std::error_code remove(const std::filesystem::path& path);
};
FileMover& file_mover();
void set_file_mover_for_tests(FileMover* fake);  // nullptr restores the real one

}  // namespace norvane
