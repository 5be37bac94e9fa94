// Folder listings and entry metadata for code that searches the user's folders (the game's
// settings files): names in the file system's own order, the kind of each entry without following
// links, sizes and last-write times at 100-ns resolution, and whole-file reads. Never changes the
// file system, never logs.
//
// Paths here are texts in the Windows form the callers build ("C:\Users\x\Documents"); on Linux
// "\" separates components just as "/" does, so those texts reach the same folders. A Linux name
// that itself holds "\" cannot be reached through them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

// A path text as a file-system path (on Linux "\" becomes "/").
std::filesystem::path native_path(std::string_view text);

// What an entry is, the entry itself and not what a link leads to. A symbolic link on Linux; on
// Windows a reparse point whose tag is a name surrogate (symbolic link, junction). Other reparse
// points, such as the cloud placeholder of a synced folder, count by their attributes.
enum class EntryKind { File, Folder, Link, Other };

struct FolderEntry {
  std::string name;
  std::optional<EntryKind> kind;  // nothing when the entry's metadata could not be read
};

// The entries of a folder in listing order, "." and ".." left out, and names that are not valid
// Unicode text skipped. Nothing when the folder cannot be opened.
std::optional<std::vector<FolderEntry>> list_folder_entries(std::string_view folder);

struct EntryInfo {
  EntryKind kind = EntryKind::Other;
  std::uint64_t size = 0;
  std::int64_t mtime_ticks = 0;  // last write, 100-ns units since 1970-01-01 UTC (negative before)
};

// The entry itself (a link is not followed), or nothing when it does not exist or its metadata
// cannot be read.
std::optional<EntryInfo> entry_info(std::string_view path);
// What the path leads to, links followed.
std::optional<EntryInfo> target_info(std::string_view path);

// The whole file's bytes, read while other programs may keep it open for writing; the error is the
// system's text for the failed step.
std::expected<std::string, std::string> read_whole_file(std::string_view path);

}  // namespace norvane
