// CRC-32 against zlib's, on random data of every length around the table and folding steps.
#include "norvane-core/coders/crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <utility>

#ifndef _WIN32
#include <zlib.h>
#endif

namespace norvane {
namespace TVN_TEST_NS {

#ifndef _WIN32
std::uint32_t zlib_crc32(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string random_bytes(std::uint64_t seed, std::size_t n) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}
#endif

// Known values, short ones through the byte tables and long ones through the folding, on every
// target.
TEST(Crc32, CheckValues) {
  std::string ramp;
  for (int i = 0; i < 40 * 256; ++i) ramp += static_cast<char>(i & 0xFF);
  const std::pair<std::string, std::uint32_t> cases[] = {
      {"", 0u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {std::string(100000, 'a'), 0x1BE2FA87u},
      {ramp, 0xBBCE3B9Du},
  };
  for (const auto& [bytes, crc] : cases) EXPECT_EQ(crc32(bytes), crc) << bytes.size() << " bytes";
}

TEST(Crc32, MatchesZlibOnLongInputs) {
#ifdef _WIN32
  GTEST_SKIP() << "zlib, the reference, is checked on Linux";
#else
  for (std::size_t len : {0u, 1u, 3u, 100u, 4096u, 100001u, 3000000u}) {
    const std::string data = random_bytes(len, len);
    EXPECT_EQ(crc32(data), zlib_crc32(data)) << len;
  }
#endif
}

// Past 64 bytes the processor's carry-less multiply takes the whole 16-byte steps, if it has it;
// the eight-byte steps and single bytes take the rest.
TEST(Crc32, EveryLengthAndStartAroundTheEightAndSixteenByteSteps) {
#ifdef _WIN32
  GTEST_SKIP() << "zlib, the reference, is checked on Linux";
#else
  const std::string data = random_bytes(64, 300);
  for (std::size_t start = 0; start < 8; ++start) {
    for (std::size_t len = 0; start + len <= data.size(); ++len) {
      const std::string_view part = std::string_view(data).substr(start, len);
      EXPECT_EQ(crc32(part), zlib_crc32(part)) << start << "+" << len;
    }
  }
#endif
}

}  // namespace TVN_TEST_NS
}  // namespace norvane
