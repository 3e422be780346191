#include "core/settings.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "auth/login_client.hpp"
#include "base/str_cat.hpp"
#include "core/testing/test_support.hpp"
#include "platform/testing/fault_platform.hpp"
#include "platform/testing/skip.hpp"
#include "platform/testing/system.hpp"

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
    EXPECT_NE(host.find_first_not_of("0123456789."), std::string::npos) << "an IPv4 literal";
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
  // A site on this machine's loopback may speak plain HTTP: nothing it is sent leaves.
  ASSERT_TRUE(apply_settings(R"({"website":"http://127.0.0.1:8080"})", config));
  EXPECT_EQ(config.website, "http://127.0.0.1:8080");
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
  ORV_SKIP_ON_WINDOWS("Windows keeps configuration in its known folders, not in XDG folders");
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
       R"(website: expected an https:// origin (or http:// on 127.0.0.1 or [::1]) without a path or a trailing "/")"},
      {R"({"website":"http://localhost:8080"})",
       R"(website: expected an https:// origin (or http:// on 127.0.0.1 or [::1]) without a path or a trailing "/")"},
      {R"({"website":"https://www.example/"})",
       R"(website: expected an https:// origin (or http:// on 127.0.0.1 or [::1]) without a path or a trailing "/")"},
      {R"({"website":"https://user@www.example"})",
       R"(website: expected an https:// origin (or http:// on 127.0.0.1 or [::1]) without a path or a trailing "/")"},
      {R"({"website":"https://"})",
       R"(website: expected an https:// origin (or http:// on 127.0.0.1 or [::1]) without a path or a trailing "/")"},
      {R"({"website":7})",
       R"(website: expected an https:// origin (or http:// on 127.0.0.1 or [::1]) without a path or a trailing "/")"},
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

// The window's settings page and orvandale-cli may save at the same moment, each a key of
// its own: every save succeeds and none loses the other's key. Each thread saves through
// its own opens of the files, as another process would.
TEST(ChangeSettingsFile, SavesAtOnceNeitherFailNorLoseAKey) {
  const testing::TempFolder temp;
  const std::filesystem::path file = temp.path() / "settings.json";
  testing::write_text(file, R"({"proxy": ""})");
  constexpr std::uint64_t kSaves = 40;
  struct Writer {
    std::string key;
    std::uint64_t (*of)(const Config&);
  };
  const Writer writers[] = {
      {"download_limit_bytes_per_sec",
       [](const Config& c) { return c.download_limit_bytes_per_sec; }},
      {"while_playing_limit_bytes_per_sec",
       [](const Config& c) { return c.while_playing_limit_bytes_per_sec; }},
  };
  std::atomic<int> failures{0};
  std::atomic<int> lost{0};
  std::vector<std::thread> threads;
  for (const Writer& writer : writers) {
    threads.emplace_back([&] {
      for (std::uint64_t i = 1; i <= kSaves; ++i) {
        const std::uint64_t value = 1024 * (i + 1);
        auto saved = change_settings_file(Platform::native(), file, {{writer.key, value}});
        if (!saved) {
          ++failures;
          ADD_FAILURE() << display(saved.error());
          continue;
        }
        // Only this thread changes its key: whatever the file holds from now on has it.
        auto now = load_settings_file(Platform::native(), file, MissingSettings::kError);
        if (!now || writer.of(*now) != value) ++lost;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(lost, 0);
  auto last = load_settings_file(Platform::native(), file, MissingSettings::kError);
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(last->download_limit_bytes_per_sec, 1024 * (kSaves + 1));
  EXPECT_EQ(last->while_playing_limit_bytes_per_sec, 1024 * (kSaves + 1));
  EXPECT_EQ(last->proxy, "");
}

// A save changes what the file says, not what the file is: a private file stays private,
// and a link (to a folder of the player's own configuration, say) stays a link to the file
// that now holds the change.
TEST(ChangeSettingsFile, KeepsTheFilesAccessAndItsLink) {
  ORV_SKIP_ON_WINDOWS(testing::kWindowsHasNoFileModes);
  namespace fs = std::filesystem;
  using P = fs::perms;
  const testing::TempFolder temp;
  const fs::path file = temp.path() / "launcher" / "settings.json";
  const fs::path elsewhere = temp.path() / "dotfiles" / "orvandale.json";
  struct Case {
    std::string name;
    std::optional<fs::path> link_to;  // none: the file itself
    bool target_exists;
    P before;
    P after;
  };
  const P owner = P::owner_read | P::owner_write;
  const P group = owner | P::group_read;
  const Case cases[] = {
      {"private file", std::nullopt, true, owner, owner},
      {"group-readable file", std::nullopt, true, group, group},
      {"absolute link", elsewhere, true, owner, owner},
      {"relative link", fs::path("..") / "dotfiles" / "orvandale.json", true, owner, owner},
      {"dangling link", elsewhere, false, owner, group | P::others_read},
  };
  const testing::FileModeMask mask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(temp.path() / "launcher");
    fs::remove_all(temp.path() / "dotfiles");
    fs::create_directories(file.parent_path());
    fs::create_directories(elsewhere.parent_path());
    const fs::path real = c.link_to ? elsewhere : file;
    if (c.link_to) fs::create_symlink(*c.link_to, file);
    if (c.target_exists) {
      testing::write_text(real, R"({"proxy": ""})");
      fs::permissions(real, c.before);
    }
    auto saved = change_settings_file(Platform::native(), file, {{"while_playing", "pause"}});
    ASSERT_TRUE(saved) << display(saved.error());
    EXPECT_EQ(saved->while_playing, WhilePlaying::kPause);
    EXPECT_EQ(fs::is_symlink(file), c.link_to.has_value());
    EXPECT_EQ(fs::status(real).permissions(), c.after);
    auto again = load_settings_file(Platform::native(), file, MissingSettings::kError);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->while_playing, WhilePlaying::kPause);
    EXPECT_NE(testing::read_text(real).find("\"while_playing\": \"pause\""), std::string::npos);
  }
}

// A save never writes what the next start would refuse: a file that would grow past the
// settings limit is left as it is, with the words the start would use.
TEST(ChangeSettingsFile, RefusesToGrowPastTheSizeLimit) {
  const testing::TempFolder temp;
  const std::filesystem::path file = temp.path() / "settings.json";
  const std::string prefix = "{\n  \"ca_file\": \"";
  const std::string suffix = "\"\n}\n";
  const std::string before =
      prefix + std::string(kSettingsMaxBytes - prefix.size() - suffix.size() - 8, 'p') + suffix;
  testing::write_text(file, before);
  ASSERT_TRUE(load_settings_file(Platform::native(), file, MissingSettings::kError));

  auto saved = change_settings_file(Platform::native(), file, {{"while_playing", "pause"}});
  ASSERT_FALSE(saved);
  EXPECT_EQ(to_json_value(saved.error()),
            boost::json::value({{"kind", "refused"},
                                {"detail", str_cat("settings file ", file.string(),
                                                   ": larger than 1048576 bytes")}}));
  EXPECT_EQ(testing::read_text(file), before);
  EXPECT_TRUE(load_settings_file(Platform::native(), file, MissingSettings::kError));
  // The limit is on what is written: a change that shrinks the file is.
  EXPECT_TRUE(change_settings_file(Platform::native(), file, {{"ca_file", "/etc/ca.pem"}}));
  EXPECT_EQ(testing::read_text(file), "{\n  \"ca_file\": \"/etc/ca.pem\"\n}\n");
}

}  // namespace
}  // namespace orv
