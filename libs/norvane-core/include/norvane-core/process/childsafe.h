// Sockets the program's children never receive. Boost.Asio opens and accepts its sockets as
// inheritable descriptors (handles on Windows); every socket of the platform layer is made here
// instead and handed to Asio with `assign`, so a started browser or tool never holds the server's
// port or a connection. Files and pipes of the platform layer open with close-on-exec themselves.
#pragma once

#include <cstdint>
#include <expected>
#include <system_error>

#include <boost/system/error_code.hpp>

namespace norvane {

// An int descriptor on Linux, a SOCKET on Windows.
using NativeSocket = std::uintptr_t;

// A new socket (family, type, protocol as for socket()), close-on-exec / not inheritable.
std::expected<NativeSocket, std::error_code> open_private_socket(int family, int type, int protocol);
// The next connection waiting on a listening socket, close-on-exec / not inheritable and
// non-blocking; `would_block` when none is waiting.
std::expected<NativeSocket, std::error_code> accept_private(NativeSocket listener);
// Clears the inherit flag of a socket made elsewhere (Windows' accept has no flag for it).
void keep_from_children(NativeSocket s);
// Closes a socket that never reached Asio.
void close_private_socket(NativeSocket s);
// Whether children would receive this descriptor or handle (tests).
bool inherited_by_children(NativeSocket s);

// An Asio socket (not yet open) opened for `protocol` through `open_private_socket`; false when
// that failed.
template <class Socket, class Protocol>
bool open_private(Socket& socket, const Protocol& protocol) {
  const auto fd = open_private_socket(protocol.family(), protocol.type(), protocol.protocol());
  if (!fd) return false;
  boost::system::error_code ec;
  socket.assign(protocol, static_cast<typename Socket::native_handle_type>(*fd), ec);
  if (!ec) return true;
  close_private_socket(*fd);
  return false;
}

}  // namespace norvane
