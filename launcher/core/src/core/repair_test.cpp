// Repair and the fast check on installed releases: restoring from the store, fetching
// damaged blobs again, finding changed files before a start.
#include "core/repair.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/play.hpp"
#include "core/testing/engine_fixture.hpp"
#include "core/update.hpp"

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

  EXPECT_TRUE(changed_files(platform_, folder, *manifest, core->state().files).empty());
  // A changed time alone counts; a vanished file counts.
  fs::last_write_time(folder / "data" / "d1",
                      fs::last_write_time(folder / "data" / "d1") - std::chrono::hours(1));
  fs::remove(folder / "readme.txt");
  EXPECT_EQ(changed_files(platform_, folder, *manifest, core->state().files),
            (std::vector<std::string>{"data/d1", "readme.txt"}));

  // Corruption: break the link first so the blob in the store stays intact.
  fs::remove(folder / "data" / "d2");
  write_text(folder / "data" / "d2", "broken");
  write_text(folder / "stray.txt", "x");
  mirror_.clear_requests();
  auto report = repair(*core);
  ASSERT_TRUE(report) << to_json(report.error());
  EXPECT_EQ(*report, (RepairReport{"1.0.0-1", 8, 2, 0, 1}));  // d1 intact, readme and d2 bad
  EXPECT_TRUE(mirror_.requests().empty());
  EXPECT_EQ(read_text(folder / "readme.txt"), "welcome to 1.0.0-1");
  EXPECT_FALSE(fs::exists(folder / "stray.txt"));
  EXPECT_EQ(core->status().phase, Phase::kIdle);
  EXPECT_TRUE(changed_files(platform_, folder, *manifest, core->state().files).empty());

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

}  // namespace
}  // namespace orv
