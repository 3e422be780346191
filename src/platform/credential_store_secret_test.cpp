// The Secret Service store against a real gnome-keyring. The keyring runs in a private
// D-Bus session that scripts/with-keyring.sh starts (and stops) around this binary, so the
// test never touches a desktop user's own keyring; without that session it is skipped.
#include <gtest/gtest.h>

#include "platform/credential_store.hpp"
#include "platform/testing/credential_store_checks.hpp"
#include "platform/testing/environment.hpp"

namespace orv {
namespace {

bool in_private_keyring() { return testing::get_env("ORV_PRIVATE_KEYRING").has_value(); }

TEST(SecretServiceStore, WritesReadsReplacesAndRemovesTheOneRecord) {
  if (!in_private_keyring()) {
    GTEST_SKIP() << "needs the private keyring session of scripts/with-keyring.sh "
                    "(dbus-daemon and gnome-keyring-daemon could not be started here)";
  }
  auto store = make_system_credential_store();
  testing::check_one_record_round_trip(*store);
}

// Without a Secret Service nothing can be read or written, and nothing can be remembered
// either: removing the record is done, so a login without remembering succeeds there.
TEST(SecretServiceStore, WithoutASessionBusReadAndWriteFailClearlyAndRemoveIsDone) {
  if (in_private_keyring()) GTEST_SKIP() << "runs outside the private keyring session";
  // libsecret keeps its connection for the life of the process; ctest runs this test in
  // a process of its own, so the bus address below is the one it uses.
  testing::set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orv-test-bus");
  auto store = make_system_credential_store();
  auto read = store->read();
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().text.starts_with("no Secret Service: ")) << read.error().text;
  auto written = store->write("a", SecretText("t"));
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().text.starts_with("no Secret Service: ")) << written.error().text;
  auto removed = store->remove();
  EXPECT_TRUE(removed) << removed.error().text;
}

}  // namespace
}  // namespace orv
