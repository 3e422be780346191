// The native end of the page's bridge: reads each request the page posts, checks it against
// the window's permissions before anything runs, and answers it: commands through a
// CommandHandler (quick ones at once on the window thread, long ones on worker threads with
// the reply brought back to the window thread), the shell's own operations through the
// webview. It also carries events to the page on the channel "ol://event".
//
// Threads: construct, destroy and receive page messages on the window thread; emit() from
// any thread while the bridge exists.
#pragma once

#include <atomic>
#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/page_request.hpp"
#include "bridge/permissions.hpp"
#include "bridge/worker_pool.hpp"
#include "commands/command_table.hpp"
#include "webview/webview.hpp"

namespace orv::bridge {

using commands::CommandHandler;
using commands::CommandInfo;
using commands::CommandResult;
using commands::CommandThread;

inline constexpr std::string_view kEventChannel = "ol://event";

struct BridgeConfig {
  std::string window;   // the label the permissions name the page's window by: "main"
  std::string version;  // the launcher's version, for the page's version line
  // The game website's origin from the settings, the one the content policy lets the page
  // reach: its feeds and its links go there, so the page never carries an address of its own.
  std::string website;
  std::size_t max_workers = 16;
  // Events waiting for the window thread beyond this many are dropped: a page that cannot
  // keep up gets fewer progress updates, and the publisher never waits for it.
  std::size_t max_pending_events = 512;
};

class Bridge final : public webview::PageListener {
 public:
  // Starts listening to `view`'s page. `view`, `permissions` and `commands` must outlive
  // the bridge.
  Bridge(webview::Webview& view, const PermissionCheck& permissions, CommandHandler& commands,
         BridgeConfig config);
  ~Bridge() override;
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  void on_message(std::string request_json, std::unique_ptr<webview::Reply> reply) override;
  void on_page_reset() override;

  // Sends `event` to the page as the DOM event "ol-ipc" with detail {event: "ol://event",
  // payload: event}, if the page listens to that channel when it arrives. Never blocks;
  // dropped when the page is not listening, has gone, or too many events are waiting.
  void emit(const boost::json::value& event);

 private:
  void invoke(InvokeRequest request, std::unique_ptr<webview::Reply> reply);
  void run_shell_operation(ShellOperation operation, std::unique_ptr<webview::Reply> reply);
  void finish(std::uint64_t id, const CommandResult& result);

  webview::Webview& view_;
  const PermissionCheck& permissions_;
  CommandHandler& commands_;
  const BridgeConfig config_;

  // Window thread only.
  bool listening_ = false;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::unique_ptr<webview::Reply>> pending_;

  std::atomic<std::size_t> pending_events_{0};
  // Work queued for the window thread checks this first, so nothing runs on a dead bridge.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  // Last, so that it is destroyed first: its threads use everything above.
  WorkerPool workers_;
};

// The script that delivers `event` on `channel` to the page. The JSON text is embedded as
// a JSON value, never assembled by hand, so quotes, backslashes and line separators in the
// payload arrive as they were sent.
std::string event_script(std::string_view channel, const boost::json::value& event);

}  // namespace orv::bridge
