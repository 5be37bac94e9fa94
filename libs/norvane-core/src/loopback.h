// A one-shot TCP exchange with a program on this machine: connect to 127.0.0.1, send a request,
// read until the other side closes. Used by the single-instance probe; never reaches another host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvane {

// Nothing when the connection or the send fails. Once the request is sent the result is present:
// everything read until the peer closed, a read failed or a read waited `recv_timeout_ms` (so it
// may be empty or cut short).
std::optional<std::string> loopback_exchange(std::uint16_t port, std::string_view request, int recv_timeout_ms);

}  // namespace norvane
