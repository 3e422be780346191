// orvandale-publish end to end: keygen, sign-pointer, verify-pointer and validate-manifest
// through the built binary, and the round trip into the core's verify_pointer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/sha256.hpp"
#include "verify/manifest.hpp"
#include "verify/pointer.hpp"

namespace orv {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int exit = -1;
  std::string out;
};

std::string quote(const std::string& arg) {
  std::string out = "'";
  for (const char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

ToolRun run(const std::vector<std::string>& args) {
  std::string command = ORV_PUBLISH_PATH;
  for (const auto& a : args) command += " " + quote(a);
  command += " 2>/dev/null";
  ToolRun result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  const int status = ::pclose(pipe);
  result.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::uint64_t now_seconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

std::string timestamp(std::int64_t seconds) {
  const std::time_t t = seconds;
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("orv-publish-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string keygen(const std::string& id) {
    const ToolRun r = run({"keygen", "--out", (dir_ / "keys").string(), "--id", id});
    EXPECT_EQ(r.exit, 0) << r.out;
    std::string pub = read(dir_ / "keys" / (id + ".pub"));
    if (!pub.empty() && pub.back() == '\n') pub.pop_back();
    return pub;
  }

  std::vector<std::string> sign_args(const std::string& id) const {
    const auto now = static_cast<std::int64_t>(now_seconds());
    return {"sign-pointer",
            "--key",
            (dir_ / "keys" / (id + ".key")).string(),
            "--channel",
            "alpha",
            "--release",
            "0.7.0-42",
            "--manifest-sha256",
            std::string(64, 'c'),
            "--seq",
            "12",
            "--min-launcher",
            "0.7.0",
            "--issued",
            timestamp(now - 60),
            "--expires",
            timestamp(now + 86400),
            "--mirror",
            "https://cdn.example/",
            "--mirror",
            "http://192.0.2.1:8092/updates/v2/",
            "--out",
            (dir_ / "site").string()};
  }

  fs::path dir_;
};

TEST_F(PublishTest, KeygenWritesAnOwnerOnlyPrivateKeyAndAHexPublicKey) {
  const std::string pub = keygen("release-1");
  ASSERT_EQ(pub.size(), 64u);
  for (const char c : pub) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << pub;
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "keys" / "release-1.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(dir_ / "keys" / "release-1.key.tmp~"));
  // Never overwrites a key.
  EXPECT_EQ(run({"keygen", "--out", (dir_ / "keys").string(), "--id", "release-1"}).exit, 1);
  EXPECT_EQ(read(dir_ / "keys" / "release-1.pub"), pub + "\n");
}

TEST_F(PublishTest, SignedPointerRoundTripsThroughTheToolAndTheCore) {
  const std::string pub = keygen("release-1");
  const std::string other = keygen("other");
  const ToolRun signed_run = run(sign_args("release-1"));
  ASSERT_EQ(signed_run.exit, 0) << signed_run.out;
  const fs::path pointer = dir_ / "site" / "channels" / "alpha.json";
  const fs::path signature = dir_ / "site" / "channels" / "alpha.json.sig";
  const std::string sig_text = read(signature);
  ASSERT_EQ(sig_text.size(), 89u);
  EXPECT_EQ(sig_text.back(), '\n');

  const ToolRun verified =
      run({"verify-pointer", "--pointer", pointer.string(), "--signature", signature.string(),
           "--key", "release-1=" + other, "--key", "release-2-next=" + pub, "--channel", "alpha",
           "--now", std::to_string(now_seconds()), "--last-seq", "12"});
  EXPECT_EQ(verified.exit, 0) << verified.out;
  EXPECT_NE(verified.out.find(R"("seq":12,"release":"0.7.0-42")"), std::string::npos)
      << verified.out;
  EXPECT_NE(verified.out.find(R"("key_id":"release-2-next"})"), std::string::npos) << verified.out;
  EXPECT_EQ(std::count(verified.out.begin(), verified.out.end(), '\n'), 1);

  auto key = parse_public_key_hex(pub);
  ASSERT_TRUE(key);
  const std::vector<EmbeddedKey> keys = {{"release-1", *key}};
  const auto core = verify_pointer(read(pointer), sig_text, keys, "alpha", now_seconds(), 0);
  ASSERT_TRUE(core) << core.error().display();
  EXPECT_EQ(core->pointer.mirrors.size(), 2u);
  EXPECT_EQ(core->pointer.min_launcher, "0.7.0");

  // Failures print the display text and exit 1.
  const ToolRun replayed =
      run({"verify-pointer", "--pointer", pointer.string(), "--signature", signature.string(),
           "--key", "release-1=" + pub, "--channel", "alpha", "--now",
           std::to_string(now_seconds()), "--last-seq", "13"});
  EXPECT_EQ(replayed.exit, 1);
  EXPECT_EQ(replayed.out, "seq 12 is lower than the last seen 13 (replayed pointer)\n");
  const ToolRun wrong_key =
      run({"verify-pointer", "--pointer", pointer.string(), "--signature", signature.string(),
           "--key", "release-1=" + other, "--channel", "alpha", "--now",
           std::to_string(now_seconds()), "--last-seq", "0"});
  EXPECT_EQ(wrong_key.exit, 1);
  EXPECT_EQ(wrong_key.out, "signature: pointer signature does not verify with any embedded key\n");
  const ToolRun wrong_channel =
      run({"verify-pointer", "--pointer", pointer.string(), "--signature", signature.string(),
           "--key", "release-1=" + pub, "--channel", "beta", "--now", std::to_string(now_seconds()),
           "--last-seq", "0"});
  EXPECT_EQ(wrong_channel.out, "pointer is for channel alpha, not beta\n");
}

TEST_F(PublishTest, SignPointerRefusesWhatTheLauncherWouldReject) {
  keygen("k");
  auto args = sign_args("k");
  auto with = [&](const std::string& flag, const std::string& value) {
    auto copy = args;
    for (std::size_t i = 0; i + 1 < copy.size(); ++i) {
      if (copy[i] == flag) copy[i + 1] = value;
    }
    return copy;
  };
  EXPECT_EQ(run(with("--mirror", "ftp://x/")).exit, 1);
  EXPECT_EQ(run(with("--release", "latest")).exit, 1);
  EXPECT_EQ(run(with("--manifest-sha256", std::string(64, 'C'))).exit, 1);
  EXPECT_EQ(run(with("--min-launcher", "1.0")).exit, 1);
  EXPECT_EQ(run(with("--seq", "0")).exit, 1);
  EXPECT_EQ(run(with("--seq", "9223372036854775808")).exit, 1);
  EXPECT_EQ(run(with("--issued", "2026-01-01 00:00:00Z")).exit, 1);
  EXPECT_FALSE(fs::exists(dir_ / "site"));
  const auto expired = with("--expires", timestamp(static_cast<std::int64_t>(now_seconds()) - 1));
  EXPECT_EQ(run(expired).exit, 1);
  auto allowed = expired;
  allowed.push_back("--allow-expired");
  EXPECT_EQ(run(allowed).exit, 0);
  EXPECT_TRUE(fs::exists(dir_ / "site" / "channels" / "alpha.json.sig"));
}

TEST_F(PublishTest, UsageErrorsExitTwo) {
  EXPECT_EQ(run({}).exit, 2);
  EXPECT_EQ(run({"nonsense"}).exit, 2);
  EXPECT_EQ(run({"keygen", "--out", dir_.string()}).exit, 2);
  EXPECT_EQ(run({"keygen", "--out", dir_.string(), "--id", "a", "--bogus", "1"}).exit, 2);
  EXPECT_EQ(run({"verify-pointer", "--pointer", "p", "--signature", "s", "--key", "bad",
                 "--channel", "alpha", "--now", "1", "--last-seq", "0"})
                .exit,
            2);
}

TEST_F(PublishTest, ValidateManifestPrintsTheSummary) {
  const std::string h(64, 'd');
  const std::string manifest =
      R"({"schema":1,"release":"0.7.0-42","exe":"game.exe","args":[],"files":[)"
      R"({"p":"game.exe","h":")" +
      h +
      R"(","s":10,"z":"raw"},)"
      R"({"p":"data/a","h":")" +
      h +
      R"(","s":32,"z":"zstd","zs":8,"k":0,"o":0}],)"
      R"("packs":[{"h":")" +
      h + R"(","s":8}]})";
  const fs::path file = dir_ / "m.json";
  std::ofstream(file, std::ios::binary) << manifest;
  const ToolRun ok = run({"validate-manifest", "--manifest", file.string(), "--sha256",
                          sha256_hex(manifest), "--release", "0.7.0-42"});
  EXPECT_EQ(ok.exit, 0);
  EXPECT_EQ(ok.out, R"({"release":"0.7.0-42","files":2,"packs":1,"bytes":42})"
                    "\n");
  const ToolRun bad = run({"validate-manifest", "--manifest", file.string(), "--sha256",
                           sha256_hex(manifest), "--release", "0.7.0-43"});
  EXPECT_EQ(bad.exit, 1);
  EXPECT_EQ(bad.out, "manifest schema or release name differs\n");
}

// build writes a tree whose manifest the launcher's own validation accepts, prints the line
// sign-pointer needs, and refuses names the path rules refuse.
TEST_F(PublishTest, BuildWritesAValidTreeAndRefusesUnsafeNames) {
  const fs::path game = dir_ / "game";
  fs::create_directories(game / "bin");
  std::ofstream(game / "bin" / "Game.exe") << std::string(4000, 'x');
  for (int i = 0; i < 5; ++i) std::ofstream(game / ("f" + std::to_string(i))) << i;
  const std::vector<std::string> args{"build",
                                      "--from",
                                      game.string(),
                                      "--release",
                                      "0.7.0-42",
                                      "--exe",
                                      "bin/game.exe",
                                      "--arg",
                                      "--user",
                                      "--arg",
                                      "{user}",
                                      "--out",
                                      (dir_ / "mirror").string()};
  const ToolRun built = run(args);
  ASSERT_EQ(built.exit, 0);
  const fs::path manifest = dir_ / "mirror" / "releases" / "0.7.0-42.json";
  const std::string h = sha256_hex(read(manifest));
  EXPECT_EQ(built.out, R"({"release":"0.7.0-42","manifest_sha256":")" + h +
                           R"(","files":6,"bytes":4005})"
                           "\n");
  const ToolRun valid = run({"validate-manifest", "--manifest", manifest.string(), "--sha256", h,
                             "--release", "0.7.0-42"});
  EXPECT_EQ(valid.exit, 0);
  EXPECT_EQ(valid.out, R"({"release":"0.7.0-42","files":6,"packs":1,"bytes":4005})"
                       "\n");
  EXPECT_EQ(run(args).out, built.out);  // deterministic
  std::vector<std::string> unnamed = args;
  unnamed[4] = "latest";  // no release name a pointer could carry
  EXPECT_EQ(run(unnamed).exit, 2);
  std::ofstream(game / "aux.txt") << "x";
  const ToolRun refused = run(args);
  EXPECT_EQ(refused.exit, 1);
  EXPECT_EQ(refused.out, "");
}

}  // namespace
}  // namespace orv
