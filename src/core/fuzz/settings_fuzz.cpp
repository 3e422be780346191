// Fuzzes the settings file. A file either applies whole or not at all: on an error the
// configuration is exactly as before and the message is text. When it applies, every key it
// names ends with the same value whatever configuration it lands on, every key it does not
// name keeps its value, and each value is one its consumer can use: update base URLs that
// are http or https with a host and end with "/", an https origin for the login site (or plain
// http on the loopback) and an http or https origin for the launcher's update fallback, both
// without a path, a PEM file path that the OS can name, a time-out in range, a proxy URL without a
// user name, and download limits of none or at least 1 KiB/s.
#include <boost/json/object.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/loopback_origin.hpp"
#include "base/unicode.hpp"
#include "core/settings.hpp"

namespace {

using orv::Config;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// No control character, space, quote or backslash: the text goes into URLs and requests as is.
bool plain(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7f || c == '"' || c == '\\') return false;
  }
  return true;
}

bool usable_base_url(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return false;
  }
  return !rest.empty() && rest.front() != '/' && url.ends_with('/') && plain(url);
}

bool usable_origin(std::string_view url) {
  if (!url.starts_with("https://") || url.size() == 8 || !plain(url)) return false;
  return url.substr(8).find_first_of("/?#@") == std::string_view::npos;
}

bool usable_any_origin(std::string_view url) {
  if (url.starts_with("http://"))
    return usable_origin(std::string("https://").append(url.substr(7)));
  return usable_origin(url);
}

bool usable_proxy(std::string_view url) {
  if (url.empty()) return true;
  const auto rest = url.find("://");
  return rest != std::string_view::npos && plain(url) &&
         url.substr(rest + 3).find_first_of("@?#") == std::string_view::npos;
}

bool usable_limit(std::uint64_t rate, bool none_allowed) {
  return rate >= 1024 || (none_allowed && rate == 0);
}

bool usable(const Config& config) {
  if (config.update_base_urls.empty()) return false;
  for (const auto& url : config.update_base_urls) {
    if (!usable_base_url(url)) return false;
  }
  // An empty ca_file means the system's authorities; a set one must be a path.
  // The login site may be plain HTTP on this machine's loopback, where tests run it.
  const bool website =
      usable_origin(config.website) || orv::is_loopback_http_origin(config.website);
  return website && usable_any_origin(config.launcher_update_fallback) &&
         config.ca_file.find('\0') == std::string::npos && config.login_timeout.count() >= 1 &&
         config.login_timeout.count() <= 600000 && usable_proxy(config.proxy) &&
         usable_limit(config.download_limit_bytes_per_sec, true) &&
         usable_limit(config.while_playing_limit_bytes_per_sec, false);
}

// A configuration that differs from the built-in one in every field a settings file can set.
Config other_config() {
  Config config;
  config.update_base_urls = {"http://127.0.0.1:1/other/"};
  config.website = "https://other.example";
  config.ca_file = "/other/ca.pem";
  config.login_timeout = std::chrono::milliseconds(1);
  config.launcher_update_fallback = "http://other.example:1";
  config.proxy = "socks5://other.example:1";
  config.download_limit_bytes_per_sec = 4096;
  config.while_playing = orv::WhilePlaying::kPause;
  config.while_playing_limit_bytes_per_sec = 2048;
  return config;
}

// `base` with every field that `named` lists taken from `from`.
Config with_named_from(Config base, const Config& from, const std::set<std::string>& named) {
  if (named.contains("update_base_urls")) base.update_base_urls = from.update_base_urls;
  if (named.contains("website")) base.website = from.website;
  if (named.contains("ca_file")) base.ca_file = from.ca_file;
  if (named.contains("login_timeout_ms")) base.login_timeout = from.login_timeout;
  if (named.contains("launcher_update_fallback")) {
    base.launcher_update_fallback = from.launcher_update_fallback;
  }
  if (named.contains("proxy")) base.proxy = from.proxy;
  if (named.contains("download_limit_bytes_per_sec")) {
    base.download_limit_bytes_per_sec = from.download_limit_bytes_per_sec;
  }
  if (named.contains("while_playing")) base.while_playing = from.while_playing;
  if (named.contains("while_playing_limit_bytes_per_sec")) {
    base.while_playing_limit_bytes_per_sec = from.while_playing_limit_bytes_per_sec;
  }
  return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const Config built_in;
  const Config other = other_config();
  Config a = built_in;
  Config b = other;
  const auto applied_a = orv::apply_settings(input, a);
  const auto applied_b = orv::apply_settings(input, b);

  if (applied_a.has_value() != applied_b.has_value()) {
    fail("whether a file applies depends on the configuration it lands on");
  }
  if (!applied_a) {
    if (!(a == built_in) || !(b == other)) fail("a file that failed changed the configuration");
    if (applied_a.error().empty() || !orv::unicode::is_valid_utf8(applied_a.error())) {
      fail("the error message is not text");
    }
    if (applied_a.error() != applied_b.error()) fail("the error depends on the configuration");
    return 0;
  }

  // The file applied, so it is a JSON object; its keys are the settings it names.
  std::set<std::string> named;
  for (const auto& member : orv::json::parse(input)->get_object()) {
    named.emplace(member.key());
  }
  if (!(a == with_named_from(built_in, a, named)) || !(b == with_named_from(other, b, named))) {
    fail("a setting the file does not name changed");
  }
  if (!(with_named_from(Config{}, a, named) == with_named_from(Config{}, b, named))) {
    fail("a named setting depends on the configuration it lands on");
  }
  if (!usable(a)) fail("an applied setting is not usable");
  // Applying the same file again changes nothing.
  Config again = a;
  if (!orv::apply_settings(input, again) || !(again == a)) fail("applying twice differs");
  return 0;
}
