// keygen --out DIR --id ID: a new Ed25519 key pair. DIR/ID.key holds the 32-byte private
// seed as 64 hex digits (mode 0600, created atomically, never overwritten); DIR/ID.pub the
// public key as 64 lower-case hex digits. Prints {"id":ID,"public_key":HEX}.
#include <sodium.h>

#include <array>
#include <boost/json.hpp>

#include "base/json.hpp"
#include "cli.hpp"
#include "verify/keys.hpp"

namespace orv::publish {

int run_keygen(std::span<char* const> args) {
  static constexpr FlagSpec kSpecs[] = {{"out"}, {"id"}};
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
  const std::filesystem::path dir = flags->one("out");
  if (auto created = create_folder(dir); !created) {
    print_error("keygen: " + created.error());
    return kExitFailed;
  }
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};
  crypto_sign_keypair(public_key.data(), secret_key.data());
  std::string private_text = to_hex(std::span(secret_key).first<32>()) + "\n";  // the seed
  sodium_memzero(secret_key.data(), secret_key.size());
  const std::string public_hex = to_hex(public_key);
  // The private key is its owner's alone from its first byte on, and an existing key is
  // never overwritten: losing one would orphan every launcher that trusts it.
  auto wrote = write_file_atomic(dir / (id + ".key"), private_text,
                                 {AtomicWrite::Readers::kOwnerOnly, AtomicWrite::IfExists::kFail});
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
