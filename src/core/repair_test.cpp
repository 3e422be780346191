// Repair and the fast check on installed releases: restoring from the store, fetching
// damaged blobs again, finding changed files before a start.
#include "core/repair.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "base/sha256.hpp"
#include "base/str_cat.hpp"
#include "core/play.hpp"
#include "core/testing/engine_fixture.hpp"
#include "core/update.hpp"
#include "platform/testing/skip.hpp"
#include "platform/testing/system.hpp"

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

using RepairTest = testing::EngineFixture;
using testing::Release;

TEST_F(RepairTest, RepairRestoresFromTheStoreAndTheFastCheckFindsChanges) {
  publish(release("1.0.0-1"), 1);
  auto core = open();
  ASSERT_TRUE(core);
  ASSERT_TRUE(update(*core));
  const fs::path folder = game() / "releases" / "1.0.0-1";
  auto manifest = read_local_manifest(*core, "1.0.0-1");
  ASSERT_TRUE(manifest);

  EXPECT_TRUE(changed_files(platform_, game(), "1.0.0-1", *manifest, core->state().files).empty());
  // A changed time alone counts; a vanished file counts.
  fs::last_write_time(folder / "data" / "d1",
                      fs::last_write_time(folder / "data" / "d1") - std::chrono::hours(1));
  fs::remove(folder / "readme.txt");
  EXPECT_EQ(changed_files(platform_, game(), "1.0.0-1", *manifest, core->state().files),
            (std::vector<std::string>{"data/d1", "readme.txt"}));

  // Corruption: break the link first so the blob in the store stays intact. A link in a
  // file's place is not read: the system says why. Where the tests can make no links
  // (Windows), the file is only damaged.
  fs::remove(folder / "data" / "d2");
  write_text(folder / "data" / "d2", "broken");
  fs::remove(folder / "data" / "d4");
  write_text(folder / "data" / "d4", std::string(3004, 'x'));
  fs::remove(folder / "data" / "d5");
  write_text(temp_.path() / "elsewhere", std::string(3005, 'f'));
  const bool linked =
      testing::make_file_symlink(temp_.path() / "elsewhere", folder / "data" / "d5");
  if (!linked) write_text(folder / "data" / "d5", std::string(3005, 'g'));
  write_text(folder / "stray.txt", "x");
  mirror_.clear_requests();
  auto report = repair(*core);
  ASSERT_TRUE(report) << to_json(report.error());
  EXPECT_EQ(report->checked, 8u);
  EXPECT_EQ(report->bad, 4u);  // d1 intact; readme, d2, d4 and d5 bad
  EXPECT_EQ(report->refetched, 0u);
  EXPECT_EQ(report->removed_extra, 1u);
  EXPECT_TRUE(mirror_.requests().empty());
  std::map<std::string, RepairedFile> files;
  for (const RepairedFile& f : report->files) files[f.path] = f;
  using enum RepairProblem;
  using enum RepairAction;
  const std::map<std::string, std::pair<RepairProblem, RepairAction>> want = {
      {"readme.txt", {kMissing, kRestoredFromStore}},
      {"data/d2", {kWrongSize, kRestoredFromStore}},
      {"data/d4", {kWrongContent, kRestoredFromStore}},
      {"data/d5", {linked ? kUnreadable : kWrongContent, kRestoredFromStore}},
      {"stray.txt", {kExtra, kRemoved}}};
  ASSERT_EQ(files.size(), want.size());
  std::vector<std::string> lines;
  for (const auto& e : events_.of<event::Log>()) lines.push_back(e.message);
  for (const auto& [path, problem_action] : want) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(files.contains(path));
    EXPECT_EQ(files[path].problem, problem_action.first);
    EXPECT_EQ(files[path].action, problem_action.second);
    EXPECT_EQ(files[path].error.has_value(), linked && path == "data/d5");
    EXPECT_EQ(
        std::ranges::count_if(lines,
                              [&](const std::string& line) {
                                return line.starts_with(str_cat("repair 1.0.0-1: ", path, ": "));
                              }),
        1);
  }
  if (linked) {
    EXPECT_FALSE(files["data/d5"].error.value_or("").empty());
  }
  EXPECT_EQ(read_text(folder / "readme.txt"), "welcome to 1.0.0-1");
  EXPECT_FALSE(fs::exists(folder / "stray.txt"));
  EXPECT_EQ(core->status().phase, Phase::kIdle);
  EXPECT_TRUE(changed_files(platform_, game(), "1.0.0-1", *manifest, core->state().files).empty());

  // A damaged blob is fetched again.
  const std::string hash = [&] {
    for (const auto& e : manifest->files)
      if (e.p == "data/d3") return e.h;
    return std::string();
  }();
  write_text(game() / "store" / hash.substr(0, 2) / hash, "bad blob, bad file");
  report = repair(*core);
  ASSERT_TRUE(report) << to_json(report.error());
  EXPECT_EQ(report->bad, 1u);
  EXPECT_EQ(report->refetched, 1u);
  ASSERT_EQ(report->files.size(), 1u);
  EXPECT_EQ(report->files[0].action, RepairAction::kFetchedAgain);
  EXPECT_EQ(read_text(folder / "data" / "d3"), std::string(3003, 'd'));
}

TEST_F(RepairTest, AFastCheckThatFetchesABlobAgainLeavesThePhaseAsItWas) {
  const Release r = release("1.0.0-1");
  publish(r, 1);
  auto core = open();
  ASSERT_TRUE(core);
  ASSERT_TRUE(update(*core));
  const Phase before = core->status().phase;
  // Written in place: the file and its blob share the inode, so the store's copy is damaged
  // too and must come from the mirror.
  const fs::path file = game() / "releases" / "1.0.0-1" / "data" / "d2";
  {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(10);
    f.put('!');
  }
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
  mirror_.clear_requests();
  ASSERT_TRUE(play(*core, nullptr));
  core->wait_for_watchers();
  EXPECT_EQ(read_text(file), r.files.at("data/d2"));
  EXPECT_EQ(mirror_.requests().size(), 1u) << "the damaged blob, fetched again";
  EXPECT_EQ(core->status().phase, before);
  EXPECT_TRUE(core->status().can_play);
}

// Links put into the release folder (or in its place) are replaced by what the manifest
// says; what they point to outside the game folder is never read, written or deleted.
TEST_F(RepairTest, RepairReplacesLinksAndNeverTouchesTheirTargets) {
  ORV_SKIP_ON_WINDOWS(testing::kWindowsTestsMakeNoSymlinks);
  const Release r = release("1.0.0-1");
  publish(r, 1);
  auto core = open();
  ASSERT_TRUE(core);
  ASSERT_TRUE(update(*core));
  const fs::path outside = temp_.path() / "outside";
  const fs::path folder = game() / "releases" / "1.0.0-1";
  write_text(outside / "d0", "someone else's d0");
  write_text(outside / "mine.txt", "someone else's file");
  auto outside_intact = [&] {
    EXPECT_EQ(read_text(outside / "d0"), "someone else's d0");
    EXPECT_EQ(read_text(outside / "mine.txt"), "someone else's file");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 2);
  };
  auto release_intact = [&] {
    EXPECT_EQ(fs::symlink_status(folder).type(), fs::file_type::directory);
    EXPECT_EQ(fs::symlink_status(folder / "data").type(), fs::file_type::directory);
    for (const auto& [path, content] : r.files)
      EXPECT_EQ(read_text(folder / path), content) << path;
  };
  struct Case {
    std::string name;
    fs::path link;  // replaced by a link to `outside`
  };
  for (const Case& c : {Case{"a folder inside the release", folder / "data"},
                        Case{"the release folder itself", folder}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(c.link);
    fs::create_directory_symlink(outside, c.link);
    auto report = repair(*core);
    ASSERT_TRUE(report) << to_json(report.error());
    EXPECT_GE(report->bad, 6u);
    outside_intact();
    release_intact();
    auto manifest = read_local_manifest(*core, "1.0.0-1");
    ASSERT_TRUE(manifest);
    EXPECT_TRUE(
        changed_files(platform_, game(), "1.0.0-1", *manifest, core->state().files).empty());
  }

  // The same link found by the check before a start is replaced before the game runs.
  fs::remove_all(folder / "data");
  fs::create_directory_symlink(outside, folder / "data");
  ASSERT_TRUE(play(*core, nullptr));
  core->wait_for_watchers();
  outside_intact();
  release_intact();
}

// A state naming a release outside "releases" gets nothing repaired there: the name is no
// release's, whatever manifest lies where it points.
TEST_F(RepairTest, AReleaseNamedOutsideTheGameFolderIsNoRelease) {
  const fs::path beside = temp_.path() / "beside";
  write_text(beside / "x.txt", "x");
  write_text(beside / "victim.txt", "keep me");
  const std::string manifest =
      R"({"schema":1,"release":"../../beside","exe":"x.txt","args":[],"files":[)"
      R"({"p":"x.txt","h":")" +
      sha256_hex("x") + R"(","s":1,"z":"raw"}],"packs":[]})";
  write_text(temp_.path() / "beside.json", manifest);  // manifests/../../beside.json
  write_text(game() / "state.json", R"({"current":"../../beside","manifests":{"../../beside":")" +
                                        sha256_hex(manifest) + R"("}})");
  fs::create_directories(game() / "releases");
  auto core = open();
  ASSERT_TRUE(core);
  EXPECT_EQ(repair(*core).error(), CoreError(error::NothingInstalled{}));
  EXPECT_FALSE(repair_files(*core, "../../beside", std::nullopt));
  EXPECT_EQ(read_text(beside / "victim.txt"), "keep me");
}

}  // namespace
}  // namespace orv
