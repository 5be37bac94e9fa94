// SHA-256 and SHA-512 compression, padding and output order as FIPS 180-4 gives them.
#include "norvane-update/sha.h"

#include <algorithm>
#include <cstring>

namespace norvane {
namespace {

// Turns bytes into SHA-256 digests piece by piece, into SHA-512 digests in a single call, and into
// HMAC-SHA-256 tags built on the first. SHA-256 input goes from sha256_new through one or more
// sha256_update calls to sha256_finish, and between calls the hasher carries the chaining state,
// the byte total and fewer than 64 unprocessed bytes. sha512 keeps its state in a local array and
// so needs the whole input at once. The two block functions only fold complete blocks into a
// state; padding is left to sha256_finish and sha512.
constexpr std::array<std::uint32_t, 8> kSha256Init = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Round t adds entry t, so the order of the table is part of the algorithm, and one altered entry
// changes the digests.
constexpr std::uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Copied into a local state by each sha512 call, which is why calls share nothing and need no
// reset.
constexpr std::uint64_t kSha512Init[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

// Eighty entries, one for each round of sha512_block, indexed by the same t as the message
// schedule.
constexpr std::uint64_t kSha512K[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

// n has to lie between 1 and 31: at 0 the left shift would be by the full 32 bits, which C++
// leaves undefined. The callers pass fixed amounts inside that range.
constexpr std::uint32_t rotr32(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
// The same rule as rotr32 with 64 bits: n has to stay between 1 and 63.
constexpr std::uint64_t rotr64(std::uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Builds the word from single bytes, so the result does not depend on the host's byte order or on
// the alignment of p. The bytes 61 62 63 80 give 0x61626380. Four bytes must be readable at p.
std::uint32_t load_be32(const std::uint8_t* p) {
  // Each byte is widened to 32 unsigned bits before its shift; as a plain int, a byte of 0x80 or
  // more moved up by 24 would reach the sign bit.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

std::uint64_t load_be64(const std::uint8_t* p) {
  // The first four bytes form the high half, widened before the shift by 32 so that its bits are
  // kept.
  return (std::uint64_t{load_be32(p)} << 32) | load_be32(p + 4);
}

// Folds one 128-byte block into state in place. The caller supplies a full block, already padded
// if it is the last one.
void sha512_block(std::uint64_t state[8], const std::uint8_t* block) {
  std::uint64_t w[80];
  for (int t = 0; t < 16; ++t) w[t] = load_be64(block + 8 * t);
  // Each new word reads words 2, 7, 15 and 16 places back, so the schedule has to be filled in
  // ascending order.
  for (int t = 16; t < 80; ++t) {
    const std::uint64_t s0 = rotr64(w[t - 15], 1) ^ rotr64(w[t - 15], 8) ^ (w[t - 15] >> 7);
    const std::uint64_t s1 = rotr64(w[t - 2], 19) ^ rotr64(w[t - 2], 61) ^ (w[t - 2] >> 6);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  // The rounds work on copies because the old state is needed again for the additions at the end.
  std::uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
  std::uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
  // Eight rounds per pass with the working words' roles rotated instead of moved.
#define NORVANE_SHA512_ROUND(a, b, c, d, e, f, g, h, t)                                          \
  {                                                                                              \
    const std::uint64_t t1 = h + (rotr64(e, 14) ^ rotr64(e, 18) ^ rotr64(e, 41)) + ((e & f) ^ (~e & g)) + \
                             kSha512K[t] + w[t];                                                 \
    d += t1;                                                                                     \
    h = t1 + (rotr64(a, 28) ^ rotr64(a, 34) ^ rotr64(a, 39)) + ((a & b) ^ (a & c) ^ (b & c));    \
  }
  for (int t = 0; t < 80; t += 8) {
    // A round changes only the variables passed as d and h: d becomes the new e, and h the new a.
    // The next line therefore passes the names moved on by one place, and after eight lines each
    // name is back in its first role, ready for the next pass.
    NORVANE_SHA512_ROUND(a, b, c, d, e, f, g, h, t)
    NORVANE_SHA512_ROUND(h, a, b, c, d, e, f, g, t + 1)
    NORVANE_SHA512_ROUND(g, h, a, b, c, d, e, f, t + 2)
    NORVANE_SHA512_ROUND(f, g, h, a, b, c, d, e, t + 3)
    NORVANE_SHA512_ROUND(e, f, g, h, a, b, c, d, t + 4)
    NORVANE_SHA512_ROUND(d, e, f, g, h, a, b, c, t + 5)
    NORVANE_SHA512_ROUND(c, d, e, f, g, h, a, b, t + 6)
    NORVANE_SHA512_ROUND(b, c, d, e, f, g, h, a, t + 7)
  }
#undef NORVANE_SHA512_ROUND
  // Adding the old state back, modulo 2^64, chains this block to the earlier ones; without it the
  // rounds could be run backwards.
  state[0] += a; state[1] += b; state[2] += c; state[3] += d;
  state[4] += e; state[5] += f; state[6] += g; state[7] += h;
}

}  // namespace

// Sets only the chaining state. The byte total and pending_len come from the type's own initial
// values and have to be zero for sha256_update to work.
Sha256Hasher sha256_new() {
  Sha256Hasher h;
  h.state = kSha256Init;
  return h;
}

// Takes input in pieces of any size; how it is split does not change the digest. With 60 bytes
// pending and 100 arriving, 4 complete the pending block, 64 are compressed straight from the
// input and 32 are kept.
void sha256_update(Sha256Hasher& hasher, std::string_view bytes) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t len = bytes.size();
  hasher.total += len;
  // Older bytes come first in the message, so the pending block has to be completed before the
  // input is read directly.
  if (hasher.pending_len > 0) {
    const std::size_t take = std::min(len, 64 - hasher.pending_len);
    std::memcpy(hasher.pending.data() + hasher.pending_len, in, take);
    hasher.pending_len += take;
    in += take;
    len -= take;
    // Still not a full block: the input is used up and stays in pending for a later call.
    if (hasher.pending_len < 64) return;
    sha256_block(hasher.state, hasher.pending.data());
    hasher.pending_len = 0;
  }
  for (; len >= 64; in += 64, len -= 64) sha256_block(hasher.state, in);
  if (len > 0) std::memcpy(hasher.pending.data(), in, len);
  // When len is 0 this marks the buffer as empty; old bytes may remain in it but are not read.
  hasher.pending_len = len;
}

// The 64-byte, 32-bit counterpart of sha512_block, with 64 rounds and its own shift amounts.
// sha256_update calls it on the pending buffer or directly on the caller's input, so block needs
// no alignment.
void sha256_block(std::array<std::uint32_t, 8>& state, const std::uint8_t* block) {
  std::uint32_t w[64];
  for (int t = 0; t < 16; ++t) w[t] = load_be32(block + 4 * t);
  for (int t = 16; t < 64; ++t) {
    const std::uint32_t s0 = rotr32(w[t - 15], 7) ^ rotr32(w[t - 15], 18) ^ (w[t - 15] >> 3);
    const std::uint32_t s1 = rotr32(w[t - 2], 17) ^ rotr32(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
// t1 has to be computed before h is overwritten, since it uses the old h; the new h then takes t1
// and the untouched a, b and c.
#define NORVANE_SHA256_ROUND(a, b, c, d, e, f, g, h, t)                                         \
  {                                                                                             \
    const std::uint32_t t1 = h + (rotr32(e, 6) ^ rotr32(e, 11) ^ rotr32(e, 25)) + ((e & f) ^ (~e & g)) + \
                             kSha256K[t] + w[t];                                                \
    d += t1;                                                                                    \
    h = t1 + (rotr32(a, 2) ^ rotr32(a, 13) ^ rotr32(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));    \
  }
  for (int t = 0; t < 64; t += 8) {
    NORVANE_SHA256_ROUND(a, b, c, d, e, f, g, h, t)
    NORVANE_SHA256_ROUND(h, a, b, c, d, e, f, g, t + 1)
    NORVANE_SHA256_ROUND(g, h, a, b, c, d, e, f, t + 2)
    NORVANE_SHA256_ROUND(f, g, h, a, b, c, d, e, t + 3)
    NORVANE_SHA256_ROUND(e, f, g, h, a, b, c, d, t + 4)
    NORVANE_SHA256_ROUND(d, e, f, g, h, a, b, c, t + 5)
    NORVANE_SHA256_ROUND(c, d, e, f, g, h, a, b, t + 6)
    NORVANE_SHA256_ROUND(b, c, d, e, f, g, h, a, t + 7)
  }
#undef NORVANE_SHA256_ROUND
  state[0] += a; state[1] += b; state[2] += c; state[3] += d;
  state[4] += e; state[5] += f; state[6] += g; state[7] += h;
}

// Pads, then writes the state out in big-endian order. The padding changes the hasher itself, so
// it is spent afterwards and a new message needs a new sha256_new.
Sha256Digest sha256_finish(Sha256Hasher&& hasher) {
  // The bit count is taken before the padding goes through the same update path.
  const std::uint64_t bits = hasher.total * 8;
  // 72 bytes is the longest padding: the 0x80 byte, up to 63 zeros and the 8-byte length.
  std::uint8_t pad[72] = {0x80};
  // Chooses the zeros so that the length ends exactly on a block boundary. A total of 3 gives 52
  // zeros, and 3 + 1 + 52 + 8 = 64. A total of 56 gives 63 zeros and runs on to 128, because the
  // length no longer fits in the first block. Adding 64 undoes the unsigned wrap when the
  // remainder exceeds 55.
  const std::size_t zeros = (55 - hasher.total % 64 + 64) % 64;
  std::size_t n = 1 + zeros;
  // The bit count goes in with its highest byte first.
  for (int i = 7; i >= 0; --i) pad[n++] = static_cast<std::uint8_t>(bits >> (8 * i));
  sha256_update(hasher, std::string_view(reinterpret_cast<const char*>(pad), n));
  Sha256Digest out;
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = static_cast<std::uint8_t>(hasher.state[i] >> 24);
    out[4 * i + 1] = static_cast<std::uint8_t>(hasher.state[i] >> 16);
    out[4 * i + 2] = static_cast<std::uint8_t>(hasher.state[i] >> 8);
    out[4 * i + 3] = static_cast<std::uint8_t>(hasher.state[i]);
  }
  return out;
}

// Writes the high half of each byte first, in lowercase, so 0xAB becomes "ab". Text compared with
// the result has to be lowercase too.
std::string sha256_hex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (std::uint8_t b : digest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

Sha256Digest hmac_sha256(std::string_view key, std::string_view message) {
  // Zero-filled, so a key shorter than 64 bytes is extended with zeros.
  std::array<std::uint8_t, 64> block{};
  // Only a key longer than the block is replaced by its 32-byte digest; one of exactly 64 bytes is
  // used as it is.
  if (key.size() > block.size()) {
    Sha256Hasher h = sha256_new();
    sha256_update(h, key);
    const Sha256Digest hashed = sha256_finish(std::move(h));
    std::memcpy(block.data(), hashed.data(), hashed.size());
  } else {
    std::memcpy(block.data(), key.data(), key.size());
  }
  std::array<std::uint8_t, 64> pad{};
  // The view reads pad at the time of the call, so the same lambda serves both the inner and the
  // outer pad.
  const auto as_text = [&pad] { return std::string_view(reinterpret_cast<const char*>(pad.data()), pad.size()); };
  for (std::size_t i = 0; i < pad.size(); ++i) pad[i] = block[i] ^ 0x36;
  Sha256Hasher inner = sha256_new();
  sha256_update(inner, as_text());
  sha256_update(inner, message);
  const Sha256Digest inner_digest = sha256_finish(std::move(inner));
  // pad can be reused here because the inner hash is already finished. It is derived from block
  // again, not from the inner pad.
  for (std::size_t i = 0; i < pad.size(); ++i) pad[i] = block[i] ^ 0x5c;
  Sha256Hasher outer = sha256_new();
  sha256_update(outer, as_text());
  sha256_update(outer, std::string_view(reinterpret_cast<const char*>(inner_digest.data()), inner_digest.size()));
  return sha256_finish(std::move(outer));
}

// Collects the differences of all bytes without leaving early, so the number of steps does not
// show where two digests first differ.
bool digests_equal(const Sha256Digest& a, const Sha256Digest& b) {
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff = static_cast<std::uint8_t>(diff | (a[i] ^ b[i]));
  return diff == 0;
}

Sha512Digest sha512(std::string_view bytes) {
  const std::uint64_t len = bytes.size();
  std::uint64_t state[8];
  std::memcpy(state, kSha512Init, sizeof state);
  // Whole blocks straight from the input; only the tail is copied into the padded buffer.
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // Rounds down to a multiple of 128: 200 bytes give 128 here and a tail of 72.
  const std::size_t whole = bytes.size() / 128 * 128;
  for (std::size_t off = 0; off < whole; off += 128) sha512_block(state, p + off);

  std::string buf(bytes.substr(whole));
  // The zeros stop at 112 modulo 128 to leave 16 bytes for the length. A tail of 111 bytes fits in
  // one block; a tail of 112 spills over and makes two.
  buf += '\x80';
  while (buf.size() % 128 != 112) buf += '\0';
  // The length in bits is a 128-bit number: multiplying by 8 pushes the top three bits of len out
  // of low, and high keeps them.
  const std::uint64_t high = len >> 61, low = len << 3;
  for (int i = 7; i >= 0; --i) buf += static_cast<char>(high >> (8 * i));
  for (int i = 7; i >= 0; --i) buf += static_cast<char>(low >> (8 * i));
  const auto* tail = reinterpret_cast<const std::uint8_t*>(buf.data());
  for (std::size_t off = 0; off < buf.size(); off += 128) sha512_block(state, tail + off);

  Sha512Digest out;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) out[8 * i + j] = static_cast<std::uint8_t>(state[i] >> (56 - 8 * j));
  return out;
}

}  // namespace norvane
