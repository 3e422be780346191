#include "base/secret_text.hpp"

#include <openssl/crypto.h>

namespace orv {

// OPENSSL_cleanse, unlike memset, is not removed as a dead store before the free, and is
// the same call on every system.
void wipe_bytes(void* data, std::size_t size) { OPENSSL_cleanse(data, size); }

void wipe(std::string& text) {
  wipe_bytes(text.data(), text.capacity());
  text.clear();
}

}  // namespace orv
