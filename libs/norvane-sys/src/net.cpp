// What the network sources share on every target: address text, the two echo probes over a
// handle, the packet test, the trace counters with their event callback, the seam, and the readers
// of the UDP tables and ICMP answers.
#include "norvane-sys/net.h"

#include <algorithm>
#include <cstdlib>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "norvane-core/process/childsafe.h"
#include "norvane-core/text/numtext.h"

namespace norvane {

// Set by etw_net_start and compared with the process id of each incoming event. These globals are
// atomic because the event callback can run on another thread than their readers.
std::atomic<std::uint32_t> trace_target_pid{0};
// Sums the sizes the receive events report, with no header allowance, unlike udp_bytes.
std::atomic<std::uint64_t> tcp_recv_bytes{0};
// Slot 1 takes events 42 and 58, slot 0 takes 43 and 59; udp_pkts uses the same order.
std::array<std::atomic<std::uint64_t>, 2> udp_bytes{};
std::array<std::atomic<std::uint64_t>, 2> udp_pkts{};
std::atomic<bool> keep_trace{false};

namespace {

// Null selects the real system. The pointer is not owned, so a fake must outlive its use here.
std::atomic<NetSystem*> g_fake{nullptr};

NetSystem& real_net_system() {
  static NetSystem real;
  return real;
}

// The map may be touched only with its lock held: the event callback adds to it while
// take_tcp_host_bytes empties it.
struct HostBytes {
  std::mutex lock;
  std::unordered_map<std::string, std::uint64_t> bytes;
};
HostBytes& tcp_host_bytes() {
  static HostBytes h;
  return h;
}

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
// Each byte is widened to unsigned before the shift; as a plain int, a first byte of 0x80 or more
// would be shifted into the sign bit.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
// Trace events and the owner table mix orders: process ids, sizes and counts are little-endian,
// while addresses and ports are in network order.
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

constexpr std::uint8_t kIpProtoUdp = 17;
constexpr std::uint8_t kIcmpEchoReply = 0;
constexpr std::uint8_t kIcmpUnreachable = 3;
constexpr std::uint8_t kIcmpEchoRequest = 8;
constexpr std::uint8_t kIcmpTimeExceeded = 11;
constexpr std::uint8_t kIcmpParameterProblem = 12;

}  // namespace

// ---- Address text --------------------------------------------------------------------------------

std::optional<Ipv4> parse_ipv4(std::string_view text) {
  // Fifteen characters is the longest dotted form, four parts of three digits and three dots.
  if (text.empty() || text.size() > 15) return std::nullopt;
  Ipv4 out = 0;
  std::size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
    const std::size_t start = i;
    // At most three digits are taken, so the value cannot pass 999 and needs no overflow test
    // before the 255 check.
    unsigned value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) value = value * 10 + (text[i++] - '0');
    const std::size_t digits = i - start;
    // A leading zero is refused, so "0" passes and "01" does not. Each address thus has one
    // accepted spelling, the one format_ipv4 writes.
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    // The first part ends in the top byte: parts 1, 2, 3, 4 give 0x01020304.
    out = out << 8 | value;
  }
  // Anything left after the fourth part, such as a port, makes the whole text invalid.
  if (i != text.size()) return std::nullopt;
  return out;
}

std::string format_ipv4(Ipv4 a) {
  return format_uint(a >> 24) + "." + format_uint(a >> 16 & 0xFF) + "." + format_uint(a >> 8 & 0xFF) + "." +
         format_uint(a & 0xFF);
}

bool is_local_ipv4(Ipv4 a) {
  const unsigned first = a >> 24;
  const unsigned second = a >> 16 & 0xFF;
  // The masks test ranges of the second byte: 0xC0 keeps 64 to 127 after 100, and 0xF0 keeps 16 to
  // 31 after 172.
  return first == 0 || first == 10 || first == 127 || (first == 100 && (second & 0xC0) == 64) ||
         (first == 169 && second == 254) || (first == 172 && (second & 0xF0) == 16) || (first == 192 && second == 168);
}

// Not the opposite of is_local_ipv4: multicast and the other ranges from 224 up are neither local
// nor public. Text that is no dotted IPv4 address, a host name for instance, gives false.
bool is_public_ipv4(std::string_view text) {
  const auto a = parse_ipv4(text);
  if (!a) return false;
  const unsigned first = *a >> 24;
  const unsigned second = *a >> 16 & 0xFF;
  const unsigned third = *a >> 8 & 0xFF;
  if (first == 0 || first == 10 || first == 127 || first >= 224) return false;
  if (first == 100 && (second & 0xC0) == 64) return false;
  if (first == 169 && second == 254) return false;
  if (first == 172 && (second & 0xF0) == 16) return false;
  if (first == 192 && ((second == 0 && third == 0) || second == 168)) return false;
  // Clearing the lowest bit makes 18 and 19 both match.
  if (first == 198 && (second & 0xFE) == 18) return false;
  return true;
}

std::optional<std::string> reverse_dns_name(std::string_view address) {
  const auto a = parse_ipv4(address);
  if (!a) return std::nullopt;
  return net_system().reverse_name(*a);
}

// ---- Echo probes ---------------------------------------------------------------------------------

std::unique_ptr<IcmpHandle> icmp_open() { return net_system().icmp_open(); }

std::optional<double> icmp_ping(IcmpHandle& handle, std::string_view host, std::uint32_t timeout_ms) {
  auto target = parse_ipv4(host);
  // The resolver is asked only when the text is not an address already. Its time is not covered by
  // timeout_ms, which limits the echo alone.
  if (!target) target = net_system().resolve_ipv4(host);
  if (!target) return std::nullopt;
  const auto answer = handle.echo(*target, kPingPayload, std::nullopt, timeout_ms);
  if (!answer || answer->status != kIcmpSuccess) return std::nullopt;
  // A reply measured as 0 ms counts as half a millisecond, so it never reads as "no time".
  return std::max(0.5, static_cast<double>(answer->rtt_ms));
}

// Takes a dotted address only, never a name. No answer, or one of another kind, gives nullopt for
// this hop.
std::optional<HopAnswer> icmp_trace_hop(IcmpHandle& handle, std::string_view target, std::uint8_t ttl,
                                        std::uint32_t timeout_ms) {
  const auto address = parse_ipv4(target);
  if (!address) return std::nullopt;
  const auto answer = handle.echo(*address, kTracePayload, ttl, timeout_ms);
  if (!answer) return std::nullopt;
  // An expired time-to-live is the normal answer of a router on the way, and success means the
  // target itself replied; the last field of the result tells them apart.
  if (answer->status != kIcmpSuccess && answer->status != kIcmpTtlExpiredTransit) return std::nullopt;
  return HopAnswer{format_ipv4(answer->from), std::max(0.5, static_cast<double>(answer->rtt_ms)),
                   answer->status == kIcmpSuccess};
}

// ---- UDP ports, local address, capture -----------------------------------------------------------

std::vector<std::uint16_t> udp_ports_of_process(std::uint32_t pid) { return net_system().udp_ports_of(pid); }
std::optional<Ipv4> local_ip_for_internet() { return net_system().local_ip_for_internet(); }
std::expected<std::unique_ptr<CaptureSocket>, std::string> capture_open(Ipv4 local) {
  return net_system().capture_open(local);
}

std::optional<UdpPacketSide> read_udp_packet(std::span<const std::uint8_t> p, Ipv4 local) {
  // Cheapest tests first: most of what receive-all delivers is someone else's traffic.
  if (p.size() < 28 || p[9] != kIpProtoUdp || (p[0] & 0xF0) != 0x40) return std::nullopt;
  // The low four bits count 4-byte words: 0x45 gives 5 * 4 = 20 bytes. With options the UDP header
  // starts later, so the size is tested again before the ports are read.
  const std::size_t header = std::size_t{p[0] & 0x0Fu} * 4;
  if (p.size() < header + 8) return std::nullopt;
  const Ipv4 source = be32(&p[12]);
  const Ipv4 destination = be32(&p[16]);
  const std::uint16_t source_port = be16(&p[header]);
  const std::uint16_t destination_port = be16(&p[header + 2]);
  // The local port comes first in the result and the remote end after it, in both directions. A
  // packet from the local address to itself counts as sent, since this test runs first.
  if (source == local) return UdpPacketSide{true, source_port, destination, destination_port};
  if (destination == local) return UdpPacketSide{false, destination_port, source, source_port};
  return std::nullopt;
}

// ---- Kernel trace --------------------------------------------------------------------------------

std::vector<std::pair<std::string, std::uint64_t>> take_tcp_host_bytes() {
  std::unordered_map<std::string, std::uint64_t> taken;
  {
    auto& h = tcp_host_bytes();
    std::lock_guard g(h.lock);
    // The swap takes and clears the counts in one step under the lock, so no event is lost or
    // reported twice. Copying and sorting happen after the lock is released and do not hold up the
    // callback.
    taken.swap(h.bytes);
  }
  std::vector<std::pair<std::string, std::uint64_t>> out(taken.begin(), taken.end());
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

NetTraceSession etw_net_start(std::uint32_t pid) {
  // Stored before the trace starts, so the first events are already compared with the right
  // process.
  trace_target_pid = pid;
  return net_system().trace_start();
}

void etw_net_stop() { net_system().trace_stop(); }

void etw_net_event_cb(const NetTraceEvent& event) {
  // Called for every network event of the machine: reject by id and process before anything else.
  const std::uint16_t id = event.id;
  const bool udp = id == 42 || id == 43 || id == 58 || id == 59;
  const bool tcp_recv = id == 11 || id == 27;
  if (!udp && !tcp_recv && id != 10 && id != 26) return;
  // The process id and the size take the first 8 bytes, which must be there before either is read.
  if (event.data.size() < 8) return;
  const std::uint8_t* d = event.data.data();
  if (le32(d) != trace_target_pid.load()) return;
  const std::uint32_t size = le32(d + 4);
  if (udp) {
    const std::size_t index = (id == 42 || id == 58) ? 1 : 0;
    // Adds the IP and UDP headers to the payload: 20 + 8 for IPv4 events, whose ids are below 50,
    // and 40 + 8 for IPv6. A payload of 100 bytes counts as 128 for event 42 and 148 for event 58.
    udp_bytes[index] += std::uint64_t{size} + (id < 50 ? 28 : 48);
    udp_pkts[index] += 1;
    return;
  }
  if (!tcp_recv) return;
  tcp_recv_bytes += size;
  // Event 27 never has its address read, so all its bytes gather under this one key.
  std::string host = "IPv6";
  if (id == 11 && event.data.size() >= 16) {
    const Ipv4 destination = be32(d + 8);
    // The address at offset 8 is used unless it lies in a local range; then the one at offset 12
    // names the remote host.
    host = format_ipv4(is_local_ipv4(destination) ? be32(d + 12) : destination);
  }
  auto& h = tcp_host_bytes();
  std::lock_guard g(h.lock);
  // Once the map is full, new hosts are not added but known ones keep growing. The host counts can
  // therefore add up to less than tcp_recv_bytes, which was already raised above.
  if (h.bytes.size() < kTraceHostLimit || h.bytes.contains(host)) h.bytes[host] += size;
}

// ---- The real facilities that are the same on every target ---------------------------------------

std::optional<Ipv4> NetSystem::resolve_ipv4(std::string_view host) {
  namespace asio = boost::asio;
  // Setting up the Asio objects can throw even though the lookup reports through ec; either way
  // the caller sees nullopt.
  try {
    asio::io_context io;
    asio::ip::udp::resolver resolver(io);
    boost::system::error_code ec;
    // Blocks until the system resolver answers. The empty service leaves the port unset, and the
    // first IPv4 result is taken.
    const auto results = resolver.resolve(asio::ip::udp::v4(), std::string(host), "", ec);
    if (ec) return std::nullopt;
    for (const auto& r : results)
      if (r.endpoint().address().is_v4()) return r.endpoint().address().to_v4().to_uint();
  } catch (...) {
  }
  return std::nullopt;
}

std::optional<Ipv4> NetSystem::local_ip_for_internet() {
  // A UDP connect sends nothing: it only makes the system pick the route and the local address.
  namespace asio = boost::asio;
  try {
    asio::io_context io;
    asio::ip::udp::socket socket(io);
    boost::system::error_code ec;
    if (!open_private(socket, asio::ip::udp::v4())) return std::nullopt;
    socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0), ec);
    // Connects only if the bind worked. The socket was bound to the any address, so the real local
    // address can be read only after this call.
    if (!ec) socket.connect(asio::ip::udp::endpoint(asio::ip::make_address_v4(kPublicResolverIpv4), 53), ec);
    std::optional<Ipv4> local;
    if (!ec) {
      const auto at = socket.local_endpoint(ec);
      if (!ec && at.address().is_v4()) local = at.address().to_v4().to_uint();
    }
    // The address is already stored, so an error from closing does not discard it.
    socket.close(ec);
    return local;
  } catch (...) {
    return std::nullopt;
  }
}

// ---- Seam ----------------------------------------------------------------------------------------

NetSystem& net_system() {
  // Loaded once into a local, so a change from another thread between the test and the use cannot
  // yield a null reference.
  NetSystem* fake = g_fake.load();
  return fake ? *fake : real_net_system();
}

// Passing null brings the real system back.
void set_net_system_for_tests(NetSystem* fake) { g_fake.store(fake); }

void reset_net_trace_for_tests() {
  trace_target_pid = 0;
  tcp_recv_bytes = 0;
  for (auto& c : udp_bytes) c = 0;
  for (auto& c : udp_pkts) c = 0;
  keep_trace = false;
  // Called for its side effect: it empties the host map under its lock, and the returned list is
  // dropped.
  take_tcp_host_bytes();
}

// ---- Readers -------------------------------------------------------------------------------------

std::vector<std::uint16_t> udp_ports_in_owner_table(std::span<const std::uint8_t> table, std::uint32_t pid) {
  std::vector<std::uint16_t> ports;
  if (table.size() < 4) return ports;
  constexpr std::size_t kRow = 12;
  // The table is a 4-byte row count and then rows of 12 bytes. The count is capped by what the
  // buffer holds: with 34 bytes only (34 - 4) / 12 = 2 rows are read, even if the count says 5.
  const std::size_t rows = std::min<std::size_t>(le32(table.data()), (table.size() - 4) / kRow);
  for (std::size_t i = 0; i < rows; ++i) {
    const std::uint8_t* row = table.data() + 4 + i * kRow;
    // The port field holds the port in network order in its low 16 bits (its first two bytes).
    if (le32(row + 8) == pid) ports.push_back(be16(row + 4));
  }
  return ports;
}

// A malformed line is skipped by itself and the rest is still read. Text without a line break
// holds at most the title, so it gives no rows.
std::vector<ProcUdpRow> parse_proc_net_udp(std::string_view text) {
  std::vector<ProcUdpRow> rows;
  std::size_t pos = text.find('\n');  // the title line
  // The second test ends the loop at a final line break instead of reading an empty line after it.
  while (pos != std::string_view::npos && pos + 1 < text.size()) {
    const std::size_t start = pos + 1;
    pos = text.find('\n', start);
    const std::string_view line = text.substr(start, pos == std::string_view::npos ? text.npos : pos - start);
    std::vector<std::string_view> fields;
    for (std::size_t i = 0; i < line.size();) {
      while (i < line.size() && line[i] == ' ') ++i;
      const std::size_t f = i;
      while (i < line.size() && line[i] != ' ') ++i;
      if (i > f) fields.push_back(line.substr(f, i - f));
    }
    // sl, local_address, rem_address, st, tx:rx, tr:when, retrnsmt, uid, timeout, inode, …
    if (fields.size() < 10) continue;
    // The field is a hexadecimal address and port, so "00000000:0035" gives port 53.
    const auto colon = fields[1].find(':');
    if (colon == std::string_view::npos) continue;
    unsigned long long port = 0, inode = 0;
    // Copied because strtoull needs a terminated string, which a view into the text is not.
    const std::string port_hex(fields[1].substr(colon + 1));
    char* end = nullptr;
    port = std::strtoull(port_hex.c_str(), &end, 16);
    // The number must reach the end of the field and fit 16 bits; otherwise the cast below would
    // quietly cut it to another port.
    if (port_hex.empty() || *end != '\0' || port > 0xFFFF) continue;
    if (!parse_u64(fields[9], inode, false)) continue;
    rows.push_back(ProcUdpRow{static_cast<std::uint16_t>(port), inode});
  }
  return rows;
}

// Adds the data as big-endian 16-bit words, folds the carries back into the low half and inverts
// the result. Run over a message that already contains its right checksum, it gives 0.
std::uint16_t internet_checksum(std::span<const std::uint8_t> bytes) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) sum += be16(&bytes[i]);
  // An odd last byte counts as the high half of a word whose low half is zero.
  if (bytes.size() % 2) sum += std::uint32_t{bytes.back()} << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

std::vector<std::uint8_t> icmp_echo_request(std::uint16_t id, std::uint16_t seq, std::string_view payload) {
  std::vector<std::uint8_t> p(8 + payload.size(), 0);
  p[0] = kIcmpEchoRequest;
  p[4] = static_cast<std::uint8_t>(id >> 8);
  p[5] = static_cast<std::uint8_t>(id);
  p[6] = static_cast<std::uint8_t>(seq >> 8);
  p[7] = static_cast<std::uint8_t>(seq);
  std::copy(payload.begin(), payload.end(), p.begin() + 8);
  // The checksum bytes must still be zero here, as they are part of the sum. With id 1, sequence 2
  // and no payload the words add up to 0x0803, so 0xF7FC is stored.
  const std::uint16_t sum = internet_checksum(p);
  p[2] = static_cast<std::uint8_t>(sum >> 8);
  p[3] = static_cast<std::uint8_t>(sum);
  return p;
}

// Returns nullopt for any packet that does not answer this id and sequence, so the caller can go
// on reading. The round-trip time is left at 0 for the caller to fill in, as PosixIcmp::echo does.
std::optional<IcmpAnswer> read_raw_icmp_answer(std::span<const std::uint8_t> p, std::uint16_t id, std::uint16_t seq) {
  if (p.size() < 20 || (p[0] & 0xF0) != 0x40) return std::nullopt;
  const std::size_t header = std::size_t{p[0] & 0x0Fu} * 4;
  // A header length under 20 bytes is malformed, and the first 8 ICMP bytes must be present before
  // they are read.
  if (header < 20 || p.size() < header + 8) return std::nullopt;
  const std::uint8_t* icmp = p.data() + header;
  // The sender of the outer packet; for an error this is the router that reported it, not the
  // target.
  const Ipv4 from = be32(&p[12]);
  if (icmp[0] == kIcmpEchoReply) {
    if (be16(icmp + 4) != id || be16(icmp + 6) != seq) return std::nullopt;
    return IcmpAnswer{from, kIcmpSuccess, 0};
  }
  if (icmp[0] != kIcmpTimeExceeded && icmp[0] != kIcmpUnreachable && icmp[0] != kIcmpParameterProblem)
    return std::nullopt;
  // An error quotes the IP header of our request and the first 8 bytes of its ICMP header.
  const std::span<const std::uint8_t> quoted = p.subspan(header + 8);
  if (quoted.size() < 20 || (quoted[0] & 0xF0) != 0x40) return std::nullopt;
  const std::size_t inner = std::size_t{quoted[0] & 0x0Fu} * 4;
  // The quoted header may carry options too, so its own length decides where the quoted request
  // begins.
  if (inner < 20 || quoted.size() < inner + 8) return std::nullopt;
  const std::uint8_t* request = quoted.data() + inner;
  // An error about another program's packet quotes a different request and is refused here.
  if (request[0] != kIcmpEchoRequest || be16(request + 4) != id || be16(request + 6) != seq) return std::nullopt;
  // Unreachable and parameter problem both become kIcmpOtherAnswer, which icmp_ping and
  // icmp_trace_hop treat as no result.
  return IcmpAnswer{from, icmp[0] == kIcmpTimeExceeded ? kIcmpTtlExpiredTransit : kIcmpOtherAnswer, 0};
}

}  // namespace norvane
