// Scripted network facilities for the tests of the network sources and the network monitor: an
// ICMP handle that answers from a script and records what it was asked, a capture socket that
// hands out scripted packets and lets the clock run, and a network system that serves them.
// Test-only; include only where the network sources (norvane-sys) are linked.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "norvane-core/system/clock.h"
#include "norvane-sys/net.h"

namespace norvane::testing {

struct EchoCall {
  Ipv4 target = 0;
  std::string payload;
  std::optional<std::uint8_t> ttl;
  std::uint32_t timeout_ms = 0;
};

// Answers each echo from `answer` (nothing when unset) and records the calls.
class ScriptedIcmp final : public IcmpHandle {
 public:
  std::function<std::optional<IcmpAnswer>(const EchoCall&)> answer;
  std::vector<EchoCall> calls;
  std::optional<IcmpAnswer> echo(Ipv4 target, std::string_view payload, std::optional<std::uint8_t> ttl,
                                 std::uint32_t timeout_ms) override {
    calls.push_back(EchoCall{target, std::string(payload), ttl, timeout_ms});
    return answer ? answer(calls.back()) : std::nullopt;
  }
};

// Hands out its packets one per receive; once they run out every receive waits one second on the
// clock (a fake clock moves on) and reports nothing. `on_receive` runs before each receive.
class ScriptedCapture final : public CaptureSocket {
 public:
  explicit ScriptedCapture(std::deque<std::vector<std::uint8_t>> packets) : packets_(std::move(packets)) {}
  std::function<void()> on_receive;
  // Gets each list of ports the socket is told to pass on.
  std::function<void(std::vector<std::uint16_t>)> on_ports;
  void only_ports(std::span<const std::uint16_t> ports) override {
    if (on_ports) on_ports(std::vector<std::uint16_t>(ports.begin(), ports.end()));
  }
  std::size_t receive(std::span<std::uint8_t> buffer) override {
    if (on_receive) on_receive();
    if (packets_.empty()) {
      clock().sleep_secs(1.0);
      return 0;
    }
    auto p = std::move(packets_.front());
    packets_.pop_front();
    const std::size_t n = std::min(p.size(), buffer.size());
    std::copy(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n), buffer.begin());
    return n;
  }

 private:
  std::deque<std::vector<std::uint8_t>> packets_;
};

// A network system answering from its members; counts the calls a test looks at.
struct FakeNetSystem final : NetSystem {
  // Each icmp_open hands out a new handle built by `make_icmp` (nothing when unset).
  std::function<std::unique_ptr<IcmpHandle>()> make_icmp;
  std::function<std::optional<Ipv4>(std::string_view)> resolve;
  std::function<std::optional<std::string>(Ipv4)> reverse;
  std::vector<std::uint16_t> ports;
  std::optional<Ipv4> local;
  // The next capture_open gives this socket, or this reason when it is unset.
  std::function<std::unique_ptr<CaptureSocket>()> make_capture;
  std::string capture_refusal = "socket 10013";
  bool trace_starts_running = true;
  int icmp_opens = 0, resolves = 0, reverses = 0, ports_reads = 0, local_reads = 0, capture_opens = 0, trace_starts = 0,
      trace_stops = 0;

  std::unique_ptr<IcmpHandle> icmp_open() override {
    ++icmp_opens;
    return make_icmp ? make_icmp() : nullptr;
  }
  std::optional<Ipv4> resolve_ipv4(std::string_view host) override {
    ++resolves;
    return resolve ? resolve(host) : std::nullopt;
  }
  std::optional<std::string> reverse_name(Ipv4 address) override {
    ++reverses;
    return reverse ? reverse(address) : std::nullopt;
  }
  std::vector<std::uint16_t> udp_ports_of(std::uint32_t) override {
    ++ports_reads;
    return ports;
  }
  std::optional<Ipv4> local_ip_for_internet() override {
    ++local_reads;
    return local;
  }
  std::expected<std::unique_ptr<CaptureSocket>, std::string> capture_open(Ipv4) override {
    ++capture_opens;
    if (make_capture) return make_capture();
    return std::unexpected(capture_refusal);
  }
  NetTraceSession trace_start() override {
    ++trace_starts;
    NetTraceSession s;
    *s.running = trace_starts_running;
    return s;
  }
  void trace_stop() override { ++trace_stops; }
};

// Installs a fake network system for the life of the object.
class ScopedNetSystem {
 public:
  ScopedNetSystem() { set_net_system_for_tests(&fake_); }
  ~ScopedNetSystem() { set_net_system_for_tests(nullptr); }
  FakeNetSystem* operator->() { return &fake_; }
  FakeNetSystem& operator*() { return fake_; }

 private:
  FakeNetSystem fake_;
};

constexpr Ipv4 ipv4(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

// The user data of a kernel network event: process id and size (little-endian), then for a TCP
// receive the destination and source addresses (network order).
inline std::vector<std::uint8_t> trace_event_data(std::uint32_t pid, std::uint32_t size, std::optional<Ipv4> dst = {},
                                                  std::optional<Ipv4> src = {}) {
  std::vector<std::uint8_t> d;
  for (int i = 0; i < 4; ++i) d.push_back(static_cast<std::uint8_t>(pid >> (8 * i)));
  for (int i = 0; i < 4; ++i) d.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  for (const auto& a : {dst, src})
    if (a)
      for (int i = 0; i < 4; ++i) d.push_back(static_cast<std::uint8_t>(*a >> (24 - 8 * i)));
  return d;
}

// An IPv4 packet carrying a UDP header (and `extra` payload bytes) with the given header length
// in 32-bit words.
inline std::vector<std::uint8_t> udp_packet(Ipv4 src, std::uint16_t sport, Ipv4 dst, std::uint16_t dport,
                                            std::size_t extra = 0, unsigned header_words = 5) {
  std::vector<std::uint8_t> p(header_words * 4 + 8 + extra, 0);
  p[0] = static_cast<std::uint8_t>(0x40 | header_words);
  p[9] = 17;
  for (int i = 0; i < 4; ++i) {
    p[12 + i] = static_cast<std::uint8_t>(src >> (24 - 8 * i));
    p[16 + i] = static_cast<std::uint8_t>(dst >> (24 - 8 * i));
  }
  const std::size_t u = header_words * 4;
  p[u] = static_cast<std::uint8_t>(sport >> 8);
  p[u + 1] = static_cast<std::uint8_t>(sport);
  p[u + 2] = static_cast<std::uint8_t>(dport >> 8);
  p[u + 3] = static_cast<std::uint8_t>(dport);
  return p;
}

}  // namespace norvane::testing
