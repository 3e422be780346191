// A credential store in memory for tests, which can be told to fail its next calls the way
// a missing or locked keyring fails, and counts the calls made to it.
//
// Thread contract: any thread.
#pragma once

#include <optional>

#include "base/thread_annotations.hpp"
#include "platform/credential_store.hpp"

namespace orv::testing {

class MemoryCredentialStore final : public CredentialStore {
 public:
  OsResult<std::optional<StoredCredential>> read() override EXCLUDES(mu_);
  OsResult<void> write(std::string_view user_name, const SecretText& token) override EXCLUDES(mu_);
  OsResult<void> remove() override EXCLUDES(mu_);

  // From now on every call fails with `error`; nullopt makes them work again.
  void fail_with(std::optional<OsError> error) EXCLUDES(mu_);

  // Puts a record in place directly (a login remembered by an earlier run); none clears it.
  void set(std::optional<StoredCredential> record) EXCLUDES(mu_);
  std::optional<StoredCredential> get() const EXCLUDES(mu_);

  int calls() const EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  std::optional<StoredCredential> record_ GUARDED_BY(mu_);
  std::optional<OsError> failure_ GUARDED_BY(mu_);
  int calls_ GUARDED_BY(mu_) = 0;
};

}  // namespace orv::testing
