// Field and point arithmetic of edwards25519 and the verification procedure of RFC 8032.
#include "norvane-update/ed25519.h"

#include "norvane-update/sha.h"

namespace norvane {
namespace {

// Verification decodes the public key and R into curve points, hashes R, key and message into a
// scalar k, and accepts when S*B and R + k*A encode to the same bytes. Field values travel as
// loosely reduced limbs, so one value can have several limb patterns; fe_to_bytes gives the unique
// form, and equality, zero and parity tests all go through it. The only shared state is the set of
// curve constants. Building them must not call ed25519_recover_x or ed25519_point_add, which read
// those constants and would re-enter their unfinished initialization.
constexpr std::uint64_t kMask51 = (std::uint64_t{1} << 51) - 1;

using Limbs = std::array<std::uint64_t, 5>;
// Scalars as four little-endian 64-bit words.
using Scalar4 = std::array<std::uint64_t, 4>;

// The group order L = 2^252 + 27742317777372353535851937790883648493.
constexpr Scalar4 kOrderL = {0x5812631a5cf5d3edULL, 0x14def9dea2f79cd6ULL, 0, 0x1000000000000000ULL};

// Exponents, little-endian: p - 2 (inverse), (p + 3) / 8 = 2^252 - 2 (square root candidate) and
// (p - 1) / 4 = 2^253 - 5 (square root of -1).
constexpr Ed25519Bytes exponent_bytes(std::uint8_t low, std::uint8_t high) {
  // All three exponents are a power of two minus a small number, so every byte between the lowest
  // and the highest is 0xff. For p - 2 = 2^255 - 21 the low byte is 256 - 21 = 0xeb.
  Ed25519Bytes e{};
  for (auto& b : e) b = 0xff;
  e[0] = low;
  e[31] = high;
  return e;
}
constexpr Ed25519Bytes kExpInverse = exponent_bytes(0xeb, 0x7f);
constexpr Ed25519Bytes kExpSqrt = exponent_bytes(0xfe, 0x0f);
constexpr Ed25519Bytes kExpSqrtM1 = exponent_bytes(0xfb, 0x1f);

// Brings every limb back to 51 bits plus a small carry; the carry out of the top limb comes back
// into limb 0 times 19, since 2^255 = 19 modulo p.
void carry_pass(Limbs& v) {
  // Limbs must come in far enough below 2^64 for an incoming carry to fit.
  for (int i = 0; i < 4; ++i) {
    v[i + 1] += v[i] >> 51;
    v[i] &= kMask51;
  }
  const std::uint64_t top = v[4] >> 51;
  v[4] &= kMask51;
  v[0] += 19 * top;
  // The wrapped carry can push limb 0 over 51 bits again. Afterwards only limb 1 can exceed them,
  // reaching 2^51 at most.
  v[1] += v[0] >> 51;
  v[0] &= kMask51;
}

FieldElement fe_small(std::uint64_t n) {
  FieldElement r;
  r.v[0] = n;
  return r;
}

FieldElement fe_add(const FieldElement& a, const FieldElement& b) {
  FieldElement r;
  for (int i = 0; i < 5; ++i) r.v[i] = a.v[i] + b.v[i];
  carry_pass(r.v);
  return r;
}

// a + 2p - b, so that no limb goes below zero.
FieldElement fe_sub(const FieldElement& a, const FieldElement& b) {
  Limbs bb = b.v;
  // Brings each limb of b to at most 2^51, below the matching limb of 2p; without this the
  // unsigned subtraction could wrap.
  carry_pass(bb);
  FieldElement r;
  // 2p limb by limb: 2 * (2^51 - 19) here, 2 * (2^51 - 1) in the other four.
  r.v[0] = a.v[0] + ((std::uint64_t{1} << 52) - 38) - bb[0];
  for (int i = 1; i < 5; ++i) r.v[i] = a.v[i] + ((std::uint64_t{1} << 52) - 2) - bb[i];
  carry_pass(r.v);
  return r;
}

// Negating zero leaves the limbs of p, not zeros, so limbs must not be compared directly.
FieldElement fe_neg(const FieldElement& a) { return fe_sub(FieldElement{}, a); }

FieldElement fe_sq(const FieldElement& a) { return fe_mul(a, a); }

// a^e by square-and-multiply from bit 255 down to bit 0 of the little-endian exponent.
FieldElement fe_pow(const FieldElement& a, const Ed25519Bytes& e) {
  // Exponent 5 (binary 101) runs 1, a, a^2, then a^4 * a = a^5; leading zero bits only square 1.
  FieldElement r = fe_small(1);
  for (int i = 255; i >= 0; --i) {
    r = fe_sq(r);
    if ((e[i / 8] >> (i % 8)) & 1) r = fe_mul(r, a);
  }
  return r;
}

// By Fermat's little theorem a^(p-2) is the inverse of a; zero gives zero.
FieldElement fe_invert(const FieldElement& a) { return fe_pow(a, kExpInverse); }

bool fe_is_zero(const FieldElement& a) {
  const Ed25519Bytes b = fe_to_bytes(a);
  std::uint8_t acc = 0;
  for (std::uint8_t x : b) acc |= x;
  return acc == 0;
}

int fe_low_bit(const FieldElement& a) { return fe_to_bytes(a)[0] & 1; }

// Solves the curve equation for x: x^2 = (y^2 - 1) / (d*y^2 + 1). The constants are parameters so
// that ed25519_constants_init can use it before they are published.
std::optional<FieldElement> recover_x_with(const FieldElement& y, int sign_bit, const FieldElement& d,
                                           const FieldElement& sqrt_m1) {
  const FieldElement y2 = fe_sq(y);
  const FieldElement u = fe_sub(y2, fe_small(1));
  const FieldElement v = fe_add(fe_mul(d, y2), fe_small(1));
  const FieldElement w = fe_mul(u, fe_invert(v));
  // x = 0 has no odd counterpart, so a set sign bit encodes no point.
  if (fe_is_zero(w)) {
    if (sign_bit) return std::nullopt;
    return FieldElement{};
  }
  FieldElement x = fe_pow(w, kExpSqrt);
  // If w is a square, the candidate squares to w or to -w; multiplying by the root of -1 mends the
  // second case. If neither fits, no x exists for this y.
  if (!fe_eq(fe_sq(x), w)) {
    x = fe_mul(x, sqrt_m1);
    if (!fe_eq(fe_sq(x), w)) return std::nullopt;
  }
  // p is odd, so x and p - x differ in parity and exactly one matches the sign bit.
  if (fe_low_bit(x) != sign_bit) x = fe_neg(x);
  return x;
}

EdwardsPoint neutral_point() { return {FieldElement{}, fe_small(1), fe_small(1), FieldElement{}}; }

// Byte 9, for example, lands in word 1 at bits 8 to 15.
Scalar4 scalar_words(const Ed25519Bytes& b) {
  Scalar4 w{};
  for (int i = 0; i < 32; ++i) w[i / 8] |= std::uint64_t{b[i]} << (8 * (i % 8));
  return w;
}

Ed25519Bytes scalar_bytes(const Scalar4& w) {
  Ed25519Bytes b{};
  for (int i = 0; i < 32; ++i) b[i] = static_cast<std::uint8_t>(w[i / 8] >> (8 * (i % 8)));
  return b;
}

bool scalar_less(const Scalar4& a, const Scalar4& b) {
  for (int i = 3; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

// Needs a >= b, since a borrow out of the top word is dropped.
void scalar_sub_assign(Scalar4& a, const Scalar4& b) {
  std::uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const std::uint64_t bi = b[i] + borrow;
    // When b[i] is all ones and a borrow comes in, bi wraps to 0; the first test still passes the
    // borrow on.
    const std::uint64_t next = (bi < borrow) || (a[i] < bi) ? 1 : 0;
    a[i] -= bi;
    borrow = next;
  }
}

// The 512-bit little-endian digest modulo L, by long division over its bits.
Ed25519Bytes reduce_mod_l(const Sha512Digest& h) {
  Scalar4 rem{};
  for (int i = 511; i >= 0; --i) {
    const std::uint64_t bit = (h[i / 8] >> (i % 8)) & 1;
    rem[3] = (rem[3] << 1) | (rem[2] >> 63);
    rem[2] = (rem[2] << 1) | (rem[1] >> 63);
    rem[1] = (rem[1] << 1) | (rem[0] >> 63);
    rem[0] = (rem[0] << 1) | bit;
    // The remainder was below L, so doubled plus one bit it is at most 2L - 1: it fits four words,
    // and one subtraction is enough.
    if (!scalar_less(rem, kOrderL)) scalar_sub_assign(rem, kOrderL);
  }
  return scalar_bytes(rem);
}

}  // namespace

FieldElement fe_mul(const FieldElement& a, const FieldElement& b) {
  using u128 = unsigned __int128;
  const std::uint64_t a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3], a4 = a.v[4];
  const std::uint64_t b0 = b.v[0], b1 = b.v[1], b2 = b.v[2], b3 = b.v[3], b4 = b.v[4];
  // A product landing at position 5 or above wraps to position - 5, times 19.
  const std::uint64_t b1_19 = 19 * b1, b2_19 = 19 * b2, b3_19 = 19 * b3, b4_19 = 19 * b4;
  u128 t0 = u128(a0) * b0 + u128(a1) * b4_19 + u128(a2) * b3_19 + u128(a3) * b2_19 + u128(a4) * b1_19;
  u128 t1 = u128(a0) * b1 + u128(a1) * b0 + u128(a2) * b4_19 + u128(a3) * b3_19 + u128(a4) * b2_19;
  u128 t2 = u128(a0) * b2 + u128(a1) * b1 + u128(a2) * b0 + u128(a3) * b4_19 + u128(a4) * b3_19;
  u128 t3 = u128(a0) * b3 + u128(a1) * b2 + u128(a2) * b1 + u128(a3) * b0 + u128(a4) * b4_19;
  u128 t4 = u128(a0) * b4 + u128(a1) * b3 + u128(a2) * b2 + u128(a3) * b1 + u128(a4) * b0;
  FieldElement r;
  // With limbs of about 51 bits the sums stay below 2^109, so each carry fits in 64 bits.
  t1 += static_cast<std::uint64_t>(t0 >> 51);
  r.v[0] = static_cast<std::uint64_t>(t0) & kMask51;
  t2 += static_cast<std::uint64_t>(t1 >> 51);
  r.v[1] = static_cast<std::uint64_t>(t1) & kMask51;
  t3 += static_cast<std::uint64_t>(t2 >> 51);
  r.v[2] = static_cast<std::uint64_t>(t2) & kMask51;
  t4 += static_cast<std::uint64_t>(t3 >> 51);
  r.v[3] = static_cast<std::uint64_t>(t3) & kMask51;
  const std::uint64_t c = static_cast<std::uint64_t>(t4 >> 51);
  r.v[4] = static_cast<std::uint64_t>(t4) & kMask51;
  r.v[0] += 19 * c;
  r.v[1] += r.v[0] >> 51;
  r.v[0] &= kMask51;
  return r;
}

Ed25519Bytes fe_to_bytes(const FieldElement& a) {
  // A second pass settles the excess that the first can leave in limb 1.
  Limbs h = a.v;
  carry_pass(h);
  carry_pass(h);
  // q = 1 exactly when the value is p or more: adding 19 then carries past bit 255.
  std::uint64_t q = (h[0] + 19) >> 51;
  for (int i = 1; i < 5; ++i) q = (h[i] + q) >> 51;
  // Adding 19 and dropping bit 255 below subtracts p: a value of exactly p becomes 2^255, then 0.
  h[0] += 19 * q;
  for (int i = 0; i < 4; ++i) {
    h[i + 1] += h[i] >> 51;
    h[i] &= kMask51;
  }
  h[4] &= kMask51;
  Ed25519Bytes out{};
  // Pack 5 x 51 bits little-endian.
  int bitpos = 0;
  for (int i = 0; i < 5; ++i) {
    for (int k = 0; k < 51; ++k, ++bitpos) {
      // Bit 0 of limb 1 is bit 51 overall: byte 6, bit 3.
      if ((h[i] >> k) & 1) out[bitpos / 8] |= static_cast<std::uint8_t>(1u << (bitpos % 8));
    }
  }
  return out;
}

FieldElement fe_from_bytes(const Ed25519Bytes& bytes) {
  FieldElement r;
  for (int bitpos = 0; bitpos < 255; ++bitpos) {
    if ((bytes[bitpos / 8] >> (bitpos % 8)) & 1) r.v[bitpos / 51] |= std::uint64_t{1} << (bitpos % 51);
  }
  return r;
}

bool fe_eq(const FieldElement& a, const FieldElement& b) { return fe_to_bytes(a) == fe_to_bytes(b); }

Ed25519Constants ed25519_constants_init() {
  Ed25519Constants c;
  c.d = fe_mul(fe_sub(FieldElement{}, fe_small(121665)), fe_invert(fe_small(121666)));
  // 2 is not a square modulo p, so 2^((p-1)/2) is -1, and this power is its square root.
  c.sqrt_m1 = fe_pow(fe_small(2), kExpSqrtM1);
  const FieldElement by = fe_mul(fe_small(4), fe_invert(fe_small(5)));
  // This y lies on the curve, so the recovery always succeeds.
  const FieldElement bx = *recover_x_with(by, 0, c.d, c.sqrt_m1);
  c.base = {bx, by, fe_small(1), fe_mul(bx, by)};
  return c;
}

const Ed25519Constants& ed25519_constants() {
  static const Ed25519Constants constants = ed25519_constants_init();
  return constants;
}

std::optional<FieldElement> ed25519_recover_x(const FieldElement& y, int sign_bit) {
  const Ed25519Constants& c = ed25519_constants();
  return recover_x_with(y, sign_bit, c.d, c.sqrt_m1);
}

std::optional<EdwardsPoint> ed25519_point_decode(const Ed25519Bytes& bytes) {
  const int sign_bit = bytes[31] >> 7;
  Ed25519Bytes ybytes = bytes;
  // Bit 255 holds the parity of x and must be cleared before the rest is read as y.
  ybytes[31] &= 0x7f;
  const FieldElement y = fe_from_bytes(ybytes);
  // A y of p or more re-encodes differently: only canonical encodings are accepted.
  if (fe_to_bytes(y) != ybytes) return std::nullopt;
  const auto x = ed25519_recover_x(y, sign_bit);
  if (!x) return std::nullopt;
  return EdwardsPoint{*x, y, fe_small(1), fe_mul(*x, y)};
}

// One branch-free formula covers equal, opposite and neutral inputs; ed25519_scalar_mul relies on
// this, as it starts from the neutral point and doubles by adding q to itself.
EdwardsPoint ed25519_point_add(const EdwardsPoint& p, const EdwardsPoint& q) {
  const FieldElement& d = ed25519_constants().d;
  const FieldElement a = fe_mul(fe_sub(p.Y, p.X), fe_sub(q.Y, q.X));
  const FieldElement b = fe_mul(fe_add(p.Y, p.X), fe_add(q.Y, q.X));
  const FieldElement tt = fe_mul(p.T, q.T);
  const FieldElement c = fe_mul(fe_add(tt, tt), d);
  const FieldElement zz = fe_mul(p.Z, q.Z);
  const FieldElement dd = fe_add(zz, zz);
  const FieldElement e = fe_sub(b, a);
  const FieldElement f = fe_sub(dd, c);
  const FieldElement g = fe_add(dd, c);
  const FieldElement h = fe_add(b, a);
  // x = E/G and y = H/F over the common Z = F*G, so T = E*H keeps x*y = T/Z without a division.
  return {fe_mul(e, f), fe_mul(g, h), fe_mul(f, g), fe_mul(e, h)};
}

Ed25519Bytes ed25519_point_encode(const EdwardsPoint& p) {
  // Many X, Y, Z triples stand for one point; dividing by Z makes the encoding unique, so points
  // can be compared as bytes.
  const FieldElement zinv = fe_invert(p.Z);
  const FieldElement x = fe_mul(p.X, zinv);
  const FieldElement y = fe_mul(p.Y, zinv);
  Ed25519Bytes out = fe_to_bytes(y);
  out[31] |= static_cast<std::uint8_t>(fe_low_bit(x) << 7);
  return out;
}

EdwardsPoint ed25519_scalar_mul(const Ed25519Bytes& scalar, const EdwardsPoint& p) {
  EdwardsPoint sum = neutral_point();
  EdwardsPoint q = p;
  for (int i = 0; i < 256; ++i) {
    // q holds 2^i * p at step i: scalar 6 adds 2p and 4p. All 256 bits are read, so the scalar
    // need not be below L.
    if ((scalar[i / 8] >> (i % 8)) & 1) sum = ed25519_point_add(sum, q);
    q = ed25519_point_add(q, q);
  }
  return sum;
}

bool ed25519_verify(const std::array<std::uint8_t, 32>& public_key, std::string_view message,
                    const std::array<std::uint8_t, 64>& signature) {
  const auto a = ed25519_point_decode(public_key);
  if (!a) return false;
  Ed25519Bytes r_bytes, s_bytes;
  for (int i = 0; i < 32; ++i) {
    r_bytes[i] = signature[i];
    s_bytes[i] = signature[32 + i];
  }
  const auto r = ed25519_point_decode(r_bytes);
  if (!r) return false;
  // S + L would give the same S*B, so without this bound one signature would have several accepted
  // forms.
  if (!scalar_less(scalar_words(s_bytes), kOrderL)) return false;

  std::string buf;
  buf.reserve(64 + message.size());
  // The hash takes the bytes as received, in the order R, key, message; another order gives
  // another k and valid signatures fail.
  buf.append(reinterpret_cast<const char*>(r_bytes.data()), 32);
  buf.append(reinterpret_cast<const char*>(public_key.data()), 32);
  buf.append(message);
  const Ed25519Bytes k = reduce_mod_l(sha512(buf));

  const Ed25519Bytes left = ed25519_point_encode(ed25519_scalar_mul(s_bytes, ed25519_constants().base));
  const Ed25519Bytes right = ed25519_point_encode(ed25519_point_add(*r, ed25519_scalar_mul(k, *a)));
  return left == right;
}

}  // namespace norvane
