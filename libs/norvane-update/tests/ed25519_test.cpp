// Ed25519 verification: the RFC 8032 examples, tampered signatures, the refusals of decoding and
// of S, field arithmetic against Python's big integers, and signatures made by OpenSSL (Linux).
#include "norvane-update/ed25519.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "hex_support.h"
#include "norvane-update/sha.h"
#include "test_support.h"

#ifndef _WIN32
#include <openssl/evp.h>
#endif

namespace norvane {
namespace TVN_TEST_NS {

using testing::hex_of;
using testing::unhex;

// Checks the Ed25519 verifier from several independent sides: published signatures, damaged copies
// of them, encodings at the edge of the valid range, field results computed by Python, and fresh
// signatures from OpenSSL. Hex constants pass through unhex and to_array, which zero-fills a short
// input and drops bytes beyond N, and most signature checks then go through verify_hex.
// Lower-level tests call point decoding, scalar multiplication and field multiplication directly,
// so a failure there points to the layer at fault. The two oracle tests are skipped on Windows;
// their random input has fixed seeds, so a failing case comes back on each run.
template <std::size_t N>
std::array<std::uint8_t, N> to_array(std::string_view bytes) {
  std::array<std::uint8_t, N> a{};
  for (std::size_t i = 0; i < N && i < bytes.size(); ++i) a[i] = static_cast<std::uint8_t>(bytes[i]);
  return a;
}

// public_key and signature are hex text, while message holds the raw bytes that were signed.
struct Vector {
  const char* name;
  const char* public_key;
  std::string message;
  const char* signature;
};

// RFC 8032 section 7.1: TEST 1, 2, 3 and TEST SHA(abc).
std::vector<Vector> rfc_vectors() {
  // The message of the last example is the 64-byte digest itself, not its hex text, so that
  // example also depends on sha512. It is built with an explicit length, so a zero byte could not
  // cut it short.
  const Sha512Digest abc = sha512("abc");
  return {
      {"TEST 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"TEST 2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", unhex("72"),
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"TEST 3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", unhex("af82"),
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
      {"TEST SHA(abc)", "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
       std::string(reinterpret_cast<const char*>(abc.data()), abc.size()),
       "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
  };
}

// Takes the signature as bytes, not hex, so tests can change single bits before the check.
bool verify_hex(const char* key, std::string_view msg, const std::array<std::uint8_t, 64>& sig) {
  return ed25519_verify(to_array<32>(unhex(key)), msg, sig);
}

TEST(Ed25519, RfcVectorsVerify) {
  for (const Vector& v : rfc_vectors()) {
    EXPECT_TRUE(verify_hex(v.public_key, v.message, to_array<64>(unhex(v.signature)))) << v.name;
  }
}

// Every single-bit change of R, of S or of the message makes the signature invalid.
TEST(Ed25519, AnyFlippedBitFails) {
  for (const Vector& v : rfc_vectors()) {
    const auto sig = to_array<64>(unhex(v.signature));
    // Bits 0 to 255 lie in R and 256 to 511 in S. Bit 300, for example, is bit 4 of byte 37, in S.
    for (int bit = 0; bit < 512; ++bit) {
      auto bad = sig;
      bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      EXPECT_FALSE(verify_hex(v.public_key, v.message, bad)) << v.name << " signature bit " << bit;
    }
    // TEST 1 has an empty message, so this loop does nothing for it; the appended "x" below still
    // gives it a changed message.
    for (std::size_t bit = 0; bit < v.message.size() * 8; ++bit) {
      std::string msg = v.message;
      msg[bit / 8] = static_cast<char>(msg[bit / 8] ^ (1 << (bit % 8)));
      EXPECT_FALSE(verify_hex(v.public_key, msg, sig)) << v.name << " message bit " << bit;
    }
    EXPECT_FALSE(verify_hex(v.public_key, v.message + "x", sig)) << v.name;
  }
}

// L = 2^252 + 27742317777372353535851937790883648493, little-endian.

std::array<std::uint8_t, 32> order_l() {
  std::array<std::uint8_t, 32> l{};
  const std::string b = unhex("edd3f55c1a631258d69cf7a2def9de14");
  // The 16 bytes are the low part of L. The 0x10 in byte 31 adds 2^252, since 31 * 8 + 4 = 252.
  for (std::size_t i = 0; i < b.size(); ++i) l[i] = static_cast<std::uint8_t>(b[i]);
  l[31] = 0x10;
  return l;
}

TEST(Ed25519, ScalarAtOrAboveTheOrderIsRefused) {
  const Vector v = rfc_vectors()[1];
  const auto sig = to_array<64>(unhex(v.signature));
  const auto l = order_l();

  // S + L is the same scalar modulo L, so the curve equation alone would still hold; only a range
  // check on S can refuse it. The addition goes byte by byte from the lowest: 0x5a + 0xd3 = 0x12d
  // stores 0x2d and carries 1. The sum stays below 2^254, so no carry is lost at the end.
  auto s_plus_l = sig;
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    const unsigned sum = sig[32 + i] + l[i] + carry;
    s_plus_l[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  EXPECT_FALSE(verify_hex(v.public_key, v.message, s_plus_l));

  // L itself is the smallest value to be refused, which pins the limit as strictly below L.
  auto s_is_l = sig;
  std::copy(l.begin(), l.end(), s_is_l.begin() + 32);
  EXPECT_FALSE(verify_hex(v.public_key, v.message, s_is_l));

  // The largest value 32 bytes can hold.
  auto s_max = sig;
  std::fill(s_max.begin() + 32, s_max.end(), 0xff);
  EXPECT_FALSE(verify_hex(v.public_key, v.message, s_max));
}

TEST(Ed25519, DecodingRefusals) {
  // Little-endian: the low byte 0xed and the top byte 0x7f around 0xff bytes give 2^255 - 19.
  Ed25519Bytes p_enc{};  // p = 2^255 - 19
  p_enc.fill(0xff);
  p_enc[0] = 0xed;
  p_enc[31] = 0x7f;
  struct Case { const char* name; Ed25519Bytes bytes; bool ok; };
  // Values from p upwards are second spellings of small ones: p stands for 0, p + 1 for 1 and
  // 2^255 - 1 for 18. Decoding has to refuse them so that each y has one encoding.
  Ed25519Bytes y_is_p = p_enc;
  Ed25519Bytes y_above_p = p_enc;
  y_above_p[0] = 0xee;
  Ed25519Bytes y_max{};
  y_max.fill(0xff);
  y_max[31] = 0x7f;
  Ed25519Bytes neutral{};
  neutral[0] = 1;
  // At y = 1 and y = -1 the only x is 0, which has no negative, so a set sign bit there describes
  // no point.
  Ed25519Bytes neutral_signed = neutral;
  neutral_signed[31] = 0x80;
  Ed25519Bytes minus_one = p_enc;  // y = p - 1 = -1: x = 0
  minus_one[0] = 0xec;
  Ed25519Bytes minus_one_signed = minus_one;
  minus_one_signed[31] |= 0x80;
  const Case cases[] = {
      {"y = p", y_is_p, false},
      {"y = p + 1", y_above_p, false},
      {"y = 2^255 - 1", y_max, false},
      {"neutral point", neutral, true},
      {"y = 1 with the sign bit", neutral_signed, false},
      {"y = -1", minus_one, true},
      {"y = -1 with the sign bit", minus_one_signed, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ed25519_point_decode(c.bytes).has_value(), c.ok) << c.name;

  // A key that fails to decode makes any signature invalid, without further steps.
  const Vector v = rfc_vectors()[0];
  EXPECT_FALSE(ed25519_verify(y_is_p, v.message, to_array<64>(unhex(v.signature))));
  // The key stays valid here and only the R half is replaced, so the refusal has to come from the
  // signature.
  auto sig_bad_r = to_array<64>(unhex(v.signature));
  std::copy(y_is_p.begin(), y_is_p.end(), sig_bad_r.begin());
  EXPECT_FALSE(verify_hex(v.public_key, v.message, sig_bad_r));
}

TEST(Ed25519, ConstantsAndGroupOrder) {
  const Ed25519Constants& c = ed25519_constants();
  // The base point has y = 4/5 and an even x, which leaves the sign bit clear.
  EXPECT_EQ(hex_of(ed25519_point_encode(c.base)), "5866666666666666666666666666666666666666666666666666666666666666");
  // d = 0x52036cee...5978a3, little-endian.
  EXPECT_EQ(hex_of(fe_to_bytes(c.d)), "a3785913ca4deb75abd841414d0a700098e879777940c78c73fe6f2bee6c0352");
  // sqrt(-1) squared is -1.
  Ed25519Bytes minus_one{};
  // These bytes spell p - 1, the canonical form of -1.
  minus_one.fill(0xff);
  minus_one[0] = 0xec;
  minus_one[31] = 0x7f;
  EXPECT_EQ(fe_to_bytes(fe_mul(c.sqrt_m1, c.sqrt_m1)), minus_one);

  Ed25519Bytes neutral{};
  neutral[0] = 1;
  // L times the base point is the neutral element. Encodings are compared because one point can
  // have many projective coordinates but only one encoding.
  EXPECT_EQ(ed25519_point_encode(ed25519_scalar_mul(order_l(), c.base)), neutral);
  Ed25519Bytes one{};
  one[0] = 1;
  EXPECT_EQ(ed25519_point_encode(ed25519_scalar_mul(one, c.base)), ed25519_point_encode(c.base));
  // Doubling the decoded point also tests the coordinates that decoding has to rebuild, not just
  // the y it was given.
  const auto b = ed25519_point_decode(ed25519_point_encode(c.base));
  ASSERT_TRUE(b);
  EXPECT_EQ(ed25519_point_encode(ed25519_point_add(*b, *b)),
            ed25519_point_encode(ed25519_point_add(c.base, c.base)));
}

// Products of random elements, including values from p to 2^255 - 1, against Python's integers;
// and whether small y values have a point, against Euler's criterion.
TEST(Ed25519, FieldArithmeticAgreesWithPython) {
#ifdef _WIN32
  GTEST_SKIP() << "python3 is the oracle on Linux only";
#else
  std::mt19937_64 rng(99);
  std::vector<std::pair<Ed25519Bytes, Ed25519Bytes>> pairs;
  for (int i = 0; i < 300; ++i) {
    Ed25519Bytes a, b;
    for (auto& x : a) x = static_cast<std::uint8_t>(rng());
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    // Clears bit 255, the place of the sign in a point encoding, so both numbers stay below 2^255.
    // They may still be p or more.
    a[31] &= 0x7f;
    b[31] &= 0x7f;
    if (i % 5 == 0) {  // near the top: p - 20 .. 2^255 - 1
      a.fill(0xff);
      a[31] = 0x7f;
      // The low byte runs from 0xeb to 0xfe, so a goes from p - 2 to p + 17 and covers both sides
      // of the modulus.
      a[0] = static_cast<std::uint8_t>(0xeb + rng() % 20);
    }
    pairs.emplace_back(a, b);
  }
  std::ostringstream program;
  // The script prints two lines for each pair, the reduced a and then the product, followed by
  // forty yes or no lines. The loops below read them in exactly that order.
  program << "p = 2**255 - 19\n"
          << "d = (-121665 * pow(121666, p - 2, p)) % p\n"
          << "def le(h): return int.from_bytes(bytes.fromhex(h), 'little')\n"
          << "def out(v): print(v.to_bytes(32, 'little').hex())\n"
          << "pairs = [\n";
  for (const auto& [a, b] : pairs) program << "('" << hex_of(a) << "','" << hex_of(b) << "'),\n";
  program << "]\n"
          << "for a, b in pairs:\n"
          << "    out(le(a) % p)\n"
          << "    out(le(a) * le(b) % p)\n"
          << "for y in range(40):\n"
          << "    w = (y * y - 1) * pow(d * y * y + 1, p - 2, p) % p\n"
          << "    print('yes' if w == 0 or pow(w, (p - 1) // 2, p) == 1 else 'no')\n";
  const auto answer = testing::run_python(program.str());
  ASSERT_TRUE(answer);
  std::istringstream lines(*answer);
  std::string line;
  for (const auto& [a, b] : pairs) {
    const FieldElement fa = fe_from_bytes(a), fb = fe_from_bytes(b);
    std::getline(lines, line);
    // Going in and out of the field has to reduce fully: p + 17 must come back as 17.
    EXPECT_EQ(hex_of(fe_to_bytes(fa)), line) << hex_of(a);
    std::getline(lines, line);
    EXPECT_EQ(hex_of(fe_to_bytes(fe_mul(fa, fb))), line) << hex_of(a) << " * " << hex_of(b);
  }
  int refused = 0;
  for (int y = 0; y < 40; ++y) {
    std::getline(lines, line);
    Ed25519Bytes enc{};
    // The sign bit is clear, so y = 1 with x = 0 is a valid point; this is why the script also
    // answers yes when w is 0.
    enc[0] = static_cast<std::uint8_t>(y);
    const bool has_point = ed25519_point_decode(enc).has_value();
    EXPECT_EQ(has_point, line == "yes") << "y = " << y;
    refused += has_point ? 0 : 1;
  }
  // Makes sure the range held at least one y without a point, so the refusing path was really
  // taken.
  EXPECT_GT(refused, 0);
#endif
}

// Signatures made by OpenSSL over random messages verify; a changed message does not.
TEST(Ed25519, OpenSslSignaturesVerify) {
#ifdef _WIN32
  GTEST_SKIP() << "OpenSSL is the oracle on Linux only";
#else
  std::mt19937_64 rng(4242);
  for (int round = 0; round < 40; ++round) {
    std::uint8_t secret[32];
    for (auto& b : secret) b = static_cast<std::uint8_t>(rng());
    // The random 32 bytes are the private key itself; OpenSSL derives the public key from them.
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret, sizeof secret);
    ASSERT_NE(key, nullptr);
    std::array<std::uint8_t, 32> pub{};
    std::size_t pub_len = pub.size();
    ASSERT_EQ(EVP_PKEY_get_raw_public_key(key, pub.data(), &pub_len), 1);

    // Lengths run from 0 to 599, so empty messages and ones spanning several SHA-512 blocks can
    // both occur.
    std::string msg(rng() % 600, '\0');
    for (char& c : msg) c = static_cast<char>(rng());
    std::array<std::uint8_t, 64> sig{};
    std::size_t sig_len = sig.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // No digest is named because Ed25519 does its own hashing, and OpenSSL signs with it only in a
    // single call over the whole message.
    ASSERT_EQ(EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key), 1);
    ASSERT_EQ(EVP_DigestSign(ctx, sig.data(), &sig_len, reinterpret_cast<const unsigned char*>(msg.data()), msg.size()), 1);
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);

    EXPECT_TRUE(ed25519_verify(pub, msg, sig)) << "round " << round;
    // Appending a byte changes the message even when it is empty, where there would be no bit to
    // flip.
    std::string other = msg + "\n";
    EXPECT_FALSE(ed25519_verify(pub, other, sig)) << "round " << round;
  }
#endif
}

}  // namespace
}  // namespace norvane
