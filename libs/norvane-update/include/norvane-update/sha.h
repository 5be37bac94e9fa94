// SHA-256 (streaming) and SHA-512 (one-shot) of FIPS 180-4, and HMAC-SHA256 (RFC 2104), carried
// by the updater itself. The download flow hashes the package chunk by chunk while writing it; the
// signature check hashes R, the key and the manifest text with SHA-512; the seals of the program's
// state files are HMAC-SHA256 under the installation's key. No other variant, no state shared.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace norvane {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha512Digest = std::array<std::uint8_t, 64>;

// The streaming state: at most one incomplete block of the message is ever held.
struct Sha256Hasher {
  std::array<std::uint8_t, 64> pending{};  // bytes of the current incomplete block
  std::size_t pending_len = 0;             // 0 to 63 between calls
  std::array<std::uint32_t, 8> state{};    // chaining value H0..H7
  std::uint64_t total = 0;                 // message bytes fed so far
};

Sha256Hasher sha256_new();
// Any split of the same message into updates gives the same digest.
void sha256_update(Sha256Hasher& hasher, std::string_view bytes);
// The compression function over one 64-byte block.
void sha256_block(std::array<std::uint32_t, 8>& state, const std::uint8_t* block);
// Pads the message and gives the digest; the hasher is used up.
Sha256Digest sha256_finish(Sha256Hasher&& hasher);
// 64 lower-case hexadecimal digits.
std::string sha256_hex(const Sha256Digest& digest);

Sha512Digest sha512(std::string_view bytes);

// The keyed digest of `message` under `key` (RFC 2104 over SHA-256); a key longer than a block
// is hashed first, as the RFC says.
Sha256Digest hmac_sha256(std::string_view key, std::string_view message);
// Whether two digests are equal, in a time that does not depend on where they differ.
bool digests_equal(const Sha256Digest& a, const Sha256Digest& b);

}  // namespace norvane
