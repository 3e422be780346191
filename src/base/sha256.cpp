/*
 * Wraps an OpenSSL digest context that lives as long as its Sha256 object: the constructor starts
 * the digest, update() feeds it any number of pieces, and finish_hex() closes it and writes the
 * hex. sha256_hex runs that whole sequence for data already in memory.
 */
#include "base/sha256.hpp"

#include <openssl/evp.h>

#include <cstdlib>

namespace orv {

struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  if (impl_->ctx == nullptr || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1) {
    std::abort();  // out of memory; nothing sensible is left to do
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(impl_->ctx); }

void Sha256::update(std::string_view data) {
  // Empty input leaves the digest as it is, and a default string_view's null pointer never reaches
  // OpenSSL.
  if (!data.empty()) EVP_DigestUpdate(impl_->ctx, data.data(), data.size());
}

std::string Sha256::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(impl_->ctx, digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(std::size_t{length} * 2, '0');
  for (std::size_t i = 0; i < length; ++i) {
    // High half first: the byte 0xa5 becomes "a5".
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  Sha256 sha;
  sha.update(data);
  return sha.finish_hex();
}

bool is_sha256_hex(std::string_view text) {
  // 32 digest bytes at two characters each.
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace orv
