/*
 * Checks, repairs, trims, cuts and converts text one code point at a time with ICU's macros;
 * lower-casing goes through an ICU string instead. U8_NEXT moves the index past what it read and
 * yields a negative code point for an ill-formed sequence, which callers answer by refusing,
 * substituting U+FFFD or stopping. Both public UTF-16 to UTF-8 conversions share one loop and
 * differ only over lone surrogates. Functions that return views point into the caller's bytes,
 * which must outlive the result.
 */
#include "base/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace orv::unicode {

std::string to_lower(std::string_view utf8) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool is_white_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // Only negative values mean an error; a NUL byte decodes to 0 and is valid.
    if (c < 0) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      // Well-formed sequences are copied as their original bytes, so nothing is re-encoded.
      out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  return out;
}

std::string_view trim_white_space(std::string_view utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t begin = 0;
  int32_t end = static_cast<int32_t>(utf8.size());
  while (begin < end) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, end, c);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    begin = next;
  }
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    // Steps back over one whole sequence without passing begin, so the forward and backward scans
    // cannot cross.
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    end = prev;
  }
  return utf8.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

CodePoint first_code_point(std::string_view utf8) {
  if (utf8.empty()) return {};
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  // No sequence is longer than four bytes; the bound keeps the length within int32_t.
  const auto length = static_cast<int32_t>(std::min<std::size_t>(utf8.size(), 4));
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(s, i, length, c);
  return {c < 0 ? U'\uFFFD' : static_cast<char32_t>(c), utf8.substr(0, static_cast<size_t>(i))};
}

std::string_view first_code_points(std::string_view utf8, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < utf8.size(); ++n) {
    // The rest is not empty here, so each step takes at least one byte and the loop ends.
    at += first_code_point(utf8.substr(at)).bytes.size();
  }
  return utf8.substr(0, at);
}

std::optional<std::u16string> utf8_to_utf16(std::string_view utf8) {
  if (!is_valid_utf8(utf8)) return std::nullopt;
  std::u16string out;
  // Enough for any input: one to three bytes become one unit, and four bytes become two.
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (U_IS_BMP(c)) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      // Beyond the BMP a code point takes a surrogate pair: U+1F3AE becomes D83C DFAE.
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  }
  return out;
}

namespace {

enum class LoneSurrogate { kRefuse, kReplace };

std::optional<std::string> utf16_to_utf8(std::u16string_view utf16, LoneSurrogate lone) {
  std::string out;
  out.reserve(utf16.size());
  const auto length = utf16.size();
  for (size_t i = 0; i < length; ++i) {
    char32_t c = utf16[i];
    if (U16_IS_SURROGATE(c)) {
      // The end check must come before utf16[i + 1] is read. When replacing, only the lone unit is
      // consumed, so the unit after a lone lead is still decoded on its own.
      if (!U16_IS_SURROGATE_LEAD(c) || i + 1 == length || !U16_IS_TRAIL(utf16[i + 1])) {
        if (lone == LoneSurrogate::kRefuse) return std::nullopt;
        c = 0xFFFD;
      } else {
        c = static_cast<char32_t>(U16_GET_SUPPLEMENTARY(c, utf16[i + 1]));
        ++i;
      }
    }
    uint8_t buffer[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buffer, n, static_cast<UChar32>(c));  // four bytes always suffice
    out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

std::optional<std::string> utf16_to_utf8(std::u16string_view utf16) {
  return utf16_to_utf8(utf16, LoneSurrogate::kRefuse);
}

std::string utf16_to_valid_utf8(std::u16string_view utf16) {
  // With kReplace the shared loop has no path to nullopt, so the empty fallback is not reached.
  return utf16_to_utf8(utf16, LoneSurrogate::kReplace).value_or(std::string());
}

}  // namespace orv::unicode
