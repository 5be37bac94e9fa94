// Hexadecimal texts for the update library's tests: digests, keys and bytes handed to oracles.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace norvane::testing {

inline std::string hex_of(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // The cast keeps a byte above 0x7F from becoming a negative index where char is signed: 0xE9
    // gives digits 14 and 9, "e9".
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

template <std::size_t N>
std::string hex_of(const std::array<std::uint8_t, N>& bytes) {
  return hex_of(std::string_view(reinterpret_cast<const char*>(bytes.data()), N));
}

inline std::string unhex(std::string_view hex) {
  std::string out;
  // The loop reads whole pairs, so "4a6" gives the single byte 0x4A; std::stoi throws on a pair
  // such as "zz".
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

}  // namespace norvane::testing
