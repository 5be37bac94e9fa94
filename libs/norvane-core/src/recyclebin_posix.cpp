// The freedesktop trash: the files under "Trash/files" of the user's data folder, links not
// followed.
#include <cstdlib>
#include <string>

#include "dirwalk.h"
#include "recyclebin.h"

namespace norvane {
namespace {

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
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home) base = std::string(home) + "/.local/share";
  else return std::nullopt;
  const std::string files = base + "/Trash/files";
  if (!folder_walker().list(files)) return std::uint64_t{0};  // no trash yet: nothing in it
  std::uint64_t total = 0;
  add_tree(files, total);
  return total;
}

}  // namespace norvane
