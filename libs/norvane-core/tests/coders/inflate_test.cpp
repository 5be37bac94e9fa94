// The DEFLATE decoder: hand-made streams for each refusal and edge, the limit on the output, the
// reach of matches, and (on Linux) zlib as the reference: its streams at every level and strategy,
// every cut of one, and damaged streams, of which the decoder refuses exactly those zlib refuses.
#include "norvane-core/coders/inflate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "deflate_streams.h"
#include "norvane-core/files/datadir.h"
#include "zlib_reference.h"

#ifndef _WIN32
#include <zlib.h>
#endif

namespace norvane {
namespace TVN_TEST_NS {

using testing::DeflateBits;

struct Decoded {
  InflateError error = InflateError::kNone;
  std::string bytes;
  std::size_t consumed = 0;
};

Decoded decode(std::string_view stream, std::uint64_t limit = std::numeric_limits<std::uint64_t>::max()) {
  InflateOutput out;
  const InflateResult r = inflate_stream(stream, out, limit);
  return {r.error, out.take(), r.consumed};
}

TEST(Inflate, HandMadeStreams) {
  std::set<InflateError> seen;
  for (const auto& c : testing::hand_made_streams()) {
    const Decoded d = decode(c.stream);
    EXPECT_EQ(static_cast<int>(d.error), static_cast<int>(c.error)) << c.name;
    if (c.error == InflateError::kNone) {
      EXPECT_EQ(d.bytes, c.bytes) << c.name;
      EXPECT_EQ(d.consumed, c.stream.size()) << c.name;
    }
    seen.insert(c.error);
  }
  // Every reason a stream can be refused for has its stream (a distance symbol of 30 or 31 only
  // guards the tables: no table built here gives one; the limit has a test of its own).
  for (int e = 0; e <= static_cast<int>(InflateError::kOverLimit); ++e) {
    const auto kind = static_cast<InflateError>(e);
    if (kind == InflateError::kDistanceSymbol || kind == InflateError::kOverLimit) continue;
    EXPECT_TRUE(seen.count(kind)) << "no stream for reason " << e;
  }
}

// Bytes after the final block are not looked at; the stream's length counts up to the byte that
// holds its last bit.
TEST(Inflate, EndsWithTheFinalBlockAndSaysHowMuchItTook) {
  const std::string stream = DeflateBits().bits(1, 1).bits(1, 2).fixed('x').fixed(256).done();
  const Decoded d = decode(stream + "trailing garbage \xff\xff");
  ASSERT_EQ(static_cast<int>(d.error), 0);
  EXPECT_EQ(d.bytes, "x");
  EXPECT_EQ(d.consumed, stream.size());
  // A stored block ends on a whole byte.
  const std::string stored = std::string("\x01\x03\x00\xfc\xff", 5) + "abc";
  EXPECT_EQ(decode(stored + "zz").consumed, stored.size());
}

// Streams decoded one after another into one output: each is appended, and a match of the second
// reaches no further back than the second's own first byte.
TEST(Inflate, AMatchReachesOnlyIntoItsOwnStream) {
  const std::string abc = DeflateBits().bits(1, 1).bits(1, 2).fixed('a').fixed('b').fixed('c').fixed(256).done();
  const std::string copy_three = DeflateBits().bits(1, 1).bits(1, 2).fixed(257).code(2, 5).fixed(256).done();
  const std::string x_then_copy =
      DeflateBits().bits(1, 1).bits(1, 2).fixed('x').fixed(257).code(0, 5).fixed(256).done();  // "xxxx"
  InflateOutput out;
  ASSERT_EQ(static_cast<int>(inflate_stream(abc, out).error), 0);
  EXPECT_EQ(static_cast<int>(inflate_stream(copy_three, out).error), static_cast<int>(InflateError::kTooFarBack));
  InflateOutput joined;
  ASSERT_EQ(static_cast<int>(inflate_stream(abc, joined).error), 0);
  ASSERT_EQ(static_cast<int>(inflate_stream(x_then_copy, joined).error), 0);
  EXPECT_EQ(joined.bytes_from(3), "xxxx");
  EXPECT_EQ(joined.take(), "abcxxxx");
  EXPECT_EQ(joined.size(), 0u);
}

// The output stops as soon as it passes the limit, whatever block makes it: a small limit never
// lets a few kilobytes unpack into megabytes.
TEST(Inflate, StopsAsSoonAsTheOutputPassesTheLimit) {
  const std::string hello = std::string("\x01\x05\x00\xfa\xff", 5) + "hello";
  const std::string literals = DeflateBits().bits(1, 1).bits(1, 2).fixed('a').fixed('b').fixed('c').fixed(256).done();
  const std::string match = DeflateBits().bits(1, 1).bits(1, 2).fixed('a').fixed(285).code(0, 5).fixed(256).done();
  DeflateBits many;  // 'a', then 7,751 matches of 258 bytes and one of 241: 2,000,000 bytes
  many.bits(1, 1).bits(1, 2).fixed('a');
  for (int i = 0; i < 7751; ++i) many.fixed(285).code(0, 5);
  many.fixed(284).bits(14, 5).code(0, 5).fixed(256);
  const std::string bomb = many.done();
  const struct {
    const char* name;
    std::string stream;
    std::uint64_t limit;
    InflateError error;
  } cases[] = {
      {"stored, at the limit", hello, 5, InflateError::kNone},
      {"stored, one past", hello, 4, InflateError::kOverLimit},
      {"literals, at the limit", literals, 3, InflateError::kNone},
      {"literals, one past", literals, 2, InflateError::kOverLimit},
      {"match, at the limit", match, 259, InflateError::kNone},
      {"match, one past", match, 258, InflateError::kOverLimit},
      {"nothing allowed", literals, 0, InflateError::kOverLimit},
      {"2,000,000 bytes", bomb, 2000000, InflateError::kNone},
      {"2,000,000 bytes limited to 10", bomb, 10, InflateError::kOverLimit},
  };
  for (const auto& c : cases) {
    InflateOutput out;
    EXPECT_EQ(static_cast<int>(inflate_stream(c.stream, out, c.limit).error), static_cast<int>(c.error)) << c.name;
    if (c.error == InflateError::kOverLimit) {
      EXPECT_LE(out.size(), c.limit + 258) << c.name;  // one symbol past the limit at most
    }
  }
  // The limit counts only this stream's bytes.
  InflateOutput out;
  ASSERT_EQ(static_cast<int>(inflate_stream(hello, out).error), 0);
  EXPECT_EQ(static_cast<int>(inflate_stream(literals, out, 3).error), 0);
  EXPECT_EQ(out.take(), "helloabc");
}

// Any content gives an error or an output, never a crash or a read past the input.
TEST(Inflate, DamagedStreamsFailCleanly) {
  std::mt19937_64 rng(5);
  const std::string base = DeflateBits().bits(0, 1).bits(1, 2).fixed('a').fixed(285).code(0, 5).fixed(256)
                               .bits(1, 1).bits(2, 2).bits(29, 5).bits(29, 5).bits(15, 4).done();
  std::size_t refused = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string s = round % 2 ? base : std::string(rng() % 64, '\0');
    for (char& c : s) {
      if (round % 2 == 0 || rng() % 8 == 0) c = static_cast<char>(rng());
    }
    // Only the bytes of the stream are readable: a read past them is caught by the sanitizers.
    const std::vector<char> exact(s.begin(), s.end());
    const std::uint64_t limit = rng() % 100;
    const Decoded d = decode(std::string_view(exact.data(), exact.size()), limit);
    if (d.error != InflateError::kNone) ++refused;
    else EXPECT_LE(d.bytes.size(), limit);
  }
  EXPECT_GT(refused, 2000u);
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

std::string hex_of(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
  return out;
}
#endif

// Streams made by zlib at every level and strategy, with and without a flush in the middle,
// decode to the original bytes and take exactly the bytes zlib wrote.
TEST(Inflate, DecodesZlibStreams) {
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
          const Decoded d = decode(stream);
          ASSERT_EQ(static_cast<int>(d.error), 0) << " kind " << kind << " size " << size << " level " << level;
          EXPECT_TRUE(d.bytes == content) << "kind " << kind << " size " << size << " level " << level << " strategy " << strategy;
          EXPECT_EQ(d.consumed, stream.size()) << "kind " << kind << " size " << size << " level " << level;
        }
      }
    }
  }
#endif
}

// Every cut of a valid stream runs out of input.
TEST(Inflate, EveryCutRunsOutOfInput) {
#ifdef _WIN32
  GTEST_SKIP() << "zlib is the oracle on Linux only";
#else
  std::mt19937_64 rng(12);
  for (int level : {0, 6}) {
    const std::string stream = zlib_raw_deflate(sample_content(rng, 2, 5000), level, Z_DEFAULT_STRATEGY, true);
    for (std::size_t n = 0; n < stream.size(); ++n) {
      const InflateError e = decode(stream.substr(0, n)).error;
      EXPECT_TRUE(e == InflateError::kInputEnded || e == InflateError::kStoredCut)
          << "level " << level << " cut at " << n << ": reason " << static_cast<int>(e);
    }
  }
#endif
}

// Damaged streams (mostly in their first bytes, where the code lengths are): where zlib refuses
// one, so does the decoder; where zlib reads one, the decoder gives the same bytes and takes the
// same input. The streams are the gzip fuzz corpus's and zlib's own output, each damaged in many
// ways.
TEST(Inflate, RefusesWhatZlibRefuses) {
#ifdef _WIN32
  GTEST_SKIP() << "zlib is the oracle on Linux only";
#else
  std::mt19937_64 rng(15);
  struct Seed {
    std::string stream;
    int rounds;
  };
  std::vector<Seed> seeds;
  const std::filesystem::path corpus = std::filesystem::path(TERVALUNE_SOURCE_DIR) / "fuzz" / "corpus" / "gzip";
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    const std::string bytes = read_file_bytes(entry.path()).value_or("");
    seeds.push_back({bytes.size() > 18 && bytes.starts_with("\x1f\x8b") ? bytes.substr(10) : bytes, 40});
  }
  ASSERT_GT(seeds.size(), 100u);
  for (int kind = 0; kind < 3; ++kind)
    for (int level : {1, 6, 9})
      for (int strategy : {Z_DEFAULT_STRATEGY, Z_HUFFMAN_ONLY, Z_FIXED})
        seeds.push_back({zlib_raw_deflate(sample_content(rng, kind, 200 + rng() % 600), level, strategy, false), 400});
  constexpr std::size_t kLimit = 16u << 20;
  std::size_t refused = 0, read = 0;
  std::vector<std::string> disagreements;
  auto compare = [&](const std::string& s) {
    const auto [reference, used] = testing::zlib_read(s, -15, kLimit);
    const Decoded ours = decode(s, kLimit);
    if (!reference) ++refused;
    else ++read;
    const bool agree = reference ? ours.error == InflateError::kNone && ours.bytes == *reference && ours.consumed == used
                                 : ours.error != InflateError::kNone;
    if (!agree)
      disagreements.push_back(hex_of(s.substr(0, 24)) + (reference ? " zlib reads it, ours: reason " : " zlib refuses it, ours: reason ") +
                              std::to_string(static_cast<int>(ours.error)));
  };
  for (const Seed& seed : seeds) {
    compare(seed.stream);
    for (int round = 0; round < seed.rounds && !seed.stream.empty(); ++round) {
      std::string s = seed.stream;
      // Mostly the first bytes, where a block's header and code lengths are.
      const std::size_t reach = std::min<std::size_t>(s.size(), round % 2 ? 40 : s.size());
      for (auto n = 1 + rng() % 3; n > 0; --n) s[rng() % reach] ^= static_cast<char>(1u << (rng() % 8));
      compare(s);
    }
  }
  EXPECT_GT(refused, 5000u);
  EXPECT_GT(read, 1000u);
  EXPECT_TRUE(disagreements.empty()) << disagreements.size() << " streams, the first: " << disagreements.front();
#endif
}

}  // namespace
}  // namespace norvane
