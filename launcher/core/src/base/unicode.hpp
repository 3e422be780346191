// Unicode services over ICU: full lower-case mapping, the White_Space property, and strict
// conversions between UTF-8 and UTF-16. Locale-independent: the same text gives the same
// answer on every machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::unicode {

// Full (not simple) lower-case mapping under the root locale, so "İ" becomes "i̇" and
// "ẞ" becomes "ß". Invalid UTF-8 sequences become U+FFFD.
std::string to_lower(std::string_view utf8);

// The White_Space property (U+0085, U+00A0 and U+3000 included).
bool is_white_space(char32_t c);

bool is_valid_utf8(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Strips White_Space characters from both ends of valid UTF-8 text.
std::string_view trim_white_space(std::string_view utf8);

// Strict conversions: nullopt on an invalid sequence or a lone surrogate.
std::optional<std::u16string> utf8_to_utf16(std::string_view utf8);
std::optional<std::string> utf16_to_utf8(std::u16string_view utf16);

}  // namespace orv::unicode
