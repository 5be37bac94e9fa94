// Who listens on a loopback port on Linux: the socket's inode from the kernel's table of IPv4
// sockets, then every process that holds a descriptor on that socket.
#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "norvane-core/net/loopback.h"

namespace norvane {

namespace {

constexpr const char* kListen = "0A";

// The inodes of the listening sockets on `port`: those bound to 127.0.0.1, else those bound to
// every address. A line reads "sl local rem st tx:rx tr:when retr uid timeout inode …", the
// address as the kernel's four bytes printed as one hexadecimal number, the port in host order.
std::vector<std::string> listening_inodes(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::vector<std::string> exact, any;
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
    const auto colon = local.find(':');
    if (state != kListen || colon != 8 || inode == "0") continue;
    const unsigned long address = std::strtoul(local.substr(0, colon).c_str(), nullptr, 16);
    const unsigned long bound = std::strtoul(local.c_str() + colon + 1, nullptr, 16);
    if (bound != port) continue;
    if (address == htonl(INADDR_LOOPBACK)) exact.push_back(inode);
    else if (address == htonl(INADDR_ANY)) any.push_back(inode);
  }
  return exact.empty() ? any : exact;
}

bool all_digits(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// Whether a descriptor of the process is one of the sockets.
bool holds_socket(const std::string& pid, const std::vector<std::string>& links) {
  const std::string fds = "/proc/" + pid + "/fd";
  DIR* dir = ::opendir(fds.c_str());
  if (!dir) return false;
  bool held = false;
  char target[64];
  while (!held) {
    const dirent* e = ::readdir(dir);
    if (!e) break;
    if (!all_digits(e->d_name)) continue;
    const ssize_t n = ::readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string_view link(target, static_cast<std::size_t>(n));
    for (const auto& want : links)
      if (link == want) held = true;
  }
  ::closedir(dir);
  return held;
}

}  // namespace

std::vector<std::uint32_t> system_loopback_listener_pids(std::uint16_t port) {
  std::vector<std::string> links;
  for (const auto& inode : listening_inodes(port)) links.push_back("socket:[" + inode + "]");
  std::vector<std::uint32_t> owners;
  if (links.empty()) return owners;
  DIR* proc = ::opendir("/proc");
  if (!proc) return owners;
  while (const dirent* e = ::readdir(proc)) {
    if (!all_digits(e->d_name) || !holds_socket(e->d_name, links)) continue;
    const unsigned long pid = std::strtoul(e->d_name, nullptr, 10);
    if (pid > 0 && pid <= 0xFFFFFFFFUL) owners.push_back(static_cast<std::uint32_t>(pid));
  }
  ::closedir(proc);
  return owners;
}

}  // namespace norvane
