// The Linux network sources against the real kernel: echoes on the loopback interface, datagram
// and raw ICMP sockets in network namespaces of their own (with a router namespace for
// time-exceeded answers), the loss of rights, the packet socket and the trace stand-in.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "norvane-core/files/datadir.h"
#include "norvane-core/text/numtext.h"
#include "norvane-sys/net.h"
#include "test_support.h"

namespace norvane {
namespace TVN_TEST_NS {

std::string read_all(int fd) {
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// Runs `body` in a forked child inside a network namespace of its own and gives what it returned;
// nothing when this machine cannot make namespaces (no rights). The child is single-threaded.
std::optional<std::string> in_own_netns(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(77);
    const std::string out = body();
    [[maybe_unused]] auto w = ::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  const std::string out = read_all(fds[0]);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 77) return std::nullopt;
  return out;
}

sockaddr_in ipv4_address(Ipv4 address, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  return a;
}

bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

void write_sysctl(const char* path, const char* value) { std::ofstream(path) << value; }

// A veth pair from this test's namespace (10.9.0.1, its default route through the other end) to
// the namespace of `peer` (10.9.0.2, where `peer_more` runs after), or why it could not be made.
std::string link_to(pid_t peer, const std::string& peer_more = "") {
  const std::string b = format_int(peer);
  if (!sh("command -v ip") || !sh("command -v nsenter")) return "no tools";
  if (!sh("ip link set lo up") || !sh("ip link add v0 type veth peer name v1 netns " + b) ||
      !sh("ip addr add 10.9.0.1/24 dev v0") || !sh("ip link set v0 up") || !sh("ip route add default via 10.9.0.2") ||
      !sh("nsenter -t " + b + " -n sh -c 'ip link set lo up && ip addr add 10.9.0.2/24 dev v1 && ip link set v1 up" +
          peer_more + "'"))
    return "no setup";
  return "";
}

std::string hop_text(const std::optional<HopAnswer>& h) {
  return h ? h->ip + (h->reached ? "/reached" : "/router") : "none";
}

TEST(NetLoopback, EchoOfTheLoopbackIsHalfAMillisecond) {
  auto icmp = icmp_open();
  if (!icmp) GTEST_SKIP() << "ICMP is not allowed here";
  // Whole milliseconds: a loopback answer measures 0 ms, kept as 0.5. The best of three, so a
  // busy machine does not make it 1.
  double best = 1e9;
  for (int i = 0; i < 3; ++i) best = std::min(best, icmp_ping(*icmp, "127.0.0.1", 1000).value_or(1e9));
  EXPECT_EQ(best, 0.5);
  EXPECT_TRUE(icmp_ping(*icmp, "localhost", 1000)) << "the name resolves to the loopback";
  EXPECT_EQ(icmp_trace_hop(*icmp, "localhost", 64, 1000), std::nullopt) << "no name resolution";
  EXPECT_EQ(hop_text(icmp_trace_hop(*icmp, "127.0.0.1", 64, 1000)), "127.0.0.1/reached");
  EXPECT_EQ(icmp_ping(*icmp, "no-such-host.invalid", 1000), std::nullopt);
}

// Both kinds of ICMP socket, through a router namespace: A (10.9.0.1) — B (10.9.0.2) — 10.9.1.0/24
// beyond B. With a time-to-live of 1 the router answers that the time ran out.
std::string probe_through_router(bool datagram) {
  int ready[2], hold[2];
  if (::pipe(ready) != 0 || ::pipe(hold) != 0) return "no pipe";
  const pid_t router = ::fork();
  if (router == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(1);
    [[maybe_unused]] auto w = ::write(ready[1], "r", 1);
    char c;
    [[maybe_unused]] auto r = ::read(hold[0], &c, 1);  // until A closes its end
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  char c;
  if (::read(ready[0], &c, 1) != 1) return "no router";
  std::string out = link_to(router, " && ip route add 10.9.1.0/24 dev v1 && echo 1 > /proc/sys/net/ipv4/ip_forward");
  if (out.empty()) {
    write_sysctl("/proc/sys/net/ipv4/ping_group_range", datagram ? "0 2147483647" : "1 0");
    auto icmp = icmp_open();
    if (!icmp) {
      out = "no icmp";
    } else {
      // The first echo may wait for the neighbour's address; give the link a moment.
      for (int i = 0; i < 20 && !icmp_ping(*icmp, "10.9.0.2", 200); ++i) {
      }
      const auto local = local_ip_for_internet();
      out = "local=" + (local ? format_ipv4(*local) : std::string("none"));
      out += " router=" + hop_text(icmp_trace_hop(*icmp, "10.9.1.1", 1, 1000));
      out += " direct=" + hop_text(icmp_trace_hop(*icmp, "10.9.0.2", 1, 1000));
      out += std::string(" ping=") + (icmp_ping(*icmp, "10.9.0.2", 1000) ? "yes" : "no");
    }
  }
  ::close(hold[1]);
  ::waitpid(router, nullptr, 0);
  return out;
}

TEST(NetNamespaces, DatagramSocketThroughARouter) {
  const auto out = in_own_netns([] { return probe_through_router(true); });
  if (!out || *out == "no tools" || *out == "no setup") GTEST_SKIP() << "no network namespaces here";
  EXPECT_EQ(*out, "local=10.9.0.1 router=10.9.0.2/router direct=10.9.0.2/reached ping=yes");
}

TEST(NetNamespaces, RawSocketThroughARouter) {
  const auto out = in_own_netns([] { return probe_through_router(false); });
  if (!out || *out == "no tools" || *out == "no setup") GTEST_SKIP() << "no network namespaces here";
  EXPECT_EQ(*out, "local=10.9.0.1 router=10.9.0.2/router direct=10.9.0.2/reached ping=yes");
}

TEST(NetNamespaces, WithoutRightsNothingOpens) {
  const auto out = in_own_netns([] {
    write_sysctl("/proc/sys/net/ipv4/ping_group_range", "1 0");
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return std::string("no drop");
    const auto capture = capture_open(0x7F000001);
    return std::string(icmp_open() ? "icmp" : "no icmp") + " / " + (capture ? "capture" : capture.error());
  });
  if (!out || *out == "no drop") GTEST_SKIP() << "cannot drop rights here";
  EXPECT_EQ(*out, "no icmp / socket 10013");
}

TEST(NetNamespaces, NoRouteNoLocalAddress) {
  const auto out = in_own_netns([] {
    sh("ip link set lo up");
    return local_ip_for_internet() ? std::string("address") : std::string("none");
  });
  if (!out) GTEST_SKIP() << "no network namespaces here";
  EXPECT_EQ(*out, "none");
}

// Other programs' loopback traffic can fill the capture's buffer for a moment, and a packet sent
// then is dropped before it is seen: several senders send one packet each, a while apart. None
// may be seen twice, and they cannot all be lost.
TEST(NetCapture, LoopbackPacketsAreSeenOnce) {
  const Ipv4 loopback = 0x7F000001;
  auto capture = capture_open(loopback);
  if (!capture) GTEST_SKIP() << "no capture rights here: " << capture.error();
  auto bound_socket = [&](std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(loopback);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return std::pair{fd, a};
  };
  std::uint16_t to_port = 0;
  auto [to, to_addr] = bound_socket(to_port);
  std::map<std::uint16_t, int> seen;  // by sender port
  std::vector<int> senders;
  std::vector<std::uint8_t> buffer(65535);
  auto look = [&](std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
      const std::size_t n = (*capture)->receive(buffer);
      const auto side = read_udp_packet(std::span<const std::uint8_t>(buffer.data(), n), loopback);
      if (n == 0 || !side || side->remote_port != to_port || !seen.contains(side->local_port)) continue;
      ++seen[side->local_port];
      EXPECT_EQ(n, 29u);
    }
  };
  for (int i = 0; i < 3; ++i) {
    std::uint16_t from_port = 0;
    auto [from, from_addr] = bound_socket(from_port);
    senders.push_back(from);
    seen[from_port] = 0;
    ::sendto(from, "x", 1, 0, reinterpret_cast<sockaddr*>(&to_addr), sizeof to_addr);
    look(std::chrono::milliseconds(300));
  }
  look(std::chrono::milliseconds(500));
  for (int fd : senders) ::close(fd);
  ::close(to);
  int packets = 0;
  for (const auto& [port, times] : seen) {
    EXPECT_LE(times, 1) << "the packet from port " << port << " was seen twice";
    packets += times;
  }
  EXPECT_GE(packets, 1);
}

// A game's UDP both ways over a link with a default route: A (10.9.0.1, default route via B) and a
// peer B (10.9.0.2) that answers every datagram on port 5000. The capture of A sees what A sends
// and what it receives; once told the game's port it passes on only that port's packets, and it
// never hands over anything but UDP (the echoes of a ping stay in the kernel).
std::string capture_both_ways() {
  int ready[2], hold[2];
  if (::pipe(ready) != 0 || ::pipe(hold) != 0) return "no pipe";
  const pid_t peer = ::fork();
  if (peer == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(1);
    const int echo = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_port = htons(5000);
    if (::bind(echo, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) ::_exit(1);
    [[maybe_unused]] auto w = ::write(ready[1], "r", 1);
    for (;;) {
      pollfd p[2] = {{echo, POLLIN, 0}, {hold[0], POLLIN, 0}};
      ::poll(p, 2, -1);
      if (p[1].revents) ::_exit(0);  // A closed its end
      char data[64];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(echo, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n > 0) ::sendto(echo, data, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  ::close(ready[1]);
  ::close(hold[0]);
  char c;
  if (::read(ready[0], &c, 1) != 1) return "no peer";
  std::string out = link_to(peer);
  if (out.empty()) {
    const auto local = local_ip_for_internet();
    auto capture = local ? capture_open(*local) : std::unexpected(std::string("no local address"));
    if (!capture) {
      out = "no capture: " + capture.error();
    } else {
      const auto game_socket = [](std::uint16_t& port) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = ipv4_address(0x0A090001, 0);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        return fd;
      };
      std::uint16_t game_port = 0, other_port = 0;
      const int game = game_socket(game_port), other = game_socket(other_port);
      const sockaddr_in server = ipv4_address(0x0A090002, 5000);
      // Sends `times` datagrams from `fd` and waits for each answer (the first one also waits
      // for the neighbour's address).
      const auto exchange = [&](int fd, int times) {
        for (int i = 0; i < times; ++i) {
          ::sendto(fd, "ping", 4, 0, reinterpret_cast<const sockaddr*>(&server), sizeof server);
          pollfd p{fd, POLLIN, 0};
          char data[16];
          if (::poll(&p, 1, 2000) == 1) [[maybe_unused]] auto r = ::recv(fd, data, sizeof data, 0);
        }
      };
      // What the capture hands over until it is quiet: "out"/"in" per packet of a port, by port.
      std::vector<std::uint8_t> buffer(65535);
      const auto seen = [&] {
        std::map<std::uint16_t, std::pair<int, int>> by_port;
        int foreign = 0;
        for (std::size_t n; (n = (*capture)->receive(buffer)) != 0;) {
          const auto side = read_udp_packet(std::span<const std::uint8_t>(buffer.data(), n), *local);
          if (!side) {
            ++foreign;
            continue;
          }
          auto& [sent, received] = by_port[side->local_port];
          ++(side->outgoing ? sent : received);
        }
        std::string text;
        for (const auto& [port, counts] : by_port)
          text += std::string(port == game_port ? "game" : port == other_port ? "other" : "?") + " " +
                  format_int(counts.first) + " out " + format_int(counts.second) + " in, ";
        return text + format_int(foreign) + " not UDP";
      };
      exchange(game, 3);
      out = "local=" + format_ipv4(*local) + "; " + seen();
      const std::uint16_t only[] = {game_port};
      (*capture)->only_ports(only);
      exchange(game, 2);
      exchange(other, 2);
      if (auto icmp = icmp_open())
        for (int i = 0; i < 2; ++i) (void)icmp_ping(*icmp, "10.9.0.2", 1000);
      out += "; the game's port only: " + seen();
      ::close(game);
      ::close(other);
    }
  }
  ::close(hold[1]);
  ::waitpid(peer, nullptr, 0);
  return out;
}

TEST(NetNamespaces, TheCaptureSeesTheGamesPacketsBothWays) {
  const auto out = in_own_netns(capture_both_ways);
  if (!out || *out == "no tools" || *out == "no setup") GTEST_SKIP() << "no network namespaces here";
  if (out->starts_with("no capture: socket ")) GTEST_SKIP() << "no capture rights here: " << *out;
  EXPECT_EQ(*out, "local=10.9.0.1; game 3 out 3 in, 0 not UDP; the game's port only: game 2 out 2 in, 0 not UDP");
}

TEST(NetTraceStandIn, StartsNothingAndSaysSoOnce) {
  testing::ScratchDir dir;
  set_app_dir_for_tests(dir.path());
  EXPECT_FALSE(etw_net_start(1234).runs());
  EXPECT_FALSE(etw_net_start(0).runs());
  const auto log = read_file_bytes(log_path()).value_or("");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("sustituto"), std::string::npos) << log;
}

}  // namespace
}  // namespace norvane
