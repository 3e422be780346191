// The publisher's minisign signing key: its file (minisign's secret key format, unencrypted
// as `minisign -G -W` writes it) and the signatures made with it. Only orvandale-publish
// links this; the launcher holds public keys alone.
//
// Thread contract: plain values and free functions.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "verify/minisign.hpp"

namespace orv::publish {

// The key id and libsodium's 64-byte secret key (seed || public key). Wiped when destroyed.
class MinisignSecretKey {
 public:
  MinisignSecretKey() = default;
  MinisignSecretKey(const MinisignSecretKey&) = delete;
  MinisignSecretKey& operator=(const MinisignSecretKey&) = delete;
  MinisignSecretKey(MinisignSecretKey&& other) noexcept;
  MinisignSecretKey& operator=(MinisignSecretKey&&) = delete;
  ~MinisignSecretKey();

  // A new random key.
  static MinisignSecretKey generate();

  minisign::PublicKey public_key() const;
  // The secret key file: an untrusted comment line and the base64 of the key with the
  // BLAKE2b-256 checksum minisign checks.
  std::string file_text() const;
  // The ".minisig" text over `file`, prehashed (ED), with `trusted_comment`.
  std::string sign_prehashed(std::string_view file, std::string_view trusted_comment) const;

 private:
  friend std::expected<MinisignSecretKey, std::string> read_minisign_secret_key(
      std::string_view text);

  minisign::KeyId key_id_{};
  std::array<std::uint8_t, 64> secret_{};
};

// Reads a secret key file. An encrypted key (scrypt) is refused with a hint: the tool asks
// for no passwords. A zero checksum is accepted, since minisign 0.11 writes its unencrypted
// keys that way; any other must match, and the secret half must give the public half.
std::expected<MinisignSecretKey, std::string> read_minisign_secret_key(std::string_view text);

}  // namespace orv::publish
