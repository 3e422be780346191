// The update operation against the fault mirror: installing, finding itself up to date,
// reinstalling from the store, and every kind of pointer and manifest trouble.
#include "core/update.hpp"

#include <gtest/gtest.h>

#include <set>

#include "base/placeholder_host.hpp"
#include "base/str_cat.hpp"
#include "core/garbage_collection.hpp"
#include "core/play.hpp"
#include "core/repair.hpp"
#include "core/testing/engine_fixture.hpp"

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

using UpdateTest = testing::EngineFixture;
using testing::Release;

TEST_F(UpdateTest, InstallsThenFindsItselfUpToDateAndReinstallsFromTheStore) {
  publish(release("1.0.0-1"), 1);
  auto core = open();
  ASSERT_TRUE(core);
  auto installed = update(*core);
  ASSERT_TRUE(installed) << to_json(installed.error());
  ASSERT_TRUE(std::holds_alternative<outcome::Installed>(*installed));
  EXPECT_GT(std::get<outcome::Installed>(*installed).downloaded_bytes, 0u);
  EXPECT_EQ(read_text(game() / "releases" / "1.0.0-1" / "readme.txt"), "welcome to 1.0.0-1");
  Status s = core->status();
  EXPECT_EQ(s.phase, Phase::kReady);
  EXPECT_EQ(s.installed, "1.0.0-1");
  EXPECT_EQ(s.available, "1.0.0-1");
  EXPECT_TRUE(s.can_play);
  EXPECT_FALSE(events_.of<event::ProgressMade>().empty());

  mirror_.clear_requests();
  EXPECT_EQ(update(*core), UpdateOutcome(outcome::UpToDate{"1.0.0-1"}));
  EXPECT_EQ(mirror_.requests().size(), 2u);  // the pointer and its signature only

  fs::remove_all(game() / "releases" / "1.0.0-1");
  mirror_.clear_requests();
  EXPECT_EQ(update(*core), UpdateOutcome(outcome::Installed{"1.0.0-1", 0}));
  EXPECT_EQ(mirror_.requests().size(), 2u);  // manifest kept locally, blobs in the store
}

// Partial downloads of releases nobody keeps any more and decode files of interrupted
// commits go with the garbage; partials of a kept release, the one being installed among
// them, stay to be resumed.
TEST_F(UpdateTest, GarbageCollectionClearsStaleDownloadsButNotThoseOfWantedReleases) {
  publish(release("1.0.0-1"), 1);
  auto core = open();
  ASSERT_TRUE(core);
  ASSERT_TRUE(update(*core));
  Release next = release("1.0.0-3");
  next.files["data/new.pak"] = "only in the next release";
  build(next);
  fs::copy_file(temp_.path() / "out-1.0.0-3" / "releases" / "1.0.0-3.json",
                game() / "manifests" / "1.0.0-3.json");
  auto manifest = read_manifest(read_text(game() / "manifests" / "1.0.0-3.json"));
  ASSERT_TRUE(manifest);
  std::string wanted;
  for (const FileEntry& e : manifest->files) {
    if (e.p == "data/new.pak") wanted = e.h;
  }
  const fs::path tmp = game() / "store" / "tmp";
  const std::string unwanted(64, 'e');
  for (const std::string& name : {wanted + ".part", unwanted + ".part", wanted + ".dec"}) {
    write_text(tmp / name, "partial");
  }
  {
    auto work = core->begin_work();
    ASSERT_TRUE(work);
    core->set_in_progress_release("1.0.0-3");
    collect_garbage(*core);
    core->set_in_progress_release(std::nullopt);
  }
  EXPECT_TRUE(fs::exists(tmp / (wanted + ".part")));
  EXPECT_FALSE(fs::exists(tmp / (unwanted + ".part")));
  EXPECT_FALSE(fs::exists(tmp / (wanted + ".dec")));

  // Once nothing wants that release, its partial goes too.
  publish(release("1.0.0-2"), 2);
  ASSERT_TRUE(update(*core));
  EXPECT_TRUE(fs::is_empty(tmp));
  EXPECT_TRUE(fs::exists(game() / "releases" / "1.0.0-1"));  // previous, kept
}

TEST_F(UpdateTest, AfterADamagedStateTheReinstalledReleaseCanBeRepairedAndPlayed) {
  publish(release("1.0.0-1"), 1);
  {
    auto core = open();
    ASSERT_TRUE(core);
    ASSERT_TRUE(update(*core));
  }
  write_text(game() / "state.json", "{ not json");
  auto core = open();
  ASSERT_TRUE(core);
  mirror_.clear_requests();
  EXPECT_EQ(update(*core), UpdateOutcome(outcome::Installed{"1.0.0-1", 0}));
  EXPECT_EQ(mirror_.requests().size(), 2u);  // the kept manifest and store are used
  auto report = repair(*core);
  ASSERT_TRUE(report) << to_json(report.error());
  EXPECT_EQ(report->bad, 0u);
  EXPECT_TRUE(play(*core, nullptr)) << "the kept manifest is trusted again";
  core->wait_for_watchers();
}

// Without settings the launcher has only the built-in placeholders, which it never looks
// up: the update is offline at once and nothing leaves the machine.
TEST_F(UpdateTest, TheBuiltInServersAreNeverLookedUp) {
  Config cfg = config();
  cfg.update_base_urls = Config{}.update_base_urls;
  auto core = open(cfg);
  ASSERT_TRUE(core);
  auto updated = update(*core);
  ASSERT_FALSE(updated);
  const std::string refused =
      str_cat("channels/alpha.json: host unreachable: ", kPlaceholderHostMessage);
  EXPECT_EQ(updated.error(),
            CoreError(error::Blocked{blocker::Offline{str_cat(
                cfg.update_base_urls[0], refused, "; ", cfg.update_base_urls[1], refused)}}));
}

// A retry is shown as a new attempt from its first moment: a status that still carried the
// failure would keep "download failed" on screen while the download runs again.
TEST_F(UpdateTest, ANewAttemptDoesNotCarryTheLastOnesBlocker) {
  publish(release("1.0.0-1"), 1);
  mirror_.set_fault("channels/alpha.json", {testing::Fault::kStatus, 503});
  auto core = open();
  ASSERT_TRUE(core);
  ASSERT_FALSE(update(*core));
  ASSERT_TRUE(core->status().blocker.has_value());

  mirror_.clear_faults();
  const std::size_t before = events_.of<event::StatusChanged>().size();
  ASSERT_TRUE(update(*core));
  const auto statuses = events_.of<event::StatusChanged>();
  ASSERT_GT(statuses.size(), before);
  for (std::size_t i = before; i < statuses.size(); ++i) {
    SCOPED_TRACE(to_json(statuses[i].status));
    EXPECT_EQ(statuses[i].status.blocker, std::nullopt);
  }
}

TEST_F(UpdateTest, PointerTroubleBecomesTheRightBlocker) {
  const std::string sha = build(release("1.0.0-1"));
  struct Case {
    std::string name;
    std::function<void()> serve;
    std::vector<std::string> bases;
    std::uint64_t stored_seq;
    std::function<void(const std::expected<UpdateOutcome, CoreError>&, const Status&)> check;
  };
  const std::string closed = "http://127.0.0.1:1/";
  const Case cases[] = {
      {"refused then 404: the answer comes first",
       [&] {
         mirror_.set_fault("channels/alpha.json", {testing::Fault::kStatus, 404});
       },
       {closed, mirror_.base_url()},
       0,
       [&](auto& r, auto&) {
         const auto& b = std::get<error::Blocked>(r.error()).blocker;
         const auto& detail = std::get<blocker::ServerError>(b).detail;
         EXPECT_TRUE(detail.starts_with(mirror_.base_url() +
                                        "channels/alpha.json: not found (404); " + closed))
             << detail;
         EXPECT_EQ(std::get<blocker::ServerError>(b).cause, NetCause::kNotFound);
       }},
      {"nothing reachable",
       [] {},
       {closed},
       0,
       [](auto& r, auto&) {
         const auto* offline =
             std::get_if<blocker::Offline>(&std::get<error::Blocked>(r.error()).blocker);
         ASSERT_NE(offline, nullptr);
         EXPECT_EQ(offline->cause, NetCause::kUnreachable);
       }},
      {"bad signature",
       [&] {
         mirror_.put("channels/alpha.json.sig",
                     testing::sign_base64(testing::make_key_pair("release-1"), "x"));
       },
       {},
       0,
       [](auto& r, auto&) {
         // The verifier's message itself, without the display form's "signature: ".
         EXPECT_EQ(std::get<error::Blocked>(r.error()).blocker,
                   Blocker(blocker::SignatureInvalid{
                       "pointer signature does not verify with any embedded key"}));
       }},
      {"replayed",
       [] {},
       {},
       9,
       [](auto& r, auto&) {
         EXPECT_EQ(std::get<error::Blocked>(r.error()).blocker,
                   Blocker(blocker::ReplayedPointer{9, 4}));
       }},
      {"launcher too old",
       [&] { point("1.0.0-1", sha, 4, "9.0.0"); },
       {},
       0,
       [](auto& r, auto& s) {
         EXPECT_EQ(std::get<error::Blocked>(r.error()).blocker,
                   Blocker(blocker::LauncherOutdated{"9.0.0", "0.7.0"}));
         EXPECT_FALSE(s.can_play);
       }},
      {"expired",
       [&] { point("1.0.0-1", sha, 4, "0.7.0", std::chrono::hours(-1)); },
       {},
       0,
       [](auto& r, auto& s) {
         ASSERT_TRUE(r);
         EXPECT_TRUE(std::holds_alternative<outcome::Stale>(*r));
         EXPECT_EQ(s.phase, Phase::kIdle);
         EXPECT_TRUE(s.notice.has_value());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game());
    mirror_.clear_faults();
    point("1.0.0-1", sha, 4);
    c.serve();
    if (c.stored_seq)
      write_text(game() / "state.json", R"({"seq":)" + std::to_string(c.stored_seq) + "}");
    Config cfg = config();
    if (!c.bases.empty()) cfg.update_base_urls = c.bases;
    auto core = open(cfg);
    ASSERT_TRUE(core);
    auto result = update(*core);
    c.check(result, core->status());
    if (!result) {
      EXPECT_EQ(core->status().phase, Phase::kIdle);
    }
  }
}

TEST_F(UpdateTest, AManifestRefusedOnEveryTryIsAServerError) {
  const std::string sha = build(release("1.0.0-1"));
  point("1.0.0-1", sha, 1);
  mirror_.set_fault("releases/1.0.0-1.json", {testing::Fault::kWrongBytes});
  auto core = open();
  ASSERT_TRUE(core);
  auto result = update(*core);
  ASSERT_FALSE(result);
  const auto& detail =
      std::get<blocker::ServerError>(std::get<error::Blocked>(result.error()).blocker).detail;
  EXPECT_TRUE(detail.starts_with("manifest: " + mirror_.base_url() +
                                 "releases/1.0.0-1.json: manifest sha256 "))
      << detail;
  EXPECT_EQ(mirror_.request_count("releases/1.0.0-1.json"), 9u);
  EXPECT_EQ(core->state().seq, 1u);  // what was learnt before the failure stays
}

// The pointer lists a mirror that sends wrong bytes and drops the connection before a good
// one: the install completes, and the log names the mirror that sent the bad bytes and never
// blames the good one.
TEST_F(UpdateTest, AnInstallCompletesPastAHostileMirrorListedFirst) {
  const std::string sha = build(release("1.0.0-1"));
  testing::FaultMirror hostile;
  const fs::path out = temp_.path() / "out-1.0.0-1";
  for (const auto& entry : fs::recursive_directory_iterator(out)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = fs::relative(entry.path(), out).generic_string();
    const std::string bytes = read_text(entry.path());
    hostile.put(path, bytes);
    hostile.set_fault(path, {.fault = testing::Fault::kPoison, .bytes = bytes.size() / 2});
  }
  pointer_mirrors_ = {hostile.base_url(), mirror_.base_url()};
  point("1.0.0-1", sha, 1);
  auto core = open();
  ASSERT_TRUE(core);
  auto installed = update(*core);
  ASSERT_TRUE(installed) << to_json(installed.error());
  EXPECT_TRUE(std::holds_alternative<outcome::Installed>(*installed));
  EXPECT_EQ(read_text(game() / "releases" / "1.0.0-1" / "readme.txt"), "welcome to 1.0.0-1");
  bool hostile_named = false;
  for (const auto& log : events_.of<event::Log>()) {
    const std::string& line = log.message;
    const bool blames_good = line.find(" from " + mirror_.base_url() + ": ") != std::string::npos &&
                             line.find(" verified whole from ") == std::string::npos;
    EXPECT_FALSE(blames_good) << line;
    hostile_named = hostile_named || (line.starts_with("blob ") &&
                                      line.find(hostile.base_url()) != std::string::npos);
  }
  EXPECT_TRUE(hostile_named);
}

// A server that sends the pointer or the manifest steadily but too slowly to ever finish in
// time: each request has a whole-request limit, so the update ends offline instead of
// staying in "checking".
TEST_F(UpdateTest, APointerOrManifestThatNeverFinishesEndsOffline) {
  const std::string sha = build(release("1.0.0-1"));
  point("1.0.0-1", sha, 1);
  for (const std::string path : {"channels/alpha.json", "releases/1.0.0-1.json"}) {
    SCOPED_TRACE(path);
    mirror_.clear_faults();
    // Steady, with the low-speed rule off: only the whole-request limit can end it.
    mirror_.set_fault(
        path,
        {.fault = testing::Fault::kSlow, .bytes = 16, .delay = std::chrono::milliseconds(20)});
    Config c = config();
    c.low_speed_bytes_per_sec = 0;
    c.pointer_timeout = std::chrono::milliseconds(300);
    c.manifest_timeout = std::chrono::milliseconds(300);
    c.retries = 1;
    std::filesystem::remove_all(game());
    auto core = open(c);
    ASSERT_TRUE(core);
    auto result = update(*core);
    ASSERT_FALSE(result);
    const auto* offline =
        std::get_if<blocker::Offline>(&std::get<error::Blocked>(result.error()).blocker);
    ASSERT_NE(offline, nullptr) << to_json(result.error());
    EXPECT_TRUE(offline->detail.ends_with(path + ": download stalled")) << offline->detail;
    EXPECT_EQ(offline->cause, NetCause::kTimedOut);
  }
}

// The sizes a manifest promises, for checking a plan against: every distinct file once, and
// what of it goes over the wire.
struct ReleaseSizes {
  std::uint64_t files = 0;
  std::uint64_t transfer = 0;
};
ReleaseSizes sizes_of(const fs::path& manifest_file, const std::set<std::string>& only = {}) {
  auto manifest = read_manifest(read_text(manifest_file));
  EXPECT_TRUE(manifest);
  ReleaseSizes sizes;
  std::set<std::string> seen;
  for (const FileEntry& e : manifest ? manifest->files : std::vector<FileEntry>{}) {
    if (!seen.insert(e.h).second || (!only.empty() && !only.contains(e.p))) continue;
    sizes.files += e.s;
    sizes.transfer += e.transfer_size();
  }
  return sizes;
}

// The plan comes from the pointer and the manifest alone, matches what the install then
// downloads and publishes before its first byte, and counts what a later release shares.
TEST_F(UpdateTest, ThePlanTellsTheSpaceBeforeAnyBlobIsFetched) {
  publish(release("1.0.0-1"), 1);
  auto core = open();
  ASSERT_TRUE(core);
  auto plan = plan_update(*core);
  ASSERT_TRUE(plan && plan->has_value());
  EXPECT_EQ(mirror_.requests().size(), 3u);  // the pointer, its signature, the manifest
  const ReleaseSizes first = sizes_of(game() / "manifests" / "1.0.0-1.json");
  const SpacePlan& p = **plan;
  EXPECT_EQ(p.release, "1.0.0-1");
  EXPECT_EQ(p.download_bytes, first.transfer);
  EXPECT_EQ(p.reused_bytes, 0u);
  EXPECT_EQ(p.release_bytes, first.files);
  ASSERT_TRUE(p.free_bytes && p.free_after_bytes);
  EXPECT_EQ(*p.free_after_bytes, *p.free_bytes - first.files);
  EXPECT_TRUE(p.fits);

  auto installed = update(*core);
  ASSERT_TRUE(installed);
  const auto published = events_.of<event::SpacePlanned>();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].plan.download_bytes, p.download_bytes);
  EXPECT_EQ(std::get<outcome::Installed>(*installed).downloaded_bytes, p.download_bytes);
  auto nothing = plan_update(*core);  // up to date: nothing to fetch
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->has_value());

  Release next = release("1.0.0-2");
  next.files["data/new.pak"] = std::string(5000, 'n');
  publish(next, 2);
  mirror_.clear_requests();
  plan = plan_update(*core);
  ASSERT_TRUE(plan && plan->has_value());
  const ReleaseSizes added =
      sizes_of(game() / "manifests" / "1.0.0-2.json", {"readme.txt", "data/new.pak"});
  const ReleaseSizes whole = sizes_of(game() / "manifests" / "1.0.0-2.json");
  EXPECT_EQ((*plan)->download_bytes, added.transfer);
  EXPECT_EQ((*plan)->reused_bytes, whole.files - added.files);
  EXPECT_EQ((*plan)->release_bytes, whole.files);
  for (const auto& request : mirror_.requests()) {
    EXPECT_TRUE(request.path.ends_with(".json") || request.path.ends_with(".json.sig"))
        << request.path;
  }
}

TEST_F(UpdateTest, APlanThatDoesNotFitSaysSoAndNothingIsDownloaded) {
  publish(release("1.0.0-1"), 1);
  Config c = config();
  c.disk_margin = 1ull << 62;  // more than any volume has free
  auto core = open(c);
  ASSERT_TRUE(core);
  auto plan = plan_update(*core);
  ASSERT_TRUE(plan && plan->has_value());
  EXPECT_FALSE((*plan)->fits);
  EXPECT_EQ((*plan)->free_after_bytes, 0u);

  auto installed = update(*core);
  ASSERT_FALSE(installed);
  const auto* blocked = std::get_if<error::Blocked>(&installed.error());
  ASSERT_TRUE(blocked && std::holds_alternative<blocker::DiskFull>(blocked->blocker));
  const auto published = events_.of<event::SpacePlanned>();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_FALSE(published[0].plan.fits);
  EXPECT_TRUE(events_.of<event::ProgressMade>().empty());
  for (const auto& request : mirror_.requests()) {
    EXPECT_TRUE(request.path.ends_with(".json") || request.path.ends_with(".json.sig"))
        << request.path;
  }
}

// The pointer a player can look at: fetched and verified on the first question, then the
// one the last check kept; the update's own check replaces it.
TEST_F(UpdateTest, TrustShowsTheVerifiedPointerAndWhoServedIt) {
  publish(release("1.0.0-1"), 7);
  auto core = open();
  ASSERT_TRUE(core);
  auto trust = current_trust(*core);
  ASSERT_TRUE(trust) << to_json(trust.error());
  EXPECT_EQ(trust->channel, "alpha");
  EXPECT_EQ(trust->release, "1.0.0-1");
  EXPECT_EQ(trust->seq, 7u);
  EXPECT_EQ(trust->served_by, mirror_.base_url());
  EXPECT_EQ(trust->key_id, "release-1");
  EXPECT_TRUE(trust->within_expiry);
  EXPECT_FALSE(trust->signed_at.empty() || trust->expires_at.empty() || trust->checked_at.empty());
  EXPECT_EQ(mirror_.requests().size(), 2u);  // the pointer and its signature
  EXPECT_EQ(current_trust(*core), trust);
  EXPECT_EQ(mirror_.requests().size(), 2u);

  publish(release("1.0.0-2"), 8);
  ASSERT_TRUE(update(*core));
  trust = current_trust(*core);
  ASSERT_TRUE(trust);
  EXPECT_EQ(trust->release, "1.0.0-2");
  EXPECT_EQ(trust->seq, 8u);
}

TEST_F(UpdateTest, ASecondUpdateIsBusyAndLeavesTheStatusAlone) {
  publish(release("1.0.0-1"), 1);
  auto core = open();
  ASSERT_TRUE(core);
  core->publish_status({.phase = Phase::kDownloading});
  auto work = core->begin_work();
  ASSERT_TRUE(work);
  EXPECT_EQ(update(*core).error(), CoreError(error::Busy{std::string(kBusyWorking)}));
  EXPECT_EQ(core->status().phase, Phase::kDownloading);
}

}  // namespace
}  // namespace orv
