// Integration: a release of many files built by the release builder, served by a real
// nginx on 127.0.0.1 (started and stopped by this test), downloaded through packs and
// loose blobs by the launcher's fetch with its 16 workers; every committed blob is hashed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <fstream>
#include <set>
#include <sstream>

#include "net/pack_transfer.hpp"
#include "net/testing/nginx_server.hpp"
#include "release_builder/release_builder.hpp"
#include "store/blob_store.hpp"
#include "store/store_layout.hpp"
#include "verify/manifest.hpp"

namespace orv {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Nginx, DownloadsAReleaseThroughPacksAndLooseBlobs) {
  const fs::path root = fs::temp_directory_path() / ("orv-nginx-it-" + std::to_string(::getpid()));
  fs::remove_all(root);
  // 600 game files: small ones (packed), medium and a few large compressible ones (loose).
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  for (int i = 0; i < 600; ++i) {
    std::size_t size = i % 50 == 0 ? (3u << 20) + static_cast<std::size_t>(i)
                                   : 200 + static_cast<std::size_t>((i * 7919) % 60000);
    std::string data(size, '\0');
    const bool noisy = i % 3 == 0;
    for (std::size_t j = 0; j < size; ++j) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      data[j] = noisy ? static_cast<char>(x >> 56) : static_cast<char>('a' + (x >> 60));
    }
    const fs::path p = root / "game" / ("dir" + std::to_string(i % 7)) / ("f" + std::to_string(i));
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
  }
  std::ofstream(root / "game" / "game.exe") << "MZ";
  publish::BuildOptions options;
  options.from = root / "game";
  options.release = "9.9-1";
  options.exe = "game.exe";
  options.out = root / "mirror";
  options.pack_size_limit = 4u << 20;
  options.is_safe_path = [](std::string_view) { return true; };
  auto built = publish::build_release(options);
  ASSERT_TRUE(built) << built.error();

  auto server = testing::NginxServer::start(root / "mirror");
  if (!server) {
    fs::remove_all(root);
    GTEST_SKIP() << server.error();
  }
  auto read_back = read_manifest(read(root / "mirror" / "releases" / "9.9-1.json"));
  ASSERT_TRUE(read_back) << read_back.error();
  const Manifest& manifest = *read_back;
  ASSERT_FALSE(manifest.packs.empty());

  const fs::path data = root / "data";
  Platform& platform = Platform::native();
  ASSERT_TRUE(create_store_folders(platform, data));
  const NetSettings settings;
  HttpClient http(settings.http);
  PauseControl pause;
  std::vector<std::string> lines;
  std::mutex mu;
  FetchEnv env{http,
               platform,
               data,
               settings,
               pause,
               [&](LogLevel level, std::string_view m) {
                 std::lock_guard lock(mu);
                 lines.push_back(std::string(to_string(level)) + " " + std::string(m));
               },
               [](Event) {},
               [](Phase) {}};
  // Half a second of the nginx going away would be a failure; it stays up throughout.
  auto got = fetch_release_blobs(env, manifest, {(*server)->base_url()});
  ASSERT_TRUE(got) << to_diagnostic(got.error());
  std::uint64_t transfer = 0;
  std::set<std::string> seen;
  for (const FileEntry& e : manifest.files) {
    auto hashed = hash_file(platform, blob_path(data, e.h));
    ASSERT_TRUE(hashed) << e.p;
    EXPECT_EQ(hashed->sha256, e.h) << e.p;
    EXPECT_EQ(hashed->size, e.s) << e.p;
    if (seen.insert(e.h).second) transfer += e.transfer_size();
  }
  EXPECT_EQ(*got, transfer);
  EXPECT_TRUE(fs::is_empty(data / "store" / "tmp"));
  // Requests: one per pack segment and one per loose blob, nothing retried.
  std::size_t loose = 0;
  for (const FileEntry& e : manifest.files) loose += !e.k.has_value();
  EXPECT_LE(http.requests_sent(), loose + manifest.packs.size() * 2 + 2);
  EXPECT_EQ((*server)->requests(), http.requests_sent());
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines[0].starts_with("info 9.9-1: ")) << lines[0];
  for (const auto& l : lines) EXPECT_FALSE(l.starts_with("warn")) << l;

  // A second fetch finds everything present.
  got = fetch_release_blobs(env, manifest, {(*server)->base_url()});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 0u);
  auto copies = materialise_release(platform, data, manifest);
  ASSERT_TRUE(copies);
  EXPECT_EQ(*copies, 0u);
  EXPECT_EQ(read(data / "releases" / "9.9-1" / "dir3" / "f3"), read(root / "game" / "dir3" / "f3"));
  server->reset();
  fs::remove_all(root);
}

}  // namespace
}  // namespace orv
