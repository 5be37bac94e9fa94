// Folder walks that size and empty trees: every entry of a folder with the size its directory
// entry reports, and whether it is a folder to descend into. Links (symbolic links, junctions) are
// entries of their own and never followed. Used by the cache cleaning and the slimming page; never
// opens or reads a file. Tests replace the walker to make a listing or a deletion fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

struct WalkEntry {
  // As the file system holds it: raw bytes on Linux (not always UTF-8), UTF-8 on Windows.
  std::string name;
  // A folder to descend into; a link to a folder is not one.
  bool folder = false;
  // A link or junction that the system marks as a directory: it is removed as a folder link.
  bool directory_link = false;
  std::uint64_t size = 0;
};

struct FolderWalker {
  virtual ~FolderWalker() = default;
  // The entries in listing order, "." and ".." left out, entries whose metadata cannot be read
  // skipped; nothing when the folder cannot be listed.
  virtual std::optional<std::vector<WalkEntry>> list(std::string_view folder) = 0;
  // Deletes a file or a link itself (never what a link leads to).
  virtual bool delete_entry(std::string_view path, const WalkEntry& entry) = 0;
  // Removes a folder that is empty.
  virtual bool remove_folder(std::string_view path) = 0;
};
FolderWalker& folder_walker();
void set_folder_walker_for_tests(FolderWalker* walker);  // nullptr restores the real one

// The path of an entry: the folder, one "\" unless it ends with a separator, the name.
std::string walk_child_path(std::string_view folder, std::string_view name);

// Windows directory entries: a reparse point whose tag has the name-surrogate bit is a link
// (symbolic link, junction, …); an entry is a folder to descend into only when its attributes say
// directory and it is no such link.
bool is_name_surrogate_link(std::uint32_t attributes, std::uint32_t reparse_tag);
bool descends_into(std::uint32_t attributes, std::uint32_t reparse_tag);

}  // namespace norvane
