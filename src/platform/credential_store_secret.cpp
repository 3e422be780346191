// The credential record in the freedesktop Secret Service (GNOME Keyring, KWallet) through
// libsecret. One item in the default collection (the "login" keyring, unlocked with the
// desktop session), found by the attribute "service" = "Orvandale Online/launcher"; the
// attribute "username" carries the account name and the item's secret the token.
#include <libsecret/secret.h>

#include <utility>

#include "base/result.hpp"
#include "base/str_cat.hpp"
#include "base/thread_annotations.hpp"
#include "base/unicode.hpp"
#include "platform/credential_store.hpp"

namespace orv {

namespace {

constexpr const char* kServiceAttribute = "service";
constexpr const char* kUserAttribute = "username";

const SecretSchema* launcher_schema() {
  static const SecretSchema schema = {
      "org.orvandale.launcher.Credential",
      SECRET_SCHEMA_NONE,
      {
          {kServiceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
          {kUserAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return &schema;
}

// Owns one reference of a GLib object, a GError, a GList or a GHashTable.
template <class T, void (*Free)(T*)>
class Owned {
 public:
  Owned() = default;
  explicit Owned(T* p) : p_(p) {}
  ~Owned() {
    if (p_ != nullptr) Free(p_);
  }
  Owned(Owned&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      if (p_ != nullptr) Free(p_);
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  T* get() const { return p_; }
  T** out() { return &p_; }

 private:
  T* p_ = nullptr;
};

void unref_value(SecretValue* p) { secret_value_unref(p); }
void unref_service(SecretService* p) { g_object_unref(p); }
void free_items(GList* p) { g_list_free_full(p, g_object_unref); }

using ErrorPtr = Owned<GError, g_error_free>;
using ServicePtr = Owned<SecretService, unref_service>;
using ItemList = Owned<GList, free_items>;
using Table = Owned<GHashTable, g_hash_table_unref>;
using ValuePtr = Owned<SecretValue, unref_value>;

OsError store_error(std::string_view step, const GError* error) {
  return OsError{OsErrorKind::kOther, error != nullptr ? error->code : 0,
                 str_cat(step, ": ", error != nullptr ? error->message : "unknown error")};
}

Table attributes(const char* user_name) {
  Table table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>(kServiceAttribute),
                      const_cast<char*>(kCredentialTarget));
  if (user_name != nullptr) {
    g_hash_table_insert(table.get(), const_cast<char*>(kUserAttribute),
                        const_cast<char*>(user_name));
  }
  return table;
}

class SecretServiceStore final : public CredentialStore {
 public:
  OsResult<std::optional<StoredCredential>> read() override EXCLUDES(mu_) {
    MutexLock lock(mu_);
    ServicePtr service;
    RETURN_IF_ERROR(open(service));
    ItemList items;
    RETURN_IF_ERROR(search(service, nullptr, SECRET_SEARCH_LOAD_SECRETS, items));
    if (items.get() == nullptr) return std::nullopt;
    auto* item = static_cast<SecretItem*>(items.get()->data);
    Table attrs(secret_item_get_attributes(item));
    const auto* user = static_cast<const char*>(g_hash_table_lookup(attrs.get(), kUserAttribute));
    ValuePtr value(secret_item_get_secret(item));
    if (value.get() == nullptr) {
      return std::unexpected(
          OsError{OsErrorKind::kPermissionDenied, 0, "read credential: the keyring is locked"});
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    StoredCredential credential;
    credential.user_name = unicode::to_valid_utf8(user != nullptr ? user : "");
    credential.token.buffer().assign(bytes, length);
    return credential;
  }

  OsResult<void> write(std::string_view user_name, const SecretText& token) override EXCLUDES(mu_) {
    MutexLock lock(mu_);
    ServicePtr service;
    RETURN_IF_ERROR(open(service));
    const std::string user(user_name);
    Table attrs = attributes(user.c_str());
    ValuePtr value(
        secret_value_new(token.c_str(), static_cast<gssize>(token.size()), "text/plain"));
    ErrorPtr error;
    if (!secret_service_store_sync(service.get(), launcher_schema(), attrs.get(),
                                   SECRET_COLLECTION_DEFAULT, kCredentialTarget, value.get(),
                                   nullptr, error.out())) {
      return std::unexpected(store_error("write credential", error.get()));
    }
    // The record is one per launcher: drop items left under another account name, only
    // after the new one is safely stored.
    return remove_items(service, user.c_str());
  }

  OsResult<void> remove() override EXCLUDES(mu_) {
    MutexLock lock(mu_);
    ServicePtr service;
    // Where no Secret Service can be reached nothing was remembered, so nothing is left to
    // remove: a login without remembering must not fail for want of a keyring.
    if (auto opened = open(service); !opened) return {};
    return remove_items(service, nullptr);
  }

 private:
  static OsResult<void> open(ServicePtr& service) {
    ErrorPtr error;
    SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out());
    if (s == nullptr) return std::unexpected(store_error("no Secret Service", error.get()));
    service = ServicePtr(s);
    return {};
  }

  static OsResult<void> search(const ServicePtr& service, const char* user_name, int extra_flags,
                               ItemList& items) {
    Table attrs = attributes(user_name);
    ErrorPtr error;
    const auto flags =
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | extra_flags);
    items = ItemList(secret_service_search_sync(service.get(), launcher_schema(), attrs.get(),
                                                flags, nullptr, error.out()));
    if (error.get() != nullptr) return std::unexpected(store_error("find credential", error.get()));
    return {};
  }

  // Deletes every launcher item, or with `keep_user` every one under another account name.
  static OsResult<void> remove_items(const ServicePtr& service, const char* keep_user) {
    ItemList items;
    if (auto found = search(service, nullptr, 0, items); !found) return found;
    for (GList* node = items.get(); node != nullptr; node = node->next) {
      auto* item = static_cast<SecretItem*>(node->data);
      if (keep_user != nullptr) {
        Table attrs(secret_item_get_attributes(item));
        const auto* user =
            static_cast<const char*>(g_hash_table_lookup(attrs.get(), kUserAttribute));
        if (user != nullptr && std::string_view(user) == keep_user) continue;
      }
      ErrorPtr error;
      if (!secret_item_delete_sync(item, nullptr, error.out())) {
        return std::unexpected(store_error("delete credential", error.get()));
      }
    }
    return {};
  }

  // libsecret's blocking calls each run their own main loop; one at a time keeps the
  // replace-then-clean-up of `write` from interleaving with a `remove`.
  Mutex mu_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store() {
  return std::make_unique<SecretServiceStore>();
}

}  // namespace orv
