/*
 * Keeps one XSession in a static pointer from SetUp() to TearDown(), so tests reach its folder
 * without the environment object.
 */
#include "webview/testing/x_environment.hpp"

namespace orv::webview::testing {

std::unique_ptr<XSession> XEnvironment::session_;

void XEnvironment::SetUp() {
  auto session = XSession::start();
  ASSERT_TRUE(session.has_value()) << session.error();
  session_ = *std::move(session);
}

void XEnvironment::TearDown() { session_.reset(); }

std::filesystem::path XEnvironment::root() { return session_->root(); }

}  // namespace orv::webview::testing
