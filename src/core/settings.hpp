// The settings file: a JSON object whose keys override parts of the built-in
// configuration. An unknown key or a value of the wrong type is an error, never ignored.
//
//   {"update_base_urls": ["https://updates.example/updates/v2/"],
//    "website": "https://www.example", "ca_file": "/etc/ssl/site-ca.pem",
//    "login_timeout_ms": 10000, "launcher_update_fallback": "http://fallback.example:8092",
//    "proxy": "socks5://127.0.0.1:1080", "download_limit_bytes_per_sec": 4194304,
//    "while_playing": "limit", "while_playing_limit_bytes_per_sec": 1048576}
#pragma once

#include <boost/json/object.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/config.hpp"
#include "platform/platform.hpp"
#include "records/core_error.hpp"

namespace orv {

// A settings file is a few lines; a larger one (or a device that never ends) is refused.
inline constexpr std::uint64_t kSettingsMaxBytes = 1 << 20;

// Applies the settings in `json_text` to `config`; on error `config` is unchanged and the
// message names the key.
[[nodiscard]] std::expected<void, std::string> apply_settings(std::string_view json_text,
                                                              Config& config);

// The settings file's word for `choice`: "full", "limit" or "pause".
std::string_view while_playing_name(WhilePlaying choice);

// What a launcher program is told at start-up; either may be left to the defaults.
struct StartupOptions {
  std::optional<std::filesystem::path> game_folder;
  std::optional<std::filesystem::path> settings_file;
};

// The settings file of a launcher program: the one given, else "settings.json" in the
// location folder of its places (launcher_places), which is beside a portable program and
// in the player's configuration folder for one installed for the whole system, whose
// program folder is not the player's to write.
[[nodiscard]] std::expected<std::filesystem::path, std::string> settings_file_path(
    Platform& platform, const StartupOptions& options);

// Whether a settings file that is not there is an error or stands for the built-in defaults.
enum class MissingSettings { kError, kDefaults };

// The built-in configuration with the settings of `file` applied. The error is one line for
// the player, naming the file.
[[nodiscard]] std::expected<Config, std::string> load_settings_file(
    Platform& platform, const std::filesystem::path& file, MissingSettings missing);

// How long a settings change waits for another launcher program's change to the same file.
inline constexpr std::chrono::milliseconds kSettingsLockPatience{5000};

// Sets the keys of `changes` in the settings file `file` (made when missing, with its
// folder), keeping every other key and its value as the file has them, and answers the
// configuration the file now gives. The merged settings must pass the checks of a start
// (apply_settings and the size limit); the file is then replaced atomically, keeping its
// access rights. A link at `file` is followed: the file it leads to is replaced. Changes
// from several threads or processes are made one at a time, under a lock on
// "{name}.lock" beside the file. Refused, with the words the start-up would use, when the
// file as it is or the merged settings would be refused; Io when the file cannot be read
// or written, or another program kept it locked for kSettingsLockPatience. The settings
// file is left as it was on any error.
[[nodiscard]] std::expected<Config, CoreError> change_settings_file(
    Platform& platform, const std::filesystem::path& file, const boost::json::object& changes);

// The configuration a launcher program (the window or orvandale-cli) starts with: the game
// folder given, else the one its "game.location" names, else its default game folder (see
// launcher_places); then the settings of settings_file_path, the built-in ones when the
// file was not given and is not there. The error is one line for the player, naming the
// file.
[[nodiscard]] std::expected<Config, std::string> startup_config(Platform& platform,
                                                                const StartupOptions& options);

}  // namespace orv
