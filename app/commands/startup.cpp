#include "commands/startup.hpp"

#include <utility>

#include "core/game_folder.hpp"

namespace orv::commands {

std::expected<LaunchContext, std::string> build_context(Platform& platform,
                                                        const StartupOptions& options) {
  LaunchContext context;
  auto config = startup_config(platform, options);
  if (config) {
    context.config = *std::move(config);
    // Found already by startup_config, which would have failed without it.
    if (auto file = settings_file_path(platform, options)) context.settings_file = *file;
    return context;
  }
  // Without its own folders the launcher can still run on the built-in settings: the window
  // shows its page, and every core command tells why nothing can be opened.
  if (options.settings_file && options.game_folder) return std::unexpected(config.error());
  if (launcher_places(platform)) return std::unexpected(config.error());
  context.launcher_folder_error = config.error();
  if (options.game_folder) context.config.game_folder = *options.game_folder;
  return context;
}

OpenGameFolder folder_opener(const Config& config, EventSink sink, Platform& platform) {
  return [config, sink = std::move(sink), &platform](const std::filesystem::path& folder) {
    Config at = config;
    at.game_folder = folder;
    return Core::open(std::move(at), sink, platform);
  };
}

std::expected<std::unique_ptr<LoginClient>, std::string> make_login_client(const Config& config) {
  return LoginClient::create(LoginSettings{.website = config.website,
                                           .ca_file = config.ca_file,
                                           .timeout = config.login_timeout,
                                           .proxy = config.proxy},
                             make_system_credential_store());
}

}  // namespace orv::commands
