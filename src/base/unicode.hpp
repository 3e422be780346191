// Unicode services over ICU: full lower-case mapping, the White_Space property, and strict
// conversions between UTF-8 and UTF-16. Locale-independent: the same text gives the same
// answer on every machine.
#pragma once

#include <cstddef>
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

// The code point that `utf8` begins with and the bytes it takes. An invalid sequence is
// U+FFFD over the bytes the decoder skips; empty text is U+0000 over no bytes.
struct CodePoint {
  char32_t value = 0;
  std::string_view bytes;
};
CodePoint first_code_point(std::string_view utf8);

// The beginning of `utf8` that holds its first `count` code points (all of it when it holds
// fewer), never ending inside a sequence.
std::string_view first_code_points(std::string_view utf8, std::size_t count);

// Strict conversions: nullopt on an invalid sequence or a lone surrogate.
std::optional<std::u16string> utf8_to_utf16(std::string_view utf8);
std::optional<std::string> utf16_to_utf8(std::u16string_view utf16);
// The same with every lone surrogate replaced by U+FFFD.
std::string utf16_to_valid_utf8(std::u16string_view utf16);

}  // namespace orv::unicode
