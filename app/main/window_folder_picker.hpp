// The folder change's picker in the launcher window: the window's modal folder dialog,
// shown on the window thread while the worker that asked waits for the player's answer.
//
// Thread contract: pick() on a worker thread, never the window thread (it would wait for
// itself). The webview must outlive every pick() in progress or end the process first.
#pragma once

#include "commands/commands.hpp"
#include "webview/webview.hpp"

namespace orv::app {

class WindowFolderPicker final : public commands::FolderPicker {
 public:
  explicit WindowFolderPicker(webview::Webview& view) : view_(view) {}
  commands::FolderChoice pick(const std::filesystem::path& start) override;

 private:
  webview::Webview& view_;
};

}  // namespace orv::app
