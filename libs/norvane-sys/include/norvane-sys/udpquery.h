// A UDP exchange with one server: a socket connected to the server's address (so datagrams from any
// other sender are never read), with send and receive time-outs. Used by the DNS latency probe.
// Never throws and never logs: a failure is nothing or false.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

class UdpExchange {
 public:
  virtual ~UdpExchange() = default;
  // Sends one datagram; false when the system refused it.
  virtual bool send(std::span<const std::uint8_t> datagram) = 0;
  // One datagram of at most `max_size` bytes, waiting at most the time-out; nothing on time-out or
  // error.
  virtual std::optional<std::vector<std::uint8_t>> receive(std::size_t max_size) = 0;
};

// A socket bound to any local address and port and connected to the first address `host` (a
// numeric IPv4 or IPv6 address or a name) resolves to on `port`, its send and receive time-outs
// set to `timeout_ms` (errors there ignored). Nothing when the socket cannot be made or connected.
std::unique_ptr<UdpExchange> udp_connect(std::string_view host, std::uint16_t port, std::uint32_t timeout_ms);

// The system ping's arguments for two echoes to `address`, waiting under a second for each: Windows
// "-n 2 -w 900", Linux "-c 2 -W 1" (its wait is whole seconds); both print "time=" per reply.
std::vector<std::string> ping_twice_args(std::string_view address);

// A socket bound to 127.0.0.1 on a port the system picks, answering whoever sent a datagram: a
// server on this machine (the DNS probe's tests play a DNS server with it).
struct UdpDatagram {
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> sender;  // the sender's socket address, as the system gave it
};
class UdpLoopbackServer {
 public:
  virtual ~UdpLoopbackServer() = default;
  virtual std::uint16_t port() const = 0;
  // The next datagram, waiting at most the time-out given at the start; nothing on time-out.
  virtual std::optional<UdpDatagram> receive() = 0;
  virtual bool send_to(const std::vector<std::uint8_t>& sender, std::span<const std::uint8_t> datagram) = 0;
};
std::unique_ptr<UdpLoopbackServer> udp_serve_loopback(std::uint32_t receive_timeout_ms);

}  // namespace norvane
