// For in-process window tests: turn the window thread's event loop while a test waits, so
// the page, the webview and X tools acting on the window can make progress. Call these on
// the thread that created the webview.
#pragma once

#include <boost/json/value.hpp>
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "webview/testing/x_session.hpp"
#include "webview/webview.hpp"

namespace orv::webview::testing {

// Runs the event loop until `done` returns true or `timeout` passes; returns `done()`.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s);

// Runs `script` in the page (an async function body) and returns what it returned.
[[nodiscard]] std::expected<boost::json::value, std::string> evaluate(
    Webview& view, std::string script, std::chrono::milliseconds timeout = 60s);

// Runs a program to its end while the event loop keeps turning.
[[nodiscard]] std::expected<ProgramResult, std::string> run_program_pumping(
    const std::vector<std::string>& argv, std::chrono::milliseconds timeout = 60s);

}  // namespace orv::webview::testing
