#include "udpquery.h"

#include <netdb.h>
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
  PosixUdp(const PosixUdp&) = delete;
  PosixUdp& operator=(const PosixUdp&) = delete;

  bool send(std::span<const std::uint8_t> datagram) override {
    ssize_t n;
    do n = ::send(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(datagram.size());
  }

  std::optional<std::vector<std::uint8_t>> receive(std::size_t max_size) override {
    std::vector<std::uint8_t> buf(max_size);
    ssize_t n;
    do n = ::recv(fd_, buf.data(), buf.size(), 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<UdpExchange> udp_connect(std::string_view host, std::uint16_t port, std::uint32_t timeout_ms) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(std::string(host).c_str(), service.c_str(), &hints, &found) != 0 || !found) return nullptr;
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> hold(found, ::freeaddrinfo);
  const int fd = ::socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  auto out = std::make_unique<PosixUdp>(fd);
  timeval tv{static_cast<time_t>(timeout_ms / 1000), static_cast<suseconds_t>((timeout_ms % 1000) * 1000)};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0) return nullptr;
  return out;
}

}  // namespace norvane
