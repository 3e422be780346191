// Shared set-up of the fetcher and transfer tests: a temporary data folder with its store,
// a fault mirror, a client with short time-outs, and recorders for log lines and events.
#pragma once

#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/sha256.hpp"
#include "net/fetcher.hpp"
#include "net/testing/fault_mirror.hpp"
#include "platform/testing/fault_platform.hpp"
#include "platform/testing/files.hpp"
#include "store/blob_store.hpp"
#include "store/store_layout.hpp"

namespace orv::testing {

// Gives each test its own store folder, mirror and client, and hands the code under test a
// FetchEnv whose callbacks record what happens. A test can build an entry and its bytes with the
// static helpers, serve them from mirror_, run the code with env(), then read logs() or
// progress_events(). Callbacks and readers share mu_, so they may run on different threads. The
// callbacks hold the fixture's address and must not outlive it.
class FetchFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(create_store_folders(platform_, root_));
    config_.retry_backoff_base = std::chrono::milliseconds(5);
    config_.retry_backoff_cap = std::chrono::milliseconds(40);
    config_.http.user_agent = "OrvandaleLauncher/test";
    config_.http.io_timeout = std::chrono::milliseconds(1000);
    config_.http.connect_timeout = std::chrono::milliseconds(2000);
  }
  HttpClient& http() {
    // Made on first use, so a test can still change config_.http before its first call to http()
    // or env().
    if (!http_) {
      http_ = std::make_unique<HttpClient>(config_.http);
    }
    return *http_;
  }

  FetchEnv env() {
    return FetchEnv{http(),
                    platform_,
                    root_,
                    config_,
                    pause_,
                    [this](LogLevel level, std::string_view message) {
                      std::lock_guard lock(mu_);
                      logs_.push_back(std::string(to_string(level)) + " " + std::string(message));
                    },
                    [this](Event e) {
                      // The hook runs before mu_ is taken, so it may call logs() or
                      // progress_events() itself; under the lock that would deadlock, as
                      // std::mutex is not recursive.
                      if (on_event_) on_event_(e);
                      std::lock_guard lock(mu_);
                      events_.push_back(std::move(e));
                    },
                    [this](Phase phase) {
                      std::lock_guard lock(mu_);
                      phases_.push_back(phase);
                    }};
  }

  std::vector<std::string> logs() {
    std::lock_guard lock(mu_);
    return logs_;
  }
  std::vector<Progress> progress_events() {
    std::lock_guard lock(mu_);
    std::vector<Progress> out;
    for (const Event& e : events_) {
      if (const auto* p = std::get_if<event::ProgressMade>(&e)) out.push_back(p->progress);
    }
    return out;
  }

  static std::string zstd(std::string_view data, int level = 3) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level));
    return out;
  }
  static std::string content(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    // The same seed gives the same letters, and a shorter result is a prefix of a longer one. With
    // seed 0, x starts at 1 and becomes 1015568748, whose top byte is 60; 60 % 7 is 4, so the
    // first letter is 'e'.
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : out) {
      x = x * 1664525u + 1013904223u;
      c = static_cast<char>('a' + (x >> 24) % 7);  // compressible, not trivially
    }
    return out;
  }
  static FileEntry raw_entry(std::string_view data, std::string p) {
    return FileEntry{std::move(p), sha256_hex(data), data.size(), "raw", {}, {}, {}, {}};
  }
  // The entry and its transfer form.
  static std::pair<FileEntry, std::string> zstd_entry(std::string_view data, std::string p) {
    std::string frame = zstd(data);
    // Hash and size describe the unpacked data; only frame.size() counts the packed bytes.
    FileEntry e{std::move(p), sha256_hex(data), data.size(), "zstd", frame.size(), {}, {}, {}};
    return {e, frame};
  }
  static std::string blob_key(const FileEntry& e) {
    return "blobs/" + e.h.substr(0, 2) + "/" + e.h;
  }
  static std::string read(const std::filesystem::path& path) { return read_text(path); }
  static void write(const std::filesystem::path& path, std::string_view text) {
    write_text(path, text);
  }
  std::uint64_t part_size(const FileEntry& e) {
    std::error_code ec;
    auto n = std::filesystem::file_size(part_path(root_, e.h), ec);
    // A missing part file counts as 0, the same as an empty one.
    return ec ? 0 : n;
  }

  FaultPlatform platform_;
  TempFolder temp_;
  // Initialised from temp_, which must stay declared above it.
  std::filesystem::path root_ = temp_.path();  // a test may put the data folder elsewhere
  // The transfer's settings, with short back-offs and time-outs.
  NetSettings config_;
  PauseControl pause_;
  FaultMirror mirror_;
  std::unique_ptr<HttpClient> http_;
  std::function<void(const Event&)> on_event_;
  std::mutex mu_;
  std::vector<std::string> logs_;
  std::vector<Event> events_;
  std::vector<Phase> phases_;
};

}  // namespace orv::testing
