/*
 * Forwards each public call to the platform's private virtual, after turning away empty scripts
 * and callbacks where an implementation relies on that.
 */
#include "webview/webview.hpp"

#include <utility>

namespace orv::webview {

std::expected<void, WebviewError> Webview::run() { return run_impl(); }

void Webview::evaluate(std::string script, EvaluateDone done) {
  if (script.empty()) {
    // Answers inside this call, so `done` can run before evaluate() returns.
    if (done) done(std::unexpected(WebviewError{"empty script"}));
    return;
  }
  // `done` may still be empty here; implementations must test it before calling.
  evaluate_impl(std::move(script), std::move(done));
}

void Webview::minimize() { minimize_impl(); }
void Webview::unminimize() { unminimize_impl(); }
void Webview::focus() { focus_impl(); }
void Webview::close() { close_impl(); }

std::expected<void, WebviewError> Webview::start_dragging() { return start_dragging_impl(); }

void Webview::set_page_listener(PageListener* listener) { set_page_listener_impl(listener); }

void Webview::choose_folder(std::string title, std::filesystem::path start, FolderChosen done) {
  // Implementations call `done` untested, and an empty std::function throws when called.
  if (!done) return;
  choose_folder_impl(std::move(title), std::move(start), std::move(done));
}

// The parameters are by value for the windows that keep them until the player answers; this
// default answers at once.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void Webview::choose_folder_impl(std::string, std::filesystem::path, FolderChosen done) {
  done(std::unexpected(WebviewError{"this window has no folder dialog"}));
}

void Webview::dispatch(std::function<void()> fn) {
  // Queued, an empty function would throw only later, inside the event loop, far from its caller.
  if (!fn) return;
  dispatch_impl(std::move(fn));
}

}  // namespace orv::webview
