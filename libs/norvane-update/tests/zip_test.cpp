// Package entries through the DEFLATE decoder (whose own cases are in the core library's tests):
// the text of each reason, the declared size, CRC-32 and name decoding against Python (Linux).
#include "norvane-update/zip.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "deflate_streams.h"
#include "hex_support.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

#ifndef _WIN32
#include <zlib.h>
#endif

namespace norvane {
namespace TVN_TEST_NS {

using testing::DeflateBits;
using testing::hex_of;

const std::string kErr = "Error -3 while decompressing data: ";

// The stream decoded as an entry declaring `expected` bytes; inflate_text_as declares the length
// of `result` when it is "ok:…", else 1000.
std::string inflate_text(std::string_view data, std::uint64_t expected) {
  auto r = zip_inflate(data, expected);
  return r ? "ok:" + *r : r.error();
}
std::string inflate_text_as(std::string_view data, const std::string& result) {
  return inflate_text(data, result.starts_with("ok:") ? result.size() - 3 : 1000);
}

// Each of the decoder's hand-made streams, as an entry: what it decodes to, or the text of its
// reason in zlib's words.
TEST(ZipInflate, EveryDecoderReasonHasItsText) {
  using E = InflateError;
  const std::map<E, std::string> texts = {
      {E::kInputEnded, "datos incompletos"},
      {E::kStoredCut, "datos incompletos"},
      {E::kStoredLengths, "invalid stored block lengths"},
      {E::kBlockType, "invalid block type"},
      {E::kTooManyCodes, "too many length or distance symbols"},
      {E::kRepeatFirst, "invalid code"},
      {E::kRepeatPastEnd, "invalid code"},
      {E::kCodeLengths, "invalid code lengths set"},
      {E::kNoEndOfBlock, "invalid code -- missing end-of-block"},
      {E::kBadCode, "invalid code"},
      {E::kLengthSymbol, "invalid code"},
      {E::kTooFarBack, "invalid distance too far back"},
  };
  for (const auto& c : testing::hand_made_streams()) {
    const std::string want = c.error == E::kNone ? "ok:" + c.bytes : kErr + texts.at(c.error);
    EXPECT_EQ(inflate_text_as(c.stream, want), want) << c.name;
  }
}

TEST(ZipInflate, BytesAfterTheFinalBlockAreIgnored) {
  const std::string stream = DeflateBits().bits(1, 1).bits(1, 2).fixed('x').fixed(256).done();
  EXPECT_EQ(inflate_text(stream + "trailing garbage \xff\xff", 1), "ok:x");
}

// An entry gives exactly the bytes it declares: decoding stops with an error as soon as it passes
// them (a small entry cannot unpack into megabytes), and a stream that ends short is refused.
TEST(ZipInflate, AnEntryGivesExactlyItsDeclaredSize) {
  const std::string hello = std::string("\x01\x05\x00\xfa\xff", 5) + "hello";
  DeflateBits many;  // 'a', then 7,751 matches of 258 bytes: 2,000,000 bytes from a few kilobytes
  many.bits(1, 1).bits(1, 2).fixed('a');
  for (int i = 0; i < 7751; ++i) many.fixed(285).code(0, 5);
  many.fixed(284).bits(14, 5).code(0, 5).fixed(256);  // and one of 227 + 14
  const std::string bomb = many.done();
  ASSERT_EQ(inflate_text(bomb, 2000000).size(), 3u + 2000000u);
  const struct {
    const char* name;
    std::string stream;
    std::uint64_t declared;
    std::string result;
  } cases[] = {
      {"as declared", hello, 5, "ok:hello"},
      {"declared shorter", hello, 4, kErr + "more data than the entry declares"},
      {"declared longer", hello, 6, kErr + "datos incompletos"},
      {"declared far longer", hello, std::uint64_t{1} << 30, kErr + "datos incompletos"},
      {"2,000,000 bytes declared as 10", bomb, 10, kErr + "more data than the entry declares"},
  };
  for (const auto& c : cases) EXPECT_EQ(inflate_text(c.stream, c.declared), c.result) << c.name;
}

TEST(ZipNames, KnownDecodings) {
  EXPECT_EQ(decode_cp437("Tervalune/caf\x82.txt"), "Tervalune/café.txt");
  EXPECT_EQ(decode_cp437("\xe1\xff"), "ß\u00a0");
  EXPECT_EQ(decode_utf8_lossy("caf\xc3\xa9"), "café");
  EXPECT_EQ(decode_utf8_lossy("a\xe2\x82z"), "a\uFFFDz");  // a cut sequence is one replacement
  EXPECT_EQ(decode_utf8_lossy("\xc0\xaf"), "\uFFFD\uFFFD");
}

// Code page 437 for every byte, and UTF-8 with replacements on random byte strings, as Python
// decodes them.
TEST(ZipNames, AgreeWithPython) {
#ifdef _WIN32
  GTEST_SKIP() << "python3 is the oracle on Linux only";
#else
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::mt19937_64 rng(14);
  const unsigned char interesting[] = {0x41, 0x80, 0xBF, 0xC2, 0xC3, 0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0,
                                       0xF4, 0xF5, 0xFF, 0xA0, 0x9F, 0x90, 0x8F, 0xC0, 0xC1};
  std::vector<std::string> samples;
  for (int i = 0; i < 500; ++i) {
    std::string s(rng() % 12, '\0');
    for (char& c : s) c = static_cast<char>(interesting[rng() % sizeof interesting]);
    samples.push_back(s);
  }
  std::ostringstream program;
  program << "print(bytes.fromhex('" << hex_of(all) << "').decode('cp437').encode('utf-8').hex())\n";
  for (const std::string& s : samples)
    program << "print(bytes.fromhex('" << hex_of(s) << "').decode('utf-8', 'replace').encode('utf-8').hex())\n";
  const auto answer = testing::run_python(program.str());
  ASSERT_TRUE(answer);
  std::istringstream lines(*answer);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(hex_of(decode_cp437(all)), line);
  for (const std::string& s : samples) {
    std::getline(lines, line);
    EXPECT_EQ(hex_of(decode_utf8_lossy(s)), line) << hex_of(s);
  }
#endif
}

}  // namespace
}  // namespace norvane
