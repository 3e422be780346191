#include "base/unicode.hpp"

#include <gtest/gtest.h>

namespace orv::unicode {
namespace {

TEST(Unicode, LowerCaseUsesTheFullMapping) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"C:/Games/Orvandale", "c:/games/orvandale"},
      {"\xC4\xB0", "i\xCC\x87"},                 // İ lowers to i + combining dot: two scalars
      {"\xE1\xBA\x9E", "\xC3\x9F"},              // ẞ to ß
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},  // ΣΑ: no final-sigma guess in the middle
      {"ÄÖÜ", "äöü"},
      {"already lower", "already lower"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(to_lower(c.in), c.out);
  }
}

TEST(Unicode, WhiteSpaceIsTheUnicodeProperty) {
  for (char32_t c : {U' ', U'\t', U'\n', U'\r', U'\v', U'\f', U'\u0085', U'\u00A0', U'\u1680',
                     U'\u2000', U'\u2028', U'\u202F', U'\u3000'}) {
    EXPECT_TRUE(is_white_space(c)) << static_cast<uint32_t>(c);
  }
  for (char32_t c : {U'a', U'\u200B', U'\uFEFF', U'\u0000', U'_'}) {
    EXPECT_FALSE(is_white_space(c)) << static_cast<uint32_t>(c);
  }
}

TEST(Unicode, TrimRemovesWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim_white_space("\xE3\x80\x80 a b\xC2\x85\n"), "a b");
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_white_space("x"), "x");
  EXPECT_EQ(trim_white_space("\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");  // U+FEFF is not white space
}

TEST(Unicode, CodePointsAreTakenWhole) {
  struct Case {
    std::string_view text;
    std::size_t count;
    std::string_view prefix;
  };
  const Case cases[] = {
      {"g\xC3\xA4me", 2, "g\xC3\xA4"},
      {"\xF0\x9F\x8E\xAEx", 1, "\xF0\x9F\x8E\xAE"},
      {"ab", 5, "ab"},
      {"", 3, ""},
      {"a\xFF"
       "b",
       2, "a\xFF"},                 // an invalid byte is one code point
      {"\xE2\x82", 1, "\xE2\x82"},  // so is a truncated sequence
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(first_code_points(c.text, c.count), c.prefix);
  }
  EXPECT_EQ(first_code_point("\xC3\xA4!").value, U'\u00E4');
  EXPECT_EQ(first_code_point("\xC2\x85").value, U'\u0085');
  EXPECT_EQ(first_code_point("\xFF").value, U'\uFFFD');
  EXPECT_EQ(first_code_point("").bytes, "");
}

TEST(Unicode, ConversionsAreStrict) {
  const std::string text = "g\xC3\xA4me \xF0\x9F\x8E\xAE";  // "gäme 🎮"
  auto units = utf8_to_utf16(text);
  ASSERT_TRUE(units);
  EXPECT_EQ(*units, std::u16string(u"g\u00E4me \U0001F3AE"));
  EXPECT_EQ(utf16_to_utf8(*units), text);

  EXPECT_FALSE(utf8_to_utf16("\xC3"));                     // truncated sequence
  EXPECT_FALSE(utf8_to_utf16("\xED\xA0\x80"));             // encoded surrogate
  EXPECT_FALSE(utf16_to_utf8(std::u16string(1, 0xD800)));  // lone lead
  EXPECT_FALSE(utf16_to_utf8(std::u16string(1, 0xDC00)));  // lone trail
  EXPECT_EQ(to_valid_utf8("a\xFF"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A Windows path may hold lone surrogates; shown, each is one U+FFFD, the pair around it kept.
  EXPECT_EQ(utf16_to_valid_utf8(u"a\xD800"
                                u"b\U0001F3AE\xDC00"),
            "a\xEF\xBF\xBD"
            "b\xF0\x9F\x8E\xAE\xEF\xBF\xBD");
}

}  // namespace
}  // namespace orv::unicode
