/*
 * Turns the JSON settings text into a checked Config, and reads and rewrites the file that holds
 * it. A table pairs each accepted key with a setter that validates the value and stores it;
 * apply_settings runs the text through that table and is the one gate for loading and saving
 * alike. At start, startup_config picks the game folder and the settings file, loads the file over
 * default values and adds the folder. A save goes through change_settings_file, which merges the
 * changes into the file's present content under a lock, checks the merged text and only then
 * replaces the file.
 */
#include "core/settings.hpp"

#include <boost/json/object.hpp>
#include <charconv>
#include <span>
#include <utility>

#include "base/json.hpp"
#include "base/loopback_origin.hpp"
#include "base/path_text.hpp"
#include "base/str_cat.hpp"
#include "core/game_folder.hpp"

namespace orv {

namespace {

using boost::json::value;

bool is_base_url(std::string_view url) {
  // The scheme first: only then is there a "//" to look behind.
  if (!url.starts_with("http://") && !url.starts_with("https://")) return false;
  const std::string_view rest = url.substr(url.find("//") + 2);
  if (rest.empty() || rest.front() == '/' || !url.ends_with('/')) return false;
  for (const char c : url) {
    // Without the cast, bytes above 0x7f would be negative where char is signed, and would be
    // refused as if they were control characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '"' || c == '\\') return false;
  }
  return true;
}

std::expected<void, std::string> set_update_base_urls(const value& v, Config& config) {
  if (!v.is_array() || v.get_array().empty()) {
    return std::unexpected("expected a non-empty array of base URLs");
  }
  // Collected apart from the config, so one bad entry refuses the whole list and leaves the
  // earlier URLs in place.
  std::vector<std::string> urls;
  for (const auto& item : v.get_array()) {
    if (!item.is_string() || !is_base_url(item.get_string())) {
      return std::unexpected(str_cat("entry ", json::serialize(item),
                                     " is not an http:// or https:// base URL ending with \"/\""));
    }
    urls.emplace_back(item.get_string());
  }
  config.update_base_urls = std::move(urls);
  return {};
}

// An https origin only: the login service gets a password over it.
bool is_https_origin(std::string_view url) {
  if (!url.starts_with("https://")) return false;
  const std::string_view host = url.substr(8);
  if (host.empty()) return false;
  for (const char c : host) {
    // Refusing "/", "?", "#" and "@" leaves no room for a path, a query, a fragment or a user
    // name. A colon passes, so a port may follow the host, but its digits are not checked here.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '"' || c == '\\' || c == '/' ||
        c == '?' || c == '#' || c == '@') {
      return false;
    }
  }
  return true;
}

std::expected<void, std::string> set_website(const value& v, Config& config) {
  // The type is tested first because get_string may be called only on a value that holds a string.
  if (!v.is_string() ||
      !(is_https_origin(v.get_string()) || is_loopback_http_origin(v.get_string()))) {
    return std::unexpected(
        "expected an https:// origin (or http:// on 127.0.0.1 or [::1]) without a path or a "
        "trailing \"/\"");
  }
  config.website = v.get_string();
  return {};
}

// An http or https origin: the launcher's own update is signed, so plain HTTP may carry it.
bool is_origin(std::string_view url) {
  if (url.starts_with("https://")) return is_https_origin(url);
  return url.starts_with("http://") && is_https_origin(str_cat("https://", url.substr(7)));
}

std::expected<void, std::string> set_launcher_update_fallback(const value& v, Config& config) {
  if (!v.is_string() || !is_origin(v.get_string())) {
    return std::unexpected(
        "expected an http:// or https:// origin without a path or a trailing \"/\"");
  }
  config.launcher_update_fallback = v.get_string();
  return {};
}

std::expected<void, std::string> set_ca_file(const value& v, Config& config) {
  // A NUL inside the text would end the path early wherever it is handed on as a C string. Whether
  // the file exists is not looked at here.
  if (!v.is_string() || v.get_string().empty() || v.get_string().find('\0') != std::string::npos) {
    return std::unexpected("expected the path of a PEM file");
  }
  config.ca_file = v.get_string();
  return {};
}

std::expected<void, std::string> set_login_timeout(const value& v, Config& config) {
  const auto ms = json::as_u64(v);
  // Zero is refused, and the upper bound is ten minutes.
  if (!ms || *ms == 0 || *ms > 600000) {
    return std::unexpected("expected milliseconds from 1 to 600000");
  }
  config.login_timeout = std::chrono::milliseconds(*ms);
  return {};
}

// A proxy URL: one of the schemes curl proxies with, and a host with an optional port. No
// user name or password: the settings file is not where secrets are kept.
bool is_proxy_url(std::string_view url) {
  std::string_view host_port;
  // No scheme in the list is the beginning of another, so at most one matches. With no match
  // host_port stays empty and is refused below.
  for (const std::string_view scheme : {"http://", "https://", "socks5://", "socks5h://"}) {
    if (url.starts_with(scheme)) host_port = url.substr(scheme.size());
  }
  if (host_port.ends_with('/')) host_port.remove_suffix(1);
  if (host_port.empty() || !is_https_origin(str_cat("https://", host_port))) return false;
  const std::size_t colon = host_port.rfind(':');
  // In "[::1]" the last colon belongs to the address, which the closing bracket shows, so there is
  // no port to check. In "[::1]:1080" the last colon does start the port.
  if (colon == std::string_view::npos || host_port.back() == ']') return true;
  const std::string_view port = host_port.substr(colon + 1);
  unsigned number = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  // The whole text must be used up, which refuses "80x". An empty port gives an error code, and
  // 70000 parses but is out of range.
  return ec == std::errc{} && end == port.data() + port.size() && number >= 1 && number <= 65535;
}

std::expected<void, std::string> set_proxy(const value& v, Config& config) {
  if (!v.is_string() || (!v.get_string().empty() && !is_proxy_url(v.get_string()))) {
    return std::unexpected(
        "expected \"\" for none, or an http://, https://, socks5:// or socks5h:// URL of a host "
        "and an optional port, without a user name or a path");
  }
  config.proxy = v.get_string();
  return {};
}

// Below this a single body buffer would take over a minute to pass.
constexpr std::uint64_t kLeastLimit = 1024;

// The text in none does two jobs: it ends the error message, and being non-empty it allows 0. With
// ", or 0 for no limit" a 0 is returned; with "" it is refused. 500 fails either way and 1024
// passes.
std::expected<std::uint64_t, std::string> bytes_per_sec(const value& v, std::string_view none) {
  const auto rate = json::as_u64(v);
  if (!rate || (*rate != 0 && *rate < kLeastLimit) || (*rate == 0 && none.empty())) {
    return std::unexpected(str_cat("expected bytes per second, at least ", kLeastLimit, none));
  }
  return *rate;
}

std::expected<void, std::string> set_download_limit(const value& v, Config& config) {
  auto rate = bytes_per_sec(v, ", or 0 for no limit");
  if (!rate) return std::unexpected(rate.error());
  config.download_limit_bytes_per_sec = *rate;
  return {};
}

// Read in both directions: set_while_playing goes from name to value, while_playing_name from
// value to name.
constexpr std::pair<std::string_view, WhilePlaying> kWhilePlayingChoices[] = {
    {"full", WhilePlaying::kFull},
    {"limit", WhilePlaying::kLimit},
    {"pause", WhilePlaying::kPause},
};

std::expected<void, std::string> set_while_playing(const value& v, Config& config) {
  for (const auto& [name, choice] : kWhilePlayingChoices) {
    if (v.is_string() && v.get_string() == name) {
      config.while_playing = choice;
      return {};
    }
  }
  return std::unexpected("expected \"full\", \"limit\" or \"pause\"");
}

std::expected<void, std::string> set_while_playing_limit(const value& v, Config& config) {
  // The empty text makes 0 an error here, unlike for download_limit_bytes_per_sec.
  auto rate = bytes_per_sec(v, "");
  if (!rate) return std::unexpected(rate.error());
  config.while_playing_limit_bytes_per_sec = *rate;
  return {};
}

// A setter's error text leaves out the key, since apply_settings puts it in front. On an error the
// setter has not changed the config.
struct Setting {
  std::string_view key;
  std::expected<void, std::string> (*apply)(const value&, Config&);
};

// A key missing from this table is refused as unknown, both at loading and at saving, so a new
// setting needs its row here.
constexpr Setting kSettings[] = {
    {"update_base_urls", set_update_base_urls},
    {"website", set_website},
    {"launcher_update_fallback", set_launcher_update_fallback},
    {"ca_file", set_ca_file},
    {"login_timeout_ms", set_login_timeout},
    {"proxy", set_proxy},
    {"download_limit_bytes_per_sec", set_download_limit},
    {"while_playing", set_while_playing},
    {"while_playing_limit_bytes_per_sec", set_while_playing_limit},
};

// One key a line, so that the file stays easy to read and edit by hand.
std::string settings_text(const boost::json::object& settings) {
  // An empty object becomes "{}" and a newline. Otherwise each entry is preceded by its separator,
  // first a bare newline and then a comma with one, so no comma trails the last entry.
  std::string text = "{";
  std::string_view separator = "\n";
  for (const auto& [key, v] : settings) {
    // The key is serialized as a JSON string too, which escapes quotes and backslashes in it.
    text += str_cat(separator, "  ", json::serialize(value(key)), ": ", json::serialize(v));
    separator = ",\n";
  }
  text += settings.empty() ? "}\n" : "\n}\n";
  return text;
}

std::string file_words(const std::filesystem::path& file) {
  return str_cat("settings file ", path_text(file));
}

}  // namespace

std::string_view while_playing_name(WhilePlaying choice) {
  for (const auto& [name, c] : kWhilePlayingChoices) {
    if (c == choice) return name;
  }
  // Reached only for a value that is not in the table.
  return "limit";
}

// Keys absent from the text keep the value config already had. The first bad key ends the work
// with an error that names it.
std::expected<void, std::string> apply_settings(std::string_view json_text, Config& config) {
  auto parsed = json::parse(json_text);
  if (!parsed) return std::unexpected(str_cat("not valid JSON: ", parsed.error()));
  if (!parsed->is_object()) return std::unexpected("expected a JSON object");
  // Setters work on a copy, so an error at a later key does not leave the earlier ones applied.
  Config updated = config;
  for (const auto& [key, v] : parsed->get_object()) {
    const Setting* setting = nullptr;
    for (const Setting& s : kSettings) {
      if (s.key == key) setting = &s;
    }
    if (setting == nullptr) {
      return std::unexpected(str_cat("unknown key ", json::serialize(value(key))));
    }
    if (auto applied = setting->apply(v, updated); !applied) {
      return std::unexpected(str_cat(std::string_view(key), ": ", applied.error()));
    }
  }
  config = std::move(updated);
  return {};
}

std::expected<std::filesystem::path, std::string> settings_file_path(
    Platform& platform, const StartupOptions& options) {
  // A file named in the options is returned as given, without a look at whether it exists;
  // load_settings_file decides what a missing one means.
  if (options.settings_file) return *options.settings_file;
  auto places = launcher_places(platform);
  if (!places) {
    return std::unexpected(
        str_cat("cannot find where the launcher keeps its settings (", places.error(), ")"));
  }
  return places->location_folder / "settings.json";
}

std::expected<Config, std::string> load_settings_file(Platform& platform,
                                                      const std::filesystem::path& file,
                                                      MissingSettings missing) {
  Config config;
  auto text = platform.read_file(file, kSettingsMaxBytes);
  // Only a file that is not there counts as missing. One that exists but cannot be read is an
  // error even with kDefaults, so its settings are not silently ignored.
  if (!text && missing == MissingSettings::kDefaults && text.error().is(OsErrorKind::kNotFound)) {
    return config;
  }
  if (!text) return std::unexpected(str_cat(file_words(file), ": ", text.error().text));
  if (auto applied = apply_settings(*text, config); !applied) {
    return std::unexpected(str_cat(file_words(file), ": ", applied.error()));
  }
  return config;
}

// Returns the settings as a fresh load of the new file would give them. The game folder is not
// among them: startup_config sets that one separately.
std::expected<Config, CoreError> change_settings_file(Platform& platform,
                                                      const std::filesystem::path& file,
                                                      const boost::json::object& changes) {
  const std::filesystem::path given = std::filesystem::absolute(file);
  auto io_error = [&](const OsError& error) {
    return std::unexpected(CoreError(error::Io{str_cat(file_words(given), ": ", error.text)}));
  };
  // A settings file the player keeps elsewhere behind a link (with the rest of their
  // configuration, say) stays there: the file the link leads to is replaced, and the link
  // stays a link.
  auto followed = platform.follow_links(given);
  if (!followed) return io_error(followed.error());
  const std::filesystem::path target = *std::move(followed);
  // The folder has to exist before the lock, because the lock file is created in it.
  if (auto made = platform.create_dirs(target.parent_path()); !made) return io_error(made.error());
  // The window and orvandale-cli may save at the same moment; each would write back the
  // file without the other's change. The read, merge and write happen under a lock beside
  // the file, which every launcher program takes for it.
  std::filesystem::path lock_path = target;
  // Appends to the name, giving "settings.json.lock" for "settings.json". It is built from the
  // link's target, so programs reaching one file by different links contend for the same lock.
  lock_path += ".lock";
  auto lock = platform.lock_file_waiting(lock_path, kSettingsLockPatience);
  // Told apart from other lock failures because trying again can help here.
  if (!lock && lock.error().is(OsErrorKind::kWouldBlock)) {
    return std::unexpected(error::Io{str_cat(
        file_words(given), ": another launcher program is changing it; try again in a moment")});
  }
  if (!lock) return io_error(lock.error());

  // Stays empty when there is no file yet, so a first save writes just the changes.
  boost::json::object merged;
  auto text = platform.read_file(target, kSettingsMaxBytes);
  if (text) {
    // A file the launcher would refuse at its next start is the player's to mend: writing
    // the merge over it would lose whatever they meant.
    Config as_it_is;
    if (auto applied = apply_settings(*text, as_it_is); !applied) {
      return std::unexpected(error::Refused{str_cat(file_words(given), ": ", applied.error())});
    }
    // The parse result needs no check: apply_settings has just parsed the same text and found an
    // object.
    merged = json::parse(*text)->as_object();
  } else if (!text.error().is(OsErrorKind::kNotFound)) {
    return io_error(text.error());
  }
  // A changed key replaces the old value and the others stay as they were. Nothing is removed by
  // this: a null in changes is stored as null and then has to pass the setter.
  for (const auto& [key, v] : changes) merged[key] = v;

  // What is written must start the launcher next time, its size included.
  const std::string merged_text = settings_text(merged);
  // Loading reads with the same limit.
  if (merged_text.size() > kSettingsMaxBytes) {
    return std::unexpected(
        error::Refused{str_cat(file_words(given), ": larger than ", kSettingsMaxBytes, " bytes")});
  }
  // Starts from defaults, as load_settings_file does, so the check sees what the next start will
  // see.
  Config config;
  if (auto applied = apply_settings(merged_text, config); !applied) {
    return std::unexpected(error::Refused{str_cat(file_words(given), ": ", applied.error())});
  }
  std::filesystem::path temp_stem = target;
  temp_stem += ".tmp~";
  // The lock is held until the function returns, so it covers this write as well.
  if (auto written = platform.replace_file(target, temp_stem, merged_text,
                                           AtomicWrite{.readers = AtomicWrite::Readers::kAsBefore});
      !written) {
    return io_error(written.error());
  }
  return config;
}

std::expected<Config, std::string> startup_config(Platform& platform,
                                                  const StartupOptions& options) {
  std::filesystem::path game_folder;
  if (options.game_folder) {
    // Made absolute so that a later change of the working directory does not move it.
    game_folder = std::filesystem::absolute(*options.game_folder);
  } else {
    auto places = launcher_places(platform);
    if (!places) {
      return std::unexpected(
          str_cat("cannot find where the launcher keeps its game (", places.error(), ")"));
    }
    game_folder = choose_game_folder(platform, *places);
  }
  auto file = settings_file_path(platform, options);
  if (!file) return std::unexpected(file.error());
  // A settings file asked for by name must exist; the usual one may be absent, as before the first
  // save.
  auto config = load_settings_file(
      platform, *file,
      options.settings_file ? MissingSettings::kError : MissingSettings::kDefaults);
  if (!config) return std::unexpected(config.error());
  // Set after loading, since the load returns a new Config and no settings key names the game
  // folder.
  config->game_folder = std::move(game_folder);
  return config;
}

}  // namespace orv
