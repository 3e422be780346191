// Canonical standard base64 (RFC 4648, "+" and "/", "=" padding, zero spare bits, nothing
// else inside) over libsodium, hardened against the decoder of Debian 12's libsodium 1.0.18,
// which takes bytes 0x80-0xFF for digits: the text is decoded without ignored characters or
// end pointer, then encoded again and compared with the input.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv {

// The bytes of `text`, or nullopt unless `text` is exactly the canonical encoding of them.
std::optional<std::string> decode_base64_canonical(std::string_view text);

std::string encode_base64(std::string_view bytes);

}  // namespace orv
