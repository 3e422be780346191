/*
 * Checks Ed25519 signatures with libsodium, behind tests of its own. verify first refuses a key
 * that is non-canonical, off the curve or of small order, then a scalar of L or more, then an R
 * that does not decode or has small order; only what remains reaches crypto_sign_verify_detached.
 */
#include "verify/ed25519.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>

namespace orv::ed25519 {

namespace {

constexpr std::array<std::uint8_t, 32> kIdentity = {1};

// p = 2^255 - 19 and the group order L, little-endian.
constexpr std::array<std::uint8_t, 32> kFieldPrime = {
    0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};
constexpr std::array<std::uint8_t, 32> kGroupOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// a < b for little-endian 256-bit numbers.
bool less_le(std::span<const std::uint8_t, 32> a, const std::array<std::uint8_t, 32>& b) {
  // The last byte weighs most, so the first difference from the top decides; equal numbers give
  // false, which refuses p and L themselves.
  for (int i = 31; i >= 0; --i) {
    const auto idx = static_cast<std::size_t>(i);
    if (a[idx] != b[idx]) return a[idx] < b[idx];
  }
  return false;
}

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
}

// Decodes `encoded` (any y below 2^255) and encodes it again; false when no point has that y.
bool decode(std::span<const std::uint8_t, 32> encoded, std::array<std::uint8_t, 32>& out) {
  ensure_sodium();
  // Adding the neutral point changes nothing, so the call serves as a decoder with canonical
  // output.
  return crypto_core_ed25519_add(out.data(), encoded.data(), kIdentity.data()) == 0;
}

}  // namespace

bool is_valid_point(const PublicKey& key) {
  PublicKey y = key;
  // The top bit is the sign of x, not part of y: a last byte of 0x80 counts as 0x00 here.
  y[31] &= 0x7f;
  if (!less_le(y, kFieldPrime)) return false;  // a non-canonical y is no valid encoding
  std::array<std::uint8_t, 32> point{};
  return decode(key, point);
}

bool has_small_order(std::span<const std::uint8_t, 32> encoded) {
  std::array<std::uint8_t, 32> point{};
  if (!decode(encoded, point)) return false;
  for (int i = 0; i < 3; ++i) {  // 8P by three doublings
    std::array<std::uint8_t, 32> doubled{};
    if (crypto_core_ed25519_add(doubled.data(), point.data(), point.data()) != 0) return false;
    point = doubled;
  }
  // True when the order of P divides 8; comparing bytes is enough because the additions write
  // canonical encodings.
  return point == kIdentity;
}

bool is_canonical_scalar(std::span<const std::uint8_t, 32> scalar) {
  return less_le(scalar, kGroupOrder);
}

bool verify(const PublicKey& key, const Signature& signature, std::string_view message) {
  ensure_sodium();
  const std::span<const std::uint8_t, 32> r(signature.data(), 32);
  const std::span<const std::uint8_t, 32> s(signature.data() + 32, 32);
  std::array<std::uint8_t, 32> r_point{};
  if (!is_valid_point(key) || has_small_order(key)) return false;
  if (!is_canonical_scalar(s)) return false;
  // has_small_order also answers false for bytes that do not decode, so decoding is tested first.
  if (!decode(r, r_point) || has_small_order(r)) return false;
  return crypto_sign_verify_detached(signature.data(),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.data()) == 0;
}

}  // namespace orv::ed25519
