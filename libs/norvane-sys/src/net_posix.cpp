// Linux network sources: ICMP through the unprivileged datagram socket (else a raw socket), the
// UDP table from /proc, the packet capture through a packet socket, and the stand-in for the
// kernel network trace, which Linux cannot give per process.
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <ifaddrs.h>
#include <linux/errqueue.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <unordered_set>

#include "norvane-core/files/datadir.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"
#include "norvane-sys/net.h"

namespace norvane {

namespace {

using std::chrono::steady_clock;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

sockaddr_in ipv4_address(Ipv4 address, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  return a;
}

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// Echo over an ICMP socket. The datagram kind sees only its own replies (the kernel gives it an
// identifier of its own) and gets router errors on its error queue; the raw kind sees every ICMP
// packet of the machine and picks out its own by identifier and sequence.
class PosixIcmp final : public IcmpHandle {
 public:
  PosixIcmp(int fd, bool raw, std::uint16_t id) : fd_(fd), raw_(raw), id_(id) {}

  std::optional<IcmpAnswer> echo(Ipv4 target, std::string_view payload, std::optional<std::uint8_t> ttl,
                                 std::uint32_t timeout_ms) override {
    // -1 gives the route's default time-to-live back.
    const int hops = ttl ? int{*ttl} : -1;
    ::setsockopt(fd_.get(), IPPROTO_IP, IP_TTL, &hops, sizeof hops);
    const std::uint16_t seq = ++seq_;
    const auto request = icmp_echo_request(id_, seq, payload);
    const sockaddr_in to = ipv4_address(target, 0);
    drain();  // late answers to earlier requests that timed out
    const auto start = steady_clock::now();
    if (::sendto(fd_.get(), request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
      return std::nullopt;
    const auto deadline = start + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (auto answer = take_answer(seq)) {
        answer->rtt_ms = static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - start).count());
        return answer;
      }
      const auto now = steady_clock::now();
      if (now >= deadline) return std::nullopt;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      pollfd p{fd_.get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left));
    }
  }

 private:
  void drain() {
    for (int i = 0; i < 64 && take_answer(std::nullopt); ++i) {
    }
  }

  // Reads what is waiting without blocking. With `seq` the first answer to that request; without,
  // any answer (to throw it away). Someone else's packets are skipped.
  std::optional<IcmpAnswer> take_answer(std::optional<std::uint16_t> seq) {
    // Bounded: a flood of foreign ICMP packets must not keep the prober here past its time-out.
    for (int reads = 0; reads < 256; ++reads) {
      if (!raw_) {
        if (auto queued = read_error_queue()) {
          if (!seq || queued->seq == *seq) return queued->answer;
          continue;
        }
      }
      std::uint8_t buf[1500];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(fd_.get(), buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) {
        // A pending socket error (an ICMP error noted on the datagram socket) reads as a failed
        // receive; its details wait on the error queue.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
        if (raw_) return std::nullopt;
        continue;
      }
      const std::span<const std::uint8_t> got(buf, static_cast<std::size_t>(n));
      if (raw_) {
        if (!seq) return IcmpAnswer{};
        if (auto a = read_raw_icmp_answer(got, id_, *seq)) return a;
        continue;
      }
      if (got.size() < 8 || got[0] != 0) continue;
      if (!seq) return IcmpAnswer{};
      if (be16(&got[6]) == *seq) return IcmpAnswer{ntohl(from.sin_addr.s_addr), kIcmpSuccess, 0};
    }
    return std::nullopt;
  }

  struct Queued {
    IcmpAnswer answer;
    std::uint16_t seq = 0;  // of the request the router quoted
  };
  // The next router error of the error queue, if any.
  std::optional<Queued> read_error_queue() {
    for (;;) {
      std::uint8_t data[576];
      alignas(cmsghdr) std::uint8_t control[512];
      sockaddr_in name{};
      iovec iov{data, sizeof data};
      msghdr msg{};
      msg.msg_name = &name;
      msg.msg_namelen = sizeof name;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      const ssize_t n = ::recvmsg(fd_.get(), &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
      if (n < 0) return std::nullopt;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR) continue;
        const auto* ee = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
        if (ee->ee_origin != SO_EE_ORIGIN_ICMP) continue;
        const auto* offender = reinterpret_cast<const sockaddr_in*>(SO_EE_OFFENDER(ee));
        // The queued data is the ICMP header of the request the router quoted.
        const std::uint16_t quoted_seq = n >= 8 ? be16(data + 6) : 0;
        const std::uint32_t status = ee->ee_type == 11 ? kIcmpTtlExpiredTransit : kIcmpOtherAnswer;
        return Queued{IcmpAnswer{ntohl(offender->sin_addr.s_addr), status, 0}, quoted_seq};
      }
    }
  }

  Fd fd_;
  bool raw_;
  std::uint16_t id_;
  std::uint16_t seq_ = 0;
};

std::uint16_t next_raw_identifier() {
  static std::atomic<std::uint16_t> counter{0};
  return static_cast<std::uint16_t>(static_cast<unsigned>(::getpid()) * 31u + counter++);
}

// The sockets of the process as inode numbers.
std::unordered_set<std::uint64_t> socket_inodes(std::uint32_t pid) {
  std::unordered_set<std::uint64_t> inodes;
  const std::string dir = "/proc/" + format_uint(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return inodes;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[64];
    const ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string_view link(target, static_cast<std::size_t>(n));
    if (!link.starts_with("socket:[") || !link.ends_with("]")) continue;
    unsigned long long inode = 0;
    if (parse_u64(link.substr(8, link.size() - 9), inode, false)) inodes.insert(inode);
  }
  ::closedir(d);
  return inodes;
}

// Ports a filter names one by one; a longer list (no game holds one) passes every port on.
constexpr std::size_t kFilterPortsMax = 64;

// The kernel's filter of the capture, classic BPF over the network-layer packet (the socket's
// datagrams begin at the IP header): IPv4 UDP packets sent from `local` or to it, and with
// `ports` only those whose port on the local side is one of them. Everything else stays in the
// kernel, so the other traffic of the machine (downloads, a stream in the browser) never wakes
// the program.
std::vector<sock_filter> capture_filter(Ipv4 local, const std::vector<std::uint16_t>* ports) {
  const bool every_port = !ports || ports->size() > kFilterPortsMax;
  const std::size_t n = every_port ? 0 : ports->size();
  // The layout: the checks of the sent side, of the received side, then the two answers.
  const std::size_t side = every_port ? 1 : 1 + n;
  const std::size_t received = 7 + side;
  const std::size_t drop = received + 2 + side;
  const std::size_t keep = drop + 1;
  std::vector<sock_filter> f;
  const auto to = [&](std::size_t target) { return static_cast<std::uint8_t>(target - (f.size() + 1)); };
  const auto port_checks = [&](std::uint32_t offset) {
    if (every_port) {
      f.push_back(BPF_STMT(BPF_JMP | BPF_JA, static_cast<std::uint32_t>(keep - (f.size() + 1))));
      return;
    }
    f.push_back(BPF_STMT(BPF_LD | BPF_H | BPF_IND, offset));
    for (const std::uint16_t port : *ports) f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, port, to(keep), 0));
  };
  f.push_back(BPF_STMT(BPF_LD | BPF_H | BPF_ABS, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_PROTOCOL)));
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_IP, 0, to(drop)));
  f.push_back(BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9));
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_UDP, 0, to(drop)));
  f.push_back(BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0));  // the IP header's length
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 12));  // the source address
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, local, 0, to(received)));
  port_checks(0);  // the source port
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 16));  // the destination address
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, local, 0, to(drop)));
  port_checks(2);  // the destination port
  f.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
  f.push_back(BPF_STMT(BPF_RET | BPF_K, 0x40000));  // the whole packet
  return f;
}

bool attach_filter(int fd, const std::vector<sock_filter>& filter) {
  sock_fprog program{static_cast<unsigned short>(filter.size()), const_cast<sock_filter*>(filter.data())};
  return ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

// Sees both directions of one interface. On the loopback interface every packet passes twice
// (out and back in); only the incoming copy is kept, so each packet counts once.
class PacketCapture final : public CaptureSocket {
 public:
  PacketCapture(int fd, Ipv4 local, bool loopback) : fd_(fd), local_(local), loopback_(loopback) {}
  std::size_t receive(std::span<std::uint8_t> buffer) override {
    sockaddr_ll from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd_.get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) return 0;
    if (loopback_ && from.sll_pkttype == PACKET_OUTGOING) return 0;
    return static_cast<std::size_t>(n);
  }
  // A filter that cannot be attached leaves the one before: the caller's own test still decides.
  void only_ports(std::span<const std::uint16_t> ports) override {
    const std::vector<std::uint16_t> list(ports.begin(), ports.end());
    (void)attach_filter(fd_.get(), capture_filter(local_, &list));
  }

 private:
  Fd fd_;
  Ipv4 local_;
  bool loopback_;
};

struct Interface {
  unsigned index = 0;
  bool loopback = false;
};

std::optional<Interface> interface_holding(Ipv4 local) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<Interface> found;
  for (const ifaddrs* i = list; i && !found; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr) != local) continue;
    const unsigned index = ::if_nametoindex(i->ifa_name);
    if (index != 0) found = Interface{index, (i->ifa_flags & IFF_LOOPBACK) != 0};
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace

std::unique_ptr<IcmpHandle> NetSystem::icmp_open() {
  Fd dgram(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (dgram.get() >= 0) {
    const int on = 1;
    ::setsockopt(dgram.get(), SOL_IP, IP_RECVERR, &on, sizeof on);
    return std::make_unique<PosixIcmp>(dgram.release(), false, 0);
  }
  Fd raw(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (raw.get() >= 0) return std::make_unique<PosixIcmp>(raw.release(), true, next_raw_identifier());
  return nullptr;
}

std::optional<std::string> NetSystem::reverse_name(Ipv4 address) {
  const sockaddr_in at = ipv4_address(address, 0);
  char host[256] = {};
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&at), sizeof at, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
    return std::nullopt;
  std::string name(host);
  if (name.empty() || !is_valid_utf8(name)) return std::nullopt;
  return name;
}

std::vector<std::uint16_t> NetSystem::udp_ports_of(std::uint32_t pid) {
  const auto table = read_file_bytes("/proc/net/udp");
  if (!table) return {};
  const auto inodes = socket_inodes(pid);
  std::vector<std::uint16_t> ports;
  for (const auto& row : parse_proc_net_udp(*table))
    if (row.inode != 0 && inodes.contains(row.inode)) ports.push_back(row.port);
  return ports;
}

std::expected<std::unique_ptr<CaptureSocket>, std::string> NetSystem::capture_open(Ipv4 local) {
  // Opened for no protocol, the socket takes no frame before it is bound with its filter in place.
  Fd fd(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    // The reason names the code the Windows capture gives for the same refusal.
    const int code = (errno == EPERM || errno == EACCES) ? kAccessDeniedCode : errno;
    return std::unexpected("socket " + format_int(code));
  }
  const auto where = interface_holding(local);
  if (!where) return std::unexpected("bind " + format_int(EADDRNOTAVAIL));
  // Without its filter the socket would hand over every frame of the interface.
  if (!attach_filter(fd.get(), capture_filter(local, nullptr))) return std::unexpected("bind " + format_int(errno));
  // Bound for every protocol: the kernel hands a packet socket of one protocol the frames its
  // interface receives only, and the game's sent packets are those of every protocol's taps.
  sockaddr_ll at{};
  at.sll_family = AF_PACKET;
  at.sll_protocol = htons(ETH_P_ALL);
  at.sll_ifindex = static_cast<int>(where->index);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0)
    return std::unexpected("bind " + format_int(errno));
  const timeval second{1, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second);
  return std::make_unique<PacketCapture>(fd.release(), local, where->loopback);
}

NetTraceSession NetSystem::trace_start() {
  static std::atomic<bool> said{false};
  if (!said.exchange(true))
    log_line("Linux: sin seguimiento de red del núcleo por proceso (sustituto): no se cuentan las descargas del juego.");
  return NetTraceSession{};
}

void NetSystem::trace_stop() {}

}  // namespace norvane
