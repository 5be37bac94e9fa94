// A one-shot TCP exchange with a program on this machine: connect to 127.0.0.1, send a request,
// read until the other side closes; and which processes listen on a loopback port. Used by the
// single-instance probe; never reaches another host.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

// Nothing when the connection or the send fails. Once the request is sent the result is present:
// everything read until the peer closed, a read failed or a read waited `recv_timeout_ms` (so it
// may be empty or cut short).
std::optional<std::string> loopback_exchange(std::uint16_t port, std::string_view request, int recv_timeout_ms);

// The processes that hold the listening TCP socket a connection to 127.0.0.1:port reaches: the
// one bound to 127.0.0.1 itself, else one bound to every address. Empty when nobody listens or the
// owner cannot be seen (on Linux, a process of another process list). Windows reads the system's
// table of listeners with their owners; Linux the kernel's socket table and each process's
// descriptors.
// A system that keeps no owner with a listener lists it as process 0 (Wine 8 does).
std::vector<std::uint32_t> loopback_listener_pids(std::uint16_t port);
// The system's own answer, which loopback_listener_pids gives unless a test replaced it.
std::vector<std::uint32_t> system_loopback_listener_pids(std::uint16_t port);
// Tests: who listens, answered by `fake` (an empty function: the system again).
void set_loopback_listeners_for_tests(std::function<std::vector<std::uint32_t>(std::uint16_t)> fake);

}  // namespace norvane
