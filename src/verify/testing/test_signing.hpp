// Test helpers: Ed25519 signing with libsodium, the development key pair from testdata/, and
// a builder for pointer JSON. Tests only; never linked into the launcher.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "verify/keys.hpp"
#include "verify/minisign.hpp"

namespace orv::testing {

struct KeyPair {
  std::string id;
  ed25519::PublicKey public_key{};
  std::array<std::uint8_t, 64> secret_key{};  // libsodium's seed || public key
  EmbeddedKey embedded() const { return {id, public_key}; }
};

KeyPair make_key_pair(std::string id);
// The development key pair stored as testdata/dev-only-ID.key (the 32-byte seed as hex).
KeyPair dev_key_pair(std::string_view id);

// The raw 64-byte signature and its base64 text.
std::string sign_raw(const KeyPair& key, std::string_view message);
std::string sign_base64(const KeyPair& key, std::string_view message);

// A minisign key: the key pair under an eight-byte key id.
struct MinisignKey {
  KeyPair pair;
  minisign::KeyId key_id{};
  minisign::PublicKey public_key() const { return {key_id, pair.public_key}; }
};
MinisignKey make_minisign_key();

// The ".minisig" text over `file` as minisign writes it.
std::string minisign_signature(const MinisignKey& key, std::string_view file,
                               minisign::Algorithm algorithm, std::string trusted_comment);

struct PointerFields {
  std::string schema = "1";
  std::string channel = "\"alpha\"";
  std::string seq = "7";
  std::string release = "\"0.7.0-1234\"";
  std::string manifest_sha256 = "\"" + std::string(64, 'a') + "\"";
  std::string min_launcher = "\"0.7.0\"";
  std::string issued = "\"2026-12-01T00:00:00Z\"";
  std::string expires = "\"2026-12-31T00:00:00Z\"";
  std::string mirrors = "[\"https://cdn.example/\"]";
  // Any field whose text is empty is left out.
  std::string json() const;
};

// 2026-12-15T00:00:00Z: inside the default window above.
inline constexpr std::uint64_t kTestNow = 1797292800;

}  // namespace orv::testing
