// keygen --out DIR --id ID [--minisign]: a new Ed25519 key pair. DIR/ID.key holds the
// 32-byte private seed as 64 hex digits (mode 0600, created atomically, never overwritten);
// DIR/ID.pub the public key as 64 lower-case hex digits. Prints {"id":ID,"public_key":HEX}.
//
// With --minisign, the pair signs launcher executables and both files are in minisign's
// formats (the secret key unencrypted, as `minisign -G -W` writes it); prints
// {"id":ID,"key_id":HEX16,"updater_key":BASE64}, the last being the public key file's text
// as the one string ORVANDALE_UPDATER_KEY takes.
#include <sodium.h>

#include <array>
#include <boost/json.hpp>

#include "base/json.hpp"
#include "cli.hpp"
#include "minisign_secret_key.hpp"
#include "verify/base64.hpp"
#include "verify/keys.hpp"

namespace orv::publish {

namespace {

// The private key is its owner's alone from its first byte on, and an existing key is never
// overwritten: losing one would orphan every launcher that trusts it.
constexpr AtomicWrite kPrivateKeyWrite{AtomicWrite::Readers::kOwnerOnly,
                                       AtomicWrite::IfExists::kFail};

int write_minisign_pair(const std::filesystem::path& dir, const std::string& id) {
  const MinisignSecretKey key = MinisignSecretKey::generate();
  std::string secret_text = key.file_text();
  auto wrote = write_file_atomic(dir / (id + ".key"), secret_text, kPrivateKeyWrite);
  sodium_memzero(secret_text.data(), secret_text.size());
  const std::string public_text = minisign::public_key_file(key.public_key());
  if (wrote) wrote = write_file_atomic(dir / (id + ".pub"), public_text);
  if (!wrote) {
    print_error("keygen: " + wrote.error());
    return kExitFailed;
  }
  print_line(
      json::serialize(boost::json::object{{"id", id},
                                          {"key_id", minisign::key_id_hex(key.public_key().key_id)},
                                          {"updater_key", encode_base64(public_text)}}));
  return kExitOk;
}

}  // namespace

int run_keygen(std::span<char* const> args) {
  static constexpr FlagSpec kSpecs[] = {{"out"}, {"id"}, {"minisign", false, false, false}};
  const auto flags = parse_flags("keygen", args, kSpecs);
  if (!flags) return kExitUsage;
  const std::string& id = flags->one("id");
  if (id.empty() || id.find_first_of("/\\") != std::string::npos || id.starts_with('.')) {
    return usage_error("keygen: --id must be a plain file name");
  }
  if (sodium_init() < 0) {
    print_error("keygen: libsodium failed to start");
    return kExitFailed;
  }
  const std::filesystem::path dir = flags->path("out");
  if (auto created = create_folder(dir); !created) {
    print_error("keygen: " + created.error());
    return kExitFailed;
  }
  if (flags->has("minisign")) return write_minisign_pair(dir, id);
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};
  crypto_sign_keypair(public_key.data(), secret_key.data());
  std::string private_text = to_hex(std::span(secret_key).first<32>()) + "\n";  // the seed
  sodium_memzero(secret_key.data(), secret_key.size());
  const std::string public_hex = to_hex(public_key);
  auto wrote = write_file_atomic(dir / (id + ".key"), private_text, kPrivateKeyWrite);
  sodium_memzero(private_text.data(), private_text.size());
  if (wrote) wrote = write_file_atomic(dir / (id + ".pub"), public_hex + "\n");
  if (!wrote) {
    print_error("keygen: " + wrote.error());
    return kExitFailed;
  }
  print_line(json::serialize(boost::json::object{{"id", id}, {"public_key", public_hex}}));
  return kExitOk;
}

}  // namespace orv::publish
