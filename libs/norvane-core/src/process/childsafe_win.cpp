// Windows: WSA_FLAG_NO_HANDLE_INHERIT at creation; an accepted socket is made not inheritable at
// once (Windows has no accept flag for it). Only the command runner's CreateProcess passes handles,
// and only inheritable ones.
#include "norvane-core/process/childsafe.h"

#include <winsock2.h>
#include <windows.h>

namespace norvane {

namespace {
std::error_code last_wsa_error() { return std::error_code(::WSAGetLastError(), std::system_category()); }
}  // namespace

std::expected<NativeSocket, std::error_code> open_private_socket(int family, int type, int protocol) {
  const SOCKET s = ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return std::unexpected(last_wsa_error());
  // Older systems ignore the flag: the handle is cleared as well.
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<NativeSocket>(s);
}

std::expected<NativeSocket, std::error_code> accept_private(NativeSocket listener) {
  const SOCKET s = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) {
    const int e = ::WSAGetLastError();
    if (e == WSAEWOULDBLOCK || e == WSAECONNRESET) return std::unexpected(std::make_error_code(std::errc::operation_would_block));
    return std::unexpected(std::error_code(e, std::system_category()));
  }
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  u_long on = 1;
  ::ioctlsocket(s, FIONBIO, &on);
  return static_cast<NativeSocket>(s);
}

void keep_from_children(NativeSocket s) { ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0); }

void close_private_socket(NativeSocket s) { ::closesocket(static_cast<SOCKET>(s)); }

bool inherited_by_children(NativeSocket s) {
  DWORD flags = 0;
  return ::GetHandleInformation(reinterpret_cast<HANDLE>(s), &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
}

}  // namespace norvane
