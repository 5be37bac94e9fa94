// Raw DEFLATE decoding: a direct table for the short codes, canonical decoding bit by bit for the
// long ones and for the last bits of the input.
#include "norvane-core/coders/inflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "norvane-core/coders/deflatecode.h"

namespace norvane {

struct InflateOutputAccess {
  static std::string& bytes(InflateOutput& o) { return o.bytes_; }
  static std::size_t& size(InflateOutput& o) { return o.size_; }
};

namespace {

constexpr std::size_t kMaxMatch = 258;
// Bytes a match copy may write past its end: matches are copied in whole 16-byte steps.
constexpr std::size_t kCopySlack = 16;

// Order in which the code-length code lengths are sent.
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                         33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Bits least significant first; bytes are taken as they are needed.
struct BitReader {
  std::string_view data;
  std::size_t pos = 0;  // next byte not yet taken into `buffer`
  std::uint64_t buffer = 0;
  unsigned count = 0;
};

// Whole bytes are loaded ahead into the bit buffer; the bits beyond `count` are those of the
// following bytes, so positions computed from `count` are those of a reader that took each byte
// only when it needed it.
inline void refill(BitReader& r) {
  const std::size_t n = r.data.size();
  if (r.pos + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, r.data.data() + r.pos, 8);
    if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
    r.buffer |= word << r.count;
    const unsigned take = (63 - r.count) >> 3;
    r.pos += take;
    r.count += take * 8;
    return;
  }
  while (r.count <= 56 && r.pos < n) {
    r.buffer |= static_cast<std::uint64_t>(static_cast<unsigned char>(r.data[r.pos++])) << r.count;
    r.count += 8;
  }
}

inline std::uint32_t take_bits(BitReader& r, unsigned n) {
  const auto v = static_cast<std::uint32_t>(r.buffer & ((std::uint64_t{1} << n) - 1));
  r.buffer >>= n;
  r.count -= n;
  return v;
}

// n bits (at most 32) or false when the input ends first.
inline bool read_bits(BitReader& r, unsigned n, std::uint32_t& out) {
  if (r.count < n) {
    refill(r);
    if (r.count < n) return false;
  }
  out = take_bits(r, n);
  return true;
}

// The first byte after the last one the bits so far came from.
inline std::size_t consumed_bytes(const BitReader& r) { return r.pos - r.count / 8; }

// Codes of each length 1–15 and the coded symbols ordered by (length, symbol).
struct HuffmanTable {
  std::uint16_t counts[16] = {};
  std::vector<std::uint16_t> symbols;
};

HuffmanTable build_table(std::span<const std::uint8_t> lengths) {
  HuffmanTable t;
  for (auto l : lengths) ++t.counts[l & 15];
  t.counts[0] = 0;
  std::uint16_t offsets[16] = {};
  for (int len = 1; len < 15; ++len) offsets[len + 1] = static_cast<std::uint16_t>(offsets[len] + t.counts[len]);
  t.symbols.resize(offsets[15] + t.counts[15]);
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    const unsigned l = lengths[s] & 15;
    if (l != 0) t.symbols[offsets[l]++] = static_cast<std::uint16_t>(s);
  }
  return t;
}

// Bit-by-bit canonical decoding: the code is built most significant bit first and, after each
// bit, looked up among the codes of that length.
int decode_slow(const HuffmanTable& t, BitReader& r, InflateError& error) {
  int code = 0, first = 0, index = 0;
  for (int len = 1; len <= 15; ++len) {
    std::uint32_t bit;
    if (!read_bits(r, 1, bit)) {
      error = InflateError::kInputEnded;
      return -1;
    }
    code |= static_cast<int>(bit);
    const int count = t.counts[len];
    if (code - count < first) return t.symbols[static_cast<std::size_t>(index + (code - first))];
    index += count;
    first += count;
    first <<= 1;
    code <<= 1;
  }
  error = InflateError::kBadCode;
  return -1;
}

// A decoding table with a direct lookup of every code up to kFastBits long; longer codes and
// the last bits of the input go through decode_slow, which gives the same symbols and errors.
constexpr unsigned kFastBits = 10;

struct FastTable {
  HuffmanTable table;
  std::array<std::uint16_t, 1u << kFastBits> fast{};  // (length << 12) | symbol; 0 = not direct
};

void build_fast(FastTable& f, std::span<const std::uint8_t> lengths) {
  f.table = build_table(lengths);
  f.fast.fill(0);
  unsigned first = 0, index = 0;
  for (unsigned len = 1; len <= kFastBits; ++len) {
    const unsigned count = f.table.counts[len];
    for (unsigned i = 0; i < count; ++i) {
      const unsigned code = first + i;
      if (code >= (1u << len)) break;  // an over-subscribed code that no bits can reach
      const unsigned entry = (len << 12) | f.table.symbols[index + i];
      for (unsigned j = reverse_bits(code, len); j < (1u << kFastBits); j += 1u << len)
        f.fast[j] = static_cast<std::uint16_t>(entry);
    }
    index += count;
    first = (first + count) << 1;
  }
}

// Takes the bits of a direct-table entry's code from the buffer; gives the entry's symbol.
inline unsigned take_entry(BitReader& r, std::uint16_t e) {
  r.buffer >>= e >> 12;
  r.count -= e >> 12;
  return e & 0xFFF;
}

inline int decode(const FastTable& f, BitReader& r, InflateError& error) {
  if (r.count < 15) refill(r);
  if (r.count >= kFastBits) {
    const std::uint16_t e = f.fast[r.buffer & ((1u << kFastBits) - 1)];
    if (e != 0) return static_cast<int>(take_entry(r, e));
  }
  return decode_slow(f.table, r, error);
}

const FastTable& fixed_lit_table() {
  static const FastTable t = [] {
    std::array<std::uint8_t, 288> l{};
    for (std::size_t i = 0; i < 288; ++i) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    FastTable f;
    build_fast(f, l);
    return f;
  }();
  return t;
}

const FastTable& fixed_dist_table() {
  static const FastTable t = [] {
    std::array<std::uint8_t, 30> l{};
    l.fill(5);
    FastTable f;
    build_fast(f, l);
    return f;
  }();
  return t;
}

// The output while one stream is decoded: `bytes` is sized ahead, only its first `size` bytes are
// output and the rest is not initialised.
struct Output {
  std::string bytes;
  std::size_t size = 0;
  std::size_t start = 0;  // a match reaches back no further than the stream's first byte
  std::size_t most = 0;   // more bytes than this in all is over the caller's limit
  void grow_to(std::size_t total) {
    bytes.resize_and_overwrite(total, [](char*, std::size_t n) { return n; });
  }
  void room_for(std::size_t n) {
    if (bytes.size() - size < n) grow_to(std::max(bytes.size() * 2, size + n + 65536));
  }
};

// Copies a match of `len` bytes from `distance` bytes back; the room for len + kCopySlack bytes
// is there.
inline void copy_match(char* to, std::size_t distance, std::size_t len) {
  const char* from = to - distance;
  if (distance >= 16) {
    // Every 16-byte step reads bytes written before it.
    for (std::size_t i = 0; i < len; i += 16) std::memcpy(to + i, from + i, 16);
  } else if (distance == 1) {
    std::memset(to, static_cast<unsigned char>(*from), len);
  } else if (distance >= 8) {
    for (std::size_t i = 0; i < len; i += 8) std::memcpy(to + i, from + i, 8);
  } else {
    // The copy overlaps the bytes it makes: one byte at a time.
    for (std::size_t i = 0; i < len; ++i) to[i] = from[i];
  }
}

InflateError inflate_codes(BitReader& r, const FastTable& lit, const FastTable& dist, Output& out) {
  InflateError error = InflateError::kNone;
  constexpr std::uint64_t kFastMask = (1u << kFastBits) - 1;
  const std::size_t n = r.data.size();
  for (;;) {
    // Past the limit the stream stops at once: a small declared size cannot unpack into megabytes.
    if (out.size > out.most) return InflateError::kOverLimit;
    out.room_for(kMaxMatch + kCopySlack);
    // While eight bytes of input remain, one load gives at least 56 bits: enough for a literal and
    // the next symbol, or for a whole match (length code and extra bits, distance code and extra
    // bits: at most 48), so nothing is checked bit by bit. Codes longer than the direct table and
    // the input's end take the general steps below, which give the same symbols and errors.
    if (r.pos + 8 <= n) {
      refill(r);
      std::uint16_t e = lit.fast[r.buffer & kFastMask];
      if (e != 0) {
        const unsigned sym = take_entry(r, e);
        if (sym < 256) {
          out.bytes[out.size++] = static_cast<char>(sym);
          e = lit.fast[r.buffer & kFastMask];
          if (e == 0 || (e & 0xFFF) >= 256) continue;
          out.bytes[out.size++] = static_cast<char>(take_entry(r, e));
          continue;
        }
        if (sym == 256) return InflateError::kNone;
        if (sym > 285) return InflateError::kLengthSymbol;
        const std::size_t len = kLengthBase[sym - 257] + take_bits(r, kLengthExtra[sym - 257]);
        e = dist.fast[r.buffer & kFastMask];
        const int dsym = e != 0 ? static_cast<int>(take_entry(r, e)) : decode(dist, r, error);
        if (dsym < 0) return error;
        if (dsym > 29) return InflateError::kDistanceSymbol;
        std::uint32_t extra = 0;
        if (!read_bits(r, kDistExtra[dsym], extra)) return InflateError::kInputEnded;
        const std::size_t distance = kDistBase[dsym] + extra;
        if (distance > out.size - out.start) return InflateError::kTooFarBack;
        copy_match(out.bytes.data() + out.size, distance, len);
        out.size += len;
        continue;
      }
    }
    const int sym = decode(lit, r, error);
    if (sym < 0) return error;
    if (sym < 256) {
      out.bytes[out.size++] = static_cast<char>(sym);
      continue;
    }
    if (sym == 256) return InflateError::kNone;
    if (sym > 285) return InflateError::kLengthSymbol;
    std::uint32_t extra = 0;
    if (!read_bits(r, kLengthExtra[sym - 257], extra)) return InflateError::kInputEnded;
    const std::size_t len = kLengthBase[sym - 257] + extra;
    const int dsym = decode(dist, r, error);
    if (dsym < 0) return error;
    if (dsym > 29) return InflateError::kDistanceSymbol;
    if (!read_bits(r, kDistExtra[dsym], extra)) return InflateError::kInputEnded;
    const std::size_t distance = kDistBase[dsym] + extra;
    if (distance > out.size - out.start) return InflateError::kTooFarBack;
    copy_match(out.bytes.data() + out.size, distance, len);
    out.size += len;
  }
}

InflateError inflate_dynamic(BitReader& r, Output& out) {
  std::uint32_t hlit, hdist, hclen;
  if (!read_bits(r, 5, hlit) || !read_bits(r, 5, hdist) || !read_bits(r, 4, hclen)) return InflateError::kInputEnded;
  hlit += 257;
  hdist += 1;
  hclen += 4;
  if (hlit > kDeflateMaxLiteralCodes || hdist > kDeflateMaxDistanceCodes) return InflateError::kTooManyCodes;
  std::array<std::uint8_t, 19> cl_len{};
  for (std::uint32_t i = 0; i < hclen; ++i) {
    std::uint32_t v;
    if (!read_bits(r, 3, v)) return InflateError::kInputEnded;
    cl_len[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(v);
  }
  const HuffmanTable cl_table = build_table(cl_len);
  if (!deflate_code_usable(cl_table.counts, DeflateCode::kCodeLengths)) return InflateError::kCodeLengths;
  const std::size_t total = hlit + hdist;
  std::vector<std::uint8_t> lengths(total, 0);
  InflateError error = InflateError::kNone;
  for (std::size_t idx = 0; idx < total;) {
    const int sym = decode_slow(cl_table, r, error);
    if (sym < 0) return error;
    if (sym < 16) {
      lengths[idx++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    std::uint8_t value = 0;
    std::uint32_t extra = 0;
    std::size_t repeat = 0;
    if (sym == 16) {
      if (idx == 0) return InflateError::kRepeatFirst;
      value = lengths[idx - 1];
      if (!read_bits(r, 2, extra)) return InflateError::kInputEnded;
      repeat = 3 + extra;
    } else if (sym == 17) {
      if (!read_bits(r, 3, extra)) return InflateError::kInputEnded;
      repeat = 3 + extra;
    } else {
      if (!read_bits(r, 7, extra)) return InflateError::kInputEnded;
      repeat = 11 + extra;
    }
    if (idx + repeat > total) return InflateError::kRepeatPastEnd;
    std::fill_n(lengths.begin() + static_cast<std::ptrdiff_t>(idx), repeat, value);
    idx += repeat;
  }
  if (lengths[256] == 0) return InflateError::kNoEndOfBlock;
  auto lit = std::make_unique<FastTable>();
  auto dist = std::make_unique<FastTable>();
  build_fast(*lit, std::span(lengths).first(hlit));
  build_fast(*dist, std::span(lengths).subspan(hlit));
  if (!deflate_code_usable(lit->table.counts, DeflateCode::kLiteralsOrDistances) ||
      !deflate_code_usable(dist->table.counts, DeflateCode::kLiteralsOrDistances))
    return InflateError::kCodeLengths;
  return inflate_codes(r, *lit, *dist, out);
}

InflateError inflate_stored(BitReader& r, Output& out) {
  // The rest of the current byte is dropped; the block continues at the next whole byte.
  r.pos = consumed_bytes(r);
  r.buffer = 0;
  r.count = 0;
  const std::size_t n = r.data.size();
  if (n - r.pos < 4) return InflateError::kStoredCut;
  const std::size_t len = static_cast<unsigned char>(r.data[r.pos]) |
                          (static_cast<std::size_t>(static_cast<unsigned char>(r.data[r.pos + 1])) << 8);
  const std::size_t nlen = static_cast<unsigned char>(r.data[r.pos + 2]) |
                           (static_cast<std::size_t>(static_cast<unsigned char>(r.data[r.pos + 3])) << 8);
  if ((len ^ nlen) != 0xFFFF) return InflateError::kStoredLengths;
  r.pos += 4;
  if (n - r.pos < len) return InflateError::kStoredCut;
  if (len > out.most - std::min(out.size, out.most)) return InflateError::kOverLimit;
  out.room_for(len);
  std::memcpy(out.bytes.data() + out.size, r.data.data() + r.pos, len);
  out.size += len;
  r.pos += len;
  return InflateError::kNone;
}

// Blocks until the final one has ended.
InflateError inflate_blocks(BitReader& r, Output& out) {
  for (;;) {
    std::uint32_t final, type;
    if (!read_bits(r, 1, final) || !read_bits(r, 2, type)) return InflateError::kInputEnded;
    InflateError error = InflateError::kNone;
    switch (type) {
      case 0: error = inflate_stored(r, out); break;
      case 1: error = inflate_codes(r, fixed_lit_table(), fixed_dist_table(), out); break;
      case 2: error = inflate_dynamic(r, out); break;
      default: return InflateError::kBlockType;
    }
    if (error != InflateError::kNone) return error;
    if (final) return InflateError::kNone;
  }
}

}  // namespace

void InflateOutput::reserve(std::size_t bytes) {
  const std::size_t want = size_ + bytes + kMaxMatch + kCopySlack;
  if (bytes_.size() < want) bytes_.resize_and_overwrite(want, [](char*, std::size_t n) { return n; });
}

std::string InflateOutput::take() {
  std::string out = std::move(bytes_);
  out.resize(size_);
  bytes_.clear();
  size_ = 0;
  return out;
}

InflateResult inflate_stream(std::string_view data, InflateOutput& out, std::uint64_t limit) {
  Output o;
  o.bytes = std::move(InflateOutputAccess::bytes(out));
  o.size = InflateOutputAccess::size(out);
  o.start = o.size;
  o.most = limit >= SIZE_MAX - o.size ? SIZE_MAX : o.size + static_cast<std::size_t>(limit);
  BitReader r;
  r.data = data;
  InflateResult result;
  result.error = inflate_blocks(r, o);
  if (result.error == InflateError::kNone) result.consumed = consumed_bytes(r);
  InflateOutputAccess::bytes(out) = std::move(o.bytes);
  InflateOutputAccess::size(out) = o.size;
  return result;
}

}  // namespace norvane
