// orvandale-launcher --self-update as a player's copy runs it: a launcher 0.7.1 published with
// orvandale-publish and served by nginx on 127.0.0.1, a copy of launcher 0.7.0 in a folder of
// the test's own that replaces itself with it and goes on as the new program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/str_cat.hpp"
#include "net/testing/nginx_server.hpp"
#include "webview/testing/x_session.hpp"

namespace orv::app {
namespace {

namespace fs = std::filesystem;
namespace wt = webview::testing;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class SelfUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() / str_cat("orv-self-update-", ::getpid(), "-", info->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin");
    fs::create_directories(updates());
    fs::copy_file(ORV_LAUNCHER_PATH, launcher());
    auto nginx = orv::testing::NginxServer::start(root_ / "served", 1);
    if (!nginx) GTEST_SKIP() << "no nginx on loopback: " << nginx.error();
    nginx_ = *std::move(nginx);

    // The new launcher goes out under the name players have, signed with the development
    // updater key that test builds embed.
    const fs::path next = root_ / "next" / "orvandale-launcher";
    fs::create_directories(next.parent_path());
    fs::copy_file(ORV_NEXT_LAUNCHER_PATH, next);
    auto published = wt::run_program({ORV_PUBLISH_PATH, "launcher-release", "--exe", next.string(),
                                      "--version", "0.7.1", "--key", ORV_UPDATER_KEY, "--url-base",
                                      str_cat(nginx_->base_url(), "updates/v2/launcher/"), "--out",
                                      updates().string()});
    ASSERT_TRUE(published && published->exit_code == 0)
        << (published ? published->output : published.error());
    fs::copy_file(next, updates() / "orvandale-launcher");
  }

  void TearDown() override {
    nginx_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path launcher() const { return root_ / "bin" / "orvandale-launcher"; }
  fs::path updates() const { return root_ / "served" / "updates" / "v2" / "launcher"; }

  // Runs the copy with --self-update; the website refuses connections, so the fallback
  // (nginx, or nothing at all) answers.
  wt::ProgramResult self_update(bool fallback_up = true) {
    const fs::path settings = root_ / "settings.json";
    std::ofstream(settings) << R"({"website": "https://127.0.0.1:1", "launcher_update_fallback": ")"
                            << (fallback_up
                                    ? nginx_->base_url().substr(0, nginx_->base_url().size() - 1)
                                    : std::string("http://127.0.0.1:1"))
                            << R"(", "update_base_urls": ["http://127.0.0.1:1/updates/v2/"]})";
    auto ran = wt::run_program({launcher().string(), "--self-update", "--config", settings.string(),
                                "--game", (root_ / "game").string()});
    EXPECT_TRUE(ran.has_value()) << ran.error();
    return ran ? *ran : wt::ProgramResult{};
  }

  std::string version() const {
    auto ran = wt::run_program({launcher().string(), "--version"});
    return ran && ran->exit_code == 0 ? ran->output : std::string();
  }

  fs::path root_;
  std::unique_ptr<orv::testing::NginxServer> nginx_;
};

TEST_F(SelfUpdateTest, ReplacesItselfWithTheSignedLauncherWhichThenRunsInItsPlace) {
  ASSERT_EQ(version(), "orvandale-launcher 0.7.0\n");
  const wt::ProgramResult ran = self_update();
  // The line is the new launcher's: started with the same arguments, it finds itself current.
  EXPECT_EQ(ran.output, "{\"state\":\"current\"}\n");
  EXPECT_EQ(ran.exit_code, 0);
  EXPECT_EQ(version(), "orvandale-launcher 0.7.1\n");
  EXPECT_EQ(read_text(launcher()), read_text(updates() / "orvandale-launcher"));
  const std::string log = read_text(root_ / "game" / "logs" / "launcher.log");
  EXPECT_NE(log.find("launcher update 0.7.0 -> 0.7.1"), std::string::npos) << log;
  // Nothing but the launcher is left in its folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "bin"), fs::directory_iterator()), 1);
}

TEST_F(SelfUpdateTest, ATamperedDownloadOrNoAnswerLeavesTheOldLauncherAsItWas) {
  const std::string before = read_text(launcher());
  {
    std::ofstream(updates() / "orvandale-launcher", std::ios::app | std::ios::binary) << '\0';
    const wt::ProgramResult ran = self_update();
    EXPECT_EQ(ran.exit_code, 1);
    EXPECT_TRUE(ran.output.starts_with(
        R"({"state":"failed","version":"0.7.1","detail":"signature check failed: )"))
        << ran.output;
    const std::string log = read_text(root_ / "game" / "logs" / "launcher.log");
    EXPECT_NE(log.find("launcher update failed: signature check failed: "), std::string::npos)
        << log;
  }
  {
    const wt::ProgramResult ran = self_update(false);
    EXPECT_EQ(ran.exit_code, 1);
    EXPECT_TRUE(ran.output.starts_with(
        R"({"state":"check_failed","detail":"Could not fetch a valid release JSON from the remote)"))
        << ran.output;
  }
  EXPECT_EQ(read_text(launcher()), before);
  EXPECT_EQ(version(), "orvandale-launcher 0.7.0\n");
}

}  // namespace
}  // namespace orv::app
