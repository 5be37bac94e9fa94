// Linux only: how a libcurl failure reads as a Windows network error code and secure-failure
// flags (kept apart so the table can be tested on its own).
#pragma once

#include <cstdint>

namespace norvane {

struct NetworkFailure {
  std::int32_t code = 0;
  std::uint32_t flags = 0;
};
// `verify_result` is the certificate check's result code (OpenSSL's numbering).
NetworkFailure map_curl_failure(int curl_code, long verify_result);

}  // namespace norvane
