// Folder listings and metadata on Linux: readdir order, lstat/stat with st_mtim.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "norvane-core/files/datadir.h"
#include "norvane-core/files/folders.h"
#include "norvane-core/text/text.h"

namespace norvane {
namespace {

EntryKind kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return EntryKind::Link;
  if (S_ISDIR(mode)) return EntryKind::Folder;
  if (S_ISREG(mode)) return EntryKind::File;
  return EntryKind::Other;
}

// Times come out in 100 ns ticks from 1970, rounded down: 50 ns before it is tv_sec -1 and tv_nsec
// 999,999,950, giving -10,000,000 + 9,999,999 = -1.
EntryInfo info_of(const struct stat& st) {
  EntryInfo info;
  info.kind = kind_of(st.st_mode);
  // A negative size cast to unsigned would turn into a huge one, so it counts as 0.
  info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  // tv_nsec is never negative, so the floor of a time before 1970 stays exact.
  info.mtime_ticks = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 10'000'000 + st.st_mtim.tv_nsec / 100;
  return info;
}

}  // namespace

// Backslashes become separators, so "a\b" names b inside a.
std::filesystem::path native_path(std::string_view text) {
  std::string s(text);
  std::replace(s.begin(), s.end(), '\\', '/');
  return path_from_utf8(s);
}

// No value means the folder could not be opened; an empty one gives an empty list.
std::optional<std::vector<FolderEntry>> list_folder_entries(std::string_view folder) {
  DIR* d = ::opendir(native_path(folder).c_str());
  if (!d) return std::nullopt;
  // The descriptor belongs to d and is closed by closedir, so it must not be closed separately.
  const int fd = ::dirfd(d);
  std::vector<FolderEntry> out;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || !is_valid_utf8(name)) continue;
    FolderEntry entry{std::string(name), std::nullopt};
    struct stat st {};
    // An entry that cannot be examined, such as one removed since readdir, stays listed without a
    // kind.
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) entry.kind = kind_of(st.st_mode);
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  return out;
}

std::optional<EntryInfo> entry_info(std::string_view path) {
  struct stat st {};
  if (::lstat(native_path(path).c_str(), &st) != 0) return std::nullopt;
  return info_of(st);
}

// Links are followed, so a dangling one gives no value here while entry_info still reports it as a
// Link.
std::optional<EntryInfo> target_info(std::string_view path) {
  struct stat st {};
  if (::stat(native_path(path).c_str(), &st) != 0) return std::nullopt;
  return info_of(st);
}

std::expected<std::string, std::string> read_whole_file(std::string_view path) {
  // A FIFO or a device at the name is never waited on nor read: only a plain file is.
  const int fd = ::open(native_path(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  struct stat st {};
  // Checked on the open descriptor, so the file judged is the one read even if the name is
  // replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(system_error_text(EINVAL));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(system_error_text(err));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace norvane
