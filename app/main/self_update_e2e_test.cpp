// orvandale-launcher --self-update as a player's copy runs it: a launcher 0.7.1 published with
// orvandale-publish and served by nginx on 127.0.0.1, a copy of launcher 0.7.0 in a folder of
// the test's own that replaces itself with it and goes on as the new program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/str_cat.hpp"
#include "net/testing/fault_mirror.hpp"
#include "net/testing/nginx_server.hpp"
#include "platform/testing/files.hpp"
#include "webview/testing/x_session.hpp"

namespace orv::app {
namespace {

using testing::read_text;
using testing::TempFolder;

namespace fs = std::filesystem;
namespace wt = webview::testing;

class SelfUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "bin");
    fs::create_directories(updates());
    fs::copy_file(ORV_LAUNCHER_PATH, launcher());
    auto nginx = orv::testing::NginxServer::start(root_ / "served", 1);
    if (!nginx) GTEST_SKIP() << "no nginx on loopback: " << nginx.error();
    nginx_ = *std::move(nginx);

    // The new launcher goes out under the name players have, signed with the development
    // updater key that test builds embed.
    fs::create_directories(next().parent_path());
    fs::copy_file(ORV_NEXT_LAUNCHER_PATH, next());
    ASSERT_NO_FATAL_FAILURE(
        publish(str_cat(nginx_->base_url(), "updates/v2/launcher/"), updates()));
    fs::copy_file(next(), updates() / "orvandale-launcher");
  }

  // Publishes the next launcher as 0.7.1 under `url_base`, its document into `out`.
  void publish(const std::string& url_base, const fs::path& out) {
    auto published = wt::run_program(
        {ORV_PUBLISH_PATH, "launcher-release", "--exe", next().string(), "--version", "0.7.1",
         "--key", ORV_UPDATER_KEY, "--url-base", url_base, "--out", out.string()});
    ASSERT_TRUE(published && published->exit_code == 0)
        << (published ? published->output : published.error());
  }

  void TearDown() override { nginx_.reset(); }

  fs::path launcher() const { return root_ / "bin" / "orvandale-launcher"; }
  fs::path next() const { return root_ / "next" / "orvandale-launcher"; }
  fs::path updates() const { return root_ / "served" / "updates" / "v2" / "launcher"; }

  // The copy's --self-update command line; the website refuses connections, so the fallback
  // (`fallback`, with no "/" at its end) answers.
  std::vector<std::string> self_update_command(const std::string& fallback) {
    const fs::path settings = root_ / "settings.json";
    std::ofstream(settings) << R"({"website": "https://127.0.0.1:1", "launcher_update_fallback": ")"
                            << fallback
                            << R"(", "update_base_urls": ["http://127.0.0.1:1/updates/v2/"]})";
    return {launcher().string(), "--self-update", "--config",
            settings.string(),   "--game",        (root_ / "game").string()};
  }

  // Runs the copy with --self-update, the fallback being nginx or nothing at all.
  wt::ProgramResult self_update(bool fallback_up = true) {
    auto ran = wt::run_program(self_update_command(
        fallback_up ? nginx_->base_url().substr(0, nginx_->base_url().size() - 1)
                    : std::string("http://127.0.0.1:1")));
    EXPECT_TRUE(ran.has_value()) << ran.error();
    return ran ? *ran : wt::ProgramResult{};
  }

  // Everything in the launcher's folder but the launcher and its update lock.
  std::vector<std::string> left_beside() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_ / "bin")) {
      const std::string name = entry.path().filename().string();
      if (name != "orvandale-launcher" && name != "orvandale-launcher.update-lock") {
        names.push_back(name);
      }
    }
    return names;
  }

  std::string version() const {
    auto ran = wt::run_program({launcher().string(), "--version"});
    return ran && ran->exit_code == 0 ? ran->output : std::string();
  }

  TempFolder temp_;
  const fs::path root_ = temp_.path();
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
  // Nothing but the launcher and its lock is left in its folder.
  EXPECT_EQ(left_beside(), std::vector<std::string>{});
}

// Two launchers started from one file update it at the same time, one of them while the
// other's download is under way; that download ends whole or is cut. The file in place is
// then the old launcher byte for byte or the signed new one, and each run says which.
TEST_F(SelfUpdateTest, TwoUpdatesAtOnceInstallTheSignedLauncherOrNothing) {
  const std::string old_launcher = read_text(launcher());
  const std::string new_launcher = read_text(next());
  const std::string in_progress =
      R"({"state":"failed","version":"0.7.1","detail":"an update of this launcher is already in progress"})"
      "\n";
  const auto slice = static_cast<std::uint64_t>(new_launcher.size() / 8 + 1);
  struct Case {
    const char* name;
    orv::testing::FaultRule download;  // of the first launcher's request
    bool installed;
  };
  const Case cases[] = {
      // The whole file in eight slices over about two seconds.
      {"downloaded whole",
       {orv::testing::Fault::kSlow, 0, slice, std::chrono::milliseconds(250), 1},
       true},
      // 327,680 bytes, two seconds of silence, and the connection closed.
      {"download cut",
       {orv::testing::Fault::kStall, 0, 327680, std::chrono::milliseconds(2000), 1},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::copy_file(ORV_LAUNCHER_PATH, launcher(), fs::copy_options::overwrite_existing);
    orv::testing::FaultMirror mirror;
    const fs::path site = root_ / "site";
    fs::remove_all(site);
    ASSERT_NO_FATAL_FAILURE(publish(mirror.base_url(), site));
    mirror.put("updates/v2/launcher/latest.json", read_text(site / "latest.json"));
    mirror.put("orvandale-launcher", new_launcher);
    mirror.set_fault("orvandale-launcher", c.download);
    const auto command =
        self_update_command(mirror.base_url().substr(0, mirror.base_url().size() - 1));

    auto first = wt::Child::start(command);
    ASSERT_TRUE(first.has_value()) << first.error();
    // The second starts once the first is downloading, and holds the update's lock.
    ASSERT_TRUE(wt::poll_until([&] { return mirror.request_count("orvandale-launcher") > 0; }));
    const auto second = wt::run_program(command);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(second->output, in_progress);
    EXPECT_EQ(second->exit_code, 1);
    ASSERT_TRUE(first->wait_for(std::chrono::seconds(60)).has_value());
    const std::string first_output = first->output();
    if (c.installed) {
      // The new launcher's line: started in the first one's place, it finds itself current.
      EXPECT_EQ(first_output, "{\"state\":\"current\"}\n");
      EXPECT_EQ(first->poll(), 0);
      EXPECT_TRUE(read_text(launcher()) == new_launcher) << "not the signed new launcher";
    } else {
      EXPECT_TRUE(first_output.starts_with(R"({"state":"failed","version":"0.7.1","detail":")"))
          << first_output;
      EXPECT_EQ(first_output.find("in progress"), std::string::npos) << first_output;
      EXPECT_EQ(first->poll(), 1);
      EXPECT_TRUE(read_text(launcher()) == old_launcher) << "not the old launcher byte for byte";
    }
    // Only the first one fetched the executable.
    EXPECT_EQ(mirror.request_count("orvandale-launcher"), 1u);
    EXPECT_EQ(left_beside(), std::vector<std::string>{});
  }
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
