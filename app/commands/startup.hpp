// The start-up both shells share, the window and orvandale-cli alike: the configuration from
// their options (the settings file, the game folder), the opener of a game folder with it, and
// the login client over the system's credential store.
//
// Thread contract: plain functions; the opener may be called from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "auth/login_client.hpp"
#include "core/core.hpp"
#include "core/settings.hpp"

namespace orv::commands {

// What start-up knows before anything is opened.
struct LaunchContext {
  Config config;
  // Where the settings were read and the download limits' changes are written.
  std::optional<std::filesystem::path> settings_file;
  // Set when the launcher's own folders could not be found: the built-in settings hold, and
  // every core command answers the "io" error with this text.
  std::optional<std::string> launcher_folder_error;
};

// The configuration from the options; a settings file that cannot be used is an error.
[[nodiscard]] std::expected<LaunchContext, std::string> build_context(
    Platform& platform, const StartupOptions& options);

// Opens a game folder with `config` (its game folder replaced) and `sink`.
OpenGameFolder folder_opener(const Config& config, EventSink sink, Platform& platform);

// The login client for `config`'s website, remembering logins in the system's store.
[[nodiscard]] std::expected<std::unique_ptr<LoginClient>, std::string> make_login_client(
    const Config& config);

}  // namespace orv::commands
