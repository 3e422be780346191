/*
 * Makes Ed25519 key pairs, signatures and pointer JSON for tests. Keys are either random or
 * expanded from a stored seed, and both ways set up libsodium first and abort the process when
 * that fails. The base64 and minisign forms are both built on the 64 raw bytes from sign_raw.
 */
#include "verify/testing/test_signing.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "verify/base64.hpp"

namespace orv::testing {

KeyPair make_key_pair(std::string id) {
  if (sodium_init() < 0) std::abort();
  KeyPair pair;
  pair.id = std::move(id);
  crypto_sign_keypair(pair.public_key.data(), pair.secret_key.data());
  return pair;
}

KeyPair dev_key_pair(std::string_view id) {
  if (sodium_init() < 0) std::abort();
  std::ifstream in(std::string(ORV_VERIFY_TESTDATA) + "/dev-only-" + std::string(id) + ".key");
  std::string hex;
  in >> hex;
  auto seed = parse_public_key_hex(hex);  // 32 bytes of hex, the same form
  if (!seed) std::abort();
  KeyPair pair;
  pair.id = std::string(id);
  // The seed alone determines both keys, so the same file gives the same pair on every run.
  crypto_sign_seed_keypair(pair.public_key.data(), pair.secret_key.data(), seed->data());
  return pair;
}

std::string sign_raw(const KeyPair& key, std::string_view message) {
  std::string signature(64, '\0');
  // The length output is nullptr because an Ed25519 detached signature has a fixed size, the 64
  // bytes reserved above.
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       key.secret_key.data());
  return signature;
}

std::string sign_base64(const KeyPair& key, std::string_view message) {
  return encode_base64(sign_raw(key, message));
}

MinisignKey make_minisign_key() {
  MinisignKey key{make_key_pair("minisign"), {}};
  randombytes_buf(key.key_id.data(), key.key_id.size());
  return key;
}

std::string minisign_signature(const MinisignKey& key, std::string_view file,
                               minisign::Algorithm algorithm, std::string trusted_comment) {
  minisign::Signature signature;
  signature.algorithm = algorithm;
  signature.key_id = key.key_id;
  std::string over(file);
  if (algorithm == minisign::Algorithm::kPrehashed) {
    const minisign::Prehash hash = minisign::prehash(file);
    over.assign(reinterpret_cast<const char*>(hash.data()), hash.size());
  }
  const std::string raw = sign_raw(key.pair, over);
  std::copy(raw.begin(), raw.end(), signature.signature.begin());
  signature.trusted_comment = std::move(trusted_comment);
  // The global signature covers the first signature followed by the comment, which binds the two
  // together. The parameter has been moved from by now, so the comment is read from the field.
  const std::string global = sign_raw(key.pair, raw + signature.trusted_comment);
  std::copy(global.begin(), global.end(), signature.global_signature.begin());
  return minisign::signature_file(signature, "signature from minisign secret key");
}

std::string PointerFields::json() const {
  std::string out = "{";
  const auto add = [&](std::string_view key, const std::string& value) {
    if (value.empty()) return;
    // Anything longer than the opening brace means a member is already there. With schema empty,
    // channel comes first and gets no comma.
    if (out.size() > 1) out += ",";
    out += "\"" + std::string(key) + "\":" + value;
  };
  add("schema", schema);
  add("channel", channel);
  add("seq", seq);
  add("release", release);
  add("manifest_sha256", manifest_sha256);
  add("min_launcher", min_launcher);
  add("issued", issued);
  add("expires", expires);
  add("mirrors", mirrors);
  return out + "}";
}

}  // namespace orv::testing
