// Uninstalling the game: the space it frees as the disk holds it, what stays, links inside the
// game folder removed and never followed, the refusals while the folder is in use, and an
// install that works again afterwards.
#include "core/uninstall.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <cerrno>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>

#include "base/str_cat.hpp"
#include "core/testing/engine_fixture.hpp"
#include "core/update.hpp"
#include "platform/testing/skip.hpp"
#include "platform/testing/system.hpp"

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// The bytes below `root` as the disk holds them: each regular file's size shared out among
// its names (a release file and its blob are one file), links not followed. Exact when every
// name of a file lies below `root`, as the game's do.
std::uint64_t bytes_on_disk(const fs::path& root, const std::vector<fs::path>& left_out = {}) {
  double total = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (std::ranges::find(left_out, it->path()) != left_out.end()) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_symlink() && it->is_regular_file()) {
      total += static_cast<double>(it->file_size()) /
               static_cast<double>(testing::hard_link_count(it->path()));
    }
  }
  return static_cast<std::uint64_t>(std::llround(total));
}

std::size_t entries_in(const fs::path& folder) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

class UninstallTest : public testing::EngineFixture {
 protected:
  // The game installed, with a save of the player's in its "user" folder.
  std::shared_ptr<OpenFolder> installed() {
    publish(release("1.0.0-1"), 7);
    auto core = open();
    EXPECT_TRUE(core && update(*core));
    write_text(game() / "user" / "saves" / "slot1.sav", std::string(4096, 's'));
    return core;
  }
};

TEST_F(UninstallTest, FreesWhatTheDiskHeldAndLeavesAFolderToInstallInAgain) {
  for (const UserFolder user : {UserFolder::kKeep, UserFolder::kRemove}) {
    SCOPED_TRACE(user == UserFolder::kKeep ? "user folder kept" : "user folder removed");
    auto core = installed();
    ASSERT_TRUE(core);
    const std::uint64_t game_bytes = bytes_on_disk(game(), {game() / "user"});
    const std::uint64_t user_bytes = bytes_on_disk(game() / "user");
    ASSERT_GT(game_bytes, 6 * 3000u);
    auto space = uninstall_space(*core);
    ASSERT_TRUE(space);
    EXPECT_EQ(*space, (UninstallSpace{game_bytes, user_bytes}));

    auto report = uninstall(*core, user);
    ASSERT_TRUE(report) << to_json(report.error());
    EXPECT_EQ(report->freed_bytes,
              user == UserFolder::kRemove ? game_bytes + user_bytes : game_bytes);
    EXPECT_EQ(report->user_folder, user);

    const Status status = core->status();
    EXPECT_EQ(status.installed, std::nullopt);
    EXPECT_FALSE(status.can_play);
    const State state = core->state();
    EXPECT_EQ(state.current, std::nullopt);
    EXPECT_TRUE(state.manifests.empty() && state.files.empty() && state.mirrors.empty());
    EXPECT_EQ(state.seq, 7u) << "a replayed older pointer stays refused";
    for (const char* folder : {"releases", "manifests", "store/tmp"}) {
      SCOPED_TRACE(folder);
      EXPECT_EQ(entries_in(game() / folder), 0u);
    }
    EXPECT_EQ(entries_in(game() / "store"), 1u);
    EXPECT_EQ(fs::exists(game() / "user" / "saves" / "slot1.sav"), user == UserFolder::kKeep);
    // What is left: the empty layout, the new state, the lock and the log of the uninstall.
    EXPECT_LT(bytes_on_disk(game()), (user == UserFolder::kKeep ? user_bytes : 0) + 1024);
    EXPECT_NE(read_text(game() / "logs" / "launcher.log")
                  .find(str_cat("uninstall: freed ", report->freed_bytes, " bytes")),
              std::string::npos);

    // Install is offered again and installs the whole game again.
    auto again = update(*core);
    ASSERT_TRUE(again) << to_json(again.error());
    EXPECT_TRUE(std::holds_alternative<outcome::Installed>(*again));
    EXPECT_EQ(read_text(game() / "releases" / "1.0.0-1" / "data" / "d2"), std::string(3002, 'c'));
    EXPECT_TRUE(core->status().can_play);
    core.reset();
    fs::remove_all(game());
  }
}

// Links put into the game folder lead outside it: each is removed itself and counts nothing,
// and what it leads to, like everything else outside the folder, is left as it was. Entries
// the launcher did not make stay too.
TEST_F(UninstallTest, LinksInsideTheFolderAreRemovedNeverFollowed) {
  ORV_SKIP_ON_WINDOWS(testing::kWindowsTestsMakeNoSymlinks);
  auto core = installed();
  ASSERT_TRUE(core);
  const fs::path outside = temp_.path() / "outside";
  write_text(outside / "big.bin", std::string(100000, 'o'));
  write_text(outside / "saves" / "other.sav", "another game's save");
  write_text(temp_.path() / "beside-the-game.txt", "mine");
  write_text(game() / "notes.txt", "the player's own notes");
  const fs::path release = game() / "releases" / "1.0.0-1";
  struct Link {
    fs::path at;
    fs::path to;
  };
  const Link links[] = {
      {release / "data" / "outside", outside},
      {game() / "store" / "ab", outside},
      {release / "readme.txt", outside / "big.bin"},
      {game() / "user" / "elsewhere", outside / "saves"},
  };
  fs::remove(release / "readme.txt");
  for (const Link& link : links) {
    if (fs::is_directory(link.to)) {
      fs::create_directory_symlink(link.to, link.at);
    } else {
      ASSERT_TRUE(testing::make_file_symlink(link.to, link.at));
    }
  }
  const std::uint64_t game_bytes = bytes_on_disk(game(), {game() / "user", game() / "notes.txt"});
  auto space = uninstall_space(*core);
  ASSERT_TRUE(space);
  EXPECT_EQ(space->game_bytes, game_bytes) << "links count nothing";
  EXPECT_EQ(space->user_bytes, 4096u);

  auto report = uninstall(*core, UserFolder::kRemove);
  ASSERT_TRUE(report) << to_json(report.error());
  EXPECT_EQ(report->freed_bytes, game_bytes + 4096);
  for (const Link& link : links) {
    SCOPED_TRACE(link.at.string());
    EXPECT_FALSE(fs::exists(fs::symlink_status(link.at)));
  }
  EXPECT_EQ(read_text(outside / "big.bin"), std::string(100000, 'o'));
  EXPECT_EQ(read_text(outside / "saves" / "other.sav"), "another game's save");
  EXPECT_EQ(entries_in(outside), 2u);
  EXPECT_EQ(read_text(temp_.path() / "beside-the-game.txt"), "mine");
  EXPECT_EQ(read_text(game() / "notes.txt"), "the player's own notes");
}

// The game folder in use is refused with the error the other work gives, and nothing is
// removed.
TEST_F(UninstallTest, IsRefusedWhileTheGameRunsOrOtherWorkHoldsTheFolder) {
  auto core = installed();
  ASSERT_TRUE(core);
  const std::uint64_t before = bytes_on_disk(game());
  struct Case {
    std::string name;
    std::function<std::any()> hold;
    CoreError refused;
  };
  const Case cases[] = {
      {"the game runs",
       [&] {
         core->set_game_running(4242);
         return std::any();
       },
       error::GameRunning{}},
      {"an update, repair or move runs",
       [&] {
         return std::any(std::make_shared<std::unique_lock<std::mutex>>(*core->begin_work()));
       },
       error::Busy{std::string(kBusyWorking)}},
      {"a start of the game is under way",
       [&] { return std::any(std::make_shared<GameClaim>(*core->claim_game_start())); },
       error::GameRunning{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      const std::any held = c.hold();
      auto report = uninstall(*core, UserFolder::kRemove);
      ASSERT_FALSE(report);
      EXPECT_EQ(report.error(), c.refused);
      core->set_game_running(std::nullopt);
    }
    EXPECT_EQ(bytes_on_disk(game()), before);
    EXPECT_EQ(core->status().installed, "1.0.0-1");
    EXPECT_TRUE(fs::exists(game() / "user" / "saves" / "slot1.sav"));
  }
}

// An entry that cannot be removed is named, the others go, and the folder counts as holding
// nothing, now and when it is opened again: the next install takes what was left.
TEST_F(UninstallTest, AnEntryThatCannotBeRemovedLeavesNothingInstalledAndTheNextInstallWorks) {
  auto core = installed();
  ASSERT_TRUE(core);
  platform_.fail(testing::Op::kRemoveTree, "game/releases", EACCES);
  auto report = uninstall(*core, UserFolder::kKeep);
  ASSERT_FALSE(report);
  const auto* blocked = std::get_if<error::Blocked>(&report.error());
  ASSERT_NE(blocked, nullptr) << to_json(report.error());
  const auto* local = std::get_if<blocker::LocalError>(&blocked->blocker);
  ASSERT_NE(local, nullptr) << to_json(report.error());
  EXPECT_TRUE(local->detail.starts_with("remove releases: ")) << local->detail;
  EXPECT_TRUE(fs::exists(game() / "releases" / "1.0.0-1"));
  EXPECT_EQ(entries_in(game() / "manifests"), 0u);
  EXPECT_EQ(core->status().installed, std::nullopt);

  platform_.clear();
  core.reset();
  core = open();
  ASSERT_TRUE(core);
  EXPECT_EQ(core->status().installed, std::nullopt);
  auto again = update(*core);
  ASSERT_TRUE(again) << to_json(again.error());
  EXPECT_TRUE(std::holds_alternative<outcome::Installed>(*again));
  EXPECT_EQ(read_text(game() / "releases" / "1.0.0-1" / "readme.txt"), "welcome to 1.0.0-1");
}

}  // namespace
}  // namespace orv
