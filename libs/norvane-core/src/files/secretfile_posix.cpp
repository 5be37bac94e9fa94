// Secret files on Linux: mode 0600, owned by the running user, opened without following links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "norvane-core/files/datadir.h"
#include "norvane-core/files/secretfile.h"

namespace norvane {

namespace {

// Opens the last component without following a link; -1 with errno set otherwise.
int open_no_follow(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
}

SecretFileState state_of_open(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return SecretFileState::NotAFile;
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return SecretFileState::Open;
  return SecretFileState::Private;
}

}  // namespace

SecretFileState secret_file_state(const std::filesystem::path& path) {
  const int fd = open_no_follow(path);
  if (fd < 0) {
    if (errno == ENOENT) return SecretFileState::Missing;
    return errno == EACCES ? SecretFileState::Unreadable : SecretFileState::NotAFile;
  }
  const SecretFileState state = state_of_open(fd);
  ::close(fd);
  return state;
}

std::expected<void, std::string> create_secret_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  // The mode asked for passes through the process's umask, which can only take bits away.
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(path.c_str());
    return std::unexpected(system_error_text(err));
  };
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) return std::unexpected(system_error_text(errno));
  // The new name reaches the disk with its folder.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::optional<std::string> read_secret_file(const std::filesystem::path& path, std::size_t limit) {
  const int fd = open_no_follow(path);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  if (state_of_open(fd) != SecretFileState::NotAFile) {
    std::string bytes;
    char buf[1024];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) out = std::move(bytes);
        break;
      }
      bytes.append(buf, static_cast<std::size_t>(n));
      if (bytes.size() > limit) break;
    }
  }
  ::close(fd);
  return out;
}

}  // namespace norvane
