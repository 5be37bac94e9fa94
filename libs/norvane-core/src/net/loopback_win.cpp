// Who listens on a loopback port on Windows: the system's table of IPv4 listeners with the process
// that owns each (readable without administrator rights).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include "norvane-core/net/loopback.h"

namespace norvane {

std::vector<std::uint32_t> system_loopback_listener_pids(std::uint16_t port) {
  std::vector<unsigned char> buf;
  DWORD size = 0;
  DWORD r = ERROR_INSUFFICIENT_BUFFER;
  // The table may grow between the size query and the read: a few tries.
  for (int i = 0; i < 4 && r == ERROR_INSUFFICIENT_BUFFER; ++i) {
    buf.resize(size ? size : sizeof(MIB_TCPTABLE_OWNER_PID));
    size = static_cast<DWORD>(buf.size());
    r = GetExtendedTcpTable(buf.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
  }
  std::vector<std::uint32_t> exact, any;
  if (r != NO_ERROR) return exact;
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table->table[i];
    if (ntohs(static_cast<u_short>(row.dwLocalPort)) != port) continue;
    if (row.dwLocalAddr == htonl(INADDR_LOOPBACK)) exact.push_back(row.dwOwningPid);
    else if (row.dwLocalAddr == htonl(INADDR_ANY)) any.push_back(row.dwOwningPid);
  }
  return exact.empty() ? any : exact;
}

}  // namespace norvane
