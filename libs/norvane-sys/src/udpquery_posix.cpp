/*
 * Sends and receives UDP datagrams over POSIX sockets in two roles. The client side resolves a
 * host, connects one socket to it and exchanges datagrams with that peer alone. The server side
 * binds an IPv4 loopback port and hands out each datagram with its sender's address, which the
 * caller passes back to reply. Both factories return a null pointer on failure, and the objects
 * they return own their descriptor until destruction. Timeouts are set once on the socket, so a
 * receive that runs out of time gives nullopt.
 */
#include "norvane-sys/udpquery.h"

#include <netdb.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace norvane {

namespace {

class PosixUdp final : public UdpExchange {
 public:
  explicit PosixUdp(int fd) : fd_(fd) {}
  ~PosixUdp() override { ::close(fd_); }
  // Copying is off because two owners of one descriptor would close it twice, and the second close
  // could hit a number already reused.
  PosixUdp(const PosixUdp&) = delete;
  PosixUdp& operator=(const PosixUdp&) = delete;

  bool send(std::span<const std::uint8_t> datagram) override {
    ssize_t n;
    // A signal can interrupt the call before anything is sent, so EINTR retries it; MSG_NOSIGNAL
    // makes a broken socket an error return instead of a SIGPIPE.
    do n = ::send(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(datagram.size());
  }

  std::optional<std::vector<std::uint8_t>> receive(std::size_t max_size) override {
    std::vector<std::uint8_t> buf(max_size);
    ssize_t n;
    do n = ::recv(fd_, buf.data(), buf.size(), 0);
    while (n < 0 && errno == EINTR);
    // An expired timeout ends here as an error. An empty datagram does not: n is 0 and the caller
    // gets an empty vector.
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  }

 private:
  int fd_;
};

class PosixServer final : public UdpLoopbackServer {
 public:
  PosixServer(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  ~PosixServer() override { ::close(fd_); }
  PosixServer(const PosixServer&) = delete;
  PosixServer& operator=(const PosixServer&) = delete;
  std::uint16_t port() const override { return port_; }
  std::optional<UdpDatagram> receive() override {
    UdpDatagram d;
    d.data.resize(2048);
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd_, d.data.data(), d.data.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return std::nullopt;
    d.data.resize(static_cast<std::size_t>(n));
    // Keeps the raw bytes of the socket address, exactly len of them, so that send_to can rebuild
    // it and pass the same length; for IPv4 that is 16 bytes.
    d.sender.assign(reinterpret_cast<const std::uint8_t*>(&from), reinterpret_cast<const std::uint8_t*>(&from) + len);
    return d;
  }
  bool send_to(const std::vector<std::uint8_t>& sender, std::span<const std::uint8_t> datagram) override {
    sockaddr_storage to{};
    std::memcpy(&to, sender.data(), std::min(sender.size(), sizeof to));
    return ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                    static_cast<socklen_t>(sender.size())) == static_cast<ssize_t>(datagram.size());
  }

 private:
  int fd_;
  std::uint16_t port_;
};

}  // namespace

std::vector<std::string> ping_twice_args(std::string_view address) {
  return {"-c", "2", "-W", "1", std::string(address)};
}

std::unique_ptr<UdpLoopbackServer> udp_serve_loopback(std::uint32_t receive_timeout_ms) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still 0, so bind lets the system choose a free one and getsockname must
  // follow to learn which.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return nullptr;
  }
  // tv_usec has to stay below one million, hence the split: 1500 ms becomes 1 s and 500000 us. A
  // timeout of 0 means waiting without limit.
  timeval tv{static_cast<time_t>(receive_timeout_ms / 1000), static_cast<suseconds_t>((receive_timeout_ms % 1000) * 1000)};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return std::make_unique<PosixServer>(fd, ntohs(addr.sin_port));
}

std::unique_ptr<UdpExchange> udp_connect(std::string_view host, std::uint16_t port, std::uint32_t timeout_ms) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(std::string(host).c_str(), service.c_str(), &hints, &found) != 0 || !found) return nullptr;
  // Frees the address list on each return below; found stays usable until then, which connect
  // relies on.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> hold(found, ::freeaddrinfo);
  const int fd = ::socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  // Ownership passes to the object before connect, so the early return on a failed connect still
  // closes fd.
  auto out = std::make_unique<PosixUdp>(fd);
  timeval tv{static_cast<time_t>(timeout_ms / 1000), static_cast<suseconds_t>((timeout_ms % 1000) * 1000)};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0) return nullptr;
  return out;
}

}  // namespace norvane
