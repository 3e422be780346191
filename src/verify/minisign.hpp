// Signatures in the minisign format, which signs the launcher's own executables: the public
// key file, the ".minisig" signature file, and their check with libsodium (strict Ed25519,
// BLAKE2b-512 for the prehashed form). The publisher's tool writes the same texts.
//
// Thread contract: plain values and free functions, safe from any thread; one Verifier is
// used by one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "verify/ed25519.hpp"
#include "verify/trust_error.hpp"

namespace orv::minisign {

// Eight random bytes naming a key; signatures carry their key's id.
using KeyId = std::array<std::uint8_t, 8>;
using Prehash = std::array<std::uint8_t, 64>;

struct PublicKey {
  KeyId key_id{};
  ed25519::PublicKey key{};
  bool operator==(const PublicKey&) const = default;
};

// "Ed" signs the file's bytes themselves; "ED" signs their BLAKE2b-512 hash, so a file of any
// size streams through the check.
enum class Algorithm { kPlain, kPrehashed };

struct Signature {
  Algorithm algorithm = Algorithm::kPrehashed;
  KeyId key_id{};
  ed25519::Signature signature{};         // over the file (Ed) or its hash (ED)
  std::string trusted_comment;            // without "trusted comment: " and the line end
  ed25519::Signature global_signature{};  // over `signature` || `trusted_comment`
  bool operator==(const Signature&) const = default;
};

// Bounds on the texts read; minisign's own comments stay far below them.
inline constexpr std::size_t kKeyTextLimit = 4096;
inline constexpr std::size_t kSignatureTextLimit = std::size_t{16} * 1024;
// The plain form needs the whole file in memory before its check; larger files must be
// signed prehashed.
inline constexpr std::uint64_t kPlainFileLimit = 256ull << 20;

// The key id as minisign shows it: the eight bytes as a little-endian number, 16 upper-case
// hex digits.
std::string key_id_hex(const KeyId& id);

// The public key file: an "untrusted comment: " line, then the base64 of "Ed", the key id
// and the 32-byte key. Lines end with "\n" or "\r\n"; blank lines may follow.
std::expected<PublicKey, TrustError> parse_public_key(std::string_view file_text);
// The same file's whole text as canonical base64: how the build embeds the updater key.
std::expected<PublicKey, TrustError> parse_encoded_public_key(std::string_view base64_text);

// The signature file: an untrusted comment line, the base64 of the algorithm, key id and
// signature, a "trusted comment: " line and the base64 global signature.
std::expected<Signature, TrustError> parse_signature(std::string_view file_text);

// The texts as minisign writes them ("\n" line ends). `untrusted_comment` must be one line.
std::string public_key_file(const PublicKey& key);
std::string signature_file(const Signature& signature, std::string_view untrusted_comment);

// The BLAKE2b-512 hash the prehashed form signs.
Prehash prehash(std::string_view bytes);

// Checks a file against a signature in steps, so that the file can stream through it:
// start() parses the signature and checks its algorithm, its key id and the trusted
// comment's global signature before a byte of the file is read; update() takes the file in
// chunks; finish() checks the file's signature. A failure or finish() ends the check.
class Verifier {
 public:
  static std::expected<Verifier, TrustError> start(const PublicKey& key,
                                                   std::string_view signature_text);
  Verifier(Verifier&&) noexcept;
  Verifier& operator=(Verifier&&) noexcept;
  ~Verifier();

  [[nodiscard]] std::expected<void, TrustError> update(std::string_view chunk);
  [[nodiscard]] std::expected<void, TrustError> finish();

  // Known good only once finish() succeeded; shown before that for diagnostics.
  const std::string& trusted_comment() const { return signature_.trusted_comment; }

 private:
  struct HashState;
  Verifier(const PublicKey& key, Signature signature);

  PublicKey key_;
  Signature signature_;
  std::unique_ptr<HashState> hash_;  // the prehashed form
  std::string plain_;                // the plain form: the file so far
  bool spent_ = false;               // after finish() or a failure
};

// The whole check at once.
[[nodiscard]] std::expected<void, TrustError> verify(const PublicKey& key,
                                                     std::string_view signature_text,
                                                     std::string_view file_bytes);

}  // namespace orv::minisign
