/*
 * Builds the launcher's window from the website setting, the embedded page and a command handler,
 * then serves it until it closes. Shell::create works out the content policy and the window's
 * permissions before it opens anything, so a website setting the policy refuses ends as an error
 * string with no window shown. The webview takes the page's files from PageAssets, and the bridge
 * joins the page to the command handler. run() needs a shell that create returned, because the
 * webview is made there.
 */
#include "main/shell.hpp"

#include <utility>
#include <vector>

#include "assets/assets.hpp"
#include "base/str_cat.hpp"
#include "bridge/content_policy.hpp"

namespace orv::app {

webview::Resource PageAssets::serve(std::string_view path) {
  const auto asset = assets::find(path);
  if (!asset) return {404, "text/plain; charset=utf-8", "not found"};
  auto bytes = assets::unpack(*asset);
  // The path is known here, so a file that does not unpack is a 500 with the reason, not a 404.
  if (!bytes) return {500, "text/plain; charset=utf-8", bytes.error()};
  return {200, std::string(asset->content_type), *std::move(bytes)};
}

std::expected<std::unique_ptr<Shell>, std::string> Shell::create(
    const ShellOptions& options, commands::CommandHandler& commands) {
  auto policy = bridge::content_policy(options.website);
  if (!policy) return std::unexpected(str_cat("website setting: ", policy.error()));
  auto permissions = bridge::PermissionCheck::from_grants(
      std::vector<bridge::WindowGrant>{bridge::main_window_grant()});
  if (!permissions) return std::unexpected(permissions.error());

  // The constructor is private, which rules out make_unique. The shell comes before the webview
  // because create_webview is given its assets_; on a later error return the half-built shell is
  // destroyed with it.
  std::unique_ptr<Shell> shell(new Shell(*std::move(permissions)));
  webview::WebviewConfig config;
  config.title = std::string(kProductName);
  config.application_id = std::string(kApplicationId);
  // The package installs the icon under the application's id, as desktop entries expect.
  config.icon_name = std::string(kApplicationId);
  config.width = kWindowWidth;
  config.height = kWindowHeight;
  config.scheme = std::string(kScheme);
  config.host = std::string(kHost);
  config.entry_path = "/index.html";
  config.content_policy = *std::move(policy);
  config.data_dir = options.storage.data_dir;
  config.cache_dir = options.storage.cache_dir;
  auto view = webview::create_webview(config, shell->assets_);
  if (!view) return std::unexpected(view.error().message);
  shell->webview_ = *std::move(view);
  shell->bridge_ = std::make_unique<bridge::Bridge>(
      *shell->webview_, shell->permissions_, commands,
      bridge::BridgeConfig{std::string(kWindowLabel), std::string(launcher_version()),
                           options.website});
  return shell;
}

std::expected<void, std::string> Shell::run() {
  if (auto ran = webview_->run(); !ran) return std::unexpected(ran.error().message);
  return {};
}

}  // namespace orv::app
