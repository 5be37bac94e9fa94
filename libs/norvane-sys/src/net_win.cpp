// Windows network sources: the ICMP helper's echo, the UDP table with owning processes, the raw
// socket in receive-all mode, and the real-time kernel network trace session.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <icmpapi.h>
#include <evntrace.h>
#include <evntcons.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"
#include "norvane-sys/net.h"

namespace norvane {

namespace {

// Runs WSAStartup a single time per process, even when several threads arrive together. Every path
// that uses sockets or name lookup must call it first, since Winsock functions fail until startup
// has run.
void winsock_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// Owns the ICMP helper handle from construction on and closes it on destruction, so nothing else
// may close it.
class WinIcmp final : public IcmpHandle {
 public:
  explicit WinIcmp(HANDLE h) : h_(h) {}
  ~WinIcmp() override { IcmpCloseHandle(h_); }

  std::optional<IcmpAnswer> echo(Ipv4 target, std::string_view payload, std::optional<std::uint8_t> ttl,
                                 std::uint32_t timeout_ms) override {
    // Must hold an ICMP_ECHO_REPLY plus the echoed data, at most 32 bytes here. The alignment
    // matters because the buffer is read back below through a structure that holds pointers.
    alignas(8) unsigned char reply[256] = {};
    IP_OPTION_INFORMATION options{};
    // Without a ttl the options pointer passed below is null, so this 0 is never sent and the
    // system default applies.
    options.Ttl = ttl.value_or(0);
    char data[32] = {};
    // Copy and send length use the same limit: a 40-byte payload sends its first 32 bytes.
    std::memcpy(data, payload.data(), std::min(payload.size(), sizeof data));
    const DWORD n = IcmpSendEcho(h_, htonl(target), data, static_cast<WORD>(std::min(payload.size(), sizeof data)),
                                 ttl ? &options : nullptr, reply, sizeof reply, timeout_ms);
    // Zero stored replies means a timeout or a failure. A stored reply is not always the target's:
    // Status and Address are handed on unjudged, so the caller has to check them.
    if (n == 0) return std::nullopt;
    const auto* r = reinterpret_cast<const ICMP_ECHO_REPLY*>(reply);
    return IcmpAnswer{ntohl(r->Address), static_cast<std::uint32_t>(r->Status), static_cast<std::uint32_t>(r->RoundTripTime)};
  }

 private:
  HANDLE h_;
};

// Takes over a bound socket already in receive-all mode. The destructor turns that mode off before
// closing the socket.
class RawCapture final : public CaptureSocket {
 public:
  explicit RawCapture(SOCKET s) : s_(s) {}
  ~RawCapture() override {
    DWORD off = RCVALL_OFF, got = 0;
    WSAIoctl(s_, SIO_RCVALL, &off, sizeof off, nullptr, 0, &got, nullptr, nullptr);
    closesocket(s_);
  }
  // Returns 0 for a time-out and for an error alike. capture_open sets a one-second time-out, so a
  // loop around this call regains control regularly even on a silent network.
  std::size_t receive(std::span<std::uint8_t> buffer) override {
    const int n = recv(s_, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

 private:
  SOCKET s_;
};

// ---- The kernel network trace ----

const GUID kKernelNetworkProvider = {0x7DD42A49, 0x5329, 0x4832, {0x8D, 0xFD, 0x43, 0xD9, 0x79, 0x15, 0x3A, 0x88}};
// 120 bytes of structure plus 2048 bytes behind it, where LoggerNameOffset tells the system to put
// the session name.
constexpr ULONG kPropertiesSize = 2168;
constexpr ULONG kEventIdFilterType = 0x80000200;  // EVENT_FILTER_TYPE_EVENT_ID
static_assert(sizeof(EVENT_TRACE_PROPERTIES) == 120);

const std::u16string& session_name() {
  static const std::u16string name = to_wide(kNetTraceSessionName);
  return name;
}

struct alignas(8) PropertiesBlock {
  unsigned char bytes[kPropertiesSize];
};

// The returned pointer aliases the block and is valid only as long as the block lives. Start and
// stop both use it, because each call needs a zeroed buffer with its size and name offset set.
EVENT_TRACE_PROPERTIES* fill_properties(PropertiesBlock& block) {
  std::memset(block.bytes, 0, sizeof block.bytes);
  auto* p = reinterpret_cast<EVENT_TRACE_PROPERTIES*>(block.bytes);
  p->Wnode.BufferSize = kPropertiesSize;
  p->Wnode.Flags = WNODE_FLAG_TRACED_GUID;
  p->Wnode.ClientContext = 1;  // query-performance-counter time stamps
  p->LogFileMode = EVENT_TRACE_REAL_TIME_MODE;
  // Sizes are in kilobytes: 4 to 16 buffers of 64 KB give 256 KB to 1 MB.
  p->BufferSize = 64;
  p->MinimumBuffers = 4;
  p->MaximumBuffers = 16;
  // In seconds: a part-filled buffer is delivered after about one second instead of waiting until
  // it is full.
  p->FlushTimer = 1;
  p->LoggerNameOffset = sizeof(EVENT_TRACE_PROPERTIES);
  return p;
}

// Runs on the thread that sits in ProcessTrace. The span points into the record's own buffer, so
// its bytes must not be kept after the callback returns.
void WINAPI on_event(PEVENT_RECORD record) {
  etw_net_event_cb(NetTraceEvent{record->EventHeader.EventDescriptor.Id,
                                 std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(record->UserData),
                                                               record->UserDataLength)});
}

bool enable_provider(TRACEHANDLE session, bool with_filter) {
  // Filter in the event ids the callback counts: the others never reach the session.
  alignas(8) unsigned char filter[20] = {1, 0, 8, 0};
  // The header bytes above read: 1 to include the listed ids, a reserved 0, then the count 8 as a
  // little-endian 16-bit value. The ids follow at offset 4, so 4 + 8 * 2 fills the 20 bytes
  // exactly.
  const std::uint16_t ids[8] = {42, 58, 43, 59, 10, 26, 11, 27};
  std::memcpy(filter + 4, ids, sizeof ids);
  EVENT_FILTER_DESCRIPTOR desc{};
  desc.Ptr = reinterpret_cast<ULONGLONG>(filter);
  desc.Size = sizeof filter;
  desc.Type = kEventIdFilterType;
  ENABLE_TRACE_PARAMETERS params{};
  params.Version = ENABLE_TRACE_PARAMETERS_VERSION_2;
  params.EnableFilterDesc = &desc;
  params.FilterDescCount = 1;
  return EnableTraceEx2(session, &kKernelNetworkProvider, EVENT_CONTROL_CODE_ENABLE_PROVIDER, 4, 0x30, 0, 0,
                        with_filter ? &params : nullptr) == ERROR_SUCCESS;
}

// Blocks in ProcessTrace until the session stops, then closes the consumer handle and clears the
// flag. The shared_ptr is taken by value so the flag outlives the NetTraceSession that started
// this detached thread.
void net_trace_consumer(TRACEHANDLE handle, std::shared_ptr<std::atomic<bool>> running) {
  ProcessTrace(&handle, 1, nullptr, nullptr);
  CloseTrace(handle);
  *running = false;
}

}  // namespace

std::unique_ptr<IcmpHandle> NetSystem::icmp_open() {
  HANDLE h = IcmpCreateFile();
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return nullptr;
  return std::make_unique<WinIcmp>(h);
}

std::optional<std::string> NetSystem::reverse_name(Ipv4 address) {
  winsock_once();
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(address);
  wchar_t host[256] = {};
  // NI_NAMEREQD makes an address without a name fail instead of coming back as its digits.
  if (GetNameInfoW(reinterpret_cast<const sockaddr*>(&at), sizeof at, host, 256, nullptr, 0, NI_NAMEREQD) != 0)
    return std::nullopt;
  const std::u16string_view wide(reinterpret_cast<const char16_t*>(host));
  // A name with an unpaired surrogate is no name at all (it would come out with U+FFFD in it).
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const char16_t c = wide[i];
    // D83D followed by DE00 is a pair and both units are skipped; D83D followed by 0041 falls to
    // the branch below and rejects the name.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return std::nullopt;
    }
  }
  if (wide.empty()) return std::nullopt;
  return from_wide(wide);
}

std::vector<std::uint16_t> NetSystem::udp_ports_of(std::uint32_t pid) {
  DWORD size = 0;
  // The first call only asks for the size. The 4096 spare bytes added below hold about 341 more
  // 12-byte rows; if the table grows beyond that, the second call fails and the result is empty.
  GetExtendedUdpTable(nullptr, &size, FALSE, AF_INET, UDP_TABLE_OWNER_PID, 0);
  if (size == 0) return {};
  // Room for rows that appear between the two calls.
  size += 4096;
  std::vector<std::uint8_t> table(size);
  if (GetExtendedUdpTable(table.data(), &size, FALSE, AF_INET, UDP_TABLE_OWNER_PID, 0) != NO_ERROR) return {};
  return udp_ports_in_owner_table(std::span<const std::uint8_t>(table.data(), std::min<std::size_t>(size, table.size())), pid);
}

std::expected<std::unique_ptr<CaptureSocket>, std::string> NetSystem::capture_open(Ipv4 local) {
  winsock_once();
  SOCKET s = socket(AF_INET, SOCK_RAW, IPPROTO_IP);
  if (s == INVALID_SOCKET) return std::unexpected("socket " + format_int(WSAGetLastError()));
  // The reason is built before this runs, so WSAGetLastError is read before the clean-up calls can
  // overwrite it.
  auto give_up = [&](std::string reason) {
    DWORD off = RCVALL_OFF, got = 0;
    WSAIoctl(s, SIO_RCVALL, &off, sizeof off, nullptr, 0, &got, nullptr, nullptr);
    closesocket(s);
    return std::unexpected(std::move(reason));
  };
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(local);
  // Receive-all works on one interface, so the socket must be bound to a local address before
  // SIO_RCVALL.
  if (bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) == SOCKET_ERROR)
    return give_up("bind " + format_int(WSAGetLastError()));
  const DWORD on = 1;
  setsockopt(s, IPPROTO_IP, IP_HDRINCL, reinterpret_cast<const char*>(&on), sizeof on);
  const DWORD second = 1000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&second), sizeof second);
  DWORD all = RCVALL_ON, got = 0;
  if (WSAIoctl(s, SIO_RCVALL, &all, sizeof all, nullptr, 0, &got, nullptr, nullptr) == SOCKET_ERROR)
    return give_up("SIO_RCVALL " + format_int(WSAGetLastError()) + " (requiere administrador)");
  return std::make_unique<RawCapture>(s);
}

NetTraceSession NetSystem::trace_start() {
  NetTraceSession session;
  // A session of the same name left by an earlier run or an earlier start goes first.
  trace_stop();
  PropertiesBlock block;
  TRACEHANDLE handle = 0;
  if (StartTraceW(&handle, reinterpret_cast<LPCWSTR>(session_name().c_str()), fill_properties(block)) != ERROR_SUCCESS)
    return session;
  // Tries the id filter first and falls back to the unfiltered provider if the system refuses it.
  if (!enable_provider(handle, true) && !enable_provider(handle, false)) {
    trace_stop();
    return session;
  }
  // LoggerName is a non-const pointer, hence a private copy, which must live until OpenTraceW
  // returns.
  std::u16string name = session_name();
  EVENT_TRACE_LOGFILEW log{};
  log.LoggerName = reinterpret_cast<LPWSTR>(name.data());
  log.ProcessTraceMode = PROCESS_TRACE_MODE_REAL_TIME | PROCESS_TRACE_MODE_EVENT_RECORD;
  log.EventRecordCallback = on_event;
  const TRACEHANDLE consumer = OpenTraceW(&log);
  // The invalid handle is tested in both its 64-bit and its 32-bit form.
  if (consumer == static_cast<TRACEHANDLE>(-1) || consumer == 0xFFFFFFFFull) {
    trace_stop();
    return session;
  }
  *session.running = true;
  // The flag is raised before the thread starts; the other way round, a consumer that ended at
  // once could have its false overwritten by true. Stopping the session is what makes the thread
  // finish.
  std::thread(net_trace_consumer, consumer, session.running).detach();
  return session;
}

// Stops the session by name, so it needs no handle and also reaches a session left by another run.
// The result is ignored because finding no such session is normal.
void NetSystem::trace_stop() {
  PropertiesBlock block;
  ControlTraceW(0, reinterpret_cast<LPCWSTR>(session_name().c_str()), fill_properties(block), EVENT_TRACE_CONTROL_STOP);
}

}  // namespace norvane
