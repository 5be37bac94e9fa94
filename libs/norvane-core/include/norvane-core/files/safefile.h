// Files opened without following a link: the state files' temporaries, and every file the program
// reads back or rewrites in a folder another account may write (a game's or another app's settings,
// the removal script's folder). Called by the atomic writer of datadir, the game and app file
// writers, the backup copies and the uninstaller. Never follows a symbolic link, junction or mount
// point at the file, never writes a file that has a second name (a hard link), and never writes
// through a folder that is not where its path says; each refusal is logged and nothing is written.
//
// Where a path is "where it says": the system's own name of the opened file or folder equals the
// path made absolute, except that the program folder and the data folder may themselves sit under
// links (the program unpacked under a linked home folder): their part of the path is compared in
// the form the system resolved the first time it was asked, in this process. Anything below them,
// and any other path, must hold no link at all.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace norvane {

namespace fs = std::filesystem;

// A file's last access and last write in the system's own units (nanoseconds since 1970 on
// Linux, 100-ns units since 1601 on Windows).
struct FileTimes {
  std::int64_t accessed = 0;
  std::int64_t written = 0;
};

// Rewrites a file in place: the existing file (created when missing) opened without following a
// link, checked to be a plain file with one name lying where its path says, then truncated,
// written, given `times` when asked and flushed to the disk. A refusal says why in the
// application's words (set_file_refusal_words), naming the file; the system's failures give the
// system's text.
std::expected<void, std::string> write_file_durably(const fs::path& file, std::string_view bytes,
                                                    const FileTimes* times = nullptr);
// A new file: fails when anything (a file, a link, a folder) already has the name.
std::expected<void, std::string> create_file_durably(const fs::path& file, std::string_view bytes);
// The whole file, opened with the same checks as a rewrite; `times` gets its times when asked.
std::expected<std::string, std::string> read_plain_file(const fs::path& file, FileTimes* times = nullptr);
// Those checks alone, for a caller about to back a file up and rewrite it: nothing is changed.
std::expected<void, std::string> check_plain_file(const fs::path& file);

// The atomic writer's step: `temp` (a name in the folder of `target`) created new, never over an
// existing entry, written and flushed, then renamed over `target`. `step` tells how it failed:
// the name was taken (nothing was written: the caller tries another name), the write failed
// (the temporary is gone) or the rename failed (the temporary stays, holding the whole text).
enum class ReplaceStep { NameTaken, Write, Rename };
struct ReplaceFailure {
  ReplaceStep step = ReplaceStep::Write;
  std::string error;
};
std::expected<void, ReplaceFailure> write_new_then_rename(const fs::path& temp, const fs::path& target,
                                                          std::string_view bytes);

// A new file written piece by piece (a download, a finished document copied into a folder of the
// user's): created exclusively, with the checks of create_file_durably, and written through its
// handle alone. Until `keep` succeeds the file is the writer's own: `discard`, or dropping the
// object, removes it again, by the handle on Windows and by its name in the checked folder on
// Linux, never through the path. Not for two threads at once.
struct NewFileFailure {
  bool name_taken = false;  // something (a file, a folder, a link) already has the name
  std::string error;
};
class NewFile {
 public:
  static std::expected<NewFile, NewFileFailure> create(const fs::path& file);
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() { discard(); }
  // The error is the system's text; the file stays the writer's until kept or discarded.
  std::expected<void, std::string> write(std::string_view bytes);
  // Flushed to the disk and closed: the file is left where it is. A failure discards it.
  std::expected<void, std::string> keep();
  void discard();
  const fs::path& path() const { return path_; }

 private:
  NewFile() = default;
  fs::path path_;
  std::string name_;        // the file's name in its folder
  std::intptr_t folder_ = -1;  // the checked folder (Linux: its descriptor; unused on Windows)
  std::intptr_t file_ = -1;    // the file's descriptor or handle
};

// Where a folder that must be this process's alone is made (make_private_folder's parent): run
// elevated on Windows, the system's own temporary folder, in which users may add entries but
// neither open nor remove another's (the user's own temporary folder, which an elevated
// administrator shares with the user's other programs, is not); otherwise, and on Linux, the
// temporary folder.
fs::path private_folder_parent();

// A new folder under `parent`, named `prefix` and random letters nobody can guess, that no other
// account may write: only this user on Linux (mode 0700 in a folder others cannot rename it in);
// on Windows, run elevated, only Administrators and SYSTEM (users may read), else the parent's
// list. The error is the system's text.
std::expected<fs::path, std::string> make_private_folder(const fs::path& parent, std::string_view prefix);

// Whether this process may create files in `folder` (it creates one under a random name and
// removes it): false also when the folder does not exist.
bool folder_takes_new_files(const fs::path& folder);

// Sixteen lowercase hexadecimal digits from the system's random source, for names nobody can guess.
std::string random_name_part();

// Tests: a step run after a file's folder was opened and checked and before the file is opened in
// it, with the folder's path (nullptr: none). What the step changes on the path must not change
// which folder the file is opened in.
void set_after_folder_check_for_tests(std::function<void(const fs::path& folder)> step);

// Pieces shared by the targets.

// The test step, when one is set (set_after_folder_check_for_tests).
void after_folder_check(const fs::path& folder);

// Why a file was not touched.
enum class FileRefusal { LinkAtTheFile, LinkOnThePath, SecondName, NotAFile };
// The words in which the player reads a refusal of `file` (its path in UTF-8): the application's,
// given once at its start (nullptr: the plain text below again). Until then a refusal reads
// "refused <file>: <why in a few words>".
using FileRefusalWords = std::string (*)(FileRefusal why, std::string_view file);
void set_file_refusal_words(FileRefusalWords words);
// The text of a refusal in those words, naming the file; the refusal is logged here.
std::string refuse_file(FileRefusal why, const fs::path& file);
// Where the system must name `full` (an absolute path as `absolute_location` gives it): the same
// path, with the program folder's or the data folder's part in the form the system resolved the
// first time this process asked (`resolved_location`).
fs::path expected_location(const fs::path& full);

// Platform pieces (one implementation per target).

// The path made absolute without resolving links ("." and ".." folded by their text, no final
// separator; on Windows in long names).
fs::path absolute_location(const fs::path& path);
// The system's own name of an existing folder, every link on its way resolved; nothing when it
// cannot be opened.
std::optional<fs::path> resolved_location(const fs::path& folder);
// Whether two absolute paths name the same place as texts (letter case ignored on Windows).
bool same_location(const fs::path& a, const fs::path& b);

}  // namespace norvane
