/*
 * Waits by turning the GLib main loop instead of sleeping, so callbacks due on the test's thread
 * still run in the meantime. pump_until() does the waiting; evaluate() uses it until the page's
 * callback has stored an answer, and run_program_pumping() until Child::poll() reports an exit
 * code.
 */
#include "webview/testing/main_loop.hpp"

#include <glib.h>

#include <optional>

#include "base/json.hpp"
#include "base/str_cat.hpp"

namespace orv::webview::testing {

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  // A ticking source wakes the loop so `done` is looked at even when nothing else happens.
  const guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Looked at before the first turn, so a condition that already holds succeeds even with a zero
  // timeout.
  bool ok = done();
  while (!ok && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    ok = done();
  }
  g_source_remove(tick);
  return ok;
}

std::expected<boost::json::value, std::string> evaluate(Webview& view, std::string script,
                                                        std::chrono::milliseconds timeout) {
  // Empty means no answer yet, while a held error means the webview reported a failure. Just a
  // held string goes on to the JSON parser.
  std::optional<std::expected<std::string, WebviewError>> answer;
  view.evaluate(std::move(script),
                [&answer](std::expected<std::string, WebviewError> result) { answer = result; });
  if (!pump_until([&] { return answer.has_value(); }, timeout)) {
    return std::unexpected(std::string("the page did not answer in time"));
  }
  if (!*answer) return std::unexpected(answer->error().message);
  auto value = json::parse(**answer);
  if (!value) return std::unexpected(str_cat("unreadable result: ", value.error()));
  return *value;
}

std::expected<ProgramResult, std::string> run_program_pumping(const std::vector<std::string>& argv,
                                                              std::chrono::milliseconds timeout) {
  auto child = Child::start(argv);
  if (!child) return std::unexpected(child.error());
  if (!pump_until([&] { return child->poll().has_value(); }, timeout)) {
    // Returning destroys child, whose destructor ends the program if it still runs.
    return std::unexpected(str_cat(argv[0], " did not finish in time"));
  }
  return ProgramResult{*child->poll(), child->output()};
}

}  // namespace orv::webview::testing
