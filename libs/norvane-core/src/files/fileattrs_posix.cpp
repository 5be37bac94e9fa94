/*
 * Maps a read-only flag onto the owner's write bit; both functions use stat, so a symbolic link is
 * judged and changed through its target.
 */
#include <sys/stat.h>

#include <cerrno>

#include "norvane-core/files/datadir.h"
#include "norvane-core/files/fileattrs.h"
#include "norvane-core/files/folders.h"

namespace norvane {

std::expected<bool, std::string> file_read_only(std::string_view path) {
  struct stat st {};
  if (::stat(native_path(path).c_str(), &st) != 0) return std::unexpected(system_error_text(errno));
  return (st.st_mode & S_IWUSR) == 0;
}

std::expected<void, std::string> set_file_read_only(std::string_view path, bool read_only) {
  const auto p = native_path(path);
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::unexpected(system_error_text(errno));
  // Group and other bits stay: 0664 becomes 0464, and clearing the flag gives 0664 again.
  const mode_t mode = read_only ? (st.st_mode & ~S_IWUSR) : (st.st_mode | S_IWUSR);
  if (::chmod(p.c_str(), mode & 07777) != 0) return std::unexpected(system_error_text(errno));
  return {};
}

}  // namespace norvane
