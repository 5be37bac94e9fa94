// DEFLATE decoding, CRC-32 and name decoding: streams made by zlib at every level and strategy,
// hand-made streams for each error and edge, and the name decoders against Python (Linux).
#include "zip.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "hex_support.h"
#include "test_support.h"
#include "text.h"
#include "zlib_reference.h"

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

// The stream decoded as an entry declaring `expected` bytes; inflate_text_as declares the length
// of `result` when it is "ok:…", else 1000.
std::string inflate_text(std::string_view data, std::uint64_t expected) {
  auto r = zip_inflate(data, expected);
  return r ? "ok:" + *r : r.error();
}
std::string inflate_text_as(std::string_view data, const std::string& result) {
  return inflate_text(data, result.starts_with("ok:") ? result.size() - 3 : 1000);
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
      {"dynamic block with 31 distance codes", dynamic_with_one_distance(0, 31), kErr + "too many length or distance symbols"},
      {"dynamic block with 32 distance codes", dynamic_with_one_distance(0, 32), kErr + "too many length or distance symbols"},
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
  for (const Case& c : cases) EXPECT_EQ(inflate_text_as(c.stream, c.result), c.result) << c.name;
}

TEST(ZipInflate, BytesAfterTheFinalBlockAreIgnored) {
  const std::string stream = BitWriter().bits(1, 1).bits(1, 2).fixed('x').fixed(256).done();
  EXPECT_EQ(inflate_text(stream + "trailing garbage \xff\xff", 1), "ok:x");
}

// An entry gives exactly the bytes it declares: decoding stops with an error as soon as it passes
// them (a small entry cannot unpack into megabytes), and a stream that ends short is refused.
TEST(ZipInflate, AnEntryGivesExactlyItsDeclaredSize) {
  const std::string hello = std::string("\x01\x05\x00\xfa\xff", 5) + "hello";
  BitWriter many;  // 'a', then 7,751 matches of 258 bytes: 2,000,000 bytes from a few kilobytes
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
    EXPECT_EQ(inflate_text(stream.substr(0, n), 5000), kErr + "datos incompletos") << "cut at " << n;
#endif
}

// Damaged streams (mostly in their first bytes, where the code lengths are): where zlib refuses
// one, so does the package reader; where zlib reads one, the reader gives the same bytes.
TEST(ZipInflate, RefusesWhatZlibRefuses) {
#ifdef _WIN32
  GTEST_SKIP() << "zlib is the oracle on Linux only";
#else
  std::mt19937_64 rng(15);
  std::vector<std::string> seeds;
  for (int kind = 0; kind < 3; ++kind)
    for (int level : {1, 6, 9})
      for (int strategy : {Z_DEFAULT_STRATEGY, Z_HUFFMAN_ONLY, Z_FIXED})
        seeds.push_back(zlib_raw_deflate(sample_content(rng, kind, 200 + rng() % 600), level, strategy, false));
  std::size_t refused = 0, read = 0;
  std::vector<std::string> disagreements;
  for (const std::string& seed : seeds) {
    for (int round = 0; round < 400; ++round) {
      std::string s = seed;
      const std::size_t reach = std::min<std::size_t>(s.size(), round % 2 ? 40 : s.size());
      for (auto n = 1 + rng() % 3; n > 0; --n) s[rng() % reach] ^= static_cast<char>(1u << (rng() % 8));
      const auto reference = testing::zlib_read(s, -15, 16u << 20).bytes;
      const auto ours = zip_inflate(s, reference ? reference->size() : 1000);
      if (!reference) ++refused;
      else ++read;
      if (reference.has_value() != ours.has_value() || (ours && *ours != *reference))
        disagreements.push_back(hex_of(s.substr(0, 24)) + (reference ? " zlib reads it, ours: " : " zlib refuses it, ours: ") +
                                (ours ? "bytes" : ours.error()));
    }
  }
  EXPECT_GT(refused, 1000u);
  EXPECT_GT(read, 100u);
  EXPECT_TRUE(disagreements.empty()) << disagreements.size() << " streams, the first: " << disagreements.front();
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
