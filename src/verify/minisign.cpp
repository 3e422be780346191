/*
 * Reads, writes and checks minisign key and signature texts. The parsers bound the length, split
 * the lines, decode the base64 and cut the bytes at fixed offsets; the writers build the same
 * layout in reverse. A check first parses the signature, compares key ids and verifies the global
 * signature. The file's bytes then go into a running hash or a buffer, depending on the algorithm,
 * and the last step verifies the file's signature over that.
 */
#include "verify/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "verify/base64.hpp"

namespace orv::minisign {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kPlainTag = "Ed";
constexpr std::string_view kPrehashedTag = "ED";
// Tag, key id and key are 2 + 8 + 32 = 42 bytes. The offsets 2 and 10 used when cutting the bytes
// follow from these sizes.
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

// Must run before the other libsodium calls here. The static makes sodium_init run once even with
// several threads; it returns 1 if the library was already set up, so only a negative result is a
// failure.
void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
}

TrustError key_error(std::string_view reason) {
  return trust_error::Invalid{"minisign key: " + std::string(reason)};
}

TrustError signature_error(std::string_view reason) {
  return trust_error::Invalid{"minisign signature: " + std::string(reason)};
}

// The text's lines without their "\n" and any "\r" before it, as minisign reads them;
// blank lines at the end are dropped, so a file may end with or without a line break.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // A line break at the very end leaves no text and so adds no empty line: "a\r\nb\n" gives "a"
  // and "b". Without a last break, substr takes the rest.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    while (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Copies N bytes with no bounds check: callers must first have checked that offset + N lies within
// `bytes`.
template <std::size_t N>
std::array<std::uint8_t, N> take(std::string_view bytes, std::size_t offset) {
  std::array<std::uint8_t, N> out{};
  std::memcpy(out.data(), bytes.data() + offset, N);
  return out;
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string key_id_hex(const KeyId& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Counts down because the id is a little-endian number. The test comes before the decrement, so
  // the body sees the last index down to 0 and never a wrapped one.
  for (std::size_t i = id.size(); i-- > 0;) {
    out += kHex[id[i] >> 4];
    out += kHex[id[i] & 0xF];
  }
  return out;
}

std::expected<PublicKey, TrustError> parse_public_key(std::string_view file_text) {
  if (file_text.size() > kKeyTextLimit) return std::unexpected(key_error("text too long"));
  const auto lines = split_lines(file_text);
  if (lines.size() != 2) return std::unexpected(key_error("not two lines"));
  if (!lines[0].starts_with(kUntrustedPrefix)) {
    return std::unexpected(key_error("first line is not an untrusted comment"));
  }
  const auto bytes = decode_base64_canonical(lines[1]);
  if (!bytes || bytes->size() != kKeyBytes) {
    return std::unexpected(key_error("key line is not the base64 of 42 bytes"));
  }
  if (std::string_view(*bytes).substr(0, 2) != kPlainTag) {
    return std::unexpected(key_error("algorithm is not Ed"));
  }
  PublicKey key{take<8>(*bytes, 2), take<32>(*bytes, 10)};
  // Any 32 bytes can stand in the base64, so the point itself needs a check; with a small-order
  // key, one signature can fit many messages.
  if (!ed25519::is_valid_point(key.key) || ed25519::has_small_order(key.key)) {
    return std::unexpected(key_error("not a usable Ed25519 public key"));
  }
  return key;
}

std::expected<PublicKey, TrustError> parse_encoded_public_key(std::string_view base64_text) {
  if (base64_text.size() > kKeyTextLimit) return std::unexpected(key_error("text too long"));
  const auto text = decode_base64_canonical(base64_text);
  if (!text) return std::unexpected(key_error("not canonical base64"));
  return parse_public_key(*text);
}

std::expected<Signature, TrustError> parse_signature(std::string_view file_text) {
  if (file_text.size() > kSignatureTextLimit) {
    return std::unexpected(signature_error("text too long"));
  }
  const auto lines = split_lines(file_text);
  if (lines.size() != 4) return std::unexpected(signature_error("not four lines"));
  if (!lines[0].starts_with(kUntrustedPrefix)) {
    return std::unexpected(signature_error("first line is not an untrusted comment"));
  }
  const auto bytes = decode_base64_canonical(lines[1]);
  if (!bytes || bytes->size() != kSignatureBytes) {
    return std::unexpected(signature_error("signature line is not the base64 of 74 bytes"));
  }
  Signature signature;
  const std::string_view tag = std::string_view(*bytes).substr(0, 2);
  if (tag == kPlainTag) {
    signature.algorithm = Algorithm::kPlain;
  } else if (tag == kPrehashedTag) {
    signature.algorithm = Algorithm::kPrehashed;
  } else {
    return std::unexpected(signature_error("unknown algorithm (neither Ed nor ED)"));
  }
  // The exact size check above keeps both reads in range: the id is bytes 2 to 9, the signature
  // bytes 10 to 73.
  signature.key_id = take<8>(*bytes, 2);
  signature.signature = take<64>(*bytes, 10);
  if (!lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected(signature_error("third line is not a trusted comment"));
  }
  // Only the text after the prefix is kept, because the global signature covers that text and not
  // the prefix.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  const auto global = decode_base64_canonical(lines[3]);
  if (!global || global->size() != 64) {
    return std::unexpected(signature_error("global signature is not the base64 of 64 bytes"));
  }
  signature.global_signature = take<64>(*global, 0);
  return signature;
}

std::string public_key_file(const PublicKey& key) {
  std::string bytes(kPlainTag);
  bytes += as_text(key.key_id);
  bytes += as_text(key.key);
  return std::string(kUntrustedPrefix) + "minisign public key " + key_id_hex(key.key_id) + "\n" +
         encode_base64(bytes) + "\n";
}

// The trusted comment must hold no line break either: parse_signature wants exactly four lines.
std::string signature_file(const Signature& signature, std::string_view untrusted_comment) {
  std::string bytes(signature.algorithm == Algorithm::kPlain ? kPlainTag : kPrehashedTag);
  bytes += as_text(signature.key_id);
  bytes += as_text(signature.signature);
  return std::string(kUntrustedPrefix) + std::string(untrusted_comment) + "\n" +
         encode_base64(bytes) + "\n" + std::string(kTrustedPrefix) + signature.trusted_comment +
         "\n" + encode_base64(as_text(signature.global_signature)) + "\n";
}

// Keeps libsodium's type out of the header. It is defined ahead of the constructor and the
// defaulted members because unique_ptr needs the complete type to destroy it.
struct Verifier::HashState {
  crypto_generichash_state state;
};

// Hashes without a key and in one call; gives the same 64 bytes as the Verifier's init, update and
// final steps over the same data.
Prehash prehash(std::string_view bytes) {
  ensure_sodium();
  Prehash out{};
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size(), nullptr, 0);
  return out;
}

Verifier::Verifier(const PublicKey& key, Signature signature)
    : key_(key), signature_(std::move(signature)) {
  // From here on, a non-null hash_ is what marks the prehashed form for update() and finish(). The
  // test reads signature_ because the parameter has been moved from.
  if (signature_.algorithm == Algorithm::kPrehashed) {
    hash_ = std::make_unique<HashState>();
    crypto_generichash_init(&hash_->state, nullptr, 0, sizeof(Prehash));
  }
}

Verifier::Verifier(Verifier&&) noexcept = default;
Verifier& Verifier::operator=(Verifier&&) noexcept = default;
Verifier::~Verifier() = default;

std::expected<Verifier, TrustError> Verifier::start(const PublicKey& key,
                                                    std::string_view signature_text) {
  ensure_sodium();
  auto parsed = parse_signature(signature_text);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  Signature& signature = *parsed;
  // The id is not covered by either signature, so a match proves nothing; comparing it first gives
  // an error that names both keys.
  if (signature.key_id != key.key_id) {
    return std::unexpected(trust_error::Signature{"made with key " + key_id_hex(signature.key_id) +
                                                  ", expected key " + key_id_hex(key.key_id)});
  }
  // The trusted comment is checked first: it is small, and a signature file whose comment
  // was changed is refused before the (possibly large) file is read.
  std::string global_message(as_text(signature.signature));
  global_message += signature.trusted_comment;
  // This ties the comment to the bytes of the file's signature, but not yet to the file: that is
  // left to finish().
  if (!ed25519::verify(key.key, signature.global_signature, global_message)) {
    return std::unexpected(
        trust_error::Signature{"the trusted comment's signature does not verify"});
  }
  return Verifier(key, std::move(signature));
}

std::expected<void, TrustError> Verifier::update(std::string_view chunk) {
  if (spent_) return std::unexpected(trust_error::Signature{"the check is already over"});
  if (hash_) {
    crypto_generichash_update(&hash_->state, reinterpret_cast<const unsigned char*>(chunk.data()),
                              chunk.size());
    return {};
  }
  // Written as a subtraction so that no sum can overflow; plain_ never exceeds the limit, as each
  // append passed this test. With 200 MiB held, a 60 MiB chunk is above the remaining 56 and is
  // refused.
  if (chunk.size() > kPlainFileLimit - plain_.size()) {
    // Without this, a later, smaller chunk could carry on with a gap in the file.
    spent_ = true;
    plain_.clear();
    plain_.shrink_to_fit();
    return std::unexpected(trust_error::Signature{
        "a file over 256 MiB must be signed prehashed (ED), not with the plain algorithm"});
  }
  plain_ += chunk;
  return {};
}

std::expected<void, TrustError> Verifier::finish() {
  if (spent_) return std::unexpected(trust_error::Signature{"the check is already over"});
  spent_ = true;  // one finish per check: the hash state is used up
  bool good = false;
  if (hash_) {
    Prehash digest{};
    crypto_generichash_final(&hash_->state, digest.data(), digest.size());
    // The signed message is the 64 raw bytes of the digest, not its hex text.
    good = ed25519::verify(key_.key, signature_.signature, as_text(digest));
  } else {
    good = ed25519::verify(key_.key, signature_.signature, plain_);
  }
  if (!good) return std::unexpected(trust_error::Signature{"the file's signature does not verify"});
  return {};
}

std::expected<void, TrustError> verify(const PublicKey& key, std::string_view signature_text,
                                       std::string_view file_bytes) {
  auto verifier = Verifier::start(key, signature_text);
  if (!verifier) return std::unexpected(std::move(verifier).error());
  if (auto fed = verifier->update(file_bytes); !fed) return fed;
  return verifier->finish();
}

}  // namespace orv::minisign
