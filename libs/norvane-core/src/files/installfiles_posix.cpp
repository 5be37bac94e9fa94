// The install's system pieces on Linux: the Program Files stand-in, plain 0755 folders and 0644 or
// 0755 files whatever the mask, and the running image through /proc/self/exe, which names the file
// the process runs whatever lies at its path now.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "norvane-core/files/datadir.h"
#include "norvane-core/files/installfiles.h"
#include "norvane-core/files/safefile.h"
#include "norvane-core/process/command.h"
#include "norvane-core/text/text.h"

namespace norvane {

std::optional<std::filesystem::path> program_files_folder() {
  const auto stand_in = env_var("TERVALUNE_PROGRAM_FILES");
  if (!stand_in || stand_in->empty()) return std::nullopt;
  return path_from_utf8(*stand_in);
}

std::expected<void, std::string> make_protected_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0755) != 0) return std::unexpected(system_error_text(errno));
  // The mode asked for, whatever the process's mask took away.
  if (::chmod(folder.c_str(), 0755) != 0) return std::unexpected(system_error_text(errno));
  return {};
}

std::expected<void, std::string> make_install_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(system_error_text(errno));
  // Opened as itself: a link at the name is refused, never given the mode through.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  const int changed = ::fchmod(fd, 0755);
  const int err = errno;
  ::close(fd);
  if (changed != 0) return std::unexpected(system_error_text(err));
  return {};
}

std::expected<void, std::string> write_install_file(const std::filesystem::path& file, std::string_view bytes,
                                                    bool executable) {
  if (auto made = create_file_durably(file, bytes); !made) return made;
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  const int changed = ::fchmod(fd, executable ? 0755 : 0644);
  const int err = errno;
  ::close(fd);
  if (changed != 0) return std::unexpected(system_error_text(err));
  return {};
}

void keep_new_entries_closed_to_others() { ::umask(022); }

std::expected<std::string, std::string> read_own_executable() {
  const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  std::string bytes;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(system_error_text(err));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace norvane
