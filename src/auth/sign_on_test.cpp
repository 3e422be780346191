/*
 * Runs the sign-on hand-off through a real LoginClient against a local HTTPS server, and checks
 * the values returned, the lines logged and the events published. The fixture joins the client,
 * the server and an in-memory credential store. A test restores a login if it needs one, then
 * calls hand_off(), whose callbacks fill the two lists that the checks read.
 */
#include "auth/sign_on.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "auth/testing/tls_login_server.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/memory_credential_store.hpp"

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

struct Logged {
  LogLevel level;
  std::string message;
};

class SignOnTest : public ::testing::Test {
 protected:
  SignOnTest()
      : server_(temp_.path(), [](const HttpRequest&) { return answer(R"({"ticket":"tkt-1"})"); }) {
    auto store = std::make_unique<MemoryCredentialStore>();
    // The store is moved into the client below, so its address is taken first; the tests fill and
    // read it through this pointer.
    store_ = store.get();
    client_ = std::move(*LoginClient::create(LoginSettings{.website = server_.origin(),
                                                           .ca_file = server_.ca_file().string(),
                                                           .timeout = std::chrono::seconds(5),
                                                           .proxy = ""},
                                             std::move(store)));
  }

  // Restores a remembered login the way the page does at start.
  void log_in_remembered() {
    store_->set(StoredCredential{"Mira", SecretText("tok")});
    ASSERT_TRUE(client_->account());
  }

  std::vector<EnvValue> hand_off() {
    return sign_on_environment(
        *client_,
        [&](LogLevel level, std::string_view m) {
          // The message comes as a view, so its text is copied to last beyond the callback.
          logged_.push_back({level, std::string(m)});
        },
        [&](Event e) { events_.push_back(std::move(e)); });
  }

  // The order of these members matters: the server writes its certificate into temp_ when it is
  // made, and destruction runs backwards, so the client goes before the server and the folder goes
  // last.
  TempFolder temp_;
  TlsLoginServer server_;
  MemoryCredentialStore* store_ = nullptr;
  std::unique_ptr<LoginClient> client_;
  std::vector<Logged> logged_;
  std::vector<Event> events_;
};

// Having no login is not a failure: no request reaches the server and neither callback runs.
TEST_F(SignOnTest, WithoutALoginNothingHappens) {
  EXPECT_TRUE(hand_off().empty());
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(logged_.empty());
  EXPECT_TRUE(events_.empty());
}

TEST_F(SignOnTest, TheGameGetsTheTicketInItsEnvironment) {
  log_in_remembered();
  const auto values = hand_off();
  ASSERT_EQ(values.size(), 1u);
  // Spelled out instead of using the constant, so that a changed variable name fails here.
  EXPECT_EQ(values[0].name, "ORVANDALE_LAUNCH_TICKET");
  EXPECT_EQ(values[0].value.view(), "tkt-1");
  EXPECT_TRUE(logged_.empty());
  EXPECT_TRUE(events_.empty());
}

TEST_F(SignOnTest, FailuresAreLoggedAndReportedAndTheGameStartsWithoutATicket) {
  struct Case {
    std::string name;
    HttpReply reply;
    std::string message;
    Event event;
    // An expired login is forgotten by both the store and the client, while an HTTP 500 leaves it
    // in both.
    bool remembered_afterwards;
  };
  const Case cases[] = {
      {"expired", answer(R"({"errorCode":4})"),
       "play: no single sign-on (launcher login expired); the client asks for the login",
       event::AccountChanged{std::nullopt, login_error::Expired{}}, false},
      {"website error", answer("", 500),
       "play: no single sign-on (website error: HTTP 500); the client asks for the login",
       event::AccountChanged{AccountRecord{"Mira", true, true}, login_error::Server{"HTTP 500"}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so what the case before left in the lists must go, or the
    // counts of one below would be wrong.
    logged_.clear();
    events_.clear();
    server_.set_handler([](const HttpRequest&) { return answer(R"({"account":"x"})"); });
    log_in_remembered();
    // The failing reply is set only once the login is restored, so that it is the hand-off that
    // meets it.
    server_.set_handler([&](const HttpRequest&) { return c.reply; });

    EXPECT_TRUE(hand_off().empty());
    ASSERT_EQ(logged_.size(), 1u);
    EXPECT_EQ(logged_[0].level, LogLevel::kWarn);
    EXPECT_EQ(logged_[0].message, c.message);
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0], c.event) << to_json(events_[0]);
    EXPECT_EQ(store_->get().has_value(), c.remembered_afterwards);
    EXPECT_EQ(client_->current_account().has_value(), c.remembered_afterwards);
  }
  // Pins the JSON form as well: a missing account is written as null, not left out.
  EXPECT_EQ(to_json(event::AccountChanged{std::nullopt, login_error::Expired{}}),
            R"({"event":"account","account":null,"error":{"kind":"expired"}})");
}

}  // namespace
}  // namespace orv
