#include "core/settings.hpp"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(Settings, OverridesTheUpdateBaseUrls) {
  Config config;
  ASSERT_TRUE(apply_settings(
      R"({"update_base_urls":["http://127.0.0.1:8080/updates/v2/","https://h/"]})", config));
  EXPECT_EQ(config.update_base_urls,
            (std::vector<std::string>{"http://127.0.0.1:8080/updates/v2/", "https://h/"}));
  ASSERT_TRUE(apply_settings("{}", config));
  EXPECT_EQ(config.update_base_urls.size(), 2u);
}

TEST(Settings, SetTheLoginSiteItsCertificatesAndItsTimeOut) {
  Config config;
  EXPECT_EQ(config.website, "https://orvandale.example");
  EXPECT_EQ(config.ca_file, "");
  EXPECT_EQ(config.login_timeout, std::chrono::seconds(10));
  ASSERT_TRUE(apply_settings(
      R"({"website":"https://127.0.0.1:8443","ca_file":"/tmp/ca.pem","login_timeout_ms":250})",
      config));
  EXPECT_EQ(config.website, "https://127.0.0.1:8443");
  EXPECT_EQ(config.ca_file, "/tmp/ca.pem");
  EXPECT_EQ(config.login_timeout, std::chrono::milliseconds(250));
}

TEST(Settings, RejectsWhatItDoesNotUnderstand) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"update_base_url":[]})", R"(unknown key "update_base_url")"},
      {R"({"update_base_urls":"http://h/"})",
       "update_base_urls: expected a non-empty array of base URLs"},
      {R"({"update_base_urls":[]})", "update_base_urls: expected a non-empty array of base URLs"},
      {R"({"update_base_urls":["http://h/x"]})",
       R"(update_base_urls: entry "http://h/x" is not an http:// or https:// base URL ending with "/")"},
      {R"({"update_base_urls":["file:///etc/"]})",
       R"(update_base_urls: entry "file:///etc/" is not an http:// or https:// base URL ending with "/")"},
      {R"({"update_base_urls":["http://h /"]})",
       R"(update_base_urls: entry "http://h /" is not an http:// or https:// base URL ending with "/")"},
      {R"({"update_base_urls":[""]})",
       R"(update_base_urls: entry "" is not an http:// or https:// base URL ending with "/")"},
      {R"({"update_base_urls":[1]})",
       R"(update_base_urls: entry 1 is not an http:// or https:// base URL ending with "/")"},
      {R"({"website":"http://www.example"})",
       R"(website: expected an https:// origin without a path or a trailing "/")"},
      {R"({"website":"https://www.example/"})",
       R"(website: expected an https:// origin without a path or a trailing "/")"},
      {R"({"website":"https://user@www.example"})",
       R"(website: expected an https:// origin without a path or a trailing "/")"},
      {R"({"website":"https://"})",
       R"(website: expected an https:// origin without a path or a trailing "/")"},
      {R"({"website":7})",
       R"(website: expected an https:// origin without a path or a trailing "/")"},
      {R"({"ca_file":""})", "ca_file: expected the path of a PEM file"},
      {R"({"ca_file":["a"]})", "ca_file: expected the path of a PEM file"},
      {R"({"login_timeout_ms":0})", "login_timeout_ms: expected milliseconds from 1 to 600000"},
      {R"({"login_timeout_ms":1.5})", "login_timeout_ms: expected milliseconds from 1 to 600000"},
      {R"({"login_timeout_ms":-1})", "login_timeout_ms: expected milliseconds from 1 to 600000"},
      {"[]", "expected a JSON object"},
      {"{", "not valid JSON: incomplete JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Config config;
    const Config before = config;
    auto applied = apply_settings(c.text, config);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), c.error);
    EXPECT_EQ(config.update_base_urls, before.update_base_urls);
    EXPECT_EQ(config.website, before.website);
  }
}

}  // namespace
}  // namespace orv
