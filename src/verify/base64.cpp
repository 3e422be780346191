#include "verify/base64.hpp"

#include <sodium.h>

namespace orv {

namespace {

bool is_base64_symbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

}  // namespace

std::string encode_base64(std::string_view bytes) {
  const std::size_t size = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(size, '\0');
  sodium_bin2base64(out.data(), size, reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(size - 1);  // the terminating NUL
  return out;
}

std::optional<std::string> decode_base64_canonical(std::string_view text) {
  // Canonical padded text is whole groups of four; every symbol before the padding is from
  // the standard alphabet and at most two "=" end it. Checked here so that the decoder never
  // sees a byte it might misread.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t symbols = text.size();
  while (symbols > 0 && text.size() - symbols < 2 && text[symbols - 1] == '=') --symbols;
  for (std::size_t i = 0; i < symbols; ++i) {
    if (!is_base64_symbol(text[i])) return std::nullopt;
  }
  if (text.empty()) return std::string();
  std::string bytes(text.size() / 4 * 3, '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  bytes.resize(length);
  // Zero spare bits and exact padding: only the canonical text encodes back to itself.
  if (encode_base64(bytes) != text) return std::nullopt;
  return bytes;
}

}  // namespace orv
