/*
 * Pins down the exact text of the policy built from a website origin, and which origins are
 * refused. The first test compares whole policy strings, with and without an IPC origin. The
 * second runs one table through both check_origin and content_policy, so the two must agree on
 * each value.
 */
#include "bridge/content_policy.hpp"

#include <gtest/gtest.h>

namespace orv::bridge {
namespace {

// The whole string is compared, so adding, dropping or reordering a directive fails here. On a
// refused origin value() throws, which gtest reports as a failure.
TEST(ContentPolicyTest, AllowsOnlyTheOwnOriginAndTheWebsiteAndNoFrames) {
  EXPECT_EQ(content_policy("https://orvandale.example").value(),
            "default-src 'self'; img-src 'self' data:; style-src 'self'; font-src 'self'; "
            "frame-src 'none'; connect-src https://orvandale.example");
  // With an IPC origin, connect-src also gains the bare ipc: scheme, and both come ahead of the
  // website.
  EXPECT_EQ(content_policy("http://127.0.0.1:8080", "http://ipc.localhost").value(),
            "default-src 'self'; img-src 'self' data:; style-src 'self'; font-src 'self'; "
            "frame-src 'none'; connect-src ipc: http://ipc.localhost http://127.0.0.1:8080");
}

// The port rows sit at the edges: 443 passes, while 0, 65536 (one past the largest port) and an
// empty port fail.
TEST(ContentPolicyTest, RefusesWebsiteValuesThatWouldChangeThePolicy) {
  struct Case {
    std::string_view origin;
    bool ok;
  };
  const Case cases[] = {
      {"https://orvandale.example", true},
      {"http://127.0.0.1:8080", true},
      {"https://[::1]:8443", true},
      {"https://sub-domain.orvandale.example:443", true},
      {"https://orvandale.example; script-src *", false},
      {"https://orvandale.example *", false},
      {"https://orvandale.example/", false},
      {"https://orvandale.example/news", false},
      {"https://orvandale.example?x", false},
      {"https://user@orvandale.example", false},
      {"https://", false},
      {"https://:80", false},
      {"https://a..b", false},
      {"https://.a", false},
      {"https://a.example:", false},
      {"https://a.example:0", false},
      {"https://a.example:65536", false},
      {"https://a.example:80x", false},
      {"https://[::1", false},
      {"https://[]", false},
      {"https://[::1]x", false},
      {"HTTPS://orvandale.example", false},
      {"ftp://orvandale.example", false},
      {"orvandale.example", false},
      {"'self'", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    EXPECT_EQ(check_origin(c.origin).has_value(), c.ok);
    // content_policy is asked as well, because a value refused by check_origin must never reach
    // the policy text.
    EXPECT_EQ(content_policy(c.origin).has_value(), c.ok);
  }
  // The website is valid here, so only the IPC origin can cause the refusal: it is held to a rule
  // of its own.
  EXPECT_FALSE(content_policy("https://orvandale.example", "ipc: 'unsafe-eval'").has_value());
}

}  // namespace
}  // namespace orv::bridge
