// Ed25519 signature verification (RFC 8032, pure variant, cofactorless check) for the update
// manifest. Only verifies: never signs, derives keys or touches secret values. Plain variable-time
// arithmetic, since every input is public; the curve constants are computed once per process.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace norvane {

// An element of the field modulo p = 2^255 - 19: five limbs of 51 bits, least significant first.
struct FieldElement {
  std::array<std::uint64_t, 5> v{};
};

// Extended coordinates: x = X/Z, y = Y/Z, x*y = T/Z.
struct EdwardsPoint {
  FieldElement X, Y, Z, T;
};

struct Ed25519Constants {
  FieldElement d;        // -121665/121666
  FieldElement sqrt_m1;  // a square root of -1
  EdwardsPoint base;     // B, with y = 4/5 and x even
};

using Ed25519Bytes = std::array<std::uint8_t, 32>;

// True exactly when `signature` (R || S) is a valid signature of `message` under `public_key`.
bool ed25519_verify(const std::array<std::uint8_t, 32>& public_key, std::string_view message,
                    const std::array<std::uint8_t, 64>& signature);

std::optional<EdwardsPoint> ed25519_point_decode(const Ed25519Bytes& bytes);
std::optional<FieldElement> ed25519_recover_x(const FieldElement& y, int sign_bit);
// Complete addition; also used for doubling (P + P).
EdwardsPoint ed25519_point_add(const EdwardsPoint& p, const EdwardsPoint& q);
Ed25519Bytes ed25519_point_encode(const EdwardsPoint& p);
// The multiple of `p` by a 256-bit little-endian scalar.
EdwardsPoint ed25519_scalar_mul(const Ed25519Bytes& scalar, const EdwardsPoint& p);

FieldElement fe_mul(const FieldElement& a, const FieldElement& b);
bool fe_eq(const FieldElement& a, const FieldElement& b);
// The canonical 32-byte encoding (value below p, bit 255 zero).
Ed25519Bytes fe_to_bytes(const FieldElement& a);
// The low 255 bits of the bytes, little-endian; bit 255 is ignored.
FieldElement fe_from_bytes(const Ed25519Bytes& bytes);

// The process-wide constants, computed on first use under a once-only guard.
const Ed25519Constants& ed25519_constants();
Ed25519Constants ed25519_constants_init();

}  // namespace norvane
