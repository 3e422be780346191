// Releases published into the fault mirror as a publisher would: built by the publisher's
// builder from files the test names, with a pointer signed by a development key. Shared by
// the core's tests and the window's.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "base/time_text.hpp"
#include "core/testing/test_support.hpp"
#include "net/testing/fault_mirror.hpp"
#include "release_builder/release_builder.hpp"
#include "verify/manifest.hpp"
#include "verify/testing/test_signing.hpp"

namespace orv::testing {

struct Release {
  std::string name;
  std::map<std::string, std::string> files;  // path -> content; the game is "bin/game"
  std::vector<std::string> args;
};

// A small release of the test game, which exits 0 unless `args` say otherwise.
inline Release small_release(std::string name, std::vector<std::string> args = {"--exit=0"}) {
  Release r{std::move(name), {}, std::move(args)};
  r.files["readme.txt"] = "welcome to " + r.name;
  for (int i = 0; i < 6; ++i)
    r.files["data/d" + std::to_string(i)] = std::string(3000 + i, static_cast<char>('a' + i));
  return r;
}

struct PublishedRelease {
  std::string manifest_sha256;
  std::map<std::string, std::uint64_t> sizes;  // every path put into the mirror, and its size
};

// Builds `release` from its files under `work` (the test game from `game_path` as
// "bin/game") into `mirror`, with the builder's options as `tweak` leaves them.
inline PublishedRelease put_release(FaultMirror& mirror, const std::filesystem::path& work,
                                    const std::filesystem::path& game_path, const Release& release,
                                    const std::function<void(publish::BuildOptions&)>& tweak = {}) {
  const std::filesystem::path from = work / ("src-" + release.name);
  for (const auto& [path, content] : release.files) write_text(from / path, content);
  std::filesystem::create_directories(from / "bin");
  std::filesystem::copy_file(game_path, from / "bin" / "game",
                             std::filesystem::copy_options::overwrite_existing);
  const std::filesystem::path out = work / ("out-" + release.name);
  publish::BuildOptions options;
  options.from = from;
  options.release = release.name;
  options.exe = "bin/game";
  options.args = release.args;
  options.out = out;
  options.is_safe_path = is_safe_path;
  // Chunked only where a test asks for it: the test game alone passes the 8 MiB of the
  // default in some builds (with sanitizers), which would change what a test counts.
  options.chunk_threshold = std::numeric_limits<std::uint64_t>::max();
  if (tweak) tweak(options);
  auto built = publish::build_release(options);
  EXPECT_TRUE(built) << (built ? "" : built.error());
  PublishedRelease published;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = std::filesystem::relative(entry.path(), out).generic_string();
    std::string content = read_text(entry.path());
    published.sizes[path] = content.size();
    mirror.put(path, std::move(content));
  }
  if (built) published.manifest_sha256 = built->manifest_sha256;
  return published;
}

struct PointerSpec {
  std::string release;
  std::string manifest_sha256;
  std::uint64_t seq = 1;
  std::string min_launcher = "0.7.0";
  std::chrono::seconds expires_in = std::chrono::hours(240);
  std::vector<std::string> mirrors;  // the content mirrors; the fault mirror alone when empty
};

// Publishes the channel "alpha"'s pointer and its signature by `key` into `mirror`.
inline void put_pointer(FaultMirror& mirror, const KeyPair& key, const PointerSpec& spec) {
  const auto now = std::chrono::system_clock::now();
  PointerFields fields;
  fields.seq = std::to_string(spec.seq);
  fields.release = "\"" + spec.release + "\"";
  fields.manifest_sha256 = "\"" + spec.manifest_sha256 + "\"";
  fields.min_launcher = "\"" + spec.min_launcher + "\"";
  fields.issued = "\"" + format_utc_seconds(now - std::chrono::hours(48)) + "\"";
  fields.expires = "\"" + format_utc_seconds(now + spec.expires_in) + "\"";
  std::string mirrors;
  for (const std::string& m :
       spec.mirrors.empty() ? std::vector{mirror.base_url()} : spec.mirrors) {
    mirrors += (mirrors.empty() ? "\"" : ",\"") + m + "\"";
  }
  fields.mirrors = "[" + mirrors + "]";
  const std::string json = fields.json();
  mirror.put("channels/alpha.json", json);
  mirror.put("channels/alpha.json.sig", sign_base64(key, json));
}

}  // namespace orv::testing
