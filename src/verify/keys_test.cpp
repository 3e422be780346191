/*
 * Checks the decoding on small hand-made tables, and the built table for its ids, their order and
 * the development keys.
 */
#include "verify/keys.hpp"

#include <gtest/gtest.h>

#include "verify/testing/test_signing.hpp"

namespace orv {
namespace {

TEST(KeysTest, TheBuiltTableHasBothIdsInOrder) {
  const auto& keys = embedded_keys();
  // An ASSERT leaves the test on failure, so the indexing below stays in range.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].id, "release-1");
  EXPECT_EQ(keys[1].id, "release-2-next");
}

TEST(KeysTest, HexOfEitherCase) {
  const std::string lower(64, 'a');
  const std::string upper(64, 'A');
  const KeyTableEntry table[] = {{"release-1", lower}, {"release-2-next", upper}};
  const auto keys = parse_key_table(table);
  ASSERT_TRUE(keys);
  EXPECT_EQ((*keys)[0].public_key, (*keys)[1].public_key);
  // Two equally wrong decodings would also compare equal, so one byte is pinned: 10 * 16 + 10 =
  // 170, which is 0xAA.
  EXPECT_EQ((*keys)[0].public_key[0], 0xAA);
}

TEST(KeysTest, MalformedEntriesAreABuildDefect) {
  // Lengths 63, 65 and 0 fail on size; the last two have 64 characters but start their final pair
  // with 'g' or a space.
  for (const std::string& hex : {std::string(63, 'a'), std::string(65, 'a'), std::string(),
                                 std::string(62, 'a') + "g0", std::string(62, 'a') + " 0"}) {
    const KeyTableEntry table[] = {{"release-1", hex}};
    const auto keys = parse_key_table(table);
    ASSERT_FALSE(keys) << hex;
    EXPECT_EQ(keys.error(), "embedded key is 32 bytes hex");
  }
}

TEST(KeysTest, DefaultBuildsEmbedTheDevelopmentPublicKeysOnly) {
  // The default table matches the development key pair in testdata/ (unless a build passes
  // its own ORVANDALE_RELEASE_KEYS, in which case this test has nothing to compare).
  const auto first = testing::dev_key_pair("release-1");
  const auto second = testing::dev_key_pair("release-2-next");
  const auto& keys = embedded_keys();
  // The first key tells which table was built in; once it matches, the second has to match as
  // well.
  if (keys[0].public_key != first.public_key) GTEST_SKIP() << "custom release keys";
  EXPECT_EQ(keys[1].public_key, second.public_key);
}

}  // namespace
}  // namespace orv
