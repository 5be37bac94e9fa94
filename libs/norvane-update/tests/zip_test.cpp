// DEFLATE decoding, CRC-32 and name decoding: streams made by zlib at every level and strategy,
// hand-made streams for each error and edge, and the name decoders against Python (Linux).
#include "zip.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "hex_support.h"
#include "test_support.h"
#include "text.h"

#ifndef _WIN32
#include <zlib.h>
#endif

namespace norvane {
namespace TVN_TEST_NS {

using testing::hex_of;

const std::string kErr = "Error -3 while decompressing data: ";

// Writes DEFLATE bit streams by hand: header fields lowest bit first, Huffman codes highest first.
struct BitWriter {
  std::string out;
  std::uint32_t acc = 0;
  int n = 0;

  BitWriter& bits(std::uint32_t v, int count) {
    for (int i = 0; i < count; ++i) {
      acc |= ((v >> i) & 1) << n;
      if (++n == 8) align();
    }
    return *this;
  }
  BitWriter& code(std::uint32_t c, int len) {
    for (int i = len - 1; i >= 0; --i) bits((c >> i) & 1, 1);
    return *this;
  }
  // A symbol of the fixed literal/length code.
  BitWriter& fixed(int sym) {
    if (sym < 144) return code(0x30 + sym, 8);
    if (sym < 256) return code(0x190 + sym - 144, 9);
    if (sym < 280) return code(sym - 256, 7);
    return code(0xC0 + sym - 280, 8);
  }
  BitWriter& align() {
    if (n > 0) out += static_cast<char>(acc);
    acc = 0;
    n = 0;
    return *this;
  }
  BitWriter& raw(std::string_view bytes) {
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
std::string dynamic_with_one_distance(int dsym, int ndist) {
  BitWriter w;
  w.bits(1, 1).bits(2, 2).bits(1, 5).bits(static_cast<std::uint32_t>(ndist - 1), 5).bits(14, 4);
  // Code-length code lengths in the stored order 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3,
  // 13, 2, 14, 1: symbols 0, 1, 2, 17 and 18 get 3 bits (codes 000, 001, 010, 011, 100).
  for (int len : {0, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 3}) w.bits(static_cast<std::uint32_t>(len), 3);
  const auto zeros = [&w](int n) {
    if (n >= 11) w.code(4, 3).bits(static_cast<std::uint32_t>(n - 11), 7);
    else if (n >= 3) w.code(3, 3).bits(static_cast<std::uint32_t>(n - 3), 3);
    else for (int i = 0; i < n; ++i) w.code(0, 3);
  };
  zeros(97);                // 0 to 96
  w.code(2, 3);             // 'a': 2 bits
  zeros(138);
  zeros(20);                // up to 255
  w.code(2, 3).code(2, 3);  // 256 and 257: 2 bits
  zeros(dsym);
  w.code(1, 3);             // the one distance code: 1 bit
  zeros(ndist - dsym - 1);
  // Literal/length codes: 'a' 00, 256 01, 257 10; the distance symbol is code 0.
  w.code(0, 2).code(2, 2).code(0, 1).code(1, 2);
  return w.done();
}

std::string inflate_text(std::string_view data, std::uint64_t expected = 0) {
  auto r = zip_inflate(data, expected);
  return r ? "ok:" + *r : r.error();
}

TEST(ZipInflate, HandMadeStreams) {
  struct Case { const char* name; std::string stream; std::string result; };
  const std::string abc_stored = std::string("\x03\x00\xfc\xff", 4) + "abc";
  const Case cases[] = {
      {"empty input", "", kErr + "datos incompletos"},
      {"final stored block of length 0", std::string("\x01\x00\x00\xff\xff", 5), "ok:"},
      {"stored block", std::string("\x01\x05\x00\xfa\xff", 5) + "hello", "ok:hello"},
      {"NLEN not the complement", std::string("\x01\x05\x00\xfb\xff", 5) + "hello", kErr + "invalid stored block lengths"},
      {"stored block cut short", std::string("\x01\x05\x00\xfa\xff", 5) + "hell", kErr + "datos incompletos"},
      {"stored lengths cut short", std::string("\x01\x05\x00", 3), kErr + "datos incompletos"},
      {"fixed block with only the end code", BitWriter().bits(1, 1).bits(1, 2).fixed(256).done(), "ok:"},
      {"block type 3", BitWriter().bits(1, 1).bits(3, 2).done(), kErr + "invalid block type"},
      {"length 258 at distance 1",
       BitWriter().bits(1, 1).bits(1, 2).fixed('a').fixed(285).code(0, 5).fixed(256).done(), "ok:" + std::string(259, 'a')},
      {"distance equal to the output",
       BitWriter().bits(1, 1).bits(1, 2).fixed('a').fixed('b').fixed('c').fixed(257).code(2, 5).fixed(256).done(),
       "ok:abcabc"},
      {"distance one past the output",
       BitWriter().bits(1, 1).bits(1, 2).fixed('a').fixed('b').fixed('c').fixed(257).code(3, 5).fixed(256).done(),
       kErr + "invalid distance too far back"},
      {"match into an earlier block",
       BitWriter().bits(0, 1).bits(0, 2).raw(abc_stored).bits(1, 1).bits(1, 2).fixed(257).code(2, 5).fixed(256).done(),
       "ok:abcabc"},
      {"no final block", BitWriter().bits(0, 1).bits(1, 2).fixed(256).done(), kErr + "datos incompletos"},
      {"literal/length 286", BitWriter().bits(1, 1).bits(1, 2).fixed(286).done(), kErr + "invalid code"},
      {"literal/length 287", BitWriter().bits(1, 1).bits(1, 2).fixed(287).done(), kErr + "invalid code"},
      // The fixed distance code has 30 symbols: code 30 matches nothing within 15 bits.
      {"fixed distance code 30", BitWriter().bits(1, 1).bits(1, 2).fixed('a').fixed(257).code(30, 5).bits(0, 16).done(),
       kErr + "invalid code"},
      {"dynamic block", dynamic_with_one_distance(0, 30), "ok:aaaa"},
      {"dynamic block with 32 distance codes", dynamic_with_one_distance(0, 32), "ok:aaaa"},
      {"dynamic distance symbol 30", dynamic_with_one_distance(30, 32), kErr + "invalid code"},
      // Code-length code: 16 and 17 get one bit each, so the first symbol read is 16.
      {"dynamic block opening with repeat 16",
       BitWriter().bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(0, 4).bits(1, 3).bits(1, 3).bits(0, 3).bits(0, 3).code(0, 1).done(),
       kErr + "invalid code"},
      // 0 and 18 get one bit each; two runs of 138 zeros overrun the 258 lengths.
      {"dynamic repeat past the lengths",
       BitWriter().bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(0, 4).bits(0, 3).bits(0, 3).bits(1, 3).bits(1, 3)
           .code(1, 1).bits(127, 7).code(1, 1).bits(127, 7).done(),
       kErr + "invalid code"},
      {"dynamic header cut short", BitWriter().bits(1, 1).bits(2, 2).bits(0, 5).done(), kErr + "datos incompletos"},
  };
  for (const Case& c : cases) EXPECT_EQ(inflate_text(c.stream), c.result) << c.name;
}

TEST(ZipInflate, BytesAfterTheFinalBlockAreIgnored) {
  const std::string stream = BitWriter().bits(1, 1).bits(1, 2).fixed('x').fixed(256).done();
  EXPECT_EQ(inflate_text(stream + "trailing garbage \xff\xff"), "ok:x");
}

TEST(ZipInflate, HugeExpectedSizeOnlySizesTheFirstAllocation) {
  const std::string stream = std::string("\x01\x05\x00\xfa\xff", 5) + "hello";
  EXPECT_EQ(inflate_text(stream, std::uint64_t{1} << 30), "ok:hello");
  EXPECT_EQ(inflate_text(stream, 0), "ok:hello");
}

// Any content gives an error or an output, never a crash or a read past the input.
TEST(ZipInflate, DamagedStreamsFailCleanly) {
  std::mt19937_64 rng(5);
  const std::string base = BitWriter().bits(0, 1).bits(1, 2).fixed('a').fixed(285).code(0, 5).fixed(256)
                               .bits(1, 1).bits(2, 2).bits(29, 5).bits(29, 5).bits(15, 4).done();
  for (int round = 0; round < 3000; ++round) {
    std::string s = round % 2 ? base : std::string(rng() % 64, '\0');
    for (char& c : s) {
      if (round % 2 == 0 || rng() % 8 == 0) c = static_cast<char>(rng());
    }
    auto r = zip_inflate(s, rng() % 100);
    if (!r) {
      EXPECT_EQ(r.error().rfind(kErr, 0), 0u) << r.error();
    }
  }
}

TEST(Crc32, CheckValues) {
  EXPECT_EQ(crc32(""), 0u);
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
}

#ifndef _WIN32
std::string zlib_raw_deflate(std::string_view in, int level, int strategy, bool flush_midway) {
  z_stream s{};
  deflateInit2(&s, level, Z_DEFLATED, -15, 8, strategy);
  std::string out(deflateBound(&s, in.size()) + 1024, '\0');
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  const std::size_t half = flush_midway ? in.size() / 2 : 0;
  if (flush_midway) {
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    s.avail_in = static_cast<uInt>(half);
    deflate(&s, Z_FULL_FLUSH);
  }
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + half));
  s.avail_in = static_cast<uInt>(in.size() - half);
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

std::string sample_content(std::mt19937_64& rng, int kind, std::size_t size) {
  std::string s;
  s.reserve(size);
  while (s.size() < size) {
    if (kind == 0) {
      s += static_cast<char>(rng());
    } else if (kind == 1) {  // text-like, few symbols
      s += "abcdefgh \n"[rng() % 10];
    } else {  // runs and copies of earlier pieces
      if (s.size() > 40 && rng() % 2) {
        const std::size_t from = rng() % (s.size() - 20);
        s += s.substr(from, 3 + rng() % 300);
      } else {
        s.append(1 + rng() % 40, static_cast<char>(rng()));
      }
    }
  }
  s.resize(size);
  return s;
}
#endif

// Streams made by zlib at every level and strategy, with and without a flush in the middle,
// decode to the original bytes.
TEST(ZipInflate, DecodesZlibStreams) {
#ifdef _WIN32
  GTEST_SKIP() << "zlib is the oracle on Linux only";
#else
  std::mt19937_64 rng(11);
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  for (int kind = 0; kind < 3; ++kind) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, std::size_t{70000}, std::size_t{300000}}) {
      const std::string content = sample_content(rng, kind, size);
      for (int level = 0; level <= 9; level += (size > 100000 ? 3 : 1)) {
        for (int strategy : strategies) {
          const bool flush = (level + strategy) % 2 == 0;
          const std::string stream = zlib_raw_deflate(content, level, strategy, flush);
          auto r = zip_inflate(stream, content.size());
          ASSERT_TRUE(r) << r.error() << " kind " << kind << " size " << size << " level " << level;
          EXPECT_TRUE(*r == content) << "kind " << kind << " size " << size << " level " << level << " strategy " << strategy;
        }
      }
    }
  }
#endif
}

// Every cut of a valid stream runs out of input.
TEST(ZipInflate, EveryTruncationIsIncomplete) {
#ifdef _WIN32
  GTEST_SKIP() << "zlib is the oracle on Linux only";
#else
  std::mt19937_64 rng(12);
  const std::string stream = zlib_raw_deflate(sample_content(rng, 2, 5000), 6, Z_DEFAULT_STRATEGY, true);
  for (std::size_t n = 0; n < stream.size(); ++n)
    EXPECT_EQ(inflate_text(stream.substr(0, n)), kErr + "datos incompletos") << "cut at " << n;
#endif
}

TEST(Crc32, AgreesWithZlib) {
#ifdef _WIN32
  GTEST_SKIP() << "zlib is the oracle on Linux only";
#else
  std::mt19937_64 rng(13);
  for (int round = 0; round < 200; ++round) {
    std::string s(rng() % 3000, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    EXPECT_EQ(crc32(s), ::crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
  }
#endif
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
