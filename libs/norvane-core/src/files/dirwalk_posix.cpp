// Folder walks on Linux: readdir order, lstat of each entry (links are not followed), unlink and
// rmdir.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "norvane-core/files/dirwalk.h"
#include "norvane-core/files/folders.h"

namespace norvane {
namespace {

struct PosixWalker final : FolderWalker {
  std::optional<std::vector<WalkEntry>> list(std::string_view folder) override {
    DIR* d = ::opendir(native_path(folder).c_str());
    if (!d) return std::nullopt;
    const int fd = ::dirfd(d);
    std::vector<WalkEntry> out;
    while (dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      // Looked up relative to the open directory, so the entry examined belongs to the folder
      // being read even if that folder is renamed meanwhile. An entry that cannot be examined,
      // such as one deleted since readdir returned it, is left out and the listing goes on.
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      out.push_back({std::string(name), S_ISDIR(st.st_mode), false,
                     st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0});
    }
    ::closedir(d);
    return out;
  }
  // unlink removes a symbolic link to a folder like one to a file, so the entry's details are not
  // needed here.
  bool delete_entry(std::string_view path, const WalkEntry&) override {
    return ::unlink(native_path(path).c_str()) == 0;
  }
  // rmdir takes only an empty folder, so the contents must be deleted first.
  bool remove_folder(std::string_view path) override { return ::rmdir(native_path(path).c_str()) == 0; }
};

}  // namespace

FolderWalker& real_folder_walker() {
  static PosixWalker w;
  return w;
}

}  // namespace norvane
