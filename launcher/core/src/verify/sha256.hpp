// SHA-256 over OpenSSL's EVP interface (SHA-NI accelerated where the CPU has it).
#pragma once

#include <string>
#include <string_view>

namespace orv {

// The SHA-256 of `bytes` as 64 lower-case hex characters.
std::string sha256_hex(std::string_view bytes);

// True when `text` is 64 characters from "0"-"9" and "a"-"f".
bool is_sha256_hex(std::string_view text);

}  // namespace orv
