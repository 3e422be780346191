// The client of the game website's login service: one JSON POST per action to
// "{website}/launcher.php" over HTTPS only, the current login shared by all commands, and
// the remembered token in the system credential store (never the password).
//
// Thread contract: every method may be called from any thread, and calls may overlap.
// The login state's lock guards only reading or replacing the current login; it is never
// held during a request or a credential store call. No lock is held during a request.
#pragma once

#include <boost/json/value.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret_text.hpp"
#include "base/thread_annotations.hpp"
#include "platform/credential_store.hpp"
#include "records/account.hpp"

namespace orv {

inline constexpr char kLoginUserAgent[] = "orvandale-launcher/0.7.0";

struct LoginSettings {
  // The website's origin: "https://" and a host, no trailing "/". The built-in value is a
  // placeholder that never resolves.
  std::string website = "https://orvandale.invalid";
  // A PEM bundle of the certificate authorities to trust instead of the system's; empty
  // for the system's.
  std::string ca_file;
  // One request, connect to last byte.
  std::chrono::milliseconds timeout{10000};
  // The proxy the requests go through (a URL curl understands); empty to go direct.
  std::string proxy;
};

enum class Remember { kNo, kYes };

// "Orvandale launcher on {}" with the first 40 non-control characters of the first of the
// two values that is set and valid UTF-8, or "Orvandale launcher" when that leaves nothing.
std::string device_label(std::optional<std::string_view> computer_name,
                         std::optional<std::string_view> host_name);

// The one login the launcher holds at a time.
class LoginState {
 public:
  struct Login {
    std::string account;
    SecretText token;
    bool remembered = false;
    bool verified = false;
  };

  std::optional<AccountRecord> account() const EXCLUDES(mu_);
  std::optional<SecretText> token() const EXCLUDES(mu_);

  // Makes `login` current; returns the one it replaced.
  std::optional<Login> replace(std::optional<Login> login) EXCLUDES(mu_);

  // Makes `login` current unless there is a current login already; returns the record of
  // whichever is current afterwards.
  AccountRecord adopt_if_empty(Login login) EXCLUDES(mu_);

  // Changes the current login only while it still holds `token`; false when it does not.
  // The website confirmed the login (a ticket was issued for it).
  bool mark_verified_if(const SecretText& token) EXCLUDES(mu_);
  // The credential store could not keep the login: it lasts only as long as this process.
  bool mark_not_remembered_if(const SecretText& token) EXCLUDES(mu_);
  // Empties the state only while the current login still holds `token`.
  bool clear_if(const SecretText& token) EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  std::optional<Login> current_ GUARDED_BY(mu_);
};

class LoginClient {
 public:
  // Fails with "the built-in login site is https" unless the website is an https origin.
  [[nodiscard]] static std::expected<std::unique_ptr<LoginClient>, std::string> create(
      LoginSettings settings, std::unique_ptr<CredentialStore> store);

  ~LoginClient();
  LoginClient(const LoginClient&) = delete;
  LoginClient& operator=(const LoginClient&) = delete;

  // Logs in with the name (trimmed) and the password (sent as given, kept nowhere).
  [[nodiscard]] std::expected<AccountRecord, LoginError> login(std::string_view name,
                                                               const SecretText& password,
                                                               Remember remember);

  // Forgets the login here and in the store, and revokes its token on the website.
  [[nodiscard]] std::expected<void, LoginError> logout();

  // The current login, or a remembered one restored from the store and confirmed with
  // the website (unconfirmed while the website cannot be reached).
  [[nodiscard]] std::expected<std::optional<AccountRecord>, LoginError> account();

  // A one-time sign-on ticket for the game; none when nobody is logged in. "expired"
  // forgets the login, unless another login replaced it meanwhile.
  [[nodiscard]] std::expected<std::optional<SecretText>, LoginError> request_ticket();

  // The current login's record as it stands, without asking anyone.
  std::optional<AccountRecord> current_account() const { return state_.account(); }

  // One request and its answer; the body is sent with its members in name order.
  [[nodiscard]] std::expected<boost::json::value, LoginError> exchange(
      const boost::json::object& request);

  // What an answer that arrived says: "HTTP {status}" from 400 on, else the body (already
  // cut at the answer's cap) as UTF-8 JSON, which fails the exchange when it carries an
  // integer "errorCode". The body may hold a token, so the tree is kept in wiping storage.
  [[nodiscard]] static std::expected<boost::json::value, LoginError> read_answer(
      long status, std::string_view body);

  // The answer's text member `name`, 1 to 511 bytes without a NUL.
  [[nodiscard]] static std::expected<SecretText, LoginError> answer_text(
      const boost::json::value& answer, std::string_view name);

  const std::string& endpoint() const { return endpoint_; }

 private:
  LoginClient(LoginSettings settings, std::unique_ptr<CredentialStore> store);

  void revoke(const SecretText& token);

  LoginSettings settings_;
  std::string endpoint_;
  std::unique_ptr<CredentialStore> store_;
  // Orders each change of the credential record with the change of the current login it
  // belongs to, so that the record always follows the login that is current: without it a
  // login finishing on one thread could have its new record deleted by another thread that
  // is forgetting the expired login before it. Taken before the state's own lock; held over
  // store calls but never over a request.
  Mutex record_mu_;
  LoginState state_;
};

}  // namespace orv
