/*
 * Checks, against a local mirror and a local forwarding proxy, that the client's way out is chosen
 * by its settings alone. Each test builds a client with with_proxy, fetches into a Collect, and
 * then compares the answer with what the proxy and the mirror logged. The logs matter as much as
 * the body, since a request that took the wrong route could still return the right bytes.
 */
#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include "base/str_cat.hpp"
#include "net/testing/fault_mirror.hpp"
#include "net/testing/forwarding_proxy.hpp"
#include "platform/testing/environment.hpp"
#include "platform/testing/loopback.hpp"

namespace orv {
namespace {

// Accepts any status and never stops the transfer, so a get that ends as kStopped or with an error
// cannot be this receiver's doing.
struct Collect : HttpReceiver {
  unsigned status = 0;
  std::string body;
  bool on_head(const HttpHead& head) override {
    status = head.status;
    return true;
  }
  bool on_body(std::string_view chunk) override {
    body += chunk;
    return true;
  }
};

HttpRequest request_for(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

HttpSettings with_proxy(std::string proxy) {
  HttpSettings settings;
  settings.user_agent = "OrvandaleLauncher/test";
  settings.connect_timeout = std::chrono::milliseconds(2000);
  settings.io_timeout = std::chrono::milliseconds(2000);
  settings.proxy = std::move(proxy);
  return settings;
}

// Sets the proxy variables of the environment for one scope, as a desktop session might.
class EnvironmentProxy {
 public:
  explicit EnvironmentProxy(const std::string& url) {
    for (const char* name : kNames) testing::set_env(name, url);
    // An exemption left in the environment could cover the loopback host and keep the proxy unused
    // for a reason the test is not about.
    testing::unset_env("no_proxy");
    testing::unset_env("NO_PROXY");
  }
  ~EnvironmentProxy() {
    for (const char* name : kNames) testing::unset_env(name);
  }
  EnvironmentProxy(const EnvironmentProxy&) = delete;
  EnvironmentProxy& operator=(const EnvironmentProxy&) = delete;

 private:
  static constexpr const char* kNames[] = {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                                           "all_proxy"};
};

TEST(HttpClientProxy, EveryRequestGoesThroughTheProxyOfTheSettings) {
  testing::FaultMirror mirror;
  testing::ForwardingProxy proxy;
  mirror.put("a", "first");
  // Larger than the 64 KiB a receiver gets at a time, so this body arrives in at least five
  // pieces.
  mirror.put("b", std::string(300000, 'x'));
  HttpClient client(with_proxy(proxy.url()));
  for (const std::string path : {"a", "b", "a"}) {
    SCOPED_TRACE(path);
    Collect got;
    ASSERT_EQ(client.get(request_for(mirror.base_url() + path), got), HttpEnd::kComplete);
    EXPECT_EQ(got.status, 200u);
    EXPECT_EQ(got.body.size(), path == "a" ? 5u : 300000u);
  }
  EXPECT_EQ(proxy.log(), (std::vector<std::string>{str_cat("GET ", mirror.base_url(), "a"),
                                                   str_cat("GET ", mirror.base_url(), "b"),
                                                   str_cat("GET ", mirror.base_url(), "a")}));
  EXPECT_EQ(mirror.requests().size(), 3u);
}

TEST(HttpClientProxy, TheEnvironmentNeverChoosesAProxy) {
  testing::FaultMirror mirror;
  testing::ForwardingProxy proxy;
  mirror.put("a", "direct");
  // Declared before the client, so the variables are in place from its construction until after
  // its request.
  const EnvironmentProxy environment(proxy.url());
  HttpClient client(with_proxy(""));
  Collect got;
  ASSERT_EQ(client.get(request_for(mirror.base_url() + "a"), got), HttpEnd::kComplete);
  EXPECT_EQ(got.body, "direct");
  EXPECT_TRUE(proxy.log().empty());
}

// A proxy that does not answer is the way out being down: the request fails as unreachable
// and never slips past it to the server.
TEST(HttpClientProxy, ADownProxyIsUnreachableAndNothingGoesDirect) {
  testing::FaultMirror mirror;
  // The mirror is up and has the file, so an empty request log proves that no direct attempt was
  // made.
  mirror.put("a", "direct");
  HttpClient client(with_proxy(str_cat("http://127.0.0.1:", testing::unused_loopback_port())));
  Collect got;
  const auto end = client.get(request_for(mirror.base_url() + "a"), got);
  ASSERT_FALSE(end);
  EXPECT_TRUE(std::holds_alternative<net_error::Unreachable>(end.error()));
  EXPECT_TRUE(mirror.requests().empty());
}

}  // namespace
}  // namespace orv
