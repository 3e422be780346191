// What every system's credential store must do with its one record, for the tests of each
// store against the real service (the Secret Service, the Credential Manager). Header-only,
// for test binaries.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/credential_store.hpp"

namespace orv::testing {

// Writes, reads, replaces and removes the record; the store must hold none of ours at first
// or only one a removal clears.
inline void check_one_record_round_trip(CredentialStore& store) {
  ASSERT_TRUE(store.remove()) << "a missing record counts as removed";

  auto empty = store.read();
  ASSERT_TRUE(empty) << empty.error().text;
  EXPECT_FALSE(empty->has_value());

  const SecretText first("tok-1");
  ASSERT_TRUE(store.write("Mira Vale", first));
  auto read = store.read();
  ASSERT_TRUE(read && read->has_value());
  EXPECT_EQ((*read)->user_name, "Mira Vale");
  EXPECT_EQ((*read)->token, first);

  // Another account replaces the record; the old one must not linger beside it.
  const SecretText second(std::string(511, 'x'));
  ASSERT_TRUE(store.write("Ödön", second));
  read = store.read();
  ASSERT_TRUE(read && read->has_value());
  EXPECT_EQ((*read)->user_name, "Ödön");
  EXPECT_EQ((*read)->token, second);

  // The same account again with a new token.
  const SecretText third("tok-3");
  ASSERT_TRUE(store.write("Ödön", third));
  read = store.read();
  ASSERT_TRUE(read && read->has_value());
  EXPECT_EQ((*read)->token, third);

  ASSERT_TRUE(store.remove());
  read = store.read();
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->has_value());
  EXPECT_TRUE(store.remove());
}

}  // namespace orv::testing
