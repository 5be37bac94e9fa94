// Raw DEFLATE decoding bit by bit over canonical Huffman codes, CRC-32 and name decoding.
#include "zip.h"

#include <algorithm>

#include "deflatecode.h"
#include "text.h"

namespace norvane {
namespace {

constexpr std::uint64_t kMaxInitialReserve = 268435456;  // 256 MiB

enum class InflateStatus {
  kOk,
  kIncomplete,
  kInvalidCode,
  kInvalidBlockType,
  kInvalidStoredLengths,
  kTooFarBack,
  kBadCodeLengths,
  kTooManySymbols,
  kNoEndOfBlock,
  kLongerThanDeclared,
};

std::string inflate_error_text(InflateStatus s) {
  std::string text = "Error -3 while decompressing data: ";
  switch (s) {
    case InflateStatus::kIncomplete: return text + "datos incompletos";
    case InflateStatus::kInvalidCode: return text + "invalid code";
    case InflateStatus::kInvalidBlockType: return text + "invalid block type";
    case InflateStatus::kInvalidStoredLengths: return text + "invalid stored block lengths";
    case InflateStatus::kTooFarBack: return text + "invalid distance too far back";
    case InflateStatus::kBadCodeLengths: return text + "invalid code lengths set";
    case InflateStatus::kTooManySymbols: return text + "too many length or distance symbols";
    case InflateStatus::kNoEndOfBlock: return text + "invalid code -- missing end-of-block";
    case InflateStatus::kLongerThanDeclared: return text + "more data than the entry declares";
    case InflateStatus::kOk: break;
  }
  return text;
}

// Reads `n` bits (at most 16), lowest first; a byte is loaded only when the buffer runs short.
bool read_bits(ZipBitReader& r, std::uint32_t n, std::uint32_t& out) {
  while (r.bit_count < n) {
    if (r.position >= r.input.size()) return false;
    r.bit_buffer |= std::uint32_t{static_cast<unsigned char>(r.input[r.position++])} << r.bit_count;
    r.bit_count += 8;
  }
  out = r.bit_buffer & ((std::uint32_t{1} << n) - 1);
  r.bit_buffer >>= n;
  r.bit_count -= n;
  return true;
}

// One symbol by canonical decoding, one bit at a time.
InflateStatus zip_decode_symbol(ZipBitReader& r, const ZipHuffmanTable& t, int& symbol) {
  int code = 0, first = 0, index = 0;
  for (int len = 1; len <= 15; ++len) {
    std::uint32_t bit;
    if (!read_bits(r, 1, bit)) return InflateStatus::kIncomplete;
    code |= static_cast<int>(bit);
    const int count = t.counts[len];
    if (code - first < count) {
      const std::size_t slot = static_cast<std::size_t>(index + code - first);
      if (slot >= t.symbols.size()) return InflateStatus::kInvalidCode;
      symbol = t.symbols[slot];
      return InflateStatus::kOk;
    }
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  return InflateStatus::kInvalidCode;
}

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                         33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

InflateStatus zip_inflate_codes(ZipBitReader& r, const ZipHuffmanTable& lencode, const ZipHuffmanTable& distcode,
                                std::string& out) {
  for (;;) {
    if (out.size() > r.output_limit) return InflateStatus::kLongerThanDeclared;
    int symbol = 0;
    if (auto s = zip_decode_symbol(r, lencode, symbol); s != InflateStatus::kOk) return s;
    if (symbol < 256) {
      out += static_cast<char>(symbol);
      continue;
    }
    if (symbol == 256) return InflateStatus::kOk;
    symbol -= 257;
    if (symbol >= 29) return InflateStatus::kInvalidCode;
    std::uint32_t extra = 0;
    if (!read_bits(r, kLengthExtra[symbol], extra)) return InflateStatus::kIncomplete;
    const std::size_t length = kLengthBase[symbol] + extra;

    if (auto s = zip_decode_symbol(r, distcode, symbol); s != InflateStatus::kOk) return s;
    if (symbol >= 30) return InflateStatus::kInvalidCode;
    if (!read_bits(r, kDistExtra[symbol], extra)) return InflateStatus::kIncomplete;
    const std::size_t distance = kDistBase[symbol] + extra;
    if (distance > out.size()) return InflateStatus::kTooFarBack;
    // Byte by byte: a distance shorter than the length repeats what was just written.
    for (std::size_t i = 0; i < length; ++i) out += out[out.size() - distance];
  }
}

InflateStatus inflate_stored(ZipBitReader& r, std::string& out) {
  // The block continues at the next whole byte; fewer than 8 bits are ever left over.
  r.bit_buffer = 0;
  r.bit_count = 0;
  const std::string_view in = r.input;
  if (in.size() - r.position < 4) return InflateStatus::kIncomplete;
  const auto byte = [&](std::uint64_t i) { return std::uint32_t{static_cast<unsigned char>(in[i])}; };
  const std::uint32_t len = byte(r.position) | (byte(r.position + 1) << 8);
  const std::uint32_t nlen = byte(r.position + 2) | (byte(r.position + 3) << 8);
  r.position += 4;
  if ((len ^ nlen) != 0xFFFF) return InflateStatus::kInvalidStoredLengths;
  if (in.size() - r.position < len) return InflateStatus::kIncomplete;
  if (len > r.output_limit - std::min<std::uint64_t>(out.size(), r.output_limit)) return InflateStatus::kLongerThanDeclared;
  out.append(in.substr(r.position, len));
  r.position += len;
  return InflateStatus::kOk;
}

InflateStatus inflate_fixed(ZipBitReader& r, std::string& out) {
  static const auto tables = [] {
    std::uint8_t lengths[288];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + 288, 8);
    std::uint8_t dist[30];
    std::fill(dist, dist + 30, 5);
    return std::pair{zip_huffman_table(lengths, 288), zip_huffman_table(dist, 30)};
  }();
  return zip_inflate_codes(r, tables.first, tables.second, out);
}

InflateStatus inflate_dynamic(ZipBitReader& r, std::string& out) {
  static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  std::uint32_t hlit, hdist, hclen;
  if (!read_bits(r, 5, hlit) || !read_bits(r, 5, hdist) || !read_bits(r, 4, hclen))
    return InflateStatus::kIncomplete;
  const std::size_t nlen = hlit + 257, ndist = hdist + 1, ncode = hclen + 4;
  if (nlen > kDeflateMaxLiteralCodes || ndist > kDeflateMaxDistanceCodes) return InflateStatus::kTooManySymbols;

  std::uint8_t code_lengths[19] = {};
  for (std::size_t i = 0; i < ncode; ++i) {
    std::uint32_t v;
    if (!read_bits(r, 3, v)) return InflateStatus::kIncomplete;
    code_lengths[kOrder[i]] = static_cast<std::uint8_t>(v);
  }
  const ZipHuffmanTable lencode_lengths = zip_huffman_table(code_lengths, 19);
  if (!deflate_code_usable(lencode_lengths.counts.data(), DeflateCode::kCodeLengths)) return InflateStatus::kBadCodeLengths;

  std::vector<std::uint8_t> lengths(nlen + ndist, 0);
  std::size_t index = 0;
  while (index < lengths.size()) {
    int symbol = 0;
    if (auto s = zip_decode_symbol(r, lencode_lengths, symbol); s != InflateStatus::kOk) return s;
    if (symbol < 16) {
      lengths[index++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t value = 0;
    std::uint32_t extra = 0;
    std::size_t repeat = 0;
    if (symbol == 16) {
      if (index == 0) return InflateStatus::kInvalidCode;
      value = lengths[index - 1];
      if (!read_bits(r, 2, extra)) return InflateStatus::kIncomplete;
      repeat = 3 + extra;
    } else if (symbol == 17) {
      if (!read_bits(r, 3, extra)) return InflateStatus::kIncomplete;
      repeat = 3 + extra;
    } else {
      if (!read_bits(r, 7, extra)) return InflateStatus::kIncomplete;
      repeat = 11 + extra;
    }
    if (index + repeat > lengths.size()) return InflateStatus::kInvalidCode;
    std::fill_n(lengths.begin() + static_cast<std::ptrdiff_t>(index), repeat, value);
    index += repeat;
  }
  if (lengths[256] == 0) return InflateStatus::kNoEndOfBlock;
  const ZipHuffmanTable lencode = zip_huffman_table(lengths.data(), nlen);
  const ZipHuffmanTable distcode = zip_huffman_table(lengths.data() + nlen, ndist);
  if (!deflate_code_usable(lencode.counts.data(), DeflateCode::kLiteralsOrDistances) ||
      !deflate_code_usable(distcode.counts.data(), DeflateCode::kLiteralsOrDistances))
    return InflateStatus::kBadCodeLengths;
  return zip_inflate_codes(r, lencode, distcode, out);
}

std::array<std::uint32_t, 256> crc32_table_init() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr char16_t kCp437High[128] = {
    0x00c7, 0x00fc, 0x00e9, 0x00e2, 0x00e4, 0x00e0, 0x00e5, 0x00e7,
    0x00ea, 0x00eb, 0x00e8, 0x00ef, 0x00ee, 0x00ec, 0x00c4, 0x00c5,
    0x00c9, 0x00e6, 0x00c6, 0x00f4, 0x00f6, 0x00f2, 0x00fb, 0x00f9,
    0x00ff, 0x00d6, 0x00dc, 0x00a2, 0x00a3, 0x00a5, 0x20a7, 0x0192,
    0x00e1, 0x00ed, 0x00f3, 0x00fa, 0x00f1, 0x00d1, 0x00aa, 0x00ba,
    0x00bf, 0x2310, 0x00ac, 0x00bd, 0x00bc, 0x00a1, 0x00ab, 0x00bb,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255d, 0x255c, 0x255b, 0x2510,
    0x2514, 0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x255e, 0x255f,
    0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256c, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256b,
    0x256a, 0x2518, 0x250c, 0x2588, 0x2584, 0x258c, 0x2590, 0x2580,
    0x03b1, 0x00df, 0x0393, 0x03c0, 0x03a3, 0x03c3, 0x00b5, 0x03c4,
    0x03a6, 0x0398, 0x03a9, 0x03b4, 0x221e, 0x03c6, 0x03b5, 0x2229,
    0x2261, 0x00b1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00f7, 0x2248,
    0x00b0, 0x2219, 0x00b7, 0x221a, 0x207f, 0x00b2, 0x25a0, 0x00a0,
};

}  // namespace

ZipHuffmanTable zip_huffman_table(const std::uint8_t* lengths, std::size_t count) {
  ZipHuffmanTable t;
  for (std::size_t s = 0; s < count; ++s) ++t.counts[lengths[s]];
  std::array<std::uint16_t, 16> offsets{};
  for (int len = 1; len < 15; ++len) offsets[len + 1] = static_cast<std::uint16_t>(offsets[len] + t.counts[len]);
  t.symbols.assign(count, 0);
  for (std::size_t s = 0; s < count; ++s) {
    if (lengths[s] != 0) t.symbols[offsets[lengths[s]]++] = static_cast<std::uint16_t>(s);
  }
  return t;
}

std::expected<std::string, std::string> zip_inflate(std::string_view data, std::uint64_t expected_size) {
  ZipBitReader r;
  r.input = data;
  r.output_limit = expected_size;
  std::string out;
  out.reserve(static_cast<std::size_t>(std::min(expected_size, kMaxInitialReserve)));
  for (;;) {
    std::uint32_t last = 0, type = 0;
    if (!read_bits(r, 1, last) || !read_bits(r, 2, type)) return std::unexpected(inflate_error_text(InflateStatus::kIncomplete));
    InflateStatus s = InflateStatus::kInvalidBlockType;
    if (type == 0) s = inflate_stored(r, out);
    else if (type == 1) s = inflate_fixed(r, out);
    else if (type == 2) s = inflate_dynamic(r, out);
    if (s == InflateStatus::kOk && out.size() > expected_size) s = InflateStatus::kLongerThanDeclared;
    if (s != InflateStatus::kOk) return std::unexpected(inflate_error_text(s));
    if (!last) continue;
    if (out.size() != expected_size) return std::unexpected(inflate_error_text(InflateStatus::kIncomplete));
    return out;
  }
}

std::uint32_t crc32(std::string_view bytes) {
  static const std::array<std::uint32_t, 256> table = crc32_table_init();
  std::uint32_t c = 0xFFFFFFFFu;
  for (char ch : bytes) c = table[(c ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string decode_cp437(std::string_view raw) {
  // Every code page 437 character lies in the Basic Multilingual Plane: one UTF-16 unit each.
  std::u16string wide;
  wide.reserve(raw.size());
  for (char ch : raw) {
    const auto b = static_cast<unsigned char>(ch);
    wide += b < 0x80 ? static_cast<char16_t>(b) : kCp437High[b - 0x80];
  }
  return from_wide(wide);
}

}  // namespace norvane
