#include "core/settings.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "auth/login_client.hpp"
#include "base/str_cat.hpp"
#include "core/testing/test_support.hpp"
#include "platform/testing/fault_platform.hpp"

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

// The built-in addresses stand in for the real servers until a settings file names them,
// and must never reach anything: host names under ".invalid", which no resolver answers,
// never a literal address to which a connection attempt would leave the machine.
TEST(Settings, BuiltInPlaceholdersAreNamesThatNeverResolve) {
  const Config config;
  std::vector<std::string> urls = config.update_base_urls;
  urls.push_back(config.website);
  urls.push_back(config.launcher_update_fallback);
  urls.push_back(LoginSettings{}.website);
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    const auto scheme_end = url.find("://");
    ASSERT_NE(scheme_end, std::string::npos);
    const std::string_view rest = std::string_view(url).substr(scheme_end + 3);
    const std::string host(rest.substr(0, rest.find_first_of(":/")));
    in_addr v4{};
    EXPECT_NE(::inet_pton(AF_INET, host.c_str(), &v4), 1) << "an IPv4 literal";
    EXPECT_FALSE(host.starts_with('[')) << "an IPv6 literal";
    EXPECT_TRUE(host.ends_with(".invalid"));
  }
  // The primary over https, the fallback over plain http on port 8092, both under one path.
  ASSERT_EQ(config.update_base_urls.size(), 2u);
  EXPECT_TRUE(config.update_base_urls[0].starts_with("https://"));
  EXPECT_TRUE(config.update_base_urls[1].starts_with("http://"));
  EXPECT_TRUE(config.update_base_urls[1].ends_with(":8092/updates/v2/"));
  EXPECT_TRUE(config.update_base_urls[0].ends_with("/updates/v2/"));
  EXPECT_TRUE(config.launcher_update_fallback.starts_with("http://"));
  EXPECT_TRUE(config.launcher_update_fallback.ends_with(":8092"));
}

TEST(Settings, SetTheLoginSiteItsCertificatesAndItsTimeOut) {
  Config config;
  EXPECT_EQ(config.website, "https://orvandale.invalid");
  EXPECT_EQ(config.ca_file, "");
  EXPECT_EQ(config.login_timeout, std::chrono::seconds(10));
  ASSERT_TRUE(apply_settings(
      R"({"website":"https://127.0.0.1:8443","ca_file":"/tmp/ca.pem","login_timeout_ms":250,
          "launcher_update_fallback":"http://127.0.0.1:8092"})",
      config));
  EXPECT_EQ(config.launcher_update_fallback, "http://127.0.0.1:8092");
  EXPECT_EQ(config.website, "https://127.0.0.1:8443");
  EXPECT_EQ(config.ca_file, "/tmp/ca.pem");
  EXPECT_EQ(config.login_timeout, std::chrono::milliseconds(250));
}

TEST(Settings, ProxyIsAHostBehindOneOfFourSchemesAndReachesTheHttpClient) {
  Config config;
  EXPECT_EQ(config.net_settings().http.proxy, "");
  for (const std::string proxy : {"http://127.0.0.1:3128", "https://proxy.example",
                                  "socks5://[::1]:1080", "socks5h://proxy.example:1080/", ""}) {
    SCOPED_TRACE(proxy);
    ASSERT_TRUE(apply_settings(str_cat(R"({"proxy":")", proxy, R"("})"), config));
    EXPECT_EQ(config.proxy, proxy);
    EXPECT_EQ(config.net_settings().http.proxy, proxy);
  }
  // A password in the settings file, a path, a port that is no port, a scheme curl would
  // read as something else: each refused with the same words.
  for (const std::string proxy :
       {"user:secret@proxy.example:3128", "http://user:secret@proxy.example", "ftp://proxy",
        "socks4://proxy:1080", "http://proxy/path", "http://proxy:0", "http://proxy:65536",
        "http://proxy:31x", "http://", "http://pro xy:3128", "proxy:3128"}) {
    SCOPED_TRACE(proxy);
    Config unchanged;
    auto applied = apply_settings(str_cat(R"({"proxy":")", proxy, R"("})"), unchanged);
    ASSERT_FALSE(applied);
    EXPECT_TRUE(applied.error().starts_with("proxy: expected \"\" for none, or an http://"));
    EXPECT_EQ(unchanged.proxy, "");
  }
  EXPECT_FALSE(apply_settings(R"({"proxy":null})", config));
}

TEST(Settings, TheDownloadLimitsReachTheHttpClient) {
  Config config;
  EXPECT_EQ(config.net_settings().http.download_limits,
            (DownloadLimits{0, WhilePlaying::kLimit, 1 << 20}));
  ASSERT_TRUE(apply_settings(R"({"download_limit_bytes_per_sec":4194304,"while_playing":"pause",
                                 "while_playing_limit_bytes_per_sec":65536})",
                             config));
  EXPECT_EQ(config.net_settings().http.download_limits,
            (DownloadLimits{4 << 20, WhilePlaying::kPause, 65536}));
  for (const auto& [name, choice] :
       {std::pair{"full", WhilePlaying::kFull}, std::pair{"limit", WhilePlaying::kLimit}}) {
    ASSERT_TRUE(apply_settings(str_cat(R"({"while_playing":")", name, R"("})"), config));
    EXPECT_EQ(config.while_playing, choice);
  }
  ASSERT_TRUE(apply_settings(R"({"download_limit_bytes_per_sec":0})", config));
  EXPECT_EQ(config.download_limit_bytes_per_sec, 0u);
}

// A portable launcher keeps its settings beside itself; one installed for the whole system
// cannot write there, so it reads and writes them in the player's configuration folder,
// beside "game.location". A file named on the command line wins either way.
TEST(Settings, TheSettingsFileLivesWhereTheLauncherKeepsGameLocation) {
  testing::FaultPlatform platform;
  const testing::ScopedEnv home("HOME", "/home/p");
  const testing::ScopedEnv config("XDG_CONFIG_HOME", "/xdg/config");
  const std::filesystem::path portable = std::filesystem::temp_directory_path();
  platform.set_executable_path(portable / "orvandale-launcher");
  EXPECT_EQ(settings_file_path(platform, {}), portable / "settings.json");
  platform.set_executable_path("/usr/bin/orvandale-launcher");
  EXPECT_EQ(settings_file_path(platform, {}),
            std::filesystem::path("/xdg/config/orvandale-online/settings.json"));
  EXPECT_EQ(settings_file_path(platform, {std::nullopt, "/etc/given.json"}),
            std::filesystem::path("/etc/given.json"));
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
      {R"({"launcher_update_fallback":"ftp://h"})",
       R"(launcher_update_fallback: expected an http:// or https:// origin without a path or a trailing "/")"},
      {R"({"launcher_update_fallback":"http://h/updates"})",
       R"(launcher_update_fallback: expected an http:// or https:// origin without a path or a trailing "/")"},
      {R"({"ca_file":""})", "ca_file: expected the path of a PEM file"},
      {R"({"ca_file":["a"]})", "ca_file: expected the path of a PEM file"},
      {R"({"login_timeout_ms":0})", "login_timeout_ms: expected milliseconds from 1 to 600000"},
      {R"({"login_timeout_ms":1.5})", "login_timeout_ms: expected milliseconds from 1 to 600000"},
      {R"({"login_timeout_ms":-1})", "login_timeout_ms: expected milliseconds from 1 to 600000"},
      {R"({"download_limit_bytes_per_sec":1023})",
       "download_limit_bytes_per_sec: expected bytes per second, at least 1024, or 0 for no "
       "limit"},
      {R"({"download_limit_bytes_per_sec":"4M"})",
       "download_limit_bytes_per_sec: expected bytes per second, at least 1024, or 0 for no "
       "limit"},
      {R"({"while_playing_limit_bytes_per_sec":0})",
       "while_playing_limit_bytes_per_sec: expected bytes per second, at least 1024"},
      {R"({"while_playing":"slow"})", R"(while_playing: expected "full", "limit" or "pause")"},
      {R"({"while_playing":"Pause"})", R"(while_playing: expected "full", "limit" or "pause")"},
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
    EXPECT_EQ(config, before);
  }
}

}  // namespace
}  // namespace orv
