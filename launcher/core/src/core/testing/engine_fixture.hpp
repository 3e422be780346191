// The core end to end, in process: releases built by the publisher's builder, signed with
// the development key and served by the fault mirror on 127.0.0.1, installed, repaired,
// played with the test game and moved.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/time_text.hpp"
#include "core/open_folder.hpp"
#include "core/testing/test_support.hpp"
#include "net/testing/fault_mirror.hpp"
#include "platform/testing/fault_platform.hpp"
#include "release_builder/release_builder.hpp"
#include "verify/manifest.hpp"
#include "verify/testing/test_signing.hpp"

namespace orv::testing {

// What a test wants published. build() copies the test game to "bin/game" after writing `files`,
// so content given under that path is replaced.
struct Release {
  std::string name;
  std::map<std::string, std::string> files;  // path -> content; the game is "bin/game"
  std::vector<std::string> args;
};

class EngineFixture : public ::testing::Test {
 protected:
  std::filesystem::path game() const { return temp_.path() / "game"; }

  Config config() const {
    Config c;
    c.game_folder = game();
    c.update_base_urls = {mirror_.base_url()};
    // Back-off of a few milliseconds lets tests that exhaust the retries end quickly.
    c.retry_backoff_base = std::chrono::milliseconds(2);
    c.retry_backoff_cap = std::chrono::milliseconds(10);
    c.io_timeout = std::chrono::milliseconds(2000);
    c.connect_timeout = std::chrono::milliseconds(2000);
    return c;
  }

  // A failed open is recorded as a test failure but does not stop the test: the caller gets a null
  // pointer.
  std::shared_ptr<OpenFolder> open(Config c) {
    auto core = OpenFolder::open(std::move(c), events_.sink(), platform_);
    EXPECT_TRUE(core) << (core ? "" : to_json(core.error()));
    return core ? *core : nullptr;
  }
  std::shared_ptr<OpenFolder> open() { return open(config()); }

  // Builds the release into the mirror and returns its manifest's SHA-256.
  std::string build(const Release& release) {
    // The folder is named after the release and not cleared, so building the same name again also
    // packs files left from the earlier build.
    const std::filesystem::path from = temp_.path() / ("src-" + release.name);
    for (const auto& [path, content] : release.files) write_text(from / path, content);
    // copy_file() does not create parent folders, and `files` need not contain anything under
    // "bin".
    std::filesystem::create_directories(from / "bin");
    std::filesystem::copy_file(ORV_TEST_GAME_PATH, from / "bin" / "game",
                               std::filesystem::copy_options::overwrite_existing);
    const std::filesystem::path out = temp_.path() / ("out-" + release.name);
    auto built = publish::build_release({.from = from,
                                         .release = release.name,
                                         .exe = "bin/game",
                                         .args = release.args,
                                         .out = out,
                                         .is_safe_path = is_safe_path});
    EXPECT_TRUE(built) << (built ? "" : built.error());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
      if (entry.is_regular_file()) {
        // Keys are paths relative to the output folder with forward slashes, so "releases/r1.json"
        // there is served under that same path.
        mirror_.put(std::filesystem::relative(entry.path(), out).generic_string(),
                    read_text(entry.path()));
      }
    }
    return built ? built->manifest_sha256 : "";
  }

  // Publishes a signed pointer to `release`.
  void point(const std::string& release, const std::string& sha, std::uint64_t seq,
             std::string min_launcher = "0.7.0",
             std::chrono::seconds expires_in = std::chrono::hours(240)) {
    const auto now = std::chrono::system_clock::now();
    // The fields hold raw JSON text, so strings bring their own quotes while `seq` stays a bare
    // number.
    PointerFields fields;
    fields.seq = std::to_string(seq);
    fields.release = "\"" + release + "\"";
    fields.manifest_sha256 = "\"" + sha + "\"";
    fields.min_launcher = "\"" + min_launcher + "\"";
    fields.issued = "\"" + format_utc_seconds(now - std::chrono::hours(48)) + "\"";
    // A negative `expires_in` gives a pointer that has already expired.
    fields.expires = "\"" + format_utc_seconds(now + expires_in) + "\"";
    std::string mirrors;
    for (const std::string& m :
         pointer_mirrors_.empty() ? std::vector{mirror_.base_url()} : pointer_mirrors_) {
      // Only the first entry goes without a comma: mirrors a and b become "a","b".
      mirrors += (mirrors.empty() ? "\"" : ",\"") + m + "\"";
    }
    fields.mirrors = "[" + mirrors + "]";
    const std::string json = fields.json();
    mirror_.put("channels/alpha.json", json);
    // The signature covers the exact text served, so both puts must use the same string.
    mirror_.put("channels/alpha.json.sig", sign_base64(key_, json));
  }

  void publish(const Release& release, std::uint64_t seq) {
    // build() runs first as an argument, so the release is on the mirror before a pointer names
    // it.
    point(release.name, build(release), seq);
  }

  // The six data files, 3000 to 3005 bytes of 'a' to 'f', are the same in every release made here;
  // only the readme varies with the name.
  static Release release(std::string name, std::vector<std::string> args = {"--exit=0"}) {
    Release r{std::move(name), {}, std::move(args)};
    r.files["readme.txt"] = "welcome to " + r.name;
    for (int i = 0; i < 6; ++i)
      r.files["data/d" + std::to_string(i)] = std::string(3000 + i, static_cast<char>('a' + i));
    return r;
  }

  // Needs at least one recorded status change, since back() on an empty vector is undefined.
  Status last_status() const { return events_.of<event::StatusChanged>().back().status; }

  // Declared first and so destroyed last: the folder goes after the other members.
  TempFolder temp_;
  FaultPlatform platform_;
  // sink() captures the recorder's address, so a core opened here must stop sending events before
  // the fixture ends.
  EventRecorder events_;
  FaultMirror mirror_;
  // The content mirrors the pointers list; the fault mirror alone when empty.
  std::vector<std::string> pointer_mirrors_;
  KeyPair key_ = dev_key_pair("release-1");
};

}  // namespace orv::testing
