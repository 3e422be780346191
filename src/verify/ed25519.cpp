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
  return crypto_core_ed25519_add(out.data(), encoded.data(), kIdentity.data()) == 0;
}

}  // namespace

bool is_valid_point(const PublicKey& key) {
  PublicKey y = key;
  y[31] &= 0x7f;
  if (!less_le(y, kFieldPrime)) return false;  // a non-canonical y is no valid encoding
  std::array<std::uint8_t, 32> point{};
  return decode(key, point);
}

bool has_small_order(std::span<const std::uint8_t, 32> encoded) {
  // The eight points of order dividing 8 have y in {1, -1, 0, y8, -y8} (mod p); encodings
  // with y >= p exist only for y in {0, 1} (as p and p + 1). The sign bit of x is ignored:
  // both signs of a small-order y are small-order points (or no point at all). The tests
  // check this list against the definition (three doublings reach the identity).
  static constexpr std::array<std::array<std::uint8_t, 32>, 7> kSmallOrderY = {{
      {0x01},  // identity
      {0x00},  // order 4
      {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4,
       0x89, 0xf2, 0xef, 0x98, 0xf0, 0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6,
       0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
      {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b,
       0x76, 0x0d, 0x10, 0x67, 0x0f, 0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39,
       0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
      {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
       0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
       0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
      {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
       0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
       0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
      {0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
       0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
       0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
  }};
  std::array<std::uint8_t, 32> y{};
  std::copy(encoded.begin(), encoded.end(), y.begin());
  y[31] &= 0x7f;
  return std::find(kSmallOrderY.begin(), kSmallOrderY.end(), y) != kSmallOrderY.end();
}

bool has_small_order_by_definition(std::span<const std::uint8_t, 32> encoded) {
  std::array<std::uint8_t, 32> point{};
  if (!decode(encoded, point)) return false;
  for (int i = 0; i < 3; ++i) {  // 8P by three doublings
    std::array<std::uint8_t, 32> doubled{};
    if (crypto_core_ed25519_add(doubled.data(), point.data(), point.data()) != 0) return false;
    point = doubled;
  }
  return point == kIdentity;
}

bool is_canonical_scalar(std::span<const std::uint8_t, 32> scalar) {
  return less_le(scalar, kGroupOrder);
}

bool verify(const PublicKey& key, const Signature& signature, std::string_view message) {
  ensure_sodium();
  const std::span<const std::uint8_t, 32> r(signature.data(), 32);
  const std::span<const std::uint8_t, 32> s(signature.data() + 32, 32);
  // Cheap tests first; then the point decodings (a square root each).
  if (!is_canonical_scalar(s) || has_small_order(key) || has_small_order(r)) return false;
  if (!is_valid_point(key)) return false;
  // R must decode to a point. libsodium compares [S]B - [k]A with R as encoded, which no
  // undecodable R can equal, so this changes no result; it states the rule outright.
  std::array<std::uint8_t, 32> r_point{};
  if (!decode(r, r_point)) return false;
  return crypto_sign_verify_detached(signature.data(),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.data()) == 0;
}

}  // namespace orv::ed25519
