// sign-pointer: writes DIR/channels/C.json (the pointer, compact JSON with a final line
// break) and DIR/channels/C.json.sig (its base64 Ed25519 signature with a final line break).
// Refuses anything verify_pointer would reject, except an expiry in the past with
// --allow-expired. Prints {"pointer":PATH,"signature":PATH}.
#include <sodium.h>

#include <boost/json.hpp>
#include <chrono>

#include "base/json.hpp"
#include "base/path_text.hpp"
#include "cli.hpp"
#include "verify/base64.hpp"
#include "verify/keys.hpp"
#include "verify/pointer.hpp"

namespace orv::publish {

namespace {

// A clock set before 1970 gives 0. Cast directly, -1 second would become 18446744073709551615 and
// put the time far past any expiry.
std::uint64_t unix_now() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace

int run_sign_pointer(std::span<char* const> args) {
  static constexpr FlagSpec kSpecs[] = {
      {"key"},
      {"channel"},
      {"release"},
      {"manifest-sha256"},
      {"seq"},
      {"min-launcher"},
      {"issued"},
      {"expires"},
      {"mirror", true, true},
      {"out"},
      {"allow-expired", false, false, false},
  };
  const auto flags = parse_flags("sign-pointer", args, kSpecs);
  if (!flags) return kExitUsage;
  const std::string& channel = flags->one("channel");
  // The channel becomes part of two file names under DIR/channels, so separators, a colon and a
  // leading dot are refused: "stable" gives stable.json, while "a/b" and ".." stop here, before
  // the key is read.
  if (channel.empty() || channel.find_first_of("/\\:") != std::string::npos ||
      channel.starts_with('.')) {
    return usage_error("sign-pointer: --channel must be a plain file name");
  }
  const auto seq = parse_u64(flags->one("seq"));
  if (!seq) return usage_error("sign-pointer: --seq must be an unsigned integer");

  auto key_text = read_file(flags->path("key"), 4096);
  if (!key_text) {
    print_error("sign-pointer: " + key_text.error());
    return kExitFailed;
  }
  // Only trailing blanks and line breaks are dropped. For a file of nothing else, find_last_not_of
  // returns npos, and npos + 1 wraps to 0, so the view is empty.
  const std::string_view trimmed(key_text->data(), key_text->find_last_not_of(" \r\n\t") + 1);
  // An Ed25519 seed is 32 bytes, the same size as a public key, so the public key parser reads it
  // too.
  auto seed = parse_public_key_hex(trimmed);
  // Wiped before the result is checked, so that the text is cleared on the failure path as well.
  // `trimmed` points into this buffer and holds no key from here on.
  sodium_memzero(key_text->data(), key_text->size());
  if (!seed) {
    print_error("sign-pointer: the private key file must hold 64 hex digits");
    return kExitFailed;
  }
  // sodium_init returns 1 when the library is already running; only a negative value is a failure.
  if (sodium_init() < 0) {
    print_error("sign-pointer: libsodium failed to start");
    return kExitFailed;
  }
  EmbeddedKey signer{"publisher", {}};
  std::array<std::uint8_t, 64> secret_key{};
  // Derives both halves from the seed, so the check below runs against the public key that belongs
  // to this signature.
  crypto_sign_seed_keypair(signer.public_key.data(), secret_key.data(), seed->data());
  sodium_memzero(seed->data(), seed->size());

  boost::json::array mirrors;
  for (const auto& m : flags->all("mirror")) mirrors.emplace_back(m);
  boost::json::object pointer;
  pointer["schema"] = 1;
  pointer["channel"] = channel;
  pointer["seq"] = *seq;
  pointer["release"] = flags->one("release");
  pointer["manifest_sha256"] = flags->one("manifest-sha256");
  pointer["min_launcher"] = flags->one("min-launcher");
  pointer["issued"] = flags->one("issued");
  pointer["expires"] = flags->one("expires");
  pointer["mirrors"] = std::move(mirrors);
  // The line break is part of the signed bytes. The file must hold exactly `body`: reformatting
  // the JSON, even without changing a value, invalidates the signature.
  const std::string body = json::serialize(pointer) + "\n";

  std::string signature(64, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                       secret_key.data());
  // The secret key is not needed after signing, and wiping it here covers every return below.
  sodium_memzero(secret_key.data(), secret_key.size());
  const std::string signature_text = encode_base64(signature) + "\n";

  // The same verification the launcher runs, with this key and a fresh replay state.
  const auto verified =
      verify_pointer(body, signature_text, std::span(&signer, 1), channel, unix_now(), 0);
  // The flag waives the Expired error alone; any other error still refuses. Nothing has been
  // written yet, so a refusal leaves earlier files as they were.
  if (!verified && !(std::holds_alternative<trust_error::Expired>(verified.error()) &&
                     flags->has("allow-expired"))) {
    print_error("sign-pointer: refused: " + display(verified.error()));
    return kExitFailed;
  }

  const std::filesystem::path dir = flags->path("out") / "channels";
  if (auto created = create_folder(dir); !created) {
    print_error("sign-pointer: " + created.error());
    return kExitFailed;
  }
  const std::filesystem::path pointer_path = dir / (channel + ".json");
  const std::filesystem::path signature_path = dir / (channel + ".json.sig");
  auto wrote = write_file_atomic(pointer_path, body);
  // Attempted only once the pointer is in place; a failure of either write ends in the same error
  // exit.
  if (wrote) wrote = write_file_atomic(signature_path, signature_text);
  if (!wrote) {
    print_error("sign-pointer: " + wrote.error());
    return kExitFailed;
  }
  print_line(json::serialize(boost::json::object{{"pointer", path_text(pointer_path)},
                                                 {"signature", path_text(signature_path)}}));
  return kExitOk;
}

}  // namespace orv::publish
