// The settings file: a JSON object whose keys override parts of the built-in
// configuration. An unknown key or a value of the wrong type is an error, never ignored.
//
//   {"update_base_urls": ["https://updates.example/updates/v2/"],
//    "website": "https://www.example", "ca_file": "/etc/ssl/site-ca.pem",
//    "login_timeout_ms": 10000, "launcher_update_fallback": "http://fallback.example:8092",
//    "proxy": "socks5://127.0.0.1:1080", "download_limit_bytes_per_sec": 4194304,
//    "while_playing": "limit", "while_playing_limit_bytes_per_sec": 1048576}
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/config.hpp"
#include "platform/platform.hpp"

namespace orv {

// A settings file is a few lines; a larger one (or a device that never ends) is refused.
inline constexpr std::uint64_t kSettingsMaxBytes = 1 << 20;

// Applies the settings in `json_text` to `config`; on error `config` is unchanged and the
// message names the key.
[[nodiscard]] std::expected<void, std::string> apply_settings(std::string_view json_text,
                                                              Config& config);

// What a launcher program is told at start-up; either may be left to the defaults.
struct StartupOptions {
  std::optional<std::filesystem::path> game_folder;
  std::optional<std::filesystem::path> settings_file;
};

// The configuration a launcher program (the window or orvandale-cli) starts with: the game
// folder given, else the one its "game.location" names, else its default game folder (see
// launcher_places); then the settings file given, else "settings.json" beside the program
// when there is one. The error is one line for the player, naming the file.
[[nodiscard]] std::expected<Config, std::string> startup_config(Platform& platform,
                                                                const StartupOptions& options);

}  // namespace orv
