// The updater against a real nginx on 127.0.0.1 (and the fault mirror where nginx cannot
// misbehave): the update document, the download beside the running executable, the signature
// check, the install in place and the restart request.
#include "update/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "base/json.hpp"
#include "base/str_cat.hpp"
#include "net/testing/fault_mirror.hpp"
#include "net/testing/forwarding_proxy.hpp"
#include "net/testing/nginx_server.hpp"
#include "platform/testing/fault_platform.hpp"
#include "platform/testing/files.hpp"
#include "verify/testing/test_signing.hpp"

namespace orv::update {
namespace {

using testing::read_text;
using testing::TempFolder;
using testing::write_text;

namespace fs = std::filesystem;

std::string document(std::string_view version, std::string_view url, std::string_view signature) {
  return str_cat(R"({"version":")", version, R"(","notes":"","pub_date":"2026-12-15T00:00:00Z",)",
                 R"("platforms":{"linux-x86_64":{"url":")", url, R"(","signature":)",
                 json::serialize(boost::json::string(signature)), "}}}");
}

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(executable(), "the running launcher");
    fs::permissions(executable(), fs::perms::owner_all);
    fs::create_directories(served());
    auto nginx = testing::NginxServer::start(served());
    ASSERT_TRUE(nginx.has_value()) << nginx.error();
    nginx_ = *std::move(nginx);
    for (std::size_t i = 0; i < 300000; ++i) next_.push_back(static_cast<char>((i * 7919) >> 3));
  }

  void TearDown() override { nginx_.reset(); }

  fs::path executable() const { return root_ / "bin" / "orvandale-launcher"; }
  fs::path served() const { return root_ / "served"; }
  std::string document_url() const { return str_cat(nginx_->base_url(), kDocumentPath.substr(1)); }

  // Publishes `bytes` as launcher `version` beside the document, signed as `signature` says.
  void publish(std::string_view version, std::string_view bytes, std::string_view signature,
               std::string_view url = "orvandale-launcher-next") {
    write_text(served() / "updates/v2/launcher/orvandale-launcher-next", bytes);
    write_text(served() / "updates/v2/launcher/latest.json", document(version, url, signature));
  }

  // Signed as the publisher signs `version` for `platform`.
  std::string sign(std::string_view bytes, const testing::MinisignKey& key,
                   std::string_view version = "0.7.1",
                   std::string_view platform = kUpdatePlatform) const {
    return testing::minisign_signature(
        key, bytes, minisign::Algorithm::kPrehashed,
        launcher_trusted_comment(1797292800, "orvandale-launcher-next",
                                 {std::string(version), std::string(platform)}));
  }

  UpdaterSettings settings() const {
    UpdaterSettings s;
    // The first endpoint refuses connections, as a website that is down does.
    s.endpoints = {str_cat("http://127.0.0.1:1", kDocumentPath), document_url()};
    s.running_version = "0.7.0";
    s.user_agent = "OrvandaleLauncher/0.7.0";
    s.key = key_.public_key();
    s.executable = executable();
    s.arguments = {"--self-update", "--config", "settings.json"};
    return s;
  }

  std::unique_ptr<Updater> updater(UpdaterSettings s) {
    auto made = make_updater(std::move(s), platform_);
    EXPECT_TRUE(made.has_value());
    return made ? *std::move(made) : nullptr;
  }
  std::unique_ptr<Updater> updater() { return updater(settings()); }

  fs::path download() const { return executable().string() + ".update~"; }

  // Only the launcher itself is in its folder, with the update lock once an update was
  // prepared: no download left behind.
  bool nothing_left_beside() const {
    for (const auto& entry : fs::directory_iterator(executable().parent_path())) {
      if (entry.path() != executable() && entry.path().filename() != lock_name_) return false;
    }
    return true;
  }

  // The updater after a check that offers a launcher, with the offer.
  std::pair<std::unique_ptr<Updater>, LauncherRelease> offered(UpdaterSettings s) {
    auto u = updater(std::move(s));
    auto offer = u->check();
    EXPECT_TRUE(offer.has_value() && offer->has_value());
    return {std::move(u), offer && *offer ? **offer : LauncherRelease{}};
  }
  std::pair<std::unique_ptr<Updater>, LauncherRelease> offered() { return offered(settings()); }

  static std::expected<void, std::string> fetch(Updater& u, const LauncherRelease& release) {
    return u.download(release, [](std::uint64_t, std::optional<std::uint64_t>) {});
  }

  TempFolder temp_;
  const fs::path root_ = temp_.path();
  testing::FaultPlatform platform_;
  std::unique_ptr<testing::NginxServer> nginx_;
  testing::MinisignKey key_ = testing::make_minisign_key();
  std::string next_;
  const std::string lock_name_ = "orvandale-launcher.update-lock";
};

TEST_F(UpdaterTest, OffersOnlyANewerLauncher) {
  for (const std::string_view version : {"0.7.0", "0.6.12"}) {
    publish(version, next_, sign(next_, key_, version));
    auto offered = updater()->check();
    ASSERT_TRUE(offered.has_value()) << offered.error();
    EXPECT_FALSE(offered->has_value()) << version;
  }
  publish("0.10.0", next_, sign(next_, key_, "0.10.0"));
  auto offered = updater()->check();
  ASSERT_TRUE(offered.has_value() && offered->has_value());
  EXPECT_EQ((*offered)->version, "0.10.0");
  EXPECT_EQ((*offered)->url,
            str_cat(nginx_->base_url(), "updates/v2/launcher/orvandale-launcher-next"));
}

TEST_F(UpdaterTest, InstallsASignedLauncherInPlaceOfTheRunningOneAndAsksToStartIt) {
  publish("0.7.1", next_, sign(next_, key_));
  auto u = updater();
  auto offered = u->check();
  ASSERT_TRUE(offered.has_value() && offered->has_value());
  ASSERT_TRUE(u->prepare_install());

  std::uint64_t received = 0;
  std::vector<std::optional<std::uint64_t>> totals;
  ASSERT_TRUE(u->download(**offered, [&](std::uint64_t length, std::optional<std::uint64_t> total) {
    received += length;
    totals.push_back(total);
  }));
  EXPECT_EQ(received, next_.size());
  ASSERT_FALSE(totals.empty());
  for (const auto& total : totals) EXPECT_EQ(total, next_.size());
  EXPECT_EQ(read_text(executable()), "the running launcher");

  ASSERT_TRUE(u->install());
  EXPECT_EQ(read_text(executable()), next_);
  EXPECT_EQ(::access(executable().c_str(), X_OK), 0);
  EXPECT_TRUE(nothing_left_beside());

  EXPECT_TRUE(u->restart().starts_with("cannot start the new launcher"));
  const auto replaced = platform_.replacements();
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced[0].program, executable());
  std::vector<std::string> arguments = settings().arguments;
  arguments.emplace_back(kAfterUpdateFlag);
  EXPECT_EQ(replaced[0].args, arguments);
}

// The proxy of the player's settings carries the launcher's own update too: both endpoints
// are asked through it, the website's (down here) as a tunnel, the fallback's as a request.
TEST_F(UpdaterTest, TheSettingsProxyCarriesBothEndpoints) {
  publish("99.0.0", next_, sign(next_, key_, "99.0.0"));
  testing::ForwardingProxy proxy;
  Config config;
  config.website = "https://127.0.0.1:1";
  config.launcher_update_fallback = nginx_->base_url().substr(0, nginx_->base_url().size() - 1);
  config.proxy = proxy.url();
  auto made = launcher_updater(config, {}, platform_)();
  ASSERT_TRUE(made.has_value()) << made.error();
  auto offered = (*made)->check();
  ASSERT_TRUE(offered.has_value() && offered->has_value());
  EXPECT_EQ((*offered)->version, "99.0.0");
  EXPECT_EQ(proxy.log(),
            (std::vector<std::string>{"CONNECT 127.0.0.1:1", str_cat("GET ", document_url())}));
}

TEST_F(UpdaterTest, NothingTheKeyDidNotSignIsInstalled) {
  const testing::MinisignKey stranger = testing::make_minisign_key();
  std::string tampered_comment = sign(next_, key_);
  tampered_comment.replace(tampered_comment.find("timestamp:"), 10, "timestamp;");
  struct Case {
    std::string_view name;
    std::string signature;
    bool fetched;  // whether the executable was asked for before the check failed
  };
  const Case cases[] = {
      {"other bytes", sign("another launcher", key_), true},
      {"another key", sign(next_, stranger), false},
      {"trusted comment changed", tampered_comment, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish("0.7.1", next_, c.signature);
    const std::uint64_t before = nginx_->requests();
    auto u = updater();
    auto offered = u->check();
    ASSERT_TRUE(offered.has_value() && offered->has_value());
    ASSERT_TRUE(u->prepare_install());
    auto outcome = u->download(**offered, [](std::uint64_t, std::optional<std::uint64_t>) {});
    if (outcome) outcome = u->install();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(outcome.error().starts_with(kSignatureFailed)) << outcome.error();
    EXPECT_EQ(read_text(executable()), "the running launcher");
    EXPECT_TRUE(nothing_left_beside());
    // The document once, and the executable only when the signature could not be refused
    // before it.
    EXPECT_EQ(nginx_->requests() - before, c.fetched ? 2u : 1u);
  }
}

// The document's version is no one's word: a launcher is installed only as the version its
// signature names, for the platform it names, and only when that is newer than this one.
TEST_F(UpdaterTest, OnlyTheSignedVersionForThisPlatformIsInstalled) {
  const struct {
    const char* name;
    std::string_view offered;
    std::string signature;
    const char* error;  // empty: installed
  } kCases[] = {
      {"an older launcher offered as a newer one", "9.9.9", sign(next_, key_, "0.6.9"),
       "signed for a version other than the one offered"},
      {"offered below what was signed", "0.7.1", sign(next_, key_, "0.7.2"),
       "signed for a version other than the one offered"},
      {"another platform's launcher", "0.7.1", sign(next_, key_, "0.7.1", "windows-x86_64"),
       "signed for another platform"},
      {"a signature naming no version", "0.7.1",
       testing::minisign_signature(key_, next_, minisign::Algorithm::kPrehashed,
                                   "timestamp:1797292800\tfile:orvandale-launcher-next\thashed"),
       "the signature names no version"},
      {"as published", "0.7.1", sign(next_, key_, "0.7.1"), ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    publish(c.offered, next_, c.signature);
    const std::uint64_t before = nginx_->requests();
    auto [u, release] = offered();
    ASSERT_TRUE(u->prepare_install());
    auto outcome = fetch(*u, release);
    if (outcome) outcome = u->install();
    if (std::string_view(c.error).empty()) {
      ASSERT_TRUE(outcome) << outcome.error();
      EXPECT_EQ(read_text(executable()), next_);
      continue;
    }
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), str_cat(kSignatureFailed, c.error));
    // The page's dock shows 90 characters.
    EXPECT_LE(outcome.error().size(), 90u);
    EXPECT_EQ(read_text(executable()), "the running launcher");
    EXPECT_EQ(nginx_->requests() - before, 1u) << "the executable was fetched";
    EXPECT_TRUE(nothing_left_beside());
  }
}

// Whatever reaches the download, a launcher never installs one that is not newer than itself.
TEST_F(UpdaterTest, AnOfferNoNewerThanThisLauncherIsNotFetched) {
  publish("0.7.1", next_, sign(next_, key_));
  const auto [older, release] = offered();
  UpdaterSettings same_version = settings();
  same_version.running_version = "0.7.1";
  auto u = updater(same_version);
  ASSERT_TRUE(u->prepare_install());
  const std::uint64_t before = nginx_->requests();
  EXPECT_EQ(fetch(*u, release),
            std::unexpected(std::string("the offered launcher is not newer than this one")));
  EXPECT_EQ(nginx_->requests(), before);
  EXPECT_EQ(read_text(executable()), "the running launcher");
}

// Started by an update, a launcher installs nothing more in that run, whatever it is offered:
// no server can keep it updating in a loop.
TEST_F(UpdaterTest, ALauncherStartedByAnUpdateInstallsNothingMore) {
  publish("0.7.1", next_, sign(next_, key_, "0.7.1"));
  UpdaterSettings restarted = settings();
  restarted.arguments.emplace_back(kAfterUpdateFlag);
  auto [u, release] = offered(restarted);
  EXPECT_EQ(u->prepare_install(),
            std::unexpected(InstallRefused{Refusal::kNotNow, std::string(kJustUpdated)}));
  EXPECT_FALSE(fetch(*u, release));
  EXPECT_FALSE(u->install());
  EXPECT_EQ(read_text(executable()), "the running launcher");
  // Its own restart, should it come to one, does not pile up the flag.
  std::ignore = u->restart();
  ASSERT_EQ(platform_.replacements().size(), 1u);
  EXPECT_EQ(platform_.replacements()[0].args, restarted.arguments);
}

// Launchers started from one file update it one at a time. The second is told so and fetches
// nothing; a download cut short leaves the old launcher as it was; the next update goes on.
TEST_F(UpdaterTest, OneUpdateAtATimeAndACutDownloadChangesNothing) {
  testing::FaultMirror mirror;
  mirror.put("next", next_);
  mirror.set_fault("next", testing::FaultRule{testing::Fault::kTruncate, 0, 100000, {}, 1});
  publish("0.7.1", next_, sign(next_, key_), str_cat(mirror.base_url(), "next"));
  const std::string old = read_text(executable());
  {
    auto [first, release] = offered();
    ASSERT_TRUE(first->prepare_install());
    auto [second, same] = offered();
    EXPECT_EQ(second->prepare_install(),
              std::unexpected(InstallRefused{Refusal::kNotNow, std::string(kUpdateInProgress)}));
    EXPECT_FALSE(fetch(*second, same));
    EXPECT_EQ(mirror.request_count("next"), 0u);

    const auto cut = fetch(*first, release);
    ASSERT_FALSE(cut);
    EXPECT_EQ(read_text(executable()), old);
    EXPECT_FALSE(first->install());
    EXPECT_EQ(read_text(executable()), old);
    EXPECT_TRUE(nothing_left_beside());
    // The second one still cannot go ahead while the first holds the lock.
    EXPECT_EQ(second->prepare_install(),
              std::unexpected(InstallRefused{Refusal::kNotNow, std::string(kUpdateInProgress)}));
  }
  auto [next, release] = offered();
  ASSERT_TRUE(next->prepare_install());
  ASSERT_TRUE(fetch(*next, release));
  ASSERT_TRUE(next->install());
  EXPECT_EQ(read_text(executable()), next_);
  EXPECT_TRUE(nothing_left_beside());
}

// What is renamed into place is the file as it is on the disk once written, checked byte for
// byte against the signature, not the stream that went into it.
TEST_F(UpdaterTest, AFileChangedAfterItsDownloadIsNotInstalled) {
  publish("0.7.1", next_, sign(next_, key_));
  auto [u, release] = offered();
  ASSERT_TRUE(u->prepare_install());
  ASSERT_TRUE(fetch(*u, release));
  ASSERT_EQ(read_text(download()), next_);
  // Another writer beside the launcher, or the disk, changes one byte in place.
  std::string changed = next_;
  changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 1);
  std::ofstream(download(), std::ios::binary | std::ios::in | std::ios::out) << changed;
  const auto installed = u->install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), str_cat(kSignatureFailed, "the file's signature does not verify"));
  EXPECT_EQ(read_text(executable()), "the running launcher");
  EXPECT_TRUE(nothing_left_beside());
}

// A download that a killed update left beside the launcher is gone after the next check, but
// one that another launcher's update is writing right now is not touched.
TEST_F(UpdaterTest, ADownloadLeftByAKilledUpdateIsRemovedAtTheNextCheck) {
  publish("0.7.0", next_, sign(next_, key_, "0.7.0"));
  const auto check = [&] {
    auto checked = updater()->check();
    ASSERT_TRUE(checked.has_value()) << checked.error();
    EXPECT_FALSE(checked->has_value());
  };
  {
    publish("0.7.1", next_, sign(next_, key_));
    auto [updating, release] = offered();
    ASSERT_TRUE(updating->prepare_install());
    write_text(download(), "half of a launcher being written");
    publish("0.7.0", next_, sign(next_, key_, "0.7.0"));
    check();
    EXPECT_EQ(read_text(download()), "half of a launcher being written");
  }
  write_text(download(), "half of a launcher whose update was killed");
  check();
  EXPECT_FALSE(fs::exists(download()));
  EXPECT_TRUE(nothing_left_beside());
}

TEST_F(UpdaterTest, ACheckWithoutAUsableDocumentNamesEveryEndpoint) {
  for (const std::string_view body : {"", "{\"version\":\"0.7.1\"}"}) {
    if (!body.empty()) write_text(served() / "updates/v2/launcher/latest.json", body);
    auto offered = updater()->check();
    ASSERT_FALSE(offered.has_value());
    EXPECT_TRUE(offered.error().starts_with(kCheckFailed)) << offered.error();
    EXPECT_NE(offered.error().find("127.0.0.1:1/"), std::string::npos) << offered.error();
    EXPECT_NE(offered.error().find(document_url()), std::string::npos) << offered.error();
  }
}

TEST_F(UpdaterTest, ADownloadWithoutLengthHasNoTotalAndStillInstalls) {
  testing::FaultMirror mirror;
  mirror.put("next", next_);
  mirror.set_fault("next", testing::FaultRule{testing::Fault::kNoLength});
  publish("0.7.1", next_, sign(next_, key_), str_cat(mirror.base_url(), "next"));
  auto u = updater();
  auto offered = u->check();
  ASSERT_TRUE(offered.has_value() && offered->has_value());
  ASSERT_TRUE(u->prepare_install());
  bool any_total = false;
  std::uint64_t received = 0;
  ASSERT_TRUE(u->download(**offered, [&](std::uint64_t length, std::optional<std::uint64_t> total) {
    received += length;
    any_total = any_total || total.has_value();
  }));
  EXPECT_FALSE(any_total);
  EXPECT_EQ(received, next_.size());
  ASSERT_TRUE(u->install());
  EXPECT_EQ(read_text(executable()), next_);
}

// A launcher in the system's folders, or one the system will not let this user replace, is
// the system's to update: refused as such, before anything is written beside it. Any other
// failure to write there is a problem of now, and says what it was.
TEST_F(UpdaterTest, ALauncherItCannotReplaceIsLeftToThePackageManager) {
  UpdaterSettings system = settings();
  system.executable = "/usr/bin/orvandale-launcher";
  EXPECT_EQ(updater(system)->prepare_install(),
            std::unexpected(InstallRefused{Refusal::kSystemOwned, std::string(kSystemInstall)}));

  for (const testing::Op op : {testing::Op::kOpenWrite, testing::Op::kLockFile}) {
    for (const int error : {EACCES, EROFS}) {
      SCOPED_TRACE(str_cat(op == testing::Op::kOpenWrite ? "open " : "lock ", error));
      platform_.fail(op, op == testing::Op::kOpenWrite ? ".update~" : ".update-lock", error);
      const auto refused = updater()->prepare_install();
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error().refusal, Refusal::kSystemOwned);
      EXPECT_TRUE(refused.error().detail.starts_with("cannot write beside the launcher: "))
          << refused.error().detail;
      platform_.clear();
    }
  }
  platform_.fail(testing::Op::kOpenWrite, ".update~", EIO);
  const auto problem = updater()->prepare_install();
  ASSERT_FALSE(problem.has_value());
  EXPECT_EQ(problem.error().refusal, Refusal::kNotNow);
  EXPECT_TRUE(problem.error().detail.starts_with("cannot write beside the launcher: "))
      << problem.error().detail;
}

}  // namespace
}  // namespace orv::update
