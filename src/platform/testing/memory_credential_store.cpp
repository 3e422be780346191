/*
 * Keeps one optional record behind a mutex. read(), write() and remove() count themselves first,
 * then return the planned failure if there is one, and touch the record only after that. set() and
 * get() go around both the count and the failure.
 */
#include "platform/testing/memory_credential_store.hpp"

namespace orv::testing {

OsResult<std::optional<StoredCredential>> MemoryCredentialStore::read() {
  MutexLock lock(mu_);
  ++calls_;
  if (failure_) return std::unexpected(*failure_);
  return record_;
}

OsResult<void> MemoryCredentialStore::write(std::string_view user_name, const SecretText& token) {
  MutexLock lock(mu_);
  ++calls_;
  // A failed write is counted but leaves the earlier record in place.
  if (failure_) return std::unexpected(*failure_);
  record_ = StoredCredential{std::string(user_name), token};
  return {};
}

OsResult<void> MemoryCredentialStore::remove() {
  MutexLock lock(mu_);
  ++calls_;
  if (failure_) return std::unexpected(*failure_);
  // Removing when nothing is stored succeeds too.
  record_.reset();
  return {};
}

void MemoryCredentialStore::fail_with(std::optional<OsError> error) {
  MutexLock lock(mu_);
  failure_ = std::move(error);
}

void MemoryCredentialStore::set(std::optional<StoredCredential> record) {
  MutexLock lock(mu_);
  record_ = std::move(record);
}

std::optional<StoredCredential> MemoryCredentialStore::get() const {
  MutexLock lock(mu_);
  return record_;
}

int MemoryCredentialStore::calls() const {
  MutexLock lock(mu_);
  return calls_;
}

}  // namespace orv::testing
