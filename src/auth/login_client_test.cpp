/*
 * Tests the login client against a local TLS server whose replies each test can replace, with an
 * in-memory credential store in place of the system's. The fixture starts the server, and
 * make_client() builds a client that trusts its certificate and keeps a pointer to the client's
 * store. Tests then run actions and compare three things: the result, the requests the server
 * recorded, and the record left in the store. The last two tests make a new login finish while an
 * older token is still being judged, to prove that the late answer does no harm.
 */
#include "auth/login_client.hpp"

#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "auth/testing/tls_login_server.hpp"
#include "base/json.hpp"
#include "base/placeholder_host.hpp"
#include "net/testing/fault_mirror.hpp"
#include "net/testing/forwarding_proxy.hpp"
#include "platform/testing/environment.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/memory_credential_store.hpp"
#include "platform/testing/skip.hpp"

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::answer;
using testing::dropped;
using testing::HttpReply;
using testing::HttpRequest;
using testing::MemoryCredentialStore;
using testing::TempFolder;
using testing::TlsLoginServer;

// Turns a body that is not a JSON object into an empty one, so the comparison in a test fails with
// a readable difference and nothing is dereferenced that is not there.
boost::json::object body_of(const HttpRequest& request) {
  auto v = json::parse(request.body);
  return v && v->is_object() ? v->get_object() : boost::json::object{};
}

// The website as the tests want it by default: password "pw" logs in, every token is good.
HttpReply friendly_site(const HttpRequest& request) {
  const auto body = body_of(request);
  // A missing type becomes an empty string and ends at the final "{}", which is also what a logout
  // gets.
  const std::string type(body.contains("type") ? body.at("type").as_string() : "");
  if (type == "login") {
    if (body.at("password") != "pw") return answer(R"({"errorCode":3,"errorMessage":"no"})");
    // Builds the token from the login name, so "one" yields "tok-one" and a test can tell whose
    // token was stored or revoked. The account name is the same for every login and cannot serve
    // for that.
    return answer(R"({"token":"tok-)" + std::string(body.at("login").as_string()) +
                  R"(","account":"Mira"})");
  }
  if (type == "whoami") return answer(R"({"account":"Mira on the site"})");
  if (type == "ticket") return answer(R"({"ticket":"tkt-1"})");
  return answer("{}");
}

class LoginClientTest : public ::testing::Test {
 protected:
  // The server is given the folder's path, so temp_ must be declared before server_. Clearing both
  // variables keeps the machine's own name out of the device label.
  LoginClientTest() : server_(temp_.path(), friendly_site) {
    testing::unset_env("COMPUTERNAME");
    testing::unset_env("HOSTNAME");
  }

  // Trusts the server's own certificate through ca_file and takes a time-out, so that a test of
  // slow answers need not wait the full five seconds.
  LoginSettings settings(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    return LoginSettings{.website = server_.origin(),
                         .ca_file = server_.ca_file().string(),
                         .timeout = timeout,
                         .proxy = ""};
  }

  // The client owns the store, and store_ only borrows it: the pointer is good while the newest
  // client lives, and each call redirects it to the new client's store.
  std::unique_ptr<LoginClient> make_client(LoginSettings s) {
    auto store = std::make_unique<MemoryCredentialStore>();
    store_ = store.get();
    auto client = LoginClient::create(std::move(s), std::move(store));
    EXPECT_TRUE(client);
    return std::move(*client);
  }
  std::unique_ptr<LoginClient> make_client() { return make_client(settings()); }

  std::vector<boost::json::object> bodies() const {
    std::vector<boost::json::object> out;
    for (const auto& r : server_.requests()) out.push_back(body_of(r));
    return out;
  }

  // Puts a record in the store as an earlier run would have left it. It needs a client first,
  // because store_ is null until make_client() has run.
  void remember(std::string user, std::string token) {
    store_->set(StoredCredential{std::move(user), SecretText(token)});
  }

  TempFolder temp_;
  TlsLoginServer server_;
  MemoryCredentialStore* store_ = nullptr;
};

TEST(LoginClientCreate, RefusesEverySiteButHttpsAndPlainHttpOnTheLoopback) {
  // Among the refused are an upper-case scheme, since the prefix is compared exactly, the name
  // "localhost", and a private address that is not on the loopback.
  for (const char* site :
       {"http://orvandale.example", "HTTPS://orvandale.example", "ftp://orvandale.example", "",
        "orvandale.example", "http://localhost:8080", "http://10.0.0.1"}) {
    SCOPED_TRACE(site);
    auto client = LoginClient::create(
        LoginSettings{
            .website = site, .ca_file = "", .timeout = std::chrono::seconds(1), .proxy = ""},
        std::make_unique<MemoryCredentialStore>());
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(), "the login site is https, or plain http on this machine's loopback");
  }
  // The default settings pass because create() looks at the form of the address only. The
  // placeholder is turned away later, when a request is made.
  auto client = LoginClient::create(LoginSettings{}, std::make_unique<MemoryCredentialStore>());
  ASSERT_TRUE(client);
  EXPECT_EQ((*client)->endpoint(), "https://orvandale.invalid/launcher.php");
}

// A site on the loopback is spoken to in plain http and directly: a proxy the player set would
// read every password.
TEST(LoginClientLoopback, LogsInOverPlainHttpPastTheProxy) {
  testing::FaultMirror site;
  site.put("launcher.php", R"({"token":"tok-1","account":"Mira"})");
  testing::ForwardingProxy proxy;
  std::string origin = site.base_url();
  // Drops the trailing slash, since the client appends "/launcher.php" to the origin itself.
  origin.pop_back();
  auto client = LoginClient::create(LoginSettings{.website = origin,
                                                  .ca_file = "",
                                                  .timeout = std::chrono::seconds(5),
                                                  .proxy = proxy.url()},
                                    std::make_unique<MemoryCredentialStore>());
  ASSERT_TRUE(client) << client.error();
  auto account = (*client)->login("Mira", SecretText("pw"), Remember::kNo);
  ASSERT_TRUE(account) << to_json(account.error());
  // The two checks belong together: the request reached the site, and the proxy in the settings
  // saw none of it.
  EXPECT_EQ(site.request_count("launcher.php"), 1u);
  EXPECT_TRUE(proxy.log().empty());
}

// The built-in site is a placeholder: the client refuses it before any look-up.
TEST(LoginClientCreate, TheBuiltInSiteIsNeverLookedUp) {
  auto client = LoginClient::create(LoginSettings{}, std::make_unique<MemoryCredentialStore>());
  ASSERT_TRUE(client);
  auto login = (*client)->login("Mira", SecretText("pw"), Remember::kNo);
  ASSERT_FALSE(login);
  // The exact message matters here. A failed look-up would be offline too, but with curl's text in
  // place of this one.
  EXPECT_EQ(login.error(), LoginError(login_error::Offline{std::string(kPlaceholderHostMessage)}));
}

TEST(DeviceLabel, TakesTheFirstUsableNameWithoutControlCharacters) {
  using O = std::optional<std::string>;
  struct Case {
    O computer, host;
    std::string label;
  };
  // Forty characters fill the label exactly, so in the case that uses them the loop ends before it
  // reaches the control character and "xyz".
  const std::string forty(40, 'a');
  // The literal with "\x9f" is split before the "c" because a hex escape would otherwise take the
  // letter as a further digit. In the last case the first two-byte letter is the fortieth
  // character and is kept whole, giving 41 bytes of name, and the second one is dropped.
  const Case cases[] = {
      {"GAMING-PC", "ignored", "Orvandale launcher on GAMING-PC"},
      {std::nullopt, "box", "Orvandale launcher on box"},
      {"\xff\xfe", "box", "Orvandale launcher on box"},  // not text: the next one counts
      {std::nullopt, std::nullopt, "Orvandale launcher"},
      {"\t\x7f\xc2\x85\n", "box", "Orvandale launcher"},  // only control characters
      {"a\tb\xc2\x9f"
       "c",
       std::nullopt, "Orvandale launcher on abc"},
      {forty + "\x01xyz", std::nullopt, "Orvandale launcher on " + forty},
      {std::string(39, 'b') + "\xc3\xa9\xc3\xa9", std::nullopt,
       "Orvandale launcher on " + std::string(39, 'b') + "\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(device_label(c.computer, c.host), c.label);
  }
}

TEST_F(LoginClientTest, SendsOneJsonPostWithMembersInNameOrder) {
  // Set before the login because the client reads the variable each time it logs in and not when
  // it is created.
  testing::set_env("COMPUTERNAME", "GAMING-PC");
  auto client = make_client();
  // The name ends in U+3000, a wide space outside ASCII, to show that trimming follows Unicode.
  // The password's blanks must arrive untouched.
  auto account = client->login(" \t Mira\xe3\x80\x80", SecretText("  pw  "), Remember::kNo);
  // Cleared before the first assertion, which would leave the test on failure and let the name
  // leak into later tests.
  testing::unset_env("COMPUTERNAME");
  ASSERT_FALSE(account);  // the friendly site wants "pw" exactly: the blanks were kept

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/launcher.php");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(requests[0].headers.at("user-agent"), "orvandale-launcher/0.7.0");
  // Compares the raw text and not a parsed object, since parsing would hide the order of the
  // members.
  EXPECT_EQ(requests[0].body, R"({"device":"Orvandale launcher on GAMING-PC","login":"Mira",)"
                              R"("password":"  pw  ","type":"login"})");

  ASSERT_TRUE(client->exchange(boost::json::object{{"type", "whoami"}, {"token", "t"}, {"a", 1}}));
  // Given as type, token, a and sent as a, token, type, which shows that the sorting happens in
  // exchange() for any caller's body.
  EXPECT_EQ(server_.requests().back().body, R"({"a":1,"token":"t","type":"whoami"})");
}

TEST_F(LoginClientTest, ExchangeMapsEveryKindOfAnswer) {
  // 299 letters and one two-byte letter make 300 characters in 301 bytes. A cut by bytes would
  // split the last letter, while a cut by characters keeps it and drops the hundred z's.
  const std::string long_message = std::string(299, 'm') + "\xc3\xa9" + std::string(100, 'z');
  struct Case {
    std::string name;
    HttpReply reply;
    std::optional<LoginError> error;  // none: the answer is the value
  };
  // The wrapping {"a":""} takes 8 bytes, so 16,384 - 8 filler bytes meet the cap exactly, and one
  // more pushes the closing brace past it, leaving text that is not JSON. The code
  // 9223372036854775808 is one above the largest 64-bit integer and so counts as no code, whereas
  // the smallest one is still a failure.
  const Case cases[] = {
      {"refused, message cut to 300 characters",
       answer(R"({"errorCode":3,"errorMessage":")" + long_message + R"("})"),
       login_error::Rejected{std::string(299, 'm') + "\xc3\xa9"}},
      {"expired", answer(R"({"errorCode":4,"errorMessage":"old"})"), login_error::Expired{}},
      {"code 0 is a failure too", answer(R"({"errorCode":0,"errorMessage":"maintenance"})"),
       login_error::Server{"maintenance"}},
      {"message that is no string", answer(R"({"errorCode":7,"errorMessage":5})"),
       login_error::Server{""}},
      {"negative code", answer(R"({"errorCode":-9223372036854775808})"), login_error::Server{""}},
      {"code as a string", answer(R"({"errorCode":"3","ok":1})"), std::nullopt},
      {"code as a fraction", answer(R"({"errorCode":3.0})"), std::nullopt},
      {"code out of range", answer(R"({"errorCode":9223372036854775808})"), std::nullopt},
      {"not an object", answer("[1]"), std::nullopt},
      {"status 500", answer(R"({"errorCode":3})", 500), login_error::Server{"HTTP 500"}},
      {"status 404", answer("", 404), login_error::Server{"HTTP 404"}},
      {"an HTML page", testing::html_page("<html><body>Welcome</body></html>"),
       login_error::Server{"the answer is not JSON"}},
      {"bytes that are not UTF-8", answer("{\"a\":\"\xff\"}"),
       login_error::Offline{"the answer is not UTF-8 text"}},
      {"an answer of exactly 16,384 bytes",
       answer(R"({"a":")" + std::string(16384 - 8, 'x') + R"("})"), std::nullopt},
      {"the rest past 16,384 bytes is not read",
       answer(R"({"a":")" + std::string(16384 - 7, 'x') + R"("})"),
       login_error::Server{"the answer is not JSON"}},
  };
  auto client = make_client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One client serves all cases and only the server's reply changes, so each result depends on
    // the answer alone.
    server_.set_handler([&](const HttpRequest&) { return c.reply; });
    auto answer = client->exchange(boost::json::object{{"type", "whoami"}});
    if (c.error) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), *c.error) << to_json(answer.error());
    } else {
      EXPECT_TRUE(answer) << to_json(answer.error());
    }
  }
}

// Through the player's proxy the login is a tunnel to the website: the proxy learns the
// host and nothing of what is said.
TEST_F(LoginClientTest, GoesThroughTheProxyOfTheSettingsAsATunnel) {
  testing::ForwardingProxy proxy;
  LoginSettings through = settings();
  through.proxy = proxy.url();
  auto client = make_client(through);
  auto account = client->login("Mira", SecretText("pw"), Remember::kNo);
  ASSERT_TRUE(account) << to_json(account.error());
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(proxy.log(), (std::vector<std::string>{"CONNECT " + server_.origin().substr(8)}));
}

TEST_F(LoginClientTest, NoAnswerIsOffline) {
  struct Case {
    std::string name;
    HttpReply reply;
    LoginSettings settings;
  };
  LoginSettings untrusted = settings();
  untrusted.ca_file = (temp_.path() / "missing.pem").string();
  LoginSettings plain_http = settings();
  // Each case ends without a complete answer and with a status below 400, which is what makes it
  // offline. The redirect is refused by the https-only rule for redirects, so nothing is sent on
  // in plain text.
  const Case cases[] = {
      {"dropped connection", dropped(), settings()},
      {"slow answer past the time-out", testing::late("{}", std::chrono::seconds(5)),
       settings(std::chrono::milliseconds(300))},
      {"redirect to plain http", testing::redirect("http://127.0.0.1:1/launcher.php"), settings()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.set_handler([&](const HttpRequest&) { return c.reply; });
    auto client = make_client(c.settings);
    const auto start = std::chrono::steady_clock::now();
    auto answer = client->exchange(boost::json::object{{"type", "whoami"}});
    // The slow reply takes five seconds and the client's limit is 300 milliseconds, so finishing
    // within four proves that the time-out ended the wait and not the reply.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    ASSERT_FALSE(answer);
    ASSERT_TRUE(std::holds_alternative<login_error::Offline>(answer.error()))
        << to_json(answer.error());
    // The detail comes from curl's error buffer or, when that is empty, from its general text for
    // the code, so there is always something to show.
    EXPECT_FALSE(std::get<login_error::Offline>(answer.error()).detail.empty());
  }
}

// The stand-in's certificate is trusted only through the settings' ca_file.
TEST_F(LoginClientTest, ACertificateNobodyTrustsIsOffline) {
  ORV_SKIP_UNDER_WINE("Wine's Schannel does not check whom a server's certificate chains to");
  server_.set_handler([](const HttpRequest&) { return answer("{}"); });
  // With an empty ca_file the client leaves curl's default authorities in force, and the test
  // server's certificate does not chain to any of them.
  auto client = make_client(LoginSettings{
      .website = server_.origin(), .ca_file = "", .timeout = std::chrono::seconds(5), .proxy = ""});
  const auto start = std::chrono::steady_clock::now();
  auto answer = client->exchange(boost::json::object{{"type", "whoami"}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  ASSERT_FALSE(answer);
  ASSERT_TRUE(std::holds_alternative<login_error::Offline>(answer.error()))
      << to_json(answer.error());
  EXPECT_FALSE(std::get<login_error::Offline>(answer.error()).detail.empty());
}

TEST_F(LoginClientTest, AnswerTextWantsOneToFiveHundredElevenBytes) {
  struct Case {
    std::string answer;
    bool ok;
  };
  const Case cases[] = {
      {R"({"token":"t"})", true},
      {R"({"token":")" + std::string(511, 't') + R"("})", true},
      {R"({"token":")" + std::string(512, 't') + R"("})", false},
      {R"({"token":""})", false},
      {R"({"token":"t\u0000"})", false},  // would end early in the environment or the store
      {R"({"token":5})", false},
      {R"({"Token":"t"})", false},
      {R"(["token"])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // The parsed value lives only to the end of this statement, which is enough because
    // answer_text() returns its own copy of the text.
    auto text = LoginClient::answer_text(*json::parse(c.answer), "token");
    if (c.ok) {
      EXPECT_TRUE(text);
    } else {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error(), LoginError(login_error::Server{"the answer has no token"}));
    }
  }
}

TEST_F(LoginClientTest, LoginNeedsATokenAndAnAccountInTheAnswer) {
  struct Case {
    std::string answer;
    std::string detail;
  };
  // The string code in the first case is no error by itself, so the login fails at the next check,
  // the missing token. In the last case a valid token alone is not enough.
  const Case cases[] = {
      {R"({"errorCode":"3","errorMessage":"x"})", "the answer has no token"},
      {R"({"token":")" + std::string(512, 't') + R"(","account":"Mira"})",
       "the answer has no token"},
      {R"({"token":"t"})", "the answer has no account"},
  };
  auto client = make_client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    server_.set_handler([&](const HttpRequest&) { return answer(c.answer); });
    // Asks to be remembered, so that the empty store below means the login stopped before writing
    // and not that no record was wanted.
    auto account = client->login("Mira", SecretText("pw"), Remember::kYes);
    ASSERT_FALSE(account);
    EXPECT_EQ(account.error(), LoginError(login_error::Server{c.detail}));
    EXPECT_FALSE(store_->get());
    EXPECT_FALSE(client->current_account());
  }
  // A string errorCode is no error when the answer has what a login needs.
  server_.set_handler([](const HttpRequest&) {
    return answer(R"({"errorCode":"3","token":"t","account":"Mira"})");
  });
  // Needs the same client to accept a login after all the failures above, which shows that they
  // left nothing behind that blocks it.
  EXPECT_TRUE(client->login("Mira", SecretText("pw"), Remember::kNo));
}

TEST_F(LoginClientTest, ANewLoginReplacesTheRememberedOneAndRevokesItsToken) {
  auto client = make_client();
  auto first = client->login("one", SecretText("pw"), Remember::kYes);
  ASSERT_TRUE(first);
  // "Mira" comes from the website's answer. The name typed was "one", so the record holds the
  // account name and not the login name.
  EXPECT_EQ(*first, (AccountRecord{"Mira", true, true}));
  ASSERT_TRUE(store_->get());
  EXPECT_EQ(store_->get()->user_name, "Mira");
  EXPECT_EQ(store_->get()->token.view(), "tok-one");

  auto second = client->login("two", SecretText("pw"), Remember::kNo);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (AccountRecord{"Mira", false, true}));
  EXPECT_FALSE(store_->get()) << "a login without remember deletes the record";
  const auto sent = bodies();
  // The requests are the first login, the second login and then the logout of the first token. The
  // order shows that the old token is given up only after the new login has succeeded.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2], (boost::json::object{{"token", "tok-one"}, {"type", "logout"}}));

  // The same token again: nothing to revoke.
  ASSERT_TRUE(client->login("two", SecretText("pw"), Remember::kNo));
  // Only the login itself was added. A fifth request would be a logout for "tok-two", the token
  // still in use.
  EXPECT_EQ(bodies().size(), 4u);
}

TEST_F(LoginClientTest, AStoreFailureLeavesTheLoginUsableButNotRemembered) {
  auto client = make_client();
  // Set after the client is created and before the login, so the website accepts the login and the
  // failure arises at the store.
  store_->fail_with(OsError{OsErrorKind::kOther, 1, "no Secret Service: bus gone"});
  auto account = client->login("Mira", SecretText("pw"), Remember::kYes);
  ASSERT_FALSE(account);
  EXPECT_EQ(account.error(), LoginError(login_error::Store{"no Secret Service: bus gone"}));
  EXPECT_EQ(display(account.error()), "credential store: no Secret Service: bus gone");

  // Counted after the failed write, so that the comparison below covers the call to account()
  // alone.
  const int store_calls = store_->calls();
  auto current = client->account();
  ASSERT_TRUE(current);
  // The login reported an error and yet became current, with remembered turned off because no
  // record was written.
  EXPECT_EQ(*current, (AccountRecord{"Mira", false, true}));
  EXPECT_EQ(store_->calls(), store_calls) << "a current login needs no store read";
  auto ticket = client->request_ticket();
  ASSERT_TRUE(ticket && ticket->has_value());
}

TEST_F(LoginClientTest, AccountRestoresARememberedLoginAsTheWebsiteAllows) {
  struct Case {
    std::string name;
    HttpReply whoami;
    std::optional<AccountRecord> account;
    bool record_kept;
  };
  // In the confirmed case the website names someone else, and the expected account is still the
  // stored "Mira". Only the expired token removes the record, while the three other failures
  // restore the login as unverified.
  const Case cases[] = {
      {"confirmed", answer(R"({"account":"Someone else"})"), AccountRecord{"Mira", true, true},
       true},
      {"website down", dropped(), AccountRecord{"Mira", true, false}, true},
      {"website error", answer("", 503), AccountRecord{"Mira", true, false}, true},
      {"answer without account", answer("{}"), AccountRecord{"Mira", true, false}, true},
      {"expired", answer(R"({"errorCode":4})"), std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.set_handler([&](const HttpRequest&) { return c.whoami; });
    // A new client for every case, since a login adopted in one case would answer account() in the
    // next without reading the store.
    auto client = make_client();
    remember("Mira", "stored-token");
    auto account = client->account();
    ASSERT_TRUE(account);
    EXPECT_EQ(*account, c.account);
    EXPECT_EQ(store_->get().has_value(), c.record_kept);
    EXPECT_EQ(client->current_account(), c.account);
    // The server is shared by all cases and its list of requests grows, so the newest entry is the
    // one to check.
    EXPECT_EQ(bodies().back(),
              (boost::json::object{{"token", "stored-token"}, {"type", "whoami"}}));
  }
}

TEST_F(LoginClientTest, AccountWithoutAUsableRecordIsNullAndAsksNobody) {
  auto client = make_client();
  // An empty token and one that is not UTF-8 are both turned away before a request is built, since
  // neither could be sent as JSON text worth asking about.
  for (const char* token : {"", "\xff\xfe"}) {
    remember("Mira", token);
    auto account = client->account();
    ASSERT_TRUE(account);
    EXPECT_FALSE(account->has_value());
  }
  store_->set(std::nullopt);
  auto none = client->account();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  // A store that cannot be read gives the same result as one without a record: success with no
  // account, so that the player is offered a login.
  store_->fail_with(OsError{OsErrorKind::kOther, 1, "locked"});
  auto unreadable = client->account();
  ASSERT_TRUE(unreadable);
  EXPECT_FALSE(unreadable->has_value());
  // Checked once at the end, covering the unusable tokens, the missing record and the failing
  // store together.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(LoginClientTest, LogoutForgetsLocallyWhateverTheWebsiteSays) {
  auto client = make_client();
  // Nothing logged in: the (absent) record is deleted and no request is made.
  ASSERT_TRUE(client->logout());
  EXPECT_TRUE(server_.requests().empty());

  ASSERT_TRUE(client->login("one", SecretText("pw"), Remember::kYes));
  // The website now fails the logout request, while the login before it was still answered
  // normally.
  server_.set_handler([](const HttpRequest&) { return answer("", 500); });
  auto out = client->logout();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), LoginError(login_error::Server{"HTTP 500"}));
  EXPECT_EQ(bodies().back(), (boost::json::object{{"token", "tok-one"}, {"type", "logout"}}));
  // The caller received an error, but the login and its record are gone, because both are dropped
  // before the request is sent.
  EXPECT_FALSE(client->current_account());
  EXPECT_FALSE(store_->get());

  // A store that cannot delete wins over the website's answer.
  server_.set_handler(friendly_site);
  ASSERT_TRUE(client->login("two", SecretText("pw"), Remember::kNo));
  // Set after the login, which itself removes the old record and would otherwise have failed
  // first.
  store_->fail_with(OsError{OsErrorKind::kOther, 1, "locked"});
  out = client->logout();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), LoginError(login_error::Store{"locked"}));
  // Even when the record cannot be deleted, the login held in memory is forgotten.
  EXPECT_FALSE(client->current_account());
}

TEST_F(LoginClientTest, TicketMarksVerifiedOrForgetsAnExpiredLogin) {
  auto client = make_client();
  // Without a login the result is a success holding no ticket, which a caller must tell apart from
  // an error.
  auto none = client->request_ticket();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_TRUE(server_.requests().empty());

  // Restored while the website was down, confirmed by the ticket.
  remember("Mira", "stored-token");
  server_.set_handler([](const HttpRequest&) { return dropped(); });
  // Leaves the restored login unverified, because the dropped connection could not confirm it.
  // This is the starting point for the check on the ticket.
  ASSERT_TRUE(client->account());
  server_.set_handler(friendly_site);
  auto ticket = client->request_ticket();
  ASSERT_TRUE(ticket && ticket->has_value());
  EXPECT_EQ((*ticket)->view(), "tkt-1");
  // The last field has turned true, so issuing a ticket counts as confirmation of the restored
  // login.
  EXPECT_EQ(client->current_account(), (AccountRecord{"Mira", true, true}));
  EXPECT_EQ(bodies().back(), (boost::json::object{{"token", "stored-token"}, {"type", "ticket"}}));

  // Other failures keep the login.
  server_.set_handler([](const HttpRequest&) { return answer(R"({"ticket":""})"); });
  ticket = client->request_ticket();
  ASSERT_FALSE(ticket);
  // An empty ticket counts as missing. It is a server failure and says nothing against the token,
  // so the login and its record must survive.
  EXPECT_EQ(ticket.error(), LoginError(login_error::Server{"the answer has no ticket"}));
  EXPECT_TRUE(client->current_account());
  EXPECT_TRUE(store_->get());

  server_.set_handler([](const HttpRequest&) { return answer(R"({"errorCode":4})"); });
  ticket = client->request_ticket();
  ASSERT_FALSE(ticket);
  EXPECT_EQ(ticket.error(), LoginError(login_error::Expired{}));
  // With code 4 both places are emptied together. A record left in the store would bring the
  // expired token back.
  EXPECT_FALSE(client->current_account());
  EXPECT_FALSE(store_->get());
}

// The ticket request holds no lock while it waits for the website, and its "expired"
// answer must not undo a login that finished meanwhile.
TEST_F(LoginClientTest, AnExpiredTicketLeavesALoginMadeMeanwhile) {
  auto client = make_client();
  ASSERT_TRUE(client->login("old", SecretText("pw"), Remember::kYes));

  std::promise<void> login_done;
  std::shared_future<void> login_done_future = login_done.get_future().share();
  server_.set_handler([&](const HttpRequest& request) {
    if (body_of(request).at("type") == "ticket") {
      // Holds the ticket's answer back until the new login is complete. The limit of ten seconds
      // keeps a broken run from hanging, and the test needs the server to serve the login while
      // this handler waits.
      login_done_future.wait_for(std::chrono::seconds(10));
      return answer(R"({"errorCode":4})");
    }
    return friendly_site(request);
  });
  // std::launch::async forces a separate thread. A deferred call would not start until get(),
  // after the new login, and the overlap would never happen.
  auto pending = std::async(std::launch::async, [&] { return client->request_ticket(); });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Two requests mean the first login and the ticket request, so from here on the old token is
  // known to be in flight.
  while (server_.requests().size() < 2 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(server_.requests().size(), 2u) << "the ticket request never reached the site";

  auto fresh = client->login("new", SecretText("pw"), Remember::kYes);
  // Released before the assertion, so a failed login does not leave the handler waiting for its
  // time limit.
  login_done.set_value();
  ASSERT_TRUE(fresh);
  auto ticket = pending.get();
  ASSERT_FALSE(ticket);
  EXPECT_EQ(ticket.error(), LoginError(login_error::Expired{}));
  // Both logins give the same account record, so this shows only that some login is still current.
  // The token in the store below proves that it is the new one.
  EXPECT_EQ(client->current_account(), (AccountRecord{"Mira", true, true}));
  ASSERT_TRUE(store_->get());
  EXPECT_EQ(store_->get()->token.view(), "tok-new");
}

// A remembered login found expired while a new login completes must not take the new
// login's record with it.
TEST_F(LoginClientTest, AnExpiredRestoreLeavesTheRecordOfALoginMadeMeanwhile) {
  auto client = make_client();
  remember("Mira", "stale-token");
  server_.set_handler([&](const HttpRequest& request) {
    if (body_of(request).at("type") == "whoami") {
      // Runs a whole login inside the handler, before the whoami answer goes out, which gives the
      // overlap without timing. It would lock up if account() held a lock while it waits for the
      // website.
      EXPECT_TRUE(client->login("new", SecretText("pw"), Remember::kYes));
      return answer(R"({"errorCode":4})");
    }
    return friendly_site(request);
  });
  auto account = client->account();
  ASSERT_TRUE(account);
  // The old token has expired, yet the result is an account and not an empty one, because
  // account() looks at the current login again before it deletes anything.
  EXPECT_EQ(*account, (AccountRecord{"Mira", true, true}));
  ASSERT_TRUE(store_->get());
  EXPECT_EQ(store_->get()->token.view(), "tok-new");
}

}  // namespace
}  // namespace orv
