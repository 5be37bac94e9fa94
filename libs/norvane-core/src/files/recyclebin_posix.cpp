// The freedesktop trash: the files under "Trash/files" of the user's data folder, links not
// followed; emptying clears "files" and "info".
#include <cstdlib>
#include <string>

#include "norvane-core/files/dirwalk.h"
#include "norvane-core/files/recyclebin.h"

namespace norvane {
namespace {

std::optional<std::string> trash_folder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/Trash";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/share/Trash";
  return std::nullopt;
}

// Deletes everything below `folder`, which stays; links are removed, never followed.
void empty_tree(const std::string& folder) {
  FolderWalker& walker = folder_walker();
  const auto entries = walker.list(folder);
  if (!entries) return;
  for (const WalkEntry& e : *entries) {
    const std::string path = folder + "/" + e.name;
    if (e.folder) {
      empty_tree(path);
      walker.remove_folder(path);
    } else {
      walker.delete_entry(path, e);
    }
  }
}

void add_tree(const std::string& folder, std::uint64_t& total) {
  const auto entries = folder_walker().list(folder);
  if (!entries) return;
  for (const WalkEntry& e : *entries) {
    if (e.folder) add_tree(folder + "/" + e.name, total);
    else total += e.size;
  }
}

}  // namespace

std::optional<std::uint64_t> recycle_bin_size() {
  const auto trash = trash_folder();
  if (!trash) return std::nullopt;
  const std::string files = *trash + "/files";
  if (!folder_walker().list(files)) return std::uint64_t{0};  // no trash yet: nothing in it
  std::uint64_t total = 0;
  add_tree(files, total);
  return total;
}

void empty_recycle_bin() {
  const auto trash = trash_folder();
  if (!trash) return;
  empty_tree(*trash + "/files");
  empty_tree(*trash + "/info");
}

}  // namespace norvane
