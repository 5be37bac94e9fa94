/*
 * Does the UDP exchange and the loopback server with Winsock. Each factory first makes sure
 * Winsock is started, then creates a socket, sets its timeouts and wraps it in an object that
 * closes it on destruction. A connected client talks to one peer, while the server returns each
 * sender's address as bytes for the caller to hand back when replying. A null pointer means that
 * setup failed, and nullopt means that a receive failed or timed out.
 */
#include "norvane-sys/udpquery.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

namespace norvane {

namespace {

// Must run before any other socket call, since those fail until WSAStartup has been called.
// call_once makes concurrent first callers wait until the startup has finished, and later calls
// cost almost nothing.
void winsock_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

class WinUdp final : public UdpExchange {
 public:
  explicit WinUdp(SOCKET s) : s_(s) {}
  ~WinUdp() override { closesocket(s_); }
  // SOCKET is a plain handle, so a copied object would close the same socket a second time.
  WinUdp(const WinUdp&) = delete;
  WinUdp& operator=(const WinUdp&) = delete;

  bool send(std::span<const std::uint8_t> datagram) override {
    const int n = ::send(s_, reinterpret_cast<const char*>(datagram.data()), static_cast<int>(datagram.size()), 0);
    // A failed send returns -1, which matches no datagram size, so one comparison covers both
    // failure and a short count.
    return n == static_cast<int>(datagram.size());
  }

  std::optional<std::vector<std::uint8_t>> receive(std::size_t max_size) override {
    std::vector<std::uint8_t> buf(max_size);
    const int n = ::recv(s_, reinterpret_cast<char*>(buf.data()), static_cast<int>(buf.size()), 0);
    // A datagram larger than the buffer arrives cut to its size.
    if (n == SOCKET_ERROR) {
      // Winsock reports a cut datagram as an error although the buffer has been filled. With
      // max_size 512 and a 600-byte datagram, the first 512 bytes are returned and the rest is
      // lost; other errors, a timeout among them, give nullopt.
      if (WSAGetLastError() != WSAEMSGSIZE) return std::nullopt;
      return buf;
    }
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  }

 private:
  SOCKET s_;
};

class WinServer final : public UdpLoopbackServer {
 public:
  WinServer(SOCKET s, std::uint16_t port) : s_(s), port_(port) {}
  ~WinServer() override { closesocket(s_); }
  WinServer(const WinServer&) = delete;
  WinServer& operator=(const WinServer&) = delete;
  std::uint16_t port() const override { return port_; }
  std::optional<UdpDatagram> receive() override {
    UdpDatagram d;
    d.data.resize(2048);
    sockaddr_storage from{};
    int len = sizeof from;
    const int n = recvfrom(s_, reinterpret_cast<char*>(d.data.data()), static_cast<int>(d.data.size()), 0,
                           reinterpret_cast<sockaddr*>(&from), &len);
    if (n == SOCKET_ERROR) return std::nullopt;
    d.data.resize(static_cast<std::size_t>(n));
    // len was set by recvfrom to the real address length, so only the used part of the storage is
    // kept, not its zero padding.
    d.sender.assign(reinterpret_cast<const std::uint8_t*>(&from), reinterpret_cast<const std::uint8_t*>(&from) + len);
    return d;
  }
  bool send_to(const std::vector<std::uint8_t>& sender, std::span<const std::uint8_t> datagram) override {
    sockaddr_storage to{};
    // Copying into a zeroed sockaddr_storage gives the address proper alignment, which a byte
    // vector does not promise for a sockaddr.
    std::memcpy(&to, sender.data(), std::min(sender.size(), sizeof to));
    return sendto(s_, reinterpret_cast<const char*>(datagram.data()), static_cast<int>(datagram.size()), 0,
                  reinterpret_cast<const sockaddr*>(&to), static_cast<int>(sender.size())) ==
           static_cast<int>(datagram.size());
  }

 private:
  SOCKET s_;
  std::uint16_t port_;
};

}  // namespace

std::vector<std::string> ping_twice_args(std::string_view address) {
  // Here -w counts milliseconds, so each of the two requests waits at most 900 ms for its reply.
  return {"-n", "2", "-w", "900", std::string(address)};
}

std::unique_ptr<UdpLoopbackServer> udp_serve_loopback(std::uint32_t receive_timeout_ms) {
  winsock_ready();
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return nullptr;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  // Binding with port 0 asks for any free port; getsockname then overwrites addr with the chosen
  // one, in network byte order.
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    closesocket(s);
    return nullptr;
  }
  // Winsock takes this option as a DWORD of milliseconds rather than a timeval, and 0 means no
  // time limit.
  const DWORD ms = receive_timeout_ms;
  (void)setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  return std::make_unique<WinServer>(s, ntohs(addr.sin_port));
}

std::unique_ptr<UdpExchange> udp_connect(std::string_view host, std::uint16_t port, std::uint32_t timeout_ms) {
  winsock_ready();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  // The string copy supplies the terminating zero that a string_view need not have. Only the first
  // address found is tried.
  if (getaddrinfo(std::string(host).c_str(), service.c_str(), &hints, &found) != 0 || !found) return nullptr;
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> hold(found, freeaddrinfo);
  const SOCKET s = socket(found->ai_family, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return nullptr;
  // From here the object owns the socket, so a failed connect closes it on return.
  auto out = std::make_unique<WinUdp>(s);
  const DWORD ms = timeout_ms;
  (void)setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  (void)setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  if (connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0) return nullptr;
  return out;
}

}  // namespace norvane
