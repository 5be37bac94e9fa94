// SHA-256 and SHA-512: the FIPS 180-4 examples, any chunking of a message, padding edges, and
// agreement with OpenSSL on random inputs (Linux).
#include "norvane-update/sha.h"

#include "hex_support.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <openssl/evp.h>
#include <openssl/hmac.h>
#endif

namespace norvane {
namespace TVN_TEST_NS {

// Hashes the whole message with a single update, giving the digest that the split and chunked runs
// are compared with. Finishing takes the hasher by move, so each digest starts from a new one.
std::string sha256_one_shot(std::string_view msg) {
  Sha256Hasher h = sha256_new();
  sha256_update(h, msg);
  return sha256_hex(sha256_finish(std::move(h)));
}

// Feeds the message in pieces of `chunk` bytes. `substr` clamps the last piece: 56 bytes in chunks
// of 3 give 18 full pieces and one of 2. An empty message skips the loop, so finish runs with no
// update at all. `chunk` must not be zero, or `i` would never advance.
std::string sha256_chunked(std::string_view msg, std::size_t chunk) {
  Sha256Hasher h = sha256_new();
  for (std::size_t i = 0; i < msg.size(); i += chunk) sha256_update(h, msg.substr(i, chunk));
  return sha256_hex(sha256_finish(std::move(h)));
}

std::string sha512_hex(std::string_view msg) {
  const Sha512Digest d = sha512(msg);
  return testing::hex_of(d);
}

// Keeps the low byte of each draw, so zero bytes and values above 0x7f occur. The generator
// advances by `n` draws, so changing one length shifts all later data under the same seed.
std::string random_bytes(std::mt19937_64& rng, std::size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// 56 bytes: with the 0x80 marker and the 8-byte length that makes 65, one too many for a 64-byte
// block, so padding spills into a second.
const std::string kTwoBlock256 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// The same edge for SHA-512's 128-byte blocks: 112 + 1 + 16 = 129.
const std::string kTwoBlock512 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
    "mnopqrstnopqrstu";

// The examples published with FIPS 180-4.
TEST(Sha256, StandardExamples) {
  struct Case { const char* name; std::string msg; const char* digest; };
  const Case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", kTwoBlock256, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sha256_one_shot(c.msg), c.digest) << c.name;
    // 63, 64 and 65 fall just short of, on and just past the block size, so buffered leftovers
    // meet new input at shifting offsets; 1000 spans several blocks in one update.
    for (std::size_t chunk : {1, 3, 63, 64, 65, 1000}) EXPECT_EQ(sha256_chunked(c.msg, chunk), c.digest) << c.name << " chunk " << chunk;
  }
}

TEST(Sha512, StandardExamples) {
  struct Case { const char* name; std::string msg; const char* digest; };
  const Case cases[] = {
      {"empty", "",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
      {"abc", "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {"two blocks", kTwoBlock512,
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
      {"million a", std::string(1000000, 'a'),
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
  };
  for (const Case& c : cases) EXPECT_EQ(sha512_hex(c.msg), c.digest) << c.name;
}

// Any split of a message into updates gives the digest of the whole.
TEST(Sha256, RandomSplitsGiveTheSameDigest) {
  std::mt19937_64 rng(20261216);
  for (int round = 0; round < 200; ++round) {
    const std::string msg = random_bytes(rng, rng() % 700);
    const std::string whole = sha256_one_shot(msg);
    Sha256Hasher h = sha256_new();
    std::size_t i = 0;
    while (i < msg.size()) {
      // A piece is 0 to 129 bytes, so it may be empty, which leaves `i` in place for another draw,
      // or cover two blocks and a byte. The minimum stops the last piece at the end of the
      // message.
      const std::size_t n = std::min<std::size_t>(rng() % 130, msg.size() - i);
      sha256_update(h, std::string_view(msg).substr(i, n));
      i += n;
    }
    // An empty update just before finishing must not change the digest; for a zero-length message
    // it is the only update.
    sha256_update(h, "");
    EXPECT_EQ(sha256_hex(sha256_finish(std::move(h))), whole) << "length " << msg.size();
  }
}

TEST(Sha256, HexHasSixtyFourLowerCaseDigits) {
  Sha256Digest d{};
  // 0x0a shows that a leading zero digit is kept, and 0xf0 in the last byte fixes the order; the
  // 30 zero bytes between them give 60 digits.
  d[0] = 0x0a;
  d[31] = 0xf0;
  const std::string text = sha256_hex(d);
  EXPECT_EQ(text, "0a" + std::string(60, '0') + "f0");
  EXPECT_EQ(sha256_one_shot("abc").find_first_not_of("0123456789abcdef"), std::string::npos);
}

#ifndef _WIN32
std::string openssl_digest(const EVP_MD* md, std::string_view msg) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // `len` receives the digest's real size, 32 or 64 here, and only that much of the buffer is
  // turned into hex.
  EVP_Digest(msg.data(), msg.size(), out, &len, md, nullptr);
  return testing::hex_of(std::string_view(reinterpret_cast<const char*>(out), len));
}
#endif

// Lengths around every padding edge of both functions, then random lengths up to a few blocks.
TEST(Sha, AgreesWithOpenSsl) {
#ifdef _WIN32
  GTEST_SKIP() << "OpenSSL is the oracle on Linux only";
#else
  std::mt19937_64 rng(7);
  std::vector<std::size_t> lengths;
  // Reaches past two SHA-512 blocks. Padding needs an extra block from 56 bytes in SHA-256 (55 + 9
  // = 64 still fits) and from 112 in SHA-512 (111 + 17 = 128).
  for (std::size_t n = 0; n <= 260; ++n) lengths.push_back(n);
  for (int i = 0; i < 200; ++i) lengths.push_back(rng() % 5000);
  for (std::size_t n : lengths) {
    const std::string msg = random_bytes(rng, n);
    EXPECT_EQ(sha256_one_shot(msg), openssl_digest(EVP_sha256(), msg)) << "length " << n;
    // Adding 1 keeps the chunk between 1 and 100, since zero would loop forever.
    EXPECT_EQ(sha256_chunked(msg, 1 + rng() % 100), openssl_digest(EVP_sha256(), msg)) << "length " << n;
    EXPECT_EQ(sha512_hex(msg), openssl_digest(EVP_sha512(), msg)) << "length " << n;
  }
#endif
}

// Keys shorter than a block, exactly a block and longer (hashed first), against OpenSSL's HMAC.
TEST(HmacSha256, AgreesWithOpenSsl) {
#ifdef _WIN32
  GTEST_SKIP() << "OpenSSL is the oracle on Linux only";
#else
  std::mt19937_64 rng(11);
  for (std::size_t key_len : {0, 1, 32, 63, 64, 65, 100, 200}) {
    for (int i = 0; i < 20; ++i) {
      const std::string key = random_bytes(rng, key_len);
      const std::string msg = random_bytes(rng, rng() % 3000);
      unsigned char out[EVP_MAX_MD_SIZE];
      unsigned int len = 0;
      HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(msg.data()),
           msg.size(), out, &len);
      EXPECT_EQ(testing::hex_of(hmac_sha256(key, msg)),
                testing::hex_of(std::string_view(reinterpret_cast<const char*>(out), len)))
          << "key length " << key_len;
    }
  }
#endif
}

TEST(HmacSha256, DigestsEqualTellsEveryByte) {
  const Sha256Digest a = hmac_sha256("k", "m");
  EXPECT_TRUE(digests_equal(a, a));
  for (std::size_t i = 0; i < a.size(); ++i) {
    Sha256Digest b = a;
    // Flipping the lowest bit always changes the byte, and `b` is copied afresh each round, so
    // exactly one byte differs. A comparison that skipped a position would fail at that index.
    b[i] ^= 1;
    EXPECT_FALSE(digests_equal(a, b)) << "byte " << i;
  }
}

}  // namespace
}  // namespace norvane
