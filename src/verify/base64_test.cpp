/*
 * Round-trips the encoder and decoder over lengths 0 to 69, then checks that malformed or
 * non-canonical text is refused.
 */
#include "verify/base64.hpp"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(Base64Test, RoundTrips) {
  for (std::size_t n = 0; n < 70; ++n) {
    std::string bytes;
    for (std::size_t i = 0; i < n; ++i) bytes += static_cast<char>(i * 37 + 11);
    const std::string text = encode_base64(bytes);
    EXPECT_EQ(decode_base64_canonical(text), bytes) << n;
  }
  EXPECT_EQ(encode_base64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(encode_base64("fo"), "Zm8=");
}

TEST(Base64Test, RefusesEverythingNonCanonical) {
  // "8" is digit 60 and "9" is 61, so "Zm9=" differs from "Zm8=" only in a spare bit.
  for (const char* text : {"Zm8", "Zm9=", "Zm8==", "Zm===", "Z===", "====", "Zm 8=", "Zm8=\n",
                           "Zm-8", "Zm_8", "Zm8=Zm8=", "=Zm8", "Zm=8", "Zg", "Zh==", "Zm9v\r\n"}) {
    EXPECT_FALSE(decode_base64_canonical(text)) << text;
  }
  for (int high = 0x80; high <= 0xFF; ++high) {
    std::string text = "Zm9v";
    text[1] = static_cast<char>(high);
    EXPECT_FALSE(decode_base64_canonical(text)) << high;
  }
  // The explicit length keeps the NUL; without it the text would be "Zm", refused for its length
  // alone.
  std::string nul("Zm\0v", 4);
  EXPECT_FALSE(decode_base64_canonical(nul));
}

}  // namespace
}  // namespace orv
