// The credential record in the Windows Credential Manager: one generic credential named
// "Orvandale Online/launcher", kept for this user on this machine (not roamed), whose user
// name is the account and whose blob is the token's bytes.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <wincred.h>

#include <string>

#include "base/str_cat.hpp"
#include "platform/credential_store.hpp"
#include "platform/win32_error.hpp"

namespace orv {

namespace {

const std::wstring& target_name() {
  static const std::wstring name(kCredentialTarget,
                                 kCredentialTarget + sizeof kCredentialTarget - 1);
  return name;
}

OsError store_error(std::string_view step, DWORD code) {
  OsError error = os_error_from_win32(code);
  error.text = str_cat(step, ": ", error.text);
  return error;
}

// CRED_MAX_CREDENTIAL_BLOB_SIZE as Windows defines it; the headers this is built with say 512.
constexpr std::size_t kMaxBlobBytes = 5 * 512;

// Where the logon session has no credential store (a service account, a network logon)
// nothing can be remembered at all.
bool no_store_here(DWORD code) { return code == ERROR_NO_SUCH_LOGON_SESSION; }

// The Credential Manager serves every thread at once, and one write replaces the whole
// record (user name included) in one step, so nothing here needs a lock.
class CredentialManagerStore final : public CredentialStore {
 public:
  OsResult<std::optional<StoredCredential>> read() override {
    CREDENTIALW* found = nullptr;
    if (!::CredReadW(target_name().c_str(), CRED_TYPE_GENERIC, 0, &found)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_NOT_FOUND) return std::nullopt;
      return std::unexpected(store_error("read credential", error));
    }
    StoredCredential credential;
    if (found->UserName != nullptr) credential.user_name = wide_to_utf8(found->UserName);
    credential.token.buffer().assign(reinterpret_cast<const char*>(found->CredentialBlob),
                                     found->CredentialBlobSize);
    // The system's copy of the token is freed here; it must not linger in freed memory.
    if (found->CredentialBlob != nullptr) {
      wipe_bytes(found->CredentialBlob, found->CredentialBlobSize);
    }
    ::CredFree(found);
    return credential;
  }

  OsResult<void> write(std::string_view user_name, const SecretText& token) override {
    std::optional<std::wstring> user = utf8_to_wide(user_name);
    if (!user || user->find(L'\0') != std::wstring::npos) {
      return std::unexpected(store_error("write credential", ERROR_INVALID_PARAMETER));
    }
    if (token.size() > kMaxBlobBytes) {
      return std::unexpected(
          OsError{OsErrorKind::kOther, ERROR_INVALID_PARAMETER,
                  str_cat("write credential: the token is longer than ", kMaxBlobBytes, " bytes")});
    }
    // CredWriteW takes a writable blob: a copy of our own, wiped once the call is done.
    SecretText blob(token);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<wchar_t*>(target_name().c_str());
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = reinterpret_cast<BYTE*>(blob.buffer().data());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.UserName = user->data();
    if (!::CredWriteW(&credential, 0)) {
      return std::unexpected(store_error("write credential", ::GetLastError()));
    }
    return {};
  }

  OsResult<void> remove() override {
    if (!::CredDeleteW(target_name().c_str(), CRED_TYPE_GENERIC, 0)) {
      const DWORD error = ::GetLastError();
      // Where nothing can be remembered, nothing is left to remove: a login without
      // remembering must not fail for want of a store.
      if (error == ERROR_NOT_FOUND || no_store_here(error)) return {};
      return std::unexpected(store_error("delete credential", error));
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store() {
  return std::make_unique<CredentialManagerStore>();
}

}  // namespace orv
