// Linux: SOCK_CLOEXEC at socket() and accept4(), so no fork between the call and a later fcntl
// can catch the descriptor.
#include "norvane-core/process/childsafe.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace norvane {

std::expected<NativeSocket, std::error_code> open_private_socket(int family, int type, int protocol) {
  const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return static_cast<NativeSocket>(fd);
}

std::expected<NativeSocket, std::error_code> accept_private(NativeSocket listener) {
  for (;;) {
    const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return static_cast<NativeSocket>(fd);
    if (errno == EINTR) continue;
    // A connection reset before it was taken is no failure of the listener.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED)
      return std::unexpected(std::make_error_code(std::errc::operation_would_block));
    return std::unexpected(std::error_code(errno, std::system_category()));
  }
}

void keep_from_children(NativeSocket s) {
  const int fd = static_cast<int>(s);
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

void close_private_socket(NativeSocket s) { ::close(static_cast<int>(s)); }

bool inherited_by_children(NativeSocket s) {
  const int flags = ::fcntl(static_cast<int>(s), F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC) == 0;
}

}  // namespace norvane
