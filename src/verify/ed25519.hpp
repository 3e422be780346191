// Strict Ed25519 verification (RFC 8032 with the strict checks): S canonical (below the
// group order L), R and the public key not of small order, the key a valid point encoding,
// R' = [S]B - [k]A compared with R as encoded (so an R that does not decode never matches).
// libsodium's crypto_sign_verify_detached does all of this; the S and small-order checks are
// repeated here explicitly so the guarantee does not hang on one library build's options
// (ED25519_COMPAT turns them off).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace orv::ed25519 {

using PublicKey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;

// True when `key` decodes to a curve point (canonical y, x recoverable).
bool is_valid_point(const PublicKey& key);

// True when the 32 bytes encode a point of small order (8P is the identity), in any of its
// canonical or non-canonical encodings.
bool has_small_order(std::span<const std::uint8_t, 32> encoded);

// The same by the definition: decode and double three times (slow; for tests).
bool has_small_order_by_definition(std::span<const std::uint8_t, 32> encoded);

// True when the 32 bytes are a canonical scalar, below the group order L.
bool is_canonical_scalar(std::span<const std::uint8_t, 32> scalar);

// The strict verification of `signature` over `message` with `key`.
bool verify(const PublicKey& key, const Signature& signature, std::string_view message);

}  // namespace orv::ed25519
