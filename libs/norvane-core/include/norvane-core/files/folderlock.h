// Narrowing who may write a folder tree (the program folder, or its data/): the walk that gives the
// tree the list where only Administrators and SYSTEM write, users read, and the system calls it
// makes, behind a seam. Called by the start's folder guard; never follows a link or a junction, and
// never sets a list by a name that could lead elsewhere: every entry is held open as itself.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "norvane-core/files/datadir.h"

namespace norvane {

// What a narrowing did. A failure is never told as Tightened, and a tree with a failure is walked
// again at the next start (each entry is judged again, not the top alone).
struct FolderNarrowing {
  FolderGuard guard = FolderGuard::Unsupported;
  std::string error;                         // the first failure, in the system's words
  std::size_t failures = 0;                  // entries whose list could not be read or set
  std::vector<std::filesystem::path> links;  // links and junctions found below: left as they are
  std::vector<std::filesystem::path> failed;  // the entries below the top that failed, each by its path
};

// The system calls of the walk, on entries held open as themselves (a link is opened, never what it
// leads to). Tests give their own to deny a step, plant a link between two steps and watch the order.
struct FolderLockCalls {
  using Entry = std::uintptr_t;  // an entry held open
  enum class Kind { Folder, File, Link };
  virtual ~FolderLockCalls() = default;
  virtual std::expected<Entry, std::string> open_top(const std::filesystem::path& folder) = 0;
  // An entry of the open folder `parent`, by its name there (`path` is its full name).
  virtual std::expected<Entry, std::string> open_entry(Entry parent, const std::filesystem::path& path) = 0;
  virtual Kind kind(Entry entry) = 0;
  // Whether an account but the administrators' may change the entry or its list.
  virtual std::expected<bool, std::string> wide(Entry entry) = 0;
  // The top folder: owned by Administrators, its protected list set on it alone (the setting passes
  // nothing down: what lies in it keeps its list until the walk reaches it).
  virtual std::expected<void, std::string> lock_top(Entry top) = 0;
  // An entry below: owned by Administrators, with the list the top passes down, set on it alone.
  virtual std::expected<void, std::string> reset(Entry entry, Kind kind) = 0;
  // The names in an open folder.
  virtual std::expected<std::vector<std::string>, std::string> names(Entry folder) = 0;
  virtual void close(Entry entry) = 0;
};

// The walk, top-down: the top is locked first, then each entry is opened as itself from its held
// folder, judged, and given the list when wider than wanted, a folder before its own entries are
// listed, so that no link made at any moment is ever set through. A link is named in the outcome
// and left; a failure on one entry leaves the others to be narrowed. Once something changed, the
// top is judged again: a file system that keeps no lists of its own (one made from modes) fails.
FolderNarrowing narrow_folder_tree(const std::filesystem::path& folder, FolderLockCalls& calls);

// The system's narrowing of `folder` (created when missing): NotElevated when the process is not,
// Unsupported where the program keeps no access lists (Linux).
FolderNarrowing narrow_folder_writers(const std::filesystem::path& folder);

}  // namespace norvane
