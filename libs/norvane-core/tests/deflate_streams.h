// Hand-made raw DEFLATE streams for the tests of the decoder (inflate.h) and of the readers built
// on it: a bit writer, and a table holding each way a stream is refused and a few edges that
// decode. The decoder's tests check each stream's outcome; each reader checks the text it gives
// every reason, over the same streams.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "norvane-core/coders/inflate.h"

namespace norvane::testing {

// Writes DEFLATE bit streams by hand: header fields lowest bit first, Huffman codes highest first.
struct DeflateBits {
  std::string out;
  std::uint32_t acc = 0;
  int n = 0;

  DeflateBits& bits(std::uint32_t v, int count) {
    for (int i = 0; i < count; ++i) {
      acc |= ((v >> i) & 1) << n;
      if (++n == 8) align();
    }
    return *this;
  }
  DeflateBits& code(std::uint32_t c, int len) {
    for (int i = len - 1; i >= 0; --i) bits((c >> i) & 1, 1);
    return *this;
  }
  // A symbol of the fixed literal/length code.
  DeflateBits& fixed(int sym) {
    if (sym < 144) return code(0x30 + static_cast<std::uint32_t>(sym), 8);
    if (sym < 256) return code(0x190 + static_cast<std::uint32_t>(sym) - 144, 9);
    if (sym < 280) return code(static_cast<std::uint32_t>(sym) - 256, 7);
    return code(0xC0 + static_cast<std::uint32_t>(sym) - 280, 8);
  }
  DeflateBits& align() {
    if (n > 0) out += static_cast<char>(acc);
    acc = 0;
    n = 0;
    return *this;
  }
  DeflateBits& raw(std::string_view bytes) {
    align();
    out += bytes;
    return *this;
  }
  std::string done() {
    align();
    return out;
  }
};

// A dynamic block with `ndist` distance codes of which only symbol `dsym` has a code: literal
// 'a', then length 3 at that distance symbol.
inline std::string dynamic_with_one_distance(int dsym, int ndist) {
  DeflateBits w;
  w.bits(1, 1).bits(2, 2).bits(1, 5).bits(static_cast<std::uint32_t>(ndist - 1), 5).bits(14, 4);
  // Code-length code lengths in the stored order 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3,
  // 13, 2, 14, 1: symbols 0, 1 and 2 get 2 bits (codes 00, 01, 10), 17 and 18 get 3 bits (110,
  // 111): a complete code.
  for (int len : {0, 3, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2}) w.bits(static_cast<std::uint32_t>(len), 3);
  const auto zeros = [&w](int n) {
    if (n >= 11) w.code(7, 3).bits(static_cast<std::uint32_t>(n - 11), 7);
    else if (n >= 3) w.code(6, 3).bits(static_cast<std::uint32_t>(n - 3), 3);
    else for (int i = 0; i < n; ++i) w.code(0, 2);
  };
  zeros(97);                // 0 to 96
  w.code(1, 2);             // 'a': 1 bit
  zeros(138);
  zeros(20);                // up to 255
  w.code(2, 2).code(2, 2);  // 256 and 257: 2 bits
  zeros(dsym);
  w.code(1, 2);             // the one distance code: 1 bit
  zeros(ndist - dsym - 1);
  // Literal/length codes: 'a' 0, 256 10, 257 11; the distance symbol is code 0.
  w.code(0, 1).code(3, 2).code(0, 1).code(2, 2);
  return w.done();
}

struct HandMadeStream {
  const char* name;
  std::string stream;
  InflateError error;  // kNone: the stream decodes to `bytes`
  std::string bytes;
};

inline std::vector<HandMadeStream> hand_made_streams() {
  using E = InflateError;
  const std::string abc_stored = std::string("\x03\x00\xfc\xff", 4) + "abc";
  // A dynamic block header of 257 literal/length and 1 distance lengths whose code-length code
  // gives 18 and 0 one bit each.
  const auto zeros_and_runs = [] {
    DeflateBits w;
    w.bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(0, 4);
    w.bits(0, 3).bits(0, 3).bits(1, 3).bits(1, 3);  // lengths of 16, 17, 18, 0
    return w;
  };
  return {
      {"empty input", "", E::kInputEnded, ""},
      {"final stored block of length 0", std::string("\x01\x00\x00\xff\xff", 5), E::kNone, ""},
      {"stored block", std::string("\x01\x05\x00\xfa\xff", 5) + "hello", E::kNone, "hello"},
      {"NLEN not the complement", std::string("\x01\x05\x00\xfb\xff", 5) + "hello", E::kStoredLengths, ""},
      {"stored block cut short", std::string("\x01\x05\x00\xfa\xff", 5) + "hell", E::kStoredCut, ""},
      {"stored lengths cut short", std::string("\x01\x05\x00", 3), E::kStoredCut, ""},
      {"fixed block with only the end code", DeflateBits().bits(1, 1).bits(1, 2).fixed(256).done(), E::kNone, ""},
      {"block type 3", DeflateBits().bits(1, 1).bits(3, 2).done(), E::kBlockType, ""},
      {"length 258 at distance 1",
       DeflateBits().bits(1, 1).bits(1, 2).fixed('a').fixed(285).code(0, 5).fixed(256).done(), E::kNone,
       std::string(259, 'a')},
      {"distance equal to the output",
       DeflateBits().bits(1, 1).bits(1, 2).fixed('a').fixed('b').fixed('c').fixed(257).code(2, 5).fixed(256).done(),
       E::kNone, "abcabc"},
      {"distance one past the output",
       DeflateBits().bits(1, 1).bits(1, 2).fixed('a').fixed('b').fixed('c').fixed(257).code(3, 5).fixed(256).done(),
       E::kTooFarBack, ""},
      {"distance before the first byte", DeflateBits().bits(1, 1).bits(1, 2).fixed(257).code(0, 5).done(),
       E::kTooFarBack, ""},
      {"match into an earlier block",
       DeflateBits().bits(0, 1).bits(0, 2).raw(abc_stored).bits(1, 1).bits(1, 2).fixed(257).code(2, 5).fixed(256).done(),
       E::kNone, "abcabc"},
      // The zero bits that fill the last byte read as the start of a stored block.
      {"no final block", DeflateBits().bits(0, 1).bits(1, 2).fixed(256).done(), E::kStoredCut, ""},
      {"literal/length 286", DeflateBits().bits(1, 1).bits(1, 2).fixed(286).done(), E::kLengthSymbol, ""},
      {"literal/length 287", DeflateBits().bits(1, 1).bits(1, 2).fixed(287).done(), E::kLengthSymbol, ""},
      // The fixed distance code has 30 symbols: code 30 matches nothing within 15 bits.
      {"fixed distance code 30", DeflateBits().bits(1, 1).bits(1, 2).fixed('a').fixed(257).code(30, 5).bits(0, 16).done(),
       E::kBadCode, ""},
      {"dynamic block", dynamic_with_one_distance(0, 30), E::kNone, "aaaa"},
      {"dynamic block with 31 distance codes", dynamic_with_one_distance(0, 31), E::kTooManyCodes, ""},
      {"dynamic block with 32 distance codes", dynamic_with_one_distance(0, 32), E::kTooManyCodes, ""},
      // Code-length code: 16 and 17 get one bit each, so the first symbol read is 16.
      {"dynamic block opening with repeat 16",
       DeflateBits().bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(0, 4).bits(1, 3).bits(1, 3).bits(0, 3).bits(0, 3)
           .code(0, 1).done(),
       E::kRepeatFirst, ""},
      // Two runs of 138 zeros overrun the 258 lengths.
      {"dynamic repeat past the lengths", zeros_and_runs().code(1, 1).bits(127, 7).code(1, 1).bits(127, 7).done(),
       E::kRepeatPastEnd, ""},
      // 138 and 118 zeros for the literals, then zero lengths for 256 and the one distance.
      {"no end-of-block code",
       zeros_and_runs().code(1, 1).bits(127, 7).code(1, 1).bits(107, 7).code(0, 1).code(0, 1).done(), E::kNoEndOfBlock,
       ""},
      {"over-subscribed code-length code",
       DeflateBits().bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(0, 4).bits(1, 3).bits(1, 3).bits(1, 3).bits(1, 3)
           .done(),
       E::kCodeLengths, ""},
      {"dynamic header cut short", DeflateBits().bits(1, 1).bits(2, 2).bits(0, 5).done(), E::kInputEnded, ""},
  };
}

}  // namespace norvane::testing
