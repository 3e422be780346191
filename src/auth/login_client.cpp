/*
 * Sends the launcher's login actions to the website as JSON POSTs and keeps one current login in
 * step with the remembered credential record. The public actions build a request body, pass it to
 * exchange(), which runs curl and hands the status and body to read_answer(), and then pick the
 * text they need with answer_text(). LoginState holds the current login behind its own short lock,
 * and its conditional methods compare tokens so that a late answer cannot change a newer login.
 * Changes that touch both the state and the credential store run under record_mu_, taken before
 * the state's lock and released before a request is made.
 */
#include "auth/login_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <boost/json/object.hpp>
#include <cstdlib>
#include <mutex>
#include <tuple>
#include <vector>

#include "base/json.hpp"
#include "base/loopback_origin.hpp"
#include "base/placeholder_host.hpp"
#include "base/result.hpp"
#include "base/str_cat.hpp"
#include "base/unicode.hpp"

namespace orv {

namespace {

// Serves both as the size reserved for the answer and as the cap in collect(). The two must stay
// equal: a larger cap would let the buffer grow and leave an unwiped copy of a token behind.
constexpr std::size_t kMaxAnswerBytes = 16384;
constexpr std::size_t kMaxTextBytes = 511;
constexpr std::size_t kMessageChars = 300;
constexpr std::size_t kDeviceChars = 40;
constexpr long kMaxRedirects = 5;

// Covers the control characters below the space, DEL at 0x7F and the second control block up to
// 0x9F, so U+0085 counts as one although UTF-8 spells it in two bytes.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

LoginError server_error(std::string detail) { return login_error::Server{std::move(detail)}; }
LoginError offline_error(std::string detail) { return login_error::Offline{std::move(detail)}; }

// curl's global set-up has to run once before handles are used from several threads. The flag
// makes overlapping constructions wait for the first one to finish it.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Collects the answer into a buffer reserved once, so the token in it is never copied
// into memory that is freed unwiped, and stops reading at the cap.
struct AnswerSink {
  std::string* out;
  // Lets exchange() tell a stop at the cap from a genuine write error, since curl reports both as
  // CURLE_WRITE_ERROR.
  bool capped = false;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<AnswerSink*>(user);
  const size_t n = size * count;
  // Cannot wrap below zero, because the buffer is never filled past the cap. With 16,000 bytes
  // held and 1,000 arriving, room is 384: those are kept and the transfer ends. A piece that fits
  // exactly is no overflow.
  const size_t room = kMaxAnswerBytes - sink->out->size();
  if (n > room) {
    sink->out->append(data, room);
    sink->capped = true;
    return 0;  // ends the transfer: the rest is not read
  }
  sink->out->append(data, n);
  return n;
}

std::optional<std::string_view> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string_view(v);
}

// The website reads bodies with their members in ascending order of their names.
boost::json::object in_name_order(const boost::json::object& request) {
  // Sorts pointers into the request, which stays unchanged meanwhile, so no value is copied until
  // the final object is filled. That object keeps insertion order, which is what carries the
  // sorting into the serialized text. Objects nested inside a value keep their own order.
  std::vector<const boost::json::key_value_pair*> members;
  for (const auto& member : request) members.push_back(&member);
  std::sort(members.begin(), members.end(),
            [](const auto* a, const auto* b) { return a->key() < b->key(); });
  // The copies may include a password or a token, so they need wiping storage as much as the
  // request does.
  boost::json::object sorted(json::wiping_storage());
  for (const auto* member : members) sorted.emplace(member->key(), member->value());
  return sorted;
}

boost::json::object token_request(std::string_view type, const SecretText& token) {
  boost::json::object body(json::wiping_storage());
  body["token"] = token.view();
  body["type"] = type;
  return body;
}

}  // namespace

// Picks the source first and filters it afterwards. A valid computer name made up of control
// characters therefore gives the plain label and does not fall back to the host name.
std::string device_label(std::optional<std::string_view> computer_name,
                         std::optional<std::string_view> host_name) {
  std::string_view source;
  if (computer_name && unicode::is_valid_utf8(*computer_name)) {
    source = *computer_name;
  } else if (host_name && unicode::is_valid_utf8(*host_name)) {
    source = *host_name;
  }
  std::string label;
  std::size_t kept = 0;
  // Counts code points and not bytes, so a multi-byte character is kept whole or left out. Control
  // characters are dropped without using up any of the 40 places.
  while (!source.empty() && kept < kDeviceChars) {
    const unicode::CodePoint one = unicode::first_code_point(source);
    source.remove_prefix(one.bytes.size());
    if (is_control(one.value)) continue;
    label.append(one.bytes);
    ++kept;
  }
  if (label.empty()) return "Orvandale launcher";
  return str_cat("Orvandale launcher on ", label);
}

// ---- LoginState

std::optional<AccountRecord> LoginState::account() const {
  MutexLock lock(mu_);
  if (!current_) return std::nullopt;
  return AccountRecord{current_->account, current_->remembered, current_->verified};
}

// Hands out a copy, so a caller can use the token through a whole request without the lock, even
// if the login is replaced meanwhile. That copy is later the key for the conditional methods
// below.
std::optional<SecretText> LoginState::token() const {
  MutexLock lock(mu_);
  if (!current_) return std::nullopt;
  return current_->token;
}

std::optional<LoginState::Login> LoginState::replace(std::optional<Login> login) {
  MutexLock lock(mu_);
  // After the swap the parameter holds the former login, which goes back to the caller. Passing
  // nullopt empties the state.
  std::swap(current_, login);
  return login;
}

AccountRecord LoginState::adopt_if_empty(Login login) {
  MutexLock lock(mu_);
  // The check and the assignment share one lock, so two threads restoring at once end up with the
  // same login. Afterwards current_ is set in either case, which makes the dereference below
  // valid.
  if (!current_) current_ = std::move(login);
  return AccountRecord{current_->account, current_->remembered, current_->verified};
}

// The token identifies the login that a request was made for. If another login took its place
// while the website was answering, the comparison fails and the newer login stays untouched.
bool LoginState::mark_verified_if(const SecretText& token) {
  MutexLock lock(mu_);
  if (!current_ || current_->token != token) return false;
  current_->verified = true;
  return true;
}

bool LoginState::mark_not_remembered_if(const SecretText& token) {
  MutexLock lock(mu_);
  if (!current_ || current_->token != token) return false;
  current_->remembered = false;
  return true;
}

bool LoginState::clear_if(const SecretText& token) {
  MutexLock lock(mu_);
  if (!current_ || current_->token != token) return false;
  current_.reset();
  return true;
}

// ---- LoginClient

std::expected<std::unique_ptr<LoginClient>, std::string> LoginClient::create(
    LoginSettings settings, std::unique_ptr<CredentialStore> store) {
  if (!settings.website.starts_with("https://") && !is_loopback_http_origin(settings.website)) {
    return std::unexpected("the login site is https, or plain http on this machine's loopback");
  }
  return std::unique_ptr<LoginClient>(new LoginClient(std::move(settings), std::move(store)));
}

// The endpoint is built from settings_ and not from the moved-from parameter, which relies on
// settings_ being declared before endpoint_ in the class.
LoginClient::LoginClient(LoginSettings settings, std::unique_ptr<CredentialStore> store)
    : settings_(std::move(settings)),
      endpoint_(str_cat(settings_.website, "/launcher.php")),
      store_(std::move(store)) {
  init_curl_once();
}

LoginClient::~LoginClient() = default;

std::expected<boost::json::value, LoginError> LoginClient::exchange(
    const boost::json::object& request) {
  // A built-in placeholder never resolves; asking the resolver would still send a packet.
  if (names_placeholder_host(endpoint_)) {
    return std::unexpected(offline_error(std::string(kPlaceholderHostMessage)));
  }
  std::string body = json::serialize_exact(in_name_order(request));
  SecretText answer;
  // Must come before the transfer: collect() appends into this space, and a reallocation would
  // leave old bytes in freed memory.
  answer.buffer().reserve(kMaxAnswerBytes);
  AnswerSink sink{&answer.buffer()};
  // Declared ahead of the handle so that it outlives it, since curl may write to the error buffer
  // until the handle is cleaned up.
  char error_text[CURL_ERROR_SIZE] = {};

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    // The serialized body is an ordinary string holding the password or token, so it is wiped by
    // hand on this early exit as well as after the transfer.
    wipe(body);
    return std::unexpected(offline_error("cannot start a request"));
  }
  std::unique_ptr<curl_slist, HeaderListDeleter> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"));
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, endpoint_.c_str());
  // Only https, also after a redirect: the body carries a password or a token. Plain http
  // only to a site on the loopback, where it never leaves the machine.
  const bool on_loopback = is_loopback_http_origin(settings_.website);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, on_loopback ? "http" : "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Limits the whole transfer, redirects included. curl reads 0 as no limit at all.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.timeout.count()));
  // Keeps curl from using signals for its time-outs, which would be unsafe with requests running
  // on several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Only the proxy the player set: one named in the environment must not see or redirect
  // login traffic. Through an HTTP proxy the request is a tunnel, so it sees no password.
  // A proxy would read a plain-http body, so a loopback site is always spoken to directly.
  curl_easy_setopt(h, CURLOPT_PROXY, settings_.proxy.c_str());
  // The condition groups as (no proxy set or loopback) ? "*" : "". "*" bypasses the proxy for
  // every host, while the empty string overrides a no_proxy variable in the environment that could
  // otherwise exempt the website.
  curl_easy_setopt(h, CURLOPT_NOPROXY, settings_.proxy.empty() || on_loopback ? "*" : "");
  curl_easy_setopt(h, CURLOPT_USERAGENT, kLoginUserAgent);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // curl keeps this pointer and does not copy the bytes, so body must stay unchanged until
  // curl_easy_perform() has returned.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  if (!settings_.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, settings_.ca_file.c_str());

  const CURLcode code = curl_easy_perform(h);
  wipe(body);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // An answer stopped at the cap counts as read, and its first 16,384 bytes are judged like any
  // other. A connection lost after status 200 is offline, one lost after status 503 is still
  // reported as "HTTP 503", and without any response the status stays 0, which is offline.
  const bool read_whole = code == CURLE_OK || (code == CURLE_WRITE_ERROR && sink.capped);
  const auto transport_message = [&] {
    return std::string(error_text[0] != '\0' ? error_text : curl_easy_strerror(code));
  };
  // A transfer cut short is no answer, unless its status already says the website failed.
  if (!read_whole && status < 400) return std::unexpected(offline_error(transport_message()));
  return read_answer(status, answer.view());
}

std::expected<boost::json::value, LoginError> LoginClient::read_answer(long status,
                                                                       std::string_view body) {
  // Checked before the body is looked at, so a status of 500 with errorCode 3 in its body is a
  // server failure and not a refused password.
  if (status >= 400) return std::unexpected(server_error(str_cat("HTTP ", status)));
  if (!unicode::is_valid_utf8(body)) {
    return std::unexpected(offline_error("the answer is not UTF-8 text"));
  }
  auto value = json::parse(body, json::wiping_storage());
  if (!value) return std::unexpected(server_error("the answer is not JSON"));

  if (const auto* object = value->if_object()) {
    if (const auto* error_code = object->if_contains("errorCode")) {
      // A code that is a string, a fraction or outside the 64-bit range yields no number here, and
      // the answer then passes as an ordinary value.
      if (auto number = json::as_i64(*error_code)) {
        std::string message;
        if (const auto* m = object->if_contains("errorMessage"); m && m->is_string()) {
          message = unicode::first_code_points(m->get_string(), kMessageChars);
        }
        // Code 3 carries the website's message to the player, and code 4 tells callers to forget
        // the login. Any other integer, 0 included, is a server failure.
        if (*number == 3) return std::unexpected(login_error::Rejected{std::move(message)});
        if (*number == 4) return std::unexpected(login_error::Expired{});
        return std::unexpected(server_error(std::move(message)));
      }
    }
  }
  return std::move(*value);
}

std::expected<SecretText, LoginError> LoginClient::answer_text(const boost::json::value& answer,
                                                               std::string_view name) {
  if (const auto* object = answer.if_object()) {
    if (const auto* member = object->if_contains(name); member && member->is_string()) {
      const std::string_view text = member->get_string();
      // Text with a NUL cannot travel on whole: the ticket goes into the game's environment
      // and the account name into the credential record, and both end at a NUL.
      if (!text.empty() && text.size() <= kMaxTextBytes &&
          text.find('\0') == std::string_view::npos) {
        return SecretText(text);
      }
    }
  }
  return std::unexpected(server_error(str_cat("the answer has no ", name)));
}

void LoginClient::revoke(const SecretText& token) {
  // The website forgets the token on its own later; a failed revocation changes nothing here.
  std::ignore = exchange(token_request("logout", token));
}

std::expected<AccountRecord, LoginError> LoginClient::login(std::string_view name,
                                                            const SecretText& password,
                                                            Remember remember) {
  // Checked before anything is built, so bad text costs no request and leaves the current login
  // and the record alone.
  if (!unicode::is_valid_utf8(name) || !unicode::is_valid_utf8(password.view())) {
    return std::unexpected(
        login_error::Rejected{"the login name and the password must be UTF-8 text"});
  }
  SecretText token;
  std::string account;
  {
    boost::json::object body(json::wiping_storage());
    body["device"] = device_label(env("COMPUTERNAME"), env("HOSTNAME"));
    body["login"] = unicode::trim_white_space(name);
    body["password"] = password.view();
    body["type"] = "login";
    // The macro returns from login() on failure. Up to the end of this block nothing has been
    // changed, so a refused or incomplete answer keeps the earlier login and its record.
    ASSIGN_OR_RETURN(auto answer, exchange(body));
    ASSIGN_OR_RETURN(auto token_text, answer_text(answer, "token"));
    ASSIGN_OR_RETURN(auto account_text, answer_text(answer, "account"));
    token = std::move(token_text);
    account = std::string(account_text.view());
  }

  OsResult<void> stored;
  std::optional<LoginState::Login> previous;
  {
    MutexLock order(record_mu_);
    // Without remember, the record of an earlier login is removed, or the next start would restore
    // an account the player has since left. The state is replaced even if the store fails, because
    // the website has already accepted the login.
    stored = remember == Remember::kYes ? store_->write(account, token) : store_->remove();
    previous = state_.replace(LoginState::Login{account, token, remember == Remember::kYes,
                                                /*verified=*/true});
  }
  // If the website issued the same token again, revoking it would end the login just made. This
  // runs after the lock is released, since it waits for the website.
  if (previous && previous->token != token) revoke(previous->token);

  if (!stored) {
    // Matched by token because another login may have become current since the lock was released.
    state_.mark_not_remembered_if(token);
    return std::unexpected(login_error::Store{stored.error().text});
  }
  return AccountRecord{account, remember == Remember::kYes, true};
}

std::expected<void, LoginError> LoginClient::logout() {
  std::optional<LoginState::Login> previous;
  OsResult<void> removed;
  {
    MutexLock order(record_mu_);
    // Forgets the login before the website is asked, so a failed request cannot leave the player
    // logged in here. The record is removed even when nobody was logged in.
    previous = state_.replace(std::nullopt);
    removed = store_->remove();
  }
  // Starts out as a success holding a null value, which is what stands when there was no token to
  // revoke.
  std::expected<boost::json::value, LoginError> revoked;
  if (previous) revoked = exchange(token_request("logout", previous->token));
  // Both steps have been tried by now. A record that could not be deleted is reported first, since
  // it could bring the login back at the next start.
  if (!removed) return std::unexpected(login_error::Store{removed.error().text});
  if (!revoked) return std::unexpected(revoked.error());
  return {};
}

std::expected<std::optional<AccountRecord>, LoginError> LoginClient::account() {
  if (auto current = state_.account()) return current;

  auto stored = store_->read();
  // An unreadable store is as good as an empty one here: the page then offers a login.
  if (!stored) return std::nullopt;
  std::optional<StoredCredential> record = std::move(*stored);
  if (!record) return std::nullopt;
  StoredCredential credential = std::move(*record);
  if (credential.token.empty() || !unicode::is_valid_utf8(credential.token.view())) {
    return std::nullopt;
  }

  // The lambda gives the macro's early return somewhere to land, so a failed confirmation becomes
  // a value to inspect and does not leave account(). The name the website sends is checked for
  // presence, while the stored name is the one shown.
  const auto confirmed = [&]() -> std::expected<SecretText, LoginError> {
    ASSIGN_OR_RETURN(auto answer, exchange(token_request("whoami", credential.token)));
    return answer_text(answer, "account");
  }();
  // Only an expired token discards the record. After any other failure the stored login is adopted
  // as unverified, so it survives a website that is down.
  if (!confirmed && std::holds_alternative<login_error::Expired>(confirmed.error())) {
    MutexLock order(record_mu_);
    // A login made meanwhile wrote its own record, which must stay.
    if (auto current = state_.account()) return current;
    std::ignore = store_->remove();
    return std::nullopt;
  }
  // A login made meanwhile on another thread wins over the restored one.
  return state_.adopt_if_empty(LoginState::Login{std::move(credential.user_name),
                                                 std::move(credential.token),
                                                 /*remembered=*/true,
                                                 /*verified=*/confirmed.has_value()});
}

std::expected<std::optional<SecretText>, LoginError> LoginClient::request_ticket() {
  // This copy is both sent and used afterwards to check that the answer still concerns the current
  // login.
  auto token = state_.token();
  if (!token) return std::nullopt;
  auto ticket = [&]() -> std::expected<SecretText, LoginError> {
    ASSIGN_OR_RETURN(auto answer, exchange(token_request("ticket", *token)));
    return answer_text(answer, "ticket");
  }();
  if (ticket) {
    state_.mark_verified_if(*token);
    return std::optional<SecretText>(std::move(*ticket));
  }
  if (std::holds_alternative<login_error::Expired>(ticket.error())) {
    MutexLock order(record_mu_);
    // clear_if() is true only if the expired token was still current, and record_mu_ keeps a new
    // login from writing its record between the check and the removal. The caller gets the error
    // either way.
    if (state_.clear_if(*token)) std::ignore = store_->remove();
  }
  return std::unexpected(ticket.error());
}

}  // namespace orv
