/*
 * Turns each message from the page into exactly one of three paths: a command, a subscription to
 * events, or an operation on the window. Parsing and the permission check come first, and a
 * failure in either is answered at once. Window commands are answered inside the message, while
 * worker commands park their reply in a map and send the result back through the view's dispatch
 * queue. Events take the same queue from whichever thread emits them. Everything queued carries a
 * weak reference to the bridge's liveness token and does nothing once that token is gone.
 */
#include "bridge/bridge.hpp"

#include <utility>

#include "base/json.hpp"
#include "base/str_cat.hpp"

namespace orv::bridge {
std::string event_script(std::string_view channel, const boost::json::value& event) {
  const boost::json::object detail{{"event", channel}, {"payload", event}};
  return str_cat("window.dispatchEvent(new CustomEvent(\"ol-ipc\", {detail: ",
                 json::serialize(detail), "}));");
}

Bridge::Bridge(webview::Webview& view, const PermissionCheck& permissions, CommandHandler& commands,
               BridgeConfig config)
    : view_(view),
      permissions_(permissions),
      commands_(commands),
      config_(std::move(config)),
      workers_(config_.max_workers) {
  view_.set_page_listener(this);
}

Bridge::~Bridge() {
  view_.set_page_listener(nullptr);
  // This drops the only lasting strong reference, so closures still queued in the view find their
  // weak pointer expired. The worker pool is destroyed after this body, while the view, the
  // commands and the other members its tasks use still exist.
  alive_.reset();
}

void Bridge::on_message(std::string request_json, std::unique_ptr<webview::Reply> reply) {
  auto request = parse_page_request(request_json);
  if (!request) {
    reply->send(error_reply(boost::json::value(request.error())));
    return;
  }
  const Target target = target_of(*request);
  if (!permissions_.allows(config_.window, target)) {
    reply->send(error_reply(boost::json::value(str_cat(
        "not allowed: ", target.kind == Target::Kind::kCommand ? "command " : "", target.name))));
    return;
  }

  if (auto* invoke_request = std::get_if<InvokeRequest>(&*request)) {
    invoke(std::move(*invoke_request), std::move(reply));
  } else if (auto* listen = std::get_if<ListenRequest>(&*request)) {
    if (listen->event != kEventChannel) {
      reply->send(
          error_reply(boost::json::value(str_cat("no event channel \"", listen->event, "\""))));
      return;
    }
    listening_ = true;
    reply->send(ok_reply(nullptr));
  } else {
    run_shell_operation(std::get<ShellRequest>(*request).operation, std::move(reply));
  }
}

void Bridge::invoke(InvokeRequest request, std::unique_ptr<webview::Reply> reply) {
  const auto info = commands::find_command(request.command);
  if (!info) {
    reply->send(error_reply(boost::json::value(str_cat("no command \"", request.command, "\""))));
    return;
  }
  if (info->thread == CommandThread::kWindow) {
    const CommandResult result = commands::run_command(commands_, *info, request.args);
    reply->send(result ? ok_reply(*result) : error_reply(result.error()));
    return;
  }

  // The reply stays on the window thread; the worker knows only its number, so a page that
  // reloads meanwhile simply never hears of the old request.
  const std::uint64_t id = next_id_++;
  // The reply is stored before the submit because a refused submit calls finish at once, which
  // looks it up by this number.
  pending_.emplace(id, std::move(reply));
  auto submitted = workers_.submit([this, alive = std::weak_ptr<int>(alive_), command = *info,
                                    args = std::move(request.args), id] {
    CommandResult result = commands::run_command(commands_, command, args);
    // Back on the window thread, where the bridge is also destroyed, so the token cannot expire
    // between the check and the call to finish.
    view_.dispatch([this, alive, id, result = std::move(result)] {
      if (alive.lock()) finish(id, result);
    });
  });
  if (!submitted)
    finish(id, std::unexpected(commands::failure_record(info->errors, submitted.error())));
}

void Bridge::finish(std::uint64_t id, const CommandResult& result) {
  const auto it = pending_.find(id);
  // The number is missing when a page reset has cleared the map; the late result is then dropped.
  if (it == pending_.end()) return;
  std::unique_ptr<webview::Reply> reply = std::move(it->second);
  // Erased before sending, so the entry is already gone if the send leads back into the bridge.
  pending_.erase(it);
  reply->send(result ? ok_reply(*result) : error_reply(result.error()));
}

void Bridge::run_shell_operation(ShellOperation operation, std::unique_ptr<webview::Reply> reply) {
  switch (operation) {
    case ShellOperation::kAppVersion:
      reply->send(ok_reply(boost::json::value(config_.version)));
      return;
    case ShellOperation::kAppWebsite:
      reply->send(ok_reply(boost::json::value(config_.website)));
      return;
    case ShellOperation::kWindowMinimize:
      view_.minimize();
      break;
    case ShellOperation::kWindowUnminimize:
      view_.unminimize();
      break;
    case ShellOperation::kWindowSetFocus:
      view_.focus();
      break;
    case ShellOperation::kWindowClose:
      // Answer first; closing takes the page, and with it the reply's way back, away.
      reply->send(ok_reply(nullptr));
      view_.dispatch([this, alive = std::weak_ptr<int>(alive_)] {
        if (alive.lock()) view_.close();
      });
      return;
    case ShellOperation::kWindowStartDragging:
      if (auto moved = view_.start_dragging(); !moved) {
        reply->send(error_reply(boost::json::value(moved.error().message)));
        return;
      }
      break;
    case ShellOperation::kListen:
      break;  // a ListenRequest, answered by on_message
  }
  reply->send(ok_reply(nullptr));
}

void Bridge::on_page_reset() {
  listening_ = false;
  // Destroys the old page's replies unanswered. next_id_ keeps counting, so a late result from
  // before the reset can never match a request of the new page.
  pending_.clear();
}

void Bridge::emit(const boost::json::value& event) {
  // fetch_add returns the count before this event. With a limit of 8, the eighth waiting event
  // sees 7 and is queued; the ninth sees 8, takes its increment back and is dropped.
  if (pending_events_.fetch_add(1, std::memory_order_relaxed) >= config_.max_pending_events) {
    pending_events_.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  std::string script = event_script(kEventChannel, event);
  view_.dispatch([this, alive = std::weak_ptr<int>(alive_), script = std::move(script)]() mutable {
    if (!alive.lock()) return;
    pending_events_.fetch_sub(1, std::memory_order_relaxed);
    // Checked on delivery rather than in emit, because listening_ belongs to the window thread and
    // may change while the event waits.
    if (listening_) view_.evaluate(std::move(script), {});
  });
}

}  // namespace orv::bridge
