#include "release_builder/release_builder.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "base/sha256.hpp"
#include "net/pack_transfer.hpp"
#include "net/testing/fault_mirror.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/skip.hpp"
#include "store/blob_store.hpp"
#include "store/store_layout.hpp"
#include "verify/manifest.hpp"

namespace orv::publish {
namespace {

using testing::TempFolder;

namespace fs = std::filesystem;

// A stand-in for the manifest's path rule, enough for these tests.
bool simple_path_rule(std::string_view p) {
  return !p.empty() && p.find(':') == std::string_view::npos &&
         p.find('\\') == std::string_view::npos && !p.ends_with('.') && !p.ends_with(' ');
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class Builder : public ::testing::Test {
 protected:
  void SetUp() override {
    write(root_ / "game" / "bin" / "game.exe", std::string(5000, 'x'));
    write(root_ / "game" / "readme.txt", "hello");
    write(root_ / "game" / "data" / "same1.dat", "identical content");
    write(root_ / "game" / "data" / "same2.dat", "identical content");
    std::string noise;
    std::uint64_t x = 88172645463325252ull;
    for (int i = 0; i < 4000; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      noise += static_cast<char>(x >> 56);
    }
    write(root_ / "game" / "data" / "noise.bin", noise);
    for (int i = 0; i < 6; ++i) {
      write(root_ / "game" / "small" / ("s" + std::to_string(i)),
            std::string(300 + i, static_cast<char>('a' + i)));
    }
  }
  BuildOptions options(const fs::path& out) {
    BuildOptions o;
    o.from = root_ / "game";
    o.release = "2026.12.15-1";
    o.exe = "bin/game.exe";
    o.args = {"--user", "{user}"};
    o.out = out;
    o.is_safe_path = simple_path_rule;
    return o;
  }
  TempFolder temp_;
  const fs::path root_ = temp_.path();
};

TEST_F(Builder, WritesBlobsPacksAndManifest) {
  auto built = build_release(options(root_ / "m1"));
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->files, 11u);
  const std::string text = read(root_ / "m1" / "releases" / "2026.12.15-1.json");
  EXPECT_EQ(built->manifest_sha256, sha256_hex(text));
  EXPECT_EQ(built->json_line(),
            "{\"release\":\"2026.12.15-1\",\"manifest_sha256\":\"" + built->manifest_sha256 +
                "\",\"files\":11,\"bytes\":" + std::to_string(built->bytes) + "}");
  const auto m = boost::json::parse(text).as_object();
  EXPECT_EQ(m.at("exe").as_string(), "bin/game.exe");
  const auto& files = m.at("files").as_array();
  ASSERT_EQ(files.size(), 11u);
  EXPECT_EQ(files[0].as_object().at("p").as_string(), "bin/game.exe");  // byte order
  // Equal files are one blob.
  std::set<std::string> hashes;
  for (const auto& f : files) hashes.insert(std::string(f.as_object().at("h").as_string()));
  EXPECT_EQ(hashes.size(), 10u);
  std::size_t blobs = 0;
  for (const auto& e : fs::recursive_directory_iterator(root_ / "m1" / "blobs")) {
    blobs += e.is_regular_file();
  }
  EXPECT_EQ(blobs, 10u);
  // The compressible executable travels as zstd, the noise raw; small ones sit in a pack.
  for (const auto& f : files) {
    const auto& o = f.as_object();
    if (o.at("p").as_string() == "bin/game.exe") {
      EXPECT_EQ(o.at("z").as_string(), "zstd");
    }
    if (o.at("p").as_string() == "data/noise.bin") {
      EXPECT_EQ(o.at("z").as_string(), "raw");
    }
    EXPECT_TRUE(o.contains("k"));
  }
  ASSERT_EQ(m.at("packs").as_array().size(), 1u);
}

TEST_F(Builder, DeterministicOutput) {
  auto a = build_release(options(root_ / "a"));
  auto b = build_release(options(root_ / "b"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->manifest_sha256, b->manifest_sha256);
  for (const auto& e : fs::recursive_directory_iterator(root_ / "a")) {
    if (!e.is_regular_file()) continue;
    const auto rel = fs::relative(e.path(), root_ / "a");
    EXPECT_EQ(read(e.path()), read(root_ / "b" / rel)) << rel;
  }
}

TEST_F(Builder, RefusedNamesAreEachNamed) {
  ORV_SKIP_ON_WINDOWS(
      "Windows file names hold no colon and end in no dot, so these files "
      "cannot be made there");
  write(root_ / "game" / "bad:name", "x");
  write(root_ / "game" / "dir" / "trailing.", "y");
  auto built = build_release(options(root_ / "m"));
  ASSERT_FALSE(built);
  EXPECT_NE(built.error().find("path refused: bad:name"), std::string::npos) << built.error();
  EXPECT_NE(built.error().find("path refused: dir/trailing."), std::string::npos) << built.error();
  auto o = options(root_ / "m");
  o.exe = "missing.exe";
  fs::remove(root_ / "game" / "bad:name");
  fs::remove(root_ / "game" / "dir" / "trailing.");
  EXPECT_EQ(build_release(o).error(), "exe missing.exe is not a listed file");

  // The launcher would delete a release folder named ".-1" at every start.
  o = options(root_ / "m");
  o.release = ".-1";
  EXPECT_EQ(build_release(o).error(), "release name .-1 is not one a channel pointer can carry");
  EXPECT_FALSE(fs::exists(root_ / "m" / "releases"));
}

TEST_F(Builder, NoPacksBelowTheMinimum) {
  auto o = options(root_ / "m");
  o.pack_min_files = 100;
  auto built = build_release(o);
  ASSERT_TRUE(built);
  const auto m =
      boost::json::parse(read(root_ / "m" / "releases" / "2026.12.15-1.json")).as_object();
  EXPECT_TRUE(m.at("packs").as_array().empty());
  for (const auto& f : m.at("files").as_array()) EXPECT_FALSE(f.as_object().contains("k"));
}

// A fresh install fetches a whole pack in as few range requests as its size allows: the
// builder lays files out so that the launcher's requests end at file boundaries, where a pack
// filled blindly up to its limit takes one request more.
TEST_F(Builder, WholePacksNeedNoExtraRequest) {
  EXPECT_EQ(BuildOptions{}.pack_request_span, kPackMaxSpan);
  fs::remove_all(root_ / "game" / "small");
  std::uint64_t x = 2463534242ull;
  const auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  // Incompressible files of 700,000 bytes: 11 fit in one request, 23 in a pack filled up to
  // its 16 MiB, which would then take three requests where two hold 22 of them.
  constexpr std::uint64_t kFile = 700000;
  for (int i = 0; i < 60; ++i) {
    std::string body(kFile, '\0');
    for (std::size_t at = 0; at < body.size(); at += 8) {
      const std::uint64_t word = next();
      std::memcpy(body.data() + at, &word, std::min<std::size_t>(8, body.size() - at));
    }
    write(root_ / "game" / "many" / ("f" + std::to_string(i)), body);
  }
  BuildOptions o = options(root_ / "m");
  o.pack_size_limit = 16u << 20;
  ASSERT_TRUE(build_release(o));
  auto manifest = read_manifest(read(root_ / "m" / "releases" / "2026.12.15-1.json"));
  ASSERT_TRUE(manifest) << manifest.error();
  ASSERT_GE(manifest->packs.size(), 3u);

  // Every blob once, as a fresh install asks for them.
  std::vector<FileEntry> needed;
  std::set<std::string> seen;
  for (const FileEntry& e : manifest->files) {
    if (seen.insert(e.h).second) needed.push_back(e);
  }
  const TransferPlan plan = plan_transfer(needed, {}, manifest->packs);
  std::vector<std::uint64_t> requests(manifest->packs.size());
  for (const PackSegment& segment : plan.segments) ++requests[segment.pack];
  for (std::size_t k = 0; k < manifest->packs.size(); ++k) {
    const std::uint64_t size = manifest->packs[k].s;
    EXPECT_LE(size, o.pack_size_limit);
    EXPECT_EQ(requests[k], (size + kPackMaxSpan - 1) / kPackMaxSpan) << "pack " << k;
    // Every pack but the last is nearly full: no more than one file's room left per request.
    if (k + 1 < manifest->packs.size()) {
      EXPECT_GT(size, o.pack_size_limit - requests[k] * kFile);
    }
  }
}

// The tree a build writes is what the fetcher reads: serve it and fetch every blob.
TEST_F(Builder, FetchedTreeCommitsEveryBlob) {
  auto built = build_release(options(root_ / "m"));
  ASSERT_TRUE(built);
  orv::testing::FaultMirror mirror;
  for (const auto& e : fs::recursive_directory_iterator(root_ / "m")) {
    if (e.is_regular_file()) {
      mirror.put(fs::relative(e.path(), root_ / "m").generic_string(), read(e.path()));
    }
  }
  auto read_back = read_manifest(read(root_ / "m" / "releases" / "2026.12.15-1.json"));
  ASSERT_TRUE(read_back) << read_back.error();
  const Manifest& manifest = *read_back;
  const fs::path data = root_ / "data";
  Platform& platform = Platform::native();
  ASSERT_TRUE(create_store_folders(platform, data));
  const NetSettings settings;
  HttpClient http(settings.http);
  PauseControl pause;
  FetchEnv env{http,         platform,    data, settings, pause, [](LogLevel, std::string_view) {},
               [](Event) {}, [](Phase) {}};
  auto got = fetch_release_blobs(env, manifest, {mirror.base_url()});
  ASSERT_TRUE(got) << to_diagnostic(got.error());
  for (const FileEntry& e : manifest.files) {
    auto hashed = hash_file(platform, blob_path(data, e.h));
    ASSERT_TRUE(hashed);
    EXPECT_EQ(hashed->sha256, e.h);
  }
  EXPECT_EQ(mirror.requests().size(), 1u);  // every file is small: one request for the pack
  auto copies = materialise_release(platform, data, manifest);
  ASSERT_TRUE(copies);
  EXPECT_EQ(read(data / "releases" / manifest.release / "readme.txt"), "hello");
}

}  // namespace
}  // namespace orv::publish
