// Package entries through the core DEFLATE decoder, CRC-32 and name decoding.
#include "norvane-update/zip.h"

#include <algorithm>
#include <array>

#include "norvane-core/coders/inflate.h"
#include "norvane-core/text/text.h"

namespace norvane {
namespace {

constexpr std::uint64_t kMaxInitialReserve = 268435456;  // 256 MiB

// The decoder's reasons in zlib's words, as the package reader reports them; a stream that ends
// early and one that ends short of the declared size are both "datos incompletos".
std::string inflate_error_text(InflateError e) {
  std::string text = "Error -3 while decompressing data: ";
  switch (e) {
    case InflateError::kInputEnded:
    case InflateError::kStoredCut: return text + "datos incompletos";
    case InflateError::kBadCode:
    case InflateError::kLengthSymbol:
    case InflateError::kDistanceSymbol:
    case InflateError::kRepeatFirst:
    case InflateError::kRepeatPastEnd: return text + "invalid code";
    case InflateError::kBlockType: return text + "invalid block type";
    case InflateError::kStoredLengths: return text + "invalid stored block lengths";
    case InflateError::kTooFarBack: return text + "invalid distance too far back";
    case InflateError::kCodeLengths: return text + "invalid code lengths set";
    case InflateError::kTooManyCodes: return text + "too many length or distance symbols";
    case InflateError::kNoEndOfBlock: return text + "invalid code -- missing end-of-block";
    case InflateError::kOverLimit: return text + "more data than the entry declares";
    case InflateError::kNone: break;
  }
  return text;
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

std::expected<std::string, std::string> zip_inflate(std::string_view data, std::uint64_t expected_size) {
  InflateOutput out;
  out.reserve(static_cast<std::size_t>(std::min(expected_size, kMaxInitialReserve)));
  const InflateResult r = inflate_stream(data, out, expected_size);
  if (r.error != InflateError::kNone) return std::unexpected(inflate_error_text(r.error));
  // Bytes after the final block are not looked at.
  if (out.size() != expected_size) return std::unexpected(inflate_error_text(InflateError::kInputEnded));
  return out.take();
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
