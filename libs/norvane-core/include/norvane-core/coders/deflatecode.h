// What the DEFLATE decoder (inflate.h) and the capture coder share about Huffman codes: the rule
// the decoder applies to the code lengths of a block before decoding with them (the same codes
// zlib accepts, so that the program's readers of compressed data, capture files and update
// packages, refuse every stream zlib refuses rather than decoding a damaged one), and the bit
// order codes are sent in.
#pragma once

#include <cstdint>

namespace norvane {

enum class DeflateCode { kCodeLengths, kLiteralsOrDistances };

// Whether codes with counts[len] codes of each length 1–15 (counts has 16 entries) may be used: never over-subscribed;
// complete, except that a literal/length or distance code may be a single code of one bit; an
// empty code-length code is refused, an empty distance code is not (using it is an error).
inline bool deflate_code_usable(const std::uint16_t* counts, DeflateCode kind) {
  int left = 1, longest = 0;
  for (int len = 1; len <= 15; ++len) {
    left = (left << 1) - counts[len];
    if (left < 0) return false;
    if (counts[len] != 0) longest = len;
  }
  if (longest == 0) return kind == DeflateCode::kLiteralsOrDistances;
  return left == 0 || (kind == DeflateCode::kLiteralsOrDistances && longest == 1);
}

// The low `length` bits of a code in reverse order: a Huffman code is sent from its last bit, so
// this is the code as the stream's bit reader meets it.
inline unsigned reverse_bits(unsigned code, unsigned length) {
  unsigned r = 0;
  for (unsigned i = 0; i < length; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

// The most literal/length and distance codes a dynamic block may declare (zlib's limits).
constexpr unsigned kDeflateMaxLiteralCodes = 286;
constexpr unsigned kDeflateMaxDistanceCodes = 30;

}  // namespace norvane
