// The one remembered login of the launcher in the system's credential store: the account
// name and the revocable token issued for it. There is exactly one record; writing
// replaces it. The Secret Service implementation serves Linux desktops; tests use the
// in-memory store of platform/testing.
//
// Thread contract: every method may be called from any thread at once. Calls may block
// on the store's own service (for example a D-Bus round trip); never call them while
// holding a lock that other threads wait for.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/os_error.hpp"
#include "base/secret_text.hpp"
#include "platform/platform.hpp"

namespace orv {

// The credential record's name in every store.
inline constexpr char kCredentialTarget[] = "Orvandale Online/launcher";

struct StoredCredential {
  std::string user_name;  // the account
  SecretText token;       // the token's bytes as they were written
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The record, or none when there is none.
  virtual OsResult<std::optional<StoredCredential>> read() = 0;

  // Creates or replaces the record.
  virtual OsResult<void> write(std::string_view user_name, const SecretText& token) = 0;

  // Removes the record; a record that does not exist counts as removed.
  virtual OsResult<void> remove() = 0;
};

// The system's store for this platform: the Secret Service (GNOME Keyring, KWallet, ...)
// over the session D-Bus on Linux. When no such service can be reached, reading and
// writing fail with an error saying so (nothing is ever kept anywhere else instead), and
// removing succeeds: where nothing can be remembered, there is no record to remove.
std::unique_ptr<CredentialStore> make_system_credential_store();

}  // namespace orv
