// Network sources of the network monitor: IPv4 address text, ICMP echo probes, the UDP ports a
// process owns, the local address of the default route, the packet capture socket and the kernel
// network trace with its process-wide counters.
// Called by the network monitor's threads (netgame) and the connection test; each prober opens
// and owns its ICMP handle. Never logs a probe failure and never throws: failures are values.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace norvane {

// The public resolver the internet pinger probes when no target is configured; the local address
// of the default route is found by connecting a UDP socket towards it.
inline constexpr const char* kPublicResolverIpv4 = "1.1.1.1";

// ---- IPv4 address text ---------------------------------------------------------------------------

// An address as a number: a.b.c.d is a<<24 | b<<16 | c<<8 | d.
using Ipv4 = std::uint32_t;

// Strict dotted decimal of at most 15 characters: four parts of 1–3 digits, each 0–255, no
// leading zeros, nothing else.
std::optional<Ipv4> parse_ipv4(std::string_view text);
std::string format_ipv4(Ipv4 address);
// 0/8, 10/8, 127/8, 100.64/10, 169.254/16, 172.16/12 and 192.168/16.
bool is_local_ipv4(Ipv4 address);
// An address a game server can have: strict dotted text outside 0/8, 10/8, 100.64/10, 127/8,
// 169.254/16, 172.16/12, 192.0.0/24, 192.168/16, 198.18/15, 224/4 and 240/4.
bool is_public_ipv4(std::string_view text);
// The host name the system's reverse lookup gives for a dotted address (a name is required: an
// address-only answer is nothing); nothing for other texts or when the lookup fails.
std::optional<std::string> reverse_dns_name(std::string_view address);

// ---- ICMP echo -----------------------------------------------------------------------------------

inline constexpr std::uint32_t kIcmpSuccess = 0;
inline constexpr std::uint32_t kIcmpTtlExpiredTransit = 11013;
// Any other answer (unreachable, parameter problem …) carries a status that is neither of the two.
inline constexpr std::uint32_t kIcmpOtherAnswer = 11003;

// The first answer to one echo request, as the system reports it.
struct IcmpAnswer {
  Ipv4 from = 0;
  std::uint32_t status = kIcmpSuccess;
  std::uint32_t rtt_ms = 0;  // whole milliseconds, as the Windows echo reports them
};

// An ICMP handle of one thread. Windows: the ICMP helper's handle. Linux: the unprivileged ICMP
// datagram socket, else a raw ICMP socket; time-exceeded answers come through the error queue
// (datagram) or the quoted request of the answer (raw).
class IcmpHandle {
 public:
  virtual ~IcmpHandle() = default;
  // Sends one echo request with `payload`; `ttl` empty keeps the default time-to-live. Nothing
  // when no answer came within the time-out.
  virtual std::optional<IcmpAnswer> echo(Ipv4 target, std::string_view payload, std::optional<std::uint8_t> ttl,
                                         std::uint32_t timeout_ms) = 0;
};

inline constexpr std::string_view kPingPayload = "tervalune-ping!!";
inline constexpr std::string_view kTracePayload = "tervalune-trace!";

// Nothing when the system refuses every kind of ICMP handle.
std::unique_ptr<IcmpHandle> icmp_open();
// Round-trip time in milliseconds (at least 0.5) of one echo to the host, a dotted address or a
// name (first IPv4 address of the resolver's answer); nothing when lost or unresolvable.
std::optional<double> icmp_ping(IcmpHandle& handle, std::string_view host, std::uint32_t timeout_ms);

struct HopAnswer {
  std::string ip;
  double rtt_ms = 0.5;
  bool reached = false;  // the target itself answered
};
// One echo with a limited time-to-live to a dotted address (names are not resolved). Nothing
// unless the target or a router on the way answered.
std::optional<HopAnswer> icmp_trace_hop(IcmpHandle& handle, std::string_view target, std::uint8_t ttl,
                                        std::uint32_t timeout_ms);

// ---- UDP ports, local address, packet capture ----------------------------------------------------

// The local ports of the IPv4 UDP table rows owned by the process, in table order, duplicates
// kept (one per local address). Empty when the table cannot be read.
std::vector<std::uint16_t> udp_ports_of_process(std::uint32_t pid);
// The local address the system would use to reach the internet; nothing without a route.
std::optional<Ipv4> local_ip_for_internet();

// A socket that sees the IPv4 packets of the interface that holds the local address, both
// directions, as IP packets (header included). Windows: a raw socket in receive-all mode, every
// packet. Linux: a packet socket bound to that interface for every protocol, whose filter in the
// kernel passes on only the UDP packets sent from the local address or to it.
class CaptureSocket {
 public:
  virtual ~CaptureSocket() = default;
  // One packet into `buffer`; 0 after a second without one, on an error or an empty read.
  virtual std::size_t receive(std::span<std::uint8_t> buffer) = 0;
  // From now on only the UDP packets whose local port is one of `ports` need arrive (none for an
  // empty list). Linux filters them in the kernel; Windows has no such filter and passes every
  // packet on: the caller's own test of the port still decides.
  virtual void only_ports(std::span<const std::uint16_t> ports) { (void)ports; }
};
// The error is the short reason the traffic view shows: "socket 10013" (no rights), "bind <code>",
// "SIO_RCVALL <code> (requiere administrador)".
std::expected<std::unique_ptr<CaptureSocket>, std::string> capture_open(Ipv4 local);
inline constexpr int kAccessDeniedCode = 10013;

// A game UDP packet as the capture sees it, from the local machine's side.
struct UdpPacketSide {
  bool outgoing = false;
  std::uint16_t local_port = 0;
  Ipv4 remote = 0;
  std::uint16_t remote_port = 0;
};
// The packet test: at least 28 bytes, protocol UDP, IP version 4, room for the IP header and the
// UDP header; outgoing when the source is `local`, incoming when the destination is; anything
// else gives nothing.
std::optional<UdpPacketSide> read_udp_packet(std::span<const std::uint8_t> packet, Ipv4 local);

// ---- Kernel network trace ------------------------------------------------------------------------

inline constexpr const char* kNetTraceSessionName = "Tervalune-Net";

// The handle of the trace kept by the network monitor. `running` is true while the consumer
// thread processes events; it stays false when the start failed.
struct NetTraceSession {
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  bool runs() const { return running && running->load(); }
};

// Process-wide counters of the trace (the event callback gets no context). Readers take a counter
// with an exchange against 0.
extern std::atomic<std::uint32_t> trace_target_pid;  // 0 counts only events of process id 0
extern std::atomic<std::uint64_t> tcp_recv_bytes;
extern std::array<std::atomic<std::uint64_t>, 2> udp_bytes;  // 0 received, 1 sent
extern std::array<std::atomic<std::uint64_t>, 2> udp_pkts;
extern std::atomic<bool> keep_trace;  // set by the pre-start: the trace outlives the game
inline constexpr std::size_t kTraceHostLimit = 64;
// TCP bytes received per remote address since the last take, largest first.
std::vector<std::pair<std::string, std::uint64_t>> take_tcp_host_bytes();

// (Re)starts the session for the target (0 allowed). Never fails outright: a session that could
// not start comes back with `running` false. Linux has no per-process network event source: its
// stand-in starts nothing and says so once in the log.
NetTraceSession etw_net_start(std::uint32_t pid);
// Stops the session of that name, whoever started it.
void etw_net_stop();

// One event of the kernel network provider: its id and its user data.
struct NetTraceEvent {
  std::uint16_t id = 0;
  std::span<const std::uint8_t> data;
};
// Adds the target's events to the counters: UDP sends and receives (payload + 28 for IPv4, + 48
// for IPv6), TCP receives in total and per remote host (at most 64 hosts between two takes).
void etw_net_event_cb(const NetTraceEvent& event);

// ---- The seam ------------------------------------------------------------------------------------

// The network facilities that tests replace. Every method is the real system (implemented once
// per target); a fake overrides what its test controls.
struct NetSystem {
  virtual ~NetSystem() = default;
  virtual std::unique_ptr<IcmpHandle> icmp_open();
  virtual std::optional<Ipv4> resolve_ipv4(std::string_view host);
  virtual std::optional<std::string> reverse_name(Ipv4 address);
  virtual std::vector<std::uint16_t> udp_ports_of(std::uint32_t pid);
  virtual std::optional<Ipv4> local_ip_for_internet();
  virtual std::expected<std::unique_ptr<CaptureSocket>, std::string> capture_open(Ipv4 local);
  // The session steps after the target is stored: stop a leftover, start, enable, open, consume.
  virtual NetTraceSession trace_start();
  virtual void trace_stop();
};
NetSystem& net_system();
void set_net_system_for_tests(NetSystem* fake);  // nullptr restores the real one
// Zeroes the trace counters and `keep_trace`.
void reset_net_trace_for_tests();

// Pieces shared by the targets (pure, tested everywhere).

// The local ports owned by `pid` in a UDP table with owning process ids as the IP helper writes it
// (row count, then rows of local address, port in network order, process id).
std::vector<std::uint16_t> udp_ports_in_owner_table(std::span<const std::uint8_t> table, std::uint32_t pid);

// One row of /proc/net/udp: the local port and the socket's inode.
struct ProcUdpRow {
  std::uint16_t port = 0;
  std::uint64_t inode = 0;
};
std::vector<ProcUdpRow> parse_proc_net_udp(std::string_view text);

// An ICMP echo request (type 8) with its checksum.
std::vector<std::uint8_t> icmp_echo_request(std::uint16_t id, std::uint16_t seq, std::string_view payload);
std::uint16_t internet_checksum(std::span<const std::uint8_t> bytes);
// What a raw ICMP socket read (IP header first) says about our request `id`/`seq`: an echo reply,
// a time-exceeded or another error quoting it, or nothing (someone else's packet).
std::optional<IcmpAnswer> read_raw_icmp_answer(std::span<const std::uint8_t> packet, std::uint16_t id,
                                               std::uint16_t seq);

}  // namespace norvane
