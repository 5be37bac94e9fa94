/*
 * Tests address parsing, UDP packet reading, echo probes, ICMP answers, socket tables and trace
 * counters, almost entirely without the real network. Packets and tables are byte buffers built by
 * hand, while ScopedNetSystem replaces the system's lookups and trace session and ScriptedIcmp
 * answers the echoes and records each call. The one lookup that reaches the system is that of the
 * loopback name. The trace tests send events to etw_net_event_cb and read counters that are shared
 * by the whole process; they compare exact totals, so those counters must be zero when such a test
 * starts.
 */
#include "norvane-sys/net.h"

#include <gtest/gtest.h>

#include "net_fakes.h"

namespace norvane {
namespace TVN_TEST_NS {

using testing::EchoCall;
using testing::ScopedNetSystem;
using testing::ScriptedIcmp;
using testing::trace_event_data;
using testing::udp_packet;

// Packs four octets into one number with the first octet highest, which is the order the shifts in
// ip_header and in the table rows rely on.
constexpr auto ip = testing::ipv4;

TEST(NetAddress, DottedTextIsStrict) {
  struct Case { const char* text; std::optional<Ipv4> want; };
  // A leading zero is refused because some parsers read such a part as octal. Blanks, signs, empty
  // parts and a wrong number of parts are refused as well, so each address has exactly one
  // accepted spelling.
  const Case cases[] = {
      {"1.2.3.4", ip(1, 2, 3, 4)},      {"0.0.0.0", 0u},          {"255.255.255.255", 0xFFFFFFFFu},
      {"203.0.113.9", ip(203, 0, 113, 9)}, {"256.1.1.1", {}},      {"01.2.3.4", {}},
      {"1.2.3", {}},                    {"1.2.3.4.5", {}},        {"", {}},
      {" 1.2.3.4", {}},                 {"1.2.3.4 ", {}},         {"1..2.3", {}},
      {"localhost", {}},                {"1.2.3.-4", {}},         {"1111.2.3.4", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_ipv4(c.text), c.want) << c.text;
    if (c.want) {
      // With only one spelling accepted, formatting has to give back the very same text.
      EXPECT_EQ(format_ipv4(*c.want), c.text);
    }
  }
}

TEST(NetAddress, LocalRanges) {
  struct Case { Ipv4 a; bool local; };
  const Case cases[] = {
      {ip(0, 1, 2, 3), true},        {ip(9, 255, 255, 255), false}, {ip(10, 0, 0, 0), true},
      {ip(11, 0, 0, 0), false},      {ip(127, 0, 0, 1), true},      {ip(100, 63, 255, 255), false},
      {ip(100, 64, 0, 0), true},     {ip(100, 127, 255, 255), true}, {ip(100, 128, 0, 0), false},
      {ip(169, 253, 0, 1), false},   {ip(169, 254, 1, 1), true},     {ip(172, 15, 0, 1), false},
      {ip(172, 16, 0, 1), true},     {ip(172, 31, 255, 255), true},  {ip(172, 32, 0, 0), false},
      {ip(192, 167, 0, 1), false},   {ip(192, 168, 1, 5), true},     {ip(192, 169, 0, 0), false},
      {ip(203, 0, 113, 9), false},   {ip(8, 8, 8, 8), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_local_ipv4(c.a), c.local) << format_ipv4(c.a);
}

TEST(NetAddress, PublicAddressesForServers) {
  struct Case { const char* text; bool pub; };
  const Case cases[] = {
      {"8.8.8.8", true},          {"0.255.255.255", false},  {"1.0.0.0", true},          {"9.255.255.255", true},
      {"10.0.0.1", false},        {"11.0.0.0", true},        {"100.63.255.255", true},   {"100.64.0.0", false},
      {"100.127.255.255", false}, {"100.128.0.0", true},     {"126.255.255.255", true},  {"127.0.0.1", false},
      {"169.254.0.1", false},     {"169.255.0.1", true},     {"172.15.255.255", true},   {"172.16.0.0", false},
      {"172.31.255.255", false},  {"172.32.0.0", true},      {"192.0.0.255", false},     {"192.0.1.0", true},
      {"192.0.2.1", true},        {"192.168.1.1", false},    {"192.169.0.0", true},      {"198.17.255.255", true},
      {"198.18.0.0", false},      {"198.19.255.255", false}, {"198.20.0.0", true},       {"223.255.255.255", true},
      {"224.0.0.1", false},       {"239.255.255.255", false}, {"240.0.0.1", false},      {"255.255.255.255", false},
      {"08.8.8.8", false},        {"8.8.8.8 ", false},       {"example.com", false},     {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_public_ipv4(c.text), c.pub) << c.text;
}

TEST(NetAddress, ReverseNameOnlyForDottedAddresses) {
  ScopedNetSystem net;
  std::vector<Ipv4> asked;
  net->reverse = [&](Ipv4 a) -> std::optional<std::string> {
    // Each question is noted before it is answered, so the list also shows lookups that found no
    // name.
    asked.push_back(a);
    return a == ip(203, 0, 113, 9) ? std::optional<std::string>("srv.example.net") : std::nullopt;
  };
  EXPECT_EQ(reverse_dns_name("203.0.113.9"), "srv.example.net");
  EXPECT_EQ(reverse_dns_name("203.0.113.10"), std::nullopt);
  EXPECT_EQ(reverse_dns_name("srv.example.net"), std::nullopt);
  EXPECT_EQ(reverse_dns_name("203.0.113.9/x"), std::nullopt);
  // Only the two plain addresses reached the resolver. The host name and the address followed by
  // /x were turned away before any lookup.
  EXPECT_EQ(asked, (std::vector<Ipv4>{ip(203, 0, 113, 9), ip(203, 0, 113, 10)}));
}

TEST(NetAddress, ReverseNameOfTheLoopbackFromTheSystem) {
  // The hosts file names 127.0.0.1 on both systems, so no name server is asked.
  const auto name = reverse_dns_name("127.0.0.1");
  if (!name) GTEST_SKIP() << "this system's hosts file does not name the loopback";
  EXPECT_FALSE(name->empty());
  // A zero character inside the name would mean that bytes of a C buffer past the end of the text
  // were taken along.
  EXPECT_EQ(name->find('\0'), std::string::npos);
}

// ---- The packet test ----

TEST(NetPacket, LengthProtocolVersionAndHeader) {
  const Ipv4 local = ip(192, 168, 1, 5);
  const Ipv4 server = ip(203, 0, 113, 9);
  auto out = udp_packet(local, 3074, server, 30000);
  // 20 bytes of IP header and 8 of UDP header: the shortest packet that holds both. One byte less
  // must be refused, or the read would run past the end.
  ASSERT_EQ(out.size(), 28u);
  EXPECT_TRUE(read_udp_packet(out, local));
  EXPECT_FALSE(read_udp_packet(std::span(out).first(27), local));

  // The last argument is the header length in 32-bit words: 15 words are 60 bytes, and the UDP
  // header makes 68. A reader that assumed 20 bytes would take the ports from the options.
  auto long_header = udp_packet(local, 3074, server, 30000, 0, 15);
  ASSERT_EQ(long_header.size(), 68u);
  EXPECT_TRUE(read_udp_packet(long_header, local));
  EXPECT_FALSE(read_udp_packet(std::span(long_header).first(67), local));

  auto tcp = out;
  // Byte 9 of the IP header is the protocol; 6 is TCP.
  tcp[9] = 6;
  EXPECT_FALSE(read_udp_packet(tcp, local));
  auto v6 = out;
  // The upper half of the first byte is the IP version. The lower half stays 5, so the version
  // alone makes the reader refuse this packet.
  v6[0] = 0x65;
  EXPECT_FALSE(read_udp_packet(v6, local));
  auto short_header = out;
  short_header[0] = 0x44;  // 16 bytes: the ports sit in what claims to be the header
  EXPECT_TRUE(read_udp_packet(short_header, local));
}

TEST(NetPacket, DirectionFromTheLocalAddress) {
  const Ipv4 local = ip(192, 168, 1, 5);
  const Ipv4 server = ip(203, 0, 113, 9);
  // Either way the game's side is the local port and the server's side the remote endpoint.
  for (const bool outgoing : {true, false}) {
    // The same two endpoints with source and destination exchanged; apart from the direction, both
    // packets must give the same result.
    const auto packet = outgoing ? udp_packet(local, 3074, server, 30000) : udp_packet(server, 30000, local, 3074);
    const auto side = read_udp_packet(packet, local);
    ASSERT_TRUE(side);
    EXPECT_EQ(side->outgoing, outgoing);
    EXPECT_EQ(side->local_port, 3074);
    EXPECT_EQ(side->remote, server);
    EXPECT_EQ(side->remote_port, 30000);
  }

  // Between two other hosts of the network: not ours.
  EXPECT_FALSE(read_udp_packet(udp_packet(ip(192, 168, 1, 7), 3074, ip(192, 168, 1, 8), 30000), local));
}

// ---- Echo probes ----

struct ScriptedProbe : ::testing::Test {
  // Every test of the fixture gets a new pair, so recorded calls and lookup counts do not carry
  // over from one test to the next.
  ScopedNetSystem net;
  ScriptedIcmp icmp;
};

TEST_F(ScriptedProbe, PingSendsItsPayloadWithTheDefaultTimeToLive) {
  icmp.answer = [](const EchoCall& c) { return IcmpAnswer{c.target, kIcmpSuccess, 7}; };
  EXPECT_EQ(icmp_ping(icmp, "203.0.113.9", 900), 7.0);
  ASSERT_EQ(icmp.calls.size(), 1u);
  EXPECT_EQ(icmp.calls[0].target, ip(203, 0, 113, 9));
  EXPECT_EQ(icmp.calls[0].payload, "tervalune-ping!!");
  // A ping leaves the time-to-live unset, while a trace hop passes its own.
  EXPECT_EQ(icmp.calls[0].ttl, std::nullopt);
  EXPECT_EQ(icmp.calls[0].timeout_ms, 900u);
  // A dotted address goes straight to the echo without a name lookup.
  EXPECT_EQ(net->resolves, 0);
}

TEST_F(ScriptedProbe, PingAnswers) {
  struct Case { const char* name; std::optional<IcmpAnswer> answer; std::optional<double> want; };
  // Times come in whole milliseconds, so 0 is reported as 0.5 to keep a very fast answer above
  // zero. An answer with another status than success is a lost ping, although some host did reply.
  const Case cases[] = {
      {"0 ms", IcmpAnswer{1, kIcmpSuccess, 0}, 0.5},
      {"1 ms", IcmpAnswer{1, kIcmpSuccess, 1}, 1.0},
      {"router", IcmpAnswer{1, kIcmpTtlExpiredTransit, 3}, std::nullopt},
      {"unreachable", IcmpAnswer{1, kIcmpOtherAnswer, 3}, std::nullopt},
      {"no answer", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    icmp.answer = [&](const EchoCall&) { return c.answer; };
    EXPECT_EQ(icmp_ping(icmp, "1.1.1.1", 1000), c.want) << c.name;
  }
}

TEST_F(ScriptedProbe, PingResolvesNamesAndLosesUnresolvableOnes) {
  net->resolve = [](std::string_view host) -> std::optional<Ipv4> {
    if (host == "localhost") return ip(127, 0, 0, 1);
    return std::nullopt;
  };
  icmp.answer = [](const EchoCall& c) { return IcmpAnswer{c.target, kIcmpSuccess, 0}; };
  EXPECT_EQ(icmp_ping(icmp, "localhost", 1000), 0.5);
  ASSERT_EQ(icmp.calls.size(), 1u);
  EXPECT_EQ(icmp.calls[0].target, ip(127, 0, 0, 1));
  EXPECT_EQ(icmp_ping(icmp, "no-such-host.invalid", 1000), std::nullopt);
  EXPECT_EQ(icmp.calls.size(), 1u) << "nothing is sent for a name that does not resolve";
  // Longer than a dotted address can be: resolved as a name.
  EXPECT_EQ(icmp_ping(icmp, "1.1.1.1.example", 1000), std::nullopt);
  // One lookup each for localhost, the invalid name and 1.1.1.1.example, which only begins like an
  // address.
  EXPECT_EQ(net->resolves, 3);
}

TEST_F(ScriptedProbe, TraceHopTakesOnlyDottedAddresses) {
  // The script would answer any echo with success, so the two empty results can only come from the
  // address check, and the empty call list shows that nothing was sent.
  icmp.answer = [](const EchoCall& c) { return IcmpAnswer{c.target, kIcmpSuccess, 0}; };
  EXPECT_EQ(icmp_trace_hop(icmp, "localhost", 5, 800), std::nullopt);
  EXPECT_EQ(icmp_trace_hop(icmp, "203.000.113.9", 5, 800), std::nullopt);
  EXPECT_TRUE(icmp.calls.empty());
  EXPECT_EQ(net->resolves, 0);
}

TEST_F(ScriptedProbe, TraceHopAnswers) {
  const Ipv4 router = ip(100, 64, 0, 1);
  struct Case { const char* name; std::optional<IcmpAnswer> answer; std::optional<HopAnswer> want; };
  // Unlike in a ping, an expired time-to-live is a result here: it names the router, with reached
  // false. A time of 0 becomes 0.5 here too, and an unreachable answer or silence gives no hop.
  const Case cases[] = {
      {"target", IcmpAnswer{ip(203, 0, 113, 9), kIcmpSuccess, 12}, HopAnswer{"203.0.113.9", 12.0, true}},
      {"router", IcmpAnswer{router, kIcmpTtlExpiredTransit, 0}, HopAnswer{"100.64.0.1", 0.5, false}},
      {"unreachable", IcmpAnswer{router, kIcmpOtherAnswer, 2}, std::nullopt},
      {"silent", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    icmp.answer = [&](const EchoCall&) { return c.answer; };
    const auto got = icmp_trace_hop(icmp, "203.0.113.9", 3, 800);
    // Presence is compared first and stops the test on a mismatch, so the fields below are read
    // only when both sides hold a value.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->ip, c.want->ip) << c.name;
    EXPECT_EQ(got->rtt_ms, c.want->rtt_ms) << c.name;
    EXPECT_EQ(got->reached, c.want->reached) << c.name;
  }
  ASSERT_FALSE(icmp.calls.empty());
  EXPECT_EQ(icmp.calls[0].payload, "tervalune-trace!");
  EXPECT_EQ(icmp.calls[0].ttl, std::optional<std::uint8_t>(3));
  EXPECT_EQ(icmp.calls[0].timeout_ms, 800u);
}

// ---- What the raw socket reads ----

std::vector<std::uint8_t> ip_header(Ipv4 src, Ipv4 dst, std::uint8_t proto = 1) {
  // The shortest IPv4 header: 0x45 is version 4 with five words, byte 9 the protocol (1 is ICMP),
  // and the source and destination start at bytes 12 and 16. Length and checksum stay zero, so
  // code tested with these packets must not depend on them.
  std::vector<std::uint8_t> h(20, 0);
  h[0] = 0x45;
  h[9] = proto;
  for (int i = 0; i < 4; ++i) {
    h[12 + i] = static_cast<std::uint8_t>(src >> (24 - 8 * i));
    h[16 + i] = static_cast<std::uint8_t>(dst >> (24 - 8 * i));
  }
  return h;
}

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(NetRawIcmp, RepliesAndErrorsQuotingOurRequest) {
  const Ipv4 me = ip(10, 0, 0, 2), target = ip(203, 0, 113, 9), router = ip(10, 0, 0, 1);
  const auto request = icmp_echo_request(0x1234, 7, kTracePayload);
  // A reply has the layout of the request with type 0 in place of 8. The checksum is still the one
  // computed for the request, so the reader is not expected to compare it.
  auto reply_to = [](std::uint16_t seq) {
    auto r = icmp_echo_request(0x1234, seq, kTracePayload);
    r[0] = 0;
    return r;
  };
  // The eight-byte headers of two ICMP errors: type 11 is time exceeded and type 3 is destination
  // unreachable.
  std::vector<std::uint8_t> exceeded(8, 0), unreachable(8, 0);
  exceeded[0] = 11;
  unreachable[0] = 3;
  // An error quotes the IP header of the packet that caused it and at least eight bytes after it.
  // Those eight hold the identifier and the sequence number, which tie the error to our request.
  const auto quoted = concat({ip_header(me, target), std::vector(request.begin(), request.begin() + 8)});

  struct Case { const char* name; std::vector<std::uint8_t> packet; std::optional<IcmpAnswer> want; };
  // For an error the answer comes from the router, while the match is made on the quoted request.
  // Our own outgoing request must not pass for a reply, nor may the reply to sequence 8 answer
  // probe 7. The cut quote ends before the identifier, so it cannot be matched.
  const Case cases[] = {
      {"echo reply", concat({ip_header(target, me), reply_to(7)}), IcmpAnswer{target, kIcmpSuccess, 0}},
      {"time exceeded", concat({ip_header(router, me), exceeded, quoted}), IcmpAnswer{router, kIcmpTtlExpiredTransit, 0}},
      {"unreachable", concat({ip_header(router, me), unreachable, quoted}), IcmpAnswer{router, kIcmpOtherAnswer, 0}},
      {"our own request", concat({ip_header(me, target), request}), std::nullopt},
      {"another sequence", concat({ip_header(target, me), reply_to(8)}), std::nullopt},
      {"cut quote", concat({ip_header(router, me), exceeded, ip_header(me, target)}), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = read_raw_icmp_answer(c.packet, 0x1234, 7);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (!got) continue;
    // Only sender and status are compared; the packet itself does not tell how long the answer
    // took.
    EXPECT_EQ(got->from, c.want->from) << c.name;
    EXPECT_EQ(got->status, c.want->status) << c.name;
  }
}

TEST(NetRawIcmp, ChecksumOfTheWorkedExample) {
  // The sum of 0001 f203 f4f5 f6f7 is ddf2; its complement is the checksum.
  const std::uint8_t bytes[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  // The plain sum is 0x2ddf0. Its carry of 2 is added back to give 0xddf2; without that step the
  // result would be 0x220f.
  EXPECT_EQ(internet_checksum(bytes), 0x220d);
  // A request with its checksum in place sums to zero.
  EXPECT_EQ(internet_checksum(icmp_echo_request(0xBEEF, 3, kPingPayload)), 0);
  // Eight bytes of ICMP header and sixteen of payload.
  EXPECT_EQ(icmp_echo_request(1, 2, kPingPayload).size(), 24u);
}

// ---- UDP tables ----

TEST(NetUdpTable, OwnerTableRowsOfTheProcessInOrder) {
  // A row is 12 bytes: the address and the port with the high byte first, two unused bytes, then
  // the process id with the low byte first. Mixing up the two orders would turn port 3074 into
  // 524.
  auto row = [](Ipv4 addr, std::uint16_t port, std::uint32_t pid) {
    std::vector<std::uint8_t> r(12, 0);
    for (int i = 0; i < 4; ++i) r[i] = static_cast<std::uint8_t>(addr >> (24 - 8 * i));
    r[4] = static_cast<std::uint8_t>(port >> 8);
    r[5] = static_cast<std::uint8_t>(port);
    for (int i = 0; i < 4; ++i) r[8 + i] = static_cast<std::uint8_t>(pid >> (8 * i));
    return r;
  };
  const std::vector<std::uint8_t> count = {3, 0, 0, 0};
  auto table = concat({count, row(ip(127, 0, 0, 1), 3074, 42), row(0, 53, 7), row(ip(127, 0, 0, 2), 3074, 42)});
  // The process holds port 3074 on two addresses, and both rows are listed: duplicates are kept,
  // in table order.
  EXPECT_EQ(udp_ports_in_owner_table(table, 42), (std::vector<std::uint16_t>{3074, 3074}));
  EXPECT_TRUE(udp_ports_in_owner_table(table, 43).empty());
  // A count larger than the rows present reads only what is there.
  table[0] = 200;
  // 28 bytes hold the count and two rows, of which only the first belongs to process 42. The count
  // of 200 must not lead the reader past the end.
  EXPECT_EQ(udp_ports_in_owner_table(std::span(table).first(4 + 12 * 2), 42), (std::vector<std::uint16_t>{3074}));
  // Three bytes are too few even for the count.
  EXPECT_TRUE(udp_ports_in_owner_table(std::span(table).first(3), 42).empty());
}

TEST(NetUdpTable, ProcNetUdpRows) {
  const std::string text =
      "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n"
      "  118: 0100007F:0C02 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 81234 2 0000000000000000 0\n"
      "  118: 0200007F:0C02 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 81235 2 0000000000000000 0\n"
      "  231: 00000000:0044 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 17 2 0000000000000000 0\n"
      "  broken line\n";
  const auto rows = parse_proc_net_udp(text);
  // The heading and the broken line give no row. Ports are hexadecimal: 0C02 is 12 * 256 + 2 =
  // 3074, and 0044 is 68. Two sockets with the same port stay separate rows, told apart by their
  // inode.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].port, 3074);
  EXPECT_EQ(rows[0].inode, 81234u);
  EXPECT_EQ(rows[1].port, 3074);
  EXPECT_EQ(rows[1].inode, 81235u);
  EXPECT_EQ(rows[2].port, 68);
  EXPECT_EQ(rows[2].inode, 17u);
}

// ---- Trace counters ----

void send_event(std::uint16_t id, const std::vector<std::uint8_t>& data) { etw_net_event_cb(NetTraceEvent{id, data}); }

TEST(NetTrace, UdpEventsOfTheTarget) {
  trace_target_pid = 4242;
  // Events 42 and 58 count at index 1, events 43 and 59 at index 0. The counters include the
  // headers: 42 and 43 add 28 bytes (20 for IPv4, 8 for UDP), so 100 becomes 128; 58 and 59 add 48
  // (40 for IPv6, 8 for UDP), so 100 becomes 148.
  send_event(42, trace_event_data(4242, 100));
  EXPECT_EQ(udp_bytes[1].load(), 128u);
  EXPECT_EQ(udp_pkts[1].load(), 1u);
  send_event(59, trace_event_data(4242, 100));
  EXPECT_EQ(udp_bytes[0].load(), 148u);
  EXPECT_EQ(udp_pkts[0].load(), 1u);
  send_event(58, trace_event_data(4242, 10));
  send_event(43, trace_event_data(4242, 10));
  EXPECT_EQ(udp_bytes[1].load(), 128u + 58u);
  EXPECT_EQ(udp_bytes[0].load(), 148u + 38u);

  // Another process, too little data, another event: nothing counts.
  send_event(42, trace_event_data(4243, 100));
  auto seven = trace_event_data(4242, 100);
  seven.resize(7);
  send_event(42, seven);
  send_event(12, trace_event_data(4242, 100));
  send_event(10, trace_event_data(4242, 100));
  // Still the four packets counted before the ignored events.
  EXPECT_EQ(udp_pkts[0].load() + udp_pkts[1].load(), 4u);
  EXPECT_EQ(tcp_recv_bytes.load(), 0u);
}

TEST(NetTrace, TcpDownloadsPerHost) {
  trace_target_pid = 7;
  send_event(11, trace_event_data(7, 500, ip(192, 168, 1, 5), ip(203, 0, 113, 9)));
  send_event(11, trace_event_data(7, 300, ip(198, 51, 100, 4), ip(192, 168, 1, 5)));
  send_event(27, trace_event_data(7, 50));
  send_event(11, trace_event_data(7, 20));  // no addresses: counted as IPv6 text
  // 500 + 300 + 50 + 20; no header bytes are added for TCP.
  EXPECT_EQ(tcp_recv_bytes.load(), 870u);
  const auto hosts = take_tcp_host_bytes();
  ASSERT_EQ(hosts.size(), 3u);
  EXPECT_EQ(hosts[0], (std::pair<std::string, std::uint64_t>{"203.0.113.9", 500}));
  EXPECT_EQ(hosts[1], (std::pair<std::string, std::uint64_t>{"198.51.100.4", 300}));
  // The two events without addresses share one entry, 50 + 20 = 70. Entries stand in the order in
  // which their hosts first appeared.
  EXPECT_EQ(hosts[2], (std::pair<std::string, std::uint64_t>{"IPv6", 70}));
  // Taking the list also empties it, so a second call finds nothing.
  EXPECT_TRUE(take_tcp_host_bytes().empty());
}

TEST(NetTrace, SixtyFifthHostCountsOnlyInTheTotal) {
  trace_target_pid = 7;
  const Ipv4 me = ip(10, 0, 0, 2);
  // Fills the list with 64 hosts of one byte each. The next new host finds no room and adds its
  // 1000 bytes only to the total, while a host already listed goes on counting: 1 + 5 = 6.
  for (unsigned i = 0; i < 64; ++i) send_event(11, trace_event_data(7, 1, ip(203, 0, 113, i), me));
  send_event(11, trace_event_data(7, 1000, ip(198, 51, 100, 1), me));
  send_event(11, trace_event_data(7, 5, ip(203, 0, 113, 0), me));
  EXPECT_EQ(tcp_recv_bytes.load(), 64u + 1000u + 5u);
  const auto hosts = take_tcp_host_bytes();
  ASSERT_EQ(hosts.size(), 64u);
  EXPECT_EQ(hosts[0], (std::pair<std::string, std::uint64_t>{"203.0.113.0", 6}));
  // The next second starts with room again.
  send_event(11, trace_event_data(7, 1000, ip(198, 51, 100, 1), me));
  EXPECT_EQ(take_tcp_host_bytes().front().first, "198.51.100.1");
}

TEST(NetTrace, TargetZeroCountsOnlyProcessZero) {
  trace_target_pid = 0;
  // Zero is a process id like the others here, not a wildcard: an event of process 1234 must not
  // count.
  send_event(42, trace_event_data(1234, 10));
  EXPECT_EQ(udp_pkts[1].load(), 0u);
  send_event(42, trace_event_data(0, 10));
  EXPECT_EQ(udp_pkts[1].load(), 1u);
}

TEST(NetTrace, StartStoresTheTargetFirst) {
  ScopedNetSystem net;
  const auto session = etw_net_start(4242);
  EXPECT_EQ(trace_target_pid.load(), 4242u);
  EXPECT_EQ(net->trace_starts, 1);
  EXPECT_TRUE(session.runs());
  // From here on the fake session does not start, yet the new target 0 must still replace 4242.
  net->trace_starts_running = false;
  EXPECT_FALSE(etw_net_start(0).runs());
  EXPECT_EQ(trace_target_pid.load(), 0u);
  etw_net_stop();
  EXPECT_EQ(net->trace_stops, 1);
  // A default session object, which nobody started, must report that it is not running.
  EXPECT_FALSE(NetTraceSession{}.runs());
}

}  // namespace
}  // namespace norvane
