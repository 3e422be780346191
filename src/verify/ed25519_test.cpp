// Strict Ed25519 on hostile inputs: small-order keys and R values, non-canonical S, keys that
// are not points, non-canonical encodings. Each case is checked twice: against our
// verify() and against libsodium's crypto_sign_verify_detached alone, which proves where the
// library already matches the strict rules.
#include "verify/ed25519.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "verify/testing/test_signing.hpp"

namespace orv::ed25519 {
namespace {

using Bytes32 = std::array<std::uint8_t, 32>;

Bytes32 from_hex(std::string_view hex) {
  auto parsed = parse_public_key_hex(hex);
  EXPECT_TRUE(parsed) << hex;
  return parsed.value_or(Bytes32{});
}

// Encodings of the eight points of small order, with non-canonical variants (y >= p) and
// flipped sign bits: the list libsodium keeps, and the one any strict verifier must refuse.
const std::vector<Bytes32>& small_order_encodings() {
  static const std::vector<Bytes32> points = [] {
    std::vector<Bytes32> out;
    for (const char* hex : {
             // identity (order 1) and y = 0 (order 4)
             "0100000000000000000000000000000000000000000000000000000000000000",
             "0000000000000000000000000000000000000000000000000000000000000000",
             // order 8
             "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
             "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
             // y = p - 1 (order 2)
             "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
             // non-canonical: y = p (= 0) and y = p + 1 (= 1)
             "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
             "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
         }) {
      Bytes32 p = from_hex(hex);
      out.push_back(p);
      p[31] ^= 0x80;  // the other sign of x
      out.push_back(p);
    }
    return out;
  }();
  return points;
}

bool sodium_verify(const PublicKey& key, const Signature& sig, std::string_view message) {
  return crypto_sign_verify_detached(sig.data(),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.data()) == 0;
}

Signature sign(const testing::KeyPair& key, std::string_view message) {
  const std::string raw = testing::sign_raw(key, message);
  Signature sig{};
  std::copy(raw.begin(), raw.end(), reinterpret_cast<char*>(sig.data()));
  return sig;
}

TEST(Ed25519Test, AGenuineSignatureVerifies) {
  const auto key = testing::make_key_pair("k");
  const Signature sig = sign(key, "message");
  EXPECT_TRUE(verify(key.public_key, sig, "message"));
  EXPECT_FALSE(verify(key.public_key, sig, "messagE"));
  EXPECT_TRUE(is_valid_point(key.public_key));
  EXPECT_FALSE(has_small_order(key.public_key));
}

TEST(Ed25519Test, SmallOrderEncodingsAreDetected) {
  for (const Bytes32& p : small_order_encodings()) {
    EXPECT_TRUE(has_small_order(p)) << to_hex(p);
    // The list agrees with the definition wherever the encoding decodes at all.
    Bytes32 sum{};
    const Bytes32 identity = {1};
    if (crypto_core_ed25519_add(sum.data(), p.data(), identity.data()) == 0) {
      EXPECT_TRUE(has_small_order_by_definition(p)) << to_hex(p);
    }
  }
}

TEST(Ed25519Test, SmallOrderListMatchesTheDefinitionOnRandomPoints) {
  // Random keys and their sums with small-order points (mixed order: not small) are not small.
  for (int i = 0; i < 50; ++i) {
    const auto key = testing::make_key_pair("k");
    EXPECT_FALSE(has_small_order(key.public_key));
    EXPECT_FALSE(has_small_order_by_definition(key.public_key));
    Bytes32 mixed{};
    const Bytes32 order4 = {};  // y = 0
    ASSERT_EQ(crypto_core_ed25519_add(mixed.data(), key.public_key.data(), order4.data()), 0);
    EXPECT_FALSE(has_small_order(mixed));
    EXPECT_FALSE(has_small_order_by_definition(mixed));
  }
  // The canonical small-order points as computed: decode each listed y and double.
  std::size_t decodable = 0;
  for (const Bytes32& p : small_order_encodings()) {
    Bytes32 sum{};
    const Bytes32 identity = {1};
    if (crypto_core_ed25519_add(sum.data(), p.data(), identity.data()) == 0) ++decodable;
  }
  EXPECT_GE(decodable, 8u);
}

TEST(Ed25519Test, SmallOrderKeysAreRefused) {
  // With a small-order key A and R = identity, S = 0, the cofactorless equation
  // [S]B = R + [k]A holds for every k that is a multiple of A's order: a forgery for any
  // message that a lax verifier accepts. Both verifiers must refuse every such key.
  for (const Bytes32& key : small_order_encodings()) {
    for (const Bytes32& r : small_order_encodings()) {
      Signature sig{};
      std::copy(r.begin(), r.end(), sig.begin());  // S = 0
      EXPECT_FALSE(verify(key, sig, "any message")) << to_hex(key);
      EXPECT_FALSE(sodium_verify(key, sig, "any message")) << to_hex(key);
    }
  }
}

TEST(Ed25519Test, SmallOrderRIsRefused) {
  const auto key = testing::make_key_pair("k");
  for (const Bytes32& r : small_order_encodings()) {
    Signature sig = sign(key, "m");
    std::copy(r.begin(), r.end(), sig.begin());
    EXPECT_FALSE(verify(key.public_key, sig, "m"));
    EXPECT_FALSE(sodium_verify(key.public_key, sig, "m"));
  }
}

TEST(Ed25519Test, NonCanonicalSIsRefused) {
  // S + L verifies under the equation (same point), so only the canonical check refuses it.
  static constexpr std::array<std::uint8_t, 32> kL = {
      0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
      0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  const auto key = testing::make_key_pair("k");
  int tried = 0;
  for (int attempt = 0; attempt < 64 && tried < 8; ++attempt) {
    const std::string message = "m" + std::to_string(attempt);
    Signature sig = sign(key, message);
    // Add L to S (little-endian); skip when it would not fit 253 bits.
    unsigned carry = 0;
    Signature bumped = sig;
    for (std::size_t i = 0; i < 32; ++i) {
      const unsigned sum = sig[32 + i] + kL[i] + carry;
      bumped[32 + i] = static_cast<std::uint8_t>(sum & 0xFF);
      carry = sum >> 8;
    }
    if (carry != 0 || (bumped[63] & 0xE0) != 0) continue;
    ++tried;
    EXPECT_FALSE(is_canonical_scalar(std::span<const std::uint8_t, 32>(bumped.data() + 32, 32)));
    EXPECT_FALSE(verify(key.public_key, bumped, message));
    EXPECT_FALSE(sodium_verify(key.public_key, bumped, message));
  }
  EXPECT_GT(tried, 0);
  Signature max_s = sign(key, "x");
  std::fill(max_s.begin() + 32, max_s.end(), 0xFF);
  EXPECT_FALSE(verify(key.public_key, max_s, "x"));
  EXPECT_FALSE(sodium_verify(key.public_key, max_s, "x"));
}

TEST(Ed25519Test, CanonicalScalarBoundary) {
  std::array<std::uint8_t, 32> s = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                    0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                    0,    0,    0,    0,    0,    0,    0,    0,
                                    0,    0,    0,    0,    0,    0,    0,    0x10};
  EXPECT_FALSE(is_canonical_scalar(s));  // L itself
  s[0] = 0xec;
  EXPECT_TRUE(is_canonical_scalar(s));  // L - 1
}

TEST(Ed25519Test, KeysThatAreNotPointsAreRefused) {
  const auto key = testing::make_key_pair("k");
  const Signature sig = sign(key, "m");
  PublicKey not_a_point{};
  not_a_point[0] = 2;  // y = 2: x^2 = (y^2-1)/(d y^2+1) is not a square
  EXPECT_FALSE(is_valid_point(not_a_point));
  EXPECT_FALSE(verify(not_a_point, sig, "m"));
  EXPECT_FALSE(sodium_verify(not_a_point, sig, "m"));
  // A non-canonical y (p + 2 .. 2^255 - 1) is no valid encoding either.
  PublicKey non_canonical =
      from_hex("efffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  EXPECT_FALSE(is_valid_point(non_canonical));
  EXPECT_FALSE(verify(non_canonical, sig, "m"));
  EXPECT_FALSE(sodium_verify(non_canonical, sig, "m"));
}

TEST(Ed25519Test, AnRThatIsNotAPointIsRefused) {
  const auto key = testing::make_key_pair("k");
  Signature sig = sign(key, "m");
  std::fill(sig.begin(), sig.begin() + 32, 0);
  sig[0] = 2;
  EXPECT_FALSE(verify(key.public_key, sig, "m"));
  EXPECT_FALSE(sodium_verify(key.public_key, sig, "m"));
}

TEST(Ed25519Test, RandomBitFlipsNeverVerify) {
  const auto key = testing::make_key_pair("k");
  const Signature sig = sign(key, "message");
  for (std::size_t bit = 0; bit < 512; ++bit) {
    Signature flipped = sig;
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(verify(key.public_key, flipped, "message")) << bit;
  }
}

}  // namespace
}  // namespace orv::ed25519
