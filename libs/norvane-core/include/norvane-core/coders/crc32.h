// CRC-32 of zip, gzip and IEEE 802.3 (reflected polynomial 0xEDB88320, all-ones start, final
// complement), for the capture files' gzip members and the update package's entries.
#pragma once

#include <cstdint>
#include <string_view>

namespace norvane {

std::uint32_t crc32(std::string_view bytes);

}  // namespace norvane
