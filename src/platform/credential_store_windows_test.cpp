// The Credential Manager store against the system's own Credential Manager, in the test
// runner's own logon session (under Wine, the build's own prefix).
#include <gtest/gtest.h>
#include <windows.h>

// After windows.h, which it needs.
#include <wincred.h>

#include <string>

#include "platform/credential_store.hpp"
#include "platform/testing/credential_store_checks.hpp"

namespace orv {
namespace {

// One test, as there is one record: tests run side by side would take it from each other.
TEST(CredentialManagerStore, WritesReadsReplacesAndRemovesTheOneRecordUnderItsName) {
  auto store = make_system_credential_store();
  testing::check_one_record_round_trip(*store);

  // Other programs, and the player in the Credential Manager's window, find the record by its
  // name: a generic credential "Orvandale Online/launcher" with the account as its user name.
  ASSERT_TRUE(store->write("Mira Vale", SecretText("tok-1")));
  CREDENTIALW* found = nullptr;
  ASSERT_TRUE(::CredReadW(L"Orvandale Online/launcher", CRED_TYPE_GENERIC, 0, &found))
      << ::GetLastError();
  EXPECT_EQ(std::wstring(found->UserName), L"Mira Vale");
  EXPECT_EQ(
      std::string(reinterpret_cast<const char*>(found->CredentialBlob), found->CredentialBlobSize),
      "tok-1");
  EXPECT_NE(found->Persist, static_cast<DWORD>(CRED_PERSIST_SESSION))
      << "a remembered login outlives the logon session";
  ::CredFree(found);
  ASSERT_TRUE(store->remove());
  EXPECT_FALSE(::CredReadW(L"Orvandale Online/launcher", CRED_TYPE_GENERIC, 0, &found));
}

}  // namespace
}  // namespace orv
