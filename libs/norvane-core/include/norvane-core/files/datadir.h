// The program folder, the data folder beside it, JSON state files and the log.
// Called from every module; state files are always replaced whole through a sibling temporary
// file, so a reader sees the old document or the new one, never half of one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvane-core/files/safefile.h"
#include "norvane-core/text/json.h"

namespace norvane {

namespace fs = std::filesystem;

// The folder of the running executable ("." when it cannot be found); computed once.
fs::path app_dir();
// app_dir() / "data"; not created here.
fs::path data_dir();
// Tests point the program folder somewhere else; nothing else calls this.
void set_app_dir_for_tests(const fs::path& dir);

// The sibling through which a state file is written: the last extension replaced by "tmp".
fs::path temp_path_for(const fs::path& target);

// Saves of one file are ordered by tickets: a save whose ticket is older than the one already
// written for that file is skipped, so an older copy never renames over a newer one. An owner
// that copies its document under a lock and saves after releasing it takes the ticket while it
// still holds the lock; a save given no ticket (0) takes one on entry.
std::uint64_t save_ticket();

// Compact JSON written atomically; the error is the system's text for the failed step.
std::expected<void, std::string> save_json_atomic(const fs::path& path, const Json& value, std::uint64_t ticket = 0);
// Any text written atomically the same way (indented documents, exports). `temp` names the
// sibling; each writer adds its process id, a counter and a random part to it, so two writers
// never share one and nobody can plant anything at the name beforehand. The temporary is created
// exclusively and never through a link, in a folder that must be where its path says (see
// safefile.h). The bytes reach the disk before the rename (and the folder after it, on Linux): a
// crash or a power cut leaves the old document or the new one. Saves of one path run one at a
// time. A failed write removes the writer's temporary file; after a failed rename it stays,
// holding the new text.
std::expected<void, std::string> save_text_atomic(const fs::path& path, std::string_view text,
                                                  const fs::path& temp, std::uint64_t ticket = 0);
// The writer's own name for `temp`: this process's id, a counter and 16 random hexadecimal
// digits before its extension ("a.tmp" → "a.<pid>-<n>-<random>.tmp").
fs::path writer_temp_path(const fs::path& temp);
// The process id in a name writer_temp_path gives ("…<pid>-<n>-<random>.tmp"), or an earlier
// version gave ("…<pid>-<n>.tmp"); nothing for other names.
std::optional<std::uint32_t> writer_temp_owner(std::string_view file_name);
// Removes the writers' temporary files under `folder` (links are not followed) that an earlier
// process left behind when its write was cut short: names writer_temp_path gives, last written
// before `before` (this process's start), whatever process id they carry, since an earlier run
// may have had this one's. Gives how many went.
std::size_t remove_stale_writer_temps(const fs::path& folder, fs::file_time_type before);
// Strict reading: missing, unreadable, invalid UTF-8, a byte-order mark, malformed JSON or trailing
// text all give nothing; no side effects.
std::optional<Json> read_json_file(const fs::path& path);
// The whole file, or nothing. Only a plain file is read (a link at the name is followed): a
// folder, a device, a FIFO or a pipe gives nothing, and the open never waits for another program.
std::optional<std::string> read_file_bytes(const fs::path& path);
// The same file handed to `piece` as it is read, a piece of at most 64 KiB at a time, so that a
// large one is never held whole; false when it could not be read to its end (`piece` may have
// seen its start).
bool read_file_pieces(const fs::path& path, const std::function<void(std::string_view)>& piece);

// One line "<unix seconds> <message>\n" appended to the program's log in a single write. Once the
// log has passed kLogRotateBytes it becomes "<log>.1" (replacing the one before) and a new log
// starts. False when the line could not be written (it is lost; nothing else happens).
bool log_line(std::string_view message);
// The program's log: the file of the data folder that the product's names give (productnames.h).
fs::path log_path();
inline constexpr std::uintmax_t kLogRotateBytes = 5 * 1024 * 1024;
// The same line format appended to any log file of the data folder. Control characters of the
// message are written escaped ("\n", "\r", "\t", "\x00" …), so one call is always one line and
// outside text can never forge a line of its own.
bool append_log_line(const fs::path& file, std::string_view message);
std::string log_escape(std::string_view message);

// Entry names of a folder in the file system's order, "." and ".." excluded.
std::expected<std::vector<std::string>, std::string> list_dir_names(const fs::path& folder);

// The last modification time of a file or folder as Unix seconds with fraction (100 ns on
// Windows, nanoseconds on Linux); nothing when it cannot be read or lies before 1970.
std::optional<double> file_modified_unix(const fs::path& path);

// Whether `path` names a plain file (not a link) lying directly in the data folder's `subfolder`
// (one of the program's own backup folders): what a change record's backup copy must be.
bool plain_file_in_data_subfolder(std::string_view path, std::string_view subfolder);

// Who may write the program folder. Run elevated, the program keeps other programs of the user
// from replacing what it starts elevated (its executable, the helpers of tools/, the scripts) and
// from planting the state files of data/: only Administrators and SYSTEM may write the folder and
// everything in it, users may read. Nothing happens when the process is not elevated (or on
// Linux, where the folder keeps its mode).
enum class FolderGuard { Tightened, AlreadyTight, NotElevated, Unsupported, Failed };
// Gives `folder` and every entry under it whose list lets anyone else write that access list,
// each entry judged at every elevated start (so a failure is tried again), links and junctions
// left as they are; `error` gets the text of the first failure. The walk and its outcome in full
// are folderlock.h's.
FolderGuard restrict_folder_writers(const fs::path& folder, std::string* error = nullptr);

// Platform pieces (one implementation per target).
std::optional<fs::path> executable_path();
std::expected<void, std::string> replace_file(const fs::path& from, const fs::path& to);
// Appends bytes to a file in one write, creating it, with sharing that lets others read,
// write and delete it meanwhile. Only a plain file is written: a link at the name is never
// followed, and a FIFO, a pipe or a device there is left alone without waiting for it.
bool append_to_file(const fs::path& file, std::string_view bytes);
std::string system_error_text(int code);

}  // namespace norvane
