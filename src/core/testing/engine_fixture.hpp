// The core end to end, in process: releases built by the publisher's builder, signed with
// the development key and served by the fault mirror on 127.0.0.1, installed, repaired,
// played with the test game and moved.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/open_folder.hpp"
#include "core/testing/mirror_release.hpp"
#include "core/testing/test_support.hpp"
#include "net/testing/fault_mirror.hpp"
#include "platform/testing/fault_platform.hpp"
#include "verify/testing/test_signing.hpp"

namespace orv::testing {

class EngineFixture : public ::testing::Test {
 protected:
  std::filesystem::path game() const { return temp_.path() / "game"; }

  Config config() const {
    Config c;
    c.game_folder = game();
    c.update_base_urls = {mirror_.base_url()};
    c.retry_backoff_base = std::chrono::milliseconds(2);
    c.retry_backoff_cap = std::chrono::milliseconds(10);
    c.io_timeout = std::chrono::milliseconds(2000);
    c.connect_timeout = std::chrono::milliseconds(2000);
    return c;
  }

  std::shared_ptr<OpenFolder> open(Config c) {
    auto core = OpenFolder::open(std::move(c), events_.sink(), platform_);
    EXPECT_TRUE(core) << (core ? "" : to_json(core.error()));
    return core ? *core : nullptr;
  }
  std::shared_ptr<OpenFolder> open() { return open(config()); }

  // Builds the release into the mirror and returns its manifest's SHA-256.
  std::string build(const Release& release) {
    return put_release(mirror_, temp_.path(), ORV_TEST_GAME_PATH, release).manifest_sha256;
  }

  // Publishes a signed pointer to `release`.
  void point(const std::string& release, const std::string& sha, std::uint64_t seq,
             std::string min_launcher = "0.7.0",
             std::chrono::seconds expires_in = std::chrono::hours(240)) {
    put_pointer(mirror_, key_,
                {.release = release,
                 .manifest_sha256 = sha,
                 .seq = seq,
                 .min_launcher = std::move(min_launcher),
                 .expires_in = expires_in,
                 .mirrors = pointer_mirrors_});
  }

  void publish(const Release& release, std::uint64_t seq) {
    point(release.name, build(release), seq);
  }

  static Release release(std::string name, std::vector<std::string> args = {"--exit=0"}) {
    return small_release(std::move(name), std::move(args));
  }

  Status last_status() const { return events_.of<event::StatusChanged>().back().status; }

  TempFolder temp_;
  FaultPlatform platform_;
  EventRecorder events_;
  FaultMirror mirror_;
  // The content mirrors the pointers list; the fault mirror alone when empty.
  std::vector<std::string> pointer_mirrors_;
  KeyPair key_ = dev_key_pair("release-1");
};

}  // namespace orv::testing
