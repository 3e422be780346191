// The launcher's window assembled: the embedded page served at its own origin under the
// content policy, the webview, and the bridge with the main window's permissions.
// Create, run and destroy it on one thread, which becomes the window thread.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/launcher_version.hpp"
#include "bridge/bridge.hpp"
#include "bridge/permissions.hpp"
#include "commands/command_table.hpp"
#include "webview/webview.hpp"

namespace orv::app {

inline constexpr std::string_view kProductName = "Orvandale Online";
inline constexpr std::string_view kApplicationId = "online.orvandale.launcher";
inline constexpr std::string_view kWindowLabel = "main";
inline constexpr int kWindowWidth = 1100;
inline constexpr int kWindowHeight = 680;
// The page's origin is orvandale://launcher.
inline constexpr std::string_view kScheme = "orvandale";
inline constexpr std::string_view kHost = "launcher";
inline constexpr std::string_view kDefaultWebsite = "https://orvandale.example";

struct ShellOptions {
  // The website's origin: the only remote origin the page may connect to (its feeds), and
  // the one the page's links open; the page asks the bridge for it.
  std::string website = std::string(kDefaultWebsite);
  webview::StorageDirs storage;
};

// Serves the embedded page files; anything else is a 404.
class PageAssets final : public webview::ResourceSource {
 public:
  webview::Resource serve(std::string_view path) override;
};

class Shell {
 public:
  // Opens the window and starts loading the page; the page's commands go to `commands`,
  // which must outlive the shell.
  [[nodiscard]] static std::expected<std::unique_ptr<Shell>, std::string> create(
      const ShellOptions& options, commands::CommandHandler& commands);

  // Serves the page until the window closes.
  [[nodiscard]] std::expected<void, std::string> run();

  webview::Webview& webview() { return *webview_; }
  // emit() on it is the event stream's entry, from any thread.
  bridge::Bridge& bridge() { return *bridge_; }

 private:
  Shell(bridge::PermissionCheck permissions) : permissions_(std::move(permissions)) {}

  PageAssets assets_;
  bridge::PermissionCheck permissions_;
  // The bridge goes first: its workers still reach the webview while they finish.
  std::unique_ptr<webview::Webview> webview_;
  std::unique_ptr<bridge::Bridge> bridge_;
};

}  // namespace orv::app
