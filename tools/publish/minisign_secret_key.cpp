/*
 * Creates, stores, reads and uses an Ed25519 signing key in minisign's unencrypted secret key
 * format. A key is filled either by generate or by read_minisign_secret_key; public_key, file_text
 * and sign_prehashed then only read its two arrays. The writer and the reader share one byte
 * layout and one checksum function, so a change to the layout must be made on both sides. Text and
 * arrays that carry the secret are cleared as they go out of use, by Wiped guards, the destructor
 * and the move constructor.
 */
#include "minisign_secret_key.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "verify/base64.hpp"

namespace orv::publish {

namespace {

// sig_alg, kdf_alg, chk_alg, kdf salt, kdf opslimit, kdf memlimit, then the key id, the
// secret key and the checksum (the part scrypt would encrypt).
constexpr std::size_t kHeaderBytes = 2 + 2 + 2 + 32 + 8 + 8;
// 54 header bytes + 8 + 64 + 32 = 158 bytes, which is 212 base64 characters. The reader demands
// exactly this size before it uses fixed offsets.
constexpr std::size_t kFileBytes = kHeaderBytes + 8 + 64 + 32;
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";

using Checksum = std::array<std::uint8_t, 32>;

// Hashes the algorithm tag, the key id and the secret key in that order, without a hash key. The
// output length is part of BLAKE2b's setup, so init and final must be given the same 32.
Checksum checksum(const minisign::KeyId& key_id, const std::array<std::uint8_t, 64>& secret) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, sizeof(Checksum));
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>("Ed"), 2);
  crypto_generichash_update(&state, key_id.data(), key_id.size());
  crypto_generichash_update(&state, secret.data(), secret.size());
  Checksum out{};
  crypto_generichash_final(&state, out.data(), out.size());
  return out;
}

// Wipes a string that held key material.
struct Wiped {
  // A reference, so the caller's own string is cleared. Declare the guard after its string: locals
  // are destroyed in reverse order, and the text must still exist then.
  std::string& text;
  ~Wiped() { sodium_memzero(text.data(), text.size()); }
};

}  // namespace

// Moving an std::array of bytes copies it, so the source has to be wiped explicitly or a second
// copy of the secret would stay behind.
MinisignSecretKey::MinisignSecretKey(MinisignSecretKey&& other) noexcept
    : key_id_(other.key_id_), secret_(other.secret_) {
  sodium_memzero(other.secret_.data(), other.secret_.size());
}

MinisignSecretKey::~MinisignSecretKey() { sodium_memzero(secret_.data(), secret_.size()); }

MinisignSecretKey MinisignSecretKey::generate() {
  MinisignSecretKey key;
  ed25519::PublicKey public_key{};
  // libsodium also puts the public key into the last 32 bytes of the secret, so the local copy can
  // be dropped. The key id is random and not derived from the key.
  crypto_sign_keypair(public_key.data(), key.secret_.data());
  randombytes_buf(key.key_id_.data(), key.key_id_.size());
  return key;
}

minisign::PublicKey MinisignSecretKey::public_key() const {
  minisign::PublicKey key{key_id_, {}};
  std::copy(secret_.begin() + 32, secret_.end(), key.key.begin());
  return key;
}

std::string MinisignSecretKey::file_text() const {
  // The explicit length 6 keeps the two zero bytes; without it the string would end after "Ed".
  std::string bytes("Ed\0\0B2", 6);
  bytes.append(32 + 8 + 8, '\0');  // no key derivation: salt and limits unused
  bytes.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
  bytes.append(reinterpret_cast<const char*>(secret_.data()), secret_.size());
  const Checksum sum = checksum(key_id_, secret_);
  bytes.append(reinterpret_cast<const char*>(sum.data()), sum.size());
  const Wiped wipe_bytes{bytes};
  std::string encoded = encode_base64(bytes);
  const Wiped wipe_encoded{encoded};
  // Built in one buffer of its final size, so that no partial copy is left in freed memory.
  const std::string_view comment = "minisign secret key (not encrypted)\n";
  std::string text;
  text.reserve(kUntrustedPrefix.size() + comment.size() + encoded.size() + 1);
  text += kUntrustedPrefix;
  text += comment;
  text += encoded;
  text += '\n';
  return text;
}

std::string MinisignSecretKey::sign_prehashed(std::string_view file,
                                              std::string_view trusted_comment) const {
  minisign::Signature signature;
  signature.algorithm = minisign::Algorithm::kPrehashed;
  signature.key_id = key_id_;
  signature.trusted_comment = std::string(trusted_comment);
  const minisign::Prehash hash = minisign::prehash(file);
  crypto_sign_detached(signature.signature.data(), nullptr, hash.data(), hash.size(),
                       secret_.data());
  // The second signature covers the 64 bytes of the first followed by the trusted comment. This
  // ties the comment to this one file: changing it, or moving it to another signature, breaks
  // verification.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), trusted_comment.begin(), trusted_comment.end());
  crypto_sign_detached(signature.global_signature.data(), nullptr, global.data(), global.size(),
                       secret_.data());
  return minisign::signature_file(signature, "signature from minisign secret key");
}

std::expected<MinisignSecretKey, std::string> read_minisign_secret_key(std::string_view text) {
  if (text.size() > minisign::kKeyTextLimit) return std::unexpected("not a minisign secret key");
  std::vector<std::string_view> lines;
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    while (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // Trailing empty lines and CRLF endings are tolerated by the loops above, but an extra line with
  // content is not.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return std::unexpected("not a minisign secret key");
  }
  auto decoded = decode_base64_canonical(lines[1]);
  if (!decoded || decoded->size() != kFileBytes) {
    return std::unexpected("not a minisign secret key");
  }
  std::string& bytes = *decoded;
  const Wiped wipe{bytes};
  const std::string_view view(bytes);
  if (view.substr(0, 2) != "Ed") return std::unexpected("not an Ed25519 minisign secret key");
  // Tested before the general format check, which would otherwise answer with the less helpful
  // message.
  if (view.substr(2, 2) == "Sc") {
    return std::unexpected(
        "the minisign secret key is encrypted; make one without a password "
        "(orvandale-publish keygen --minisign, or minisign -G -W)");
  }
  if (view.substr(2, 2) != std::string_view("\0\0", 2) || view.substr(4, 2) != "B2") {
    return std::unexpected("unknown minisign secret key format");
  }
  MinisignSecretKey key;
  std::memcpy(key.key_id_.data(), bytes.data() + kHeaderBytes, 8);
  std::memcpy(key.secret_.data(), bytes.data() + kHeaderBytes + 8, 64);
  Checksum stored{};
  std::memcpy(stored.data(), bytes.data() + kHeaderBytes + 8 + 64, stored.size());
  // A zero checksum skips only this comparison; the check of the two halves below still runs.
  if (stored != Checksum{} && stored != checksum(key.key_id_, key.secret_)) {
    return std::unexpected("the minisign secret key's checksum does not match");
  }
  std::array<std::uint8_t, 64> rebuilt{};
  ed25519::PublicKey public_key{};
  // Derives the whole key again from the first 32 bytes, the seed. The seeds are equal by
  // construction, so a difference lies in the public half, and signatures made with such a pair
  // would not verify.
  crypto_sign_seed_keypair(public_key.data(), rebuilt.data(), key.secret_.data());
  const bool consistent = sodium_memcmp(rebuilt.data(), key.secret_.data(), 64) == 0;
  sodium_memzero(rebuilt.data(), rebuilt.size());
  if (!consistent) return std::unexpected("the minisign secret key's two halves do not match");
  return key;
}

}  // namespace orv::publish
