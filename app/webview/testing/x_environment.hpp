// A GoogleTest environment that starts the private X display before any test of the
// binary runs and ends it after the last. Register it once per test binary with
// ::testing::AddGlobalTestEnvironment(new XEnvironment).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "webview/testing/x_session.hpp"

namespace orv::webview::testing {

class XEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
  // The session's private folder; valid while tests run.
  static std::filesystem::path root();

 private:
  static std::unique_ptr<XSession> session_;
};

}  // namespace orv::webview::testing
