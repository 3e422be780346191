// Moving the game folder: refusals, adoption, links on one file system and the verified
// copy to another, both leaving the old folder whole.
#include "core/folder_move.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/play.hpp"
#include "core/testing/engine_fixture.hpp"
#include "core/update.hpp"
#include "platform/testing/system.hpp"

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

using FolderMoveTest = testing::EngineFixture;
using testing::Op;

TEST_F(FolderMoveTest, MovesByLinksOrByCopyLeavingTheOldFolderWholeAndRefusesBadTargets) {
  publish(release("1.0.0-1"), 1);
  auto core = open();
  ASSERT_TRUE(core);
  ASSERT_TRUE(update(*core));

  write_text(temp_.path() / "full" / "x", "x");
  write_text(temp_.path() / "other" / "state.json", "{}");
  fs::create_directories(temp_.path() / "other" / "store");
  const std::vector<std::pair<fs::path, std::string>> refusals = {
      {game(), "this already is the game folder"},
      {game() / "sub", "the new folder is inside the current game folder"},
      {temp_.path(),
       "the new folder contains the current game folder; pick or create an empty folder"},
      {temp_.path() / "full", "the folder is not empty; pick an empty folder or create a new one"},
      {"relative/dir", "not a full path"},
  };
  for (const auto& [target, detail] : refusals) {
    SCOPED_TRACE(target);
    EXPECT_EQ(move_game_folder(*core, target).error(), CoreError(error::Refused{detail}));
  }
  auto adopted = move_game_folder(*core, temp_.path() / "other");
  ASSERT_TRUE(adopted);
  EXPECT_EQ(adopted->kind, FolderMoveKind::kExisting);
  EXPECT_FALSE(core->folder_moved());

  // A game folder that cannot be listed moves nothing, and says so.
  platform_.fail(Op::kListDir, "/game", EACCES);
  EXPECT_FALSE(move_game_folder(*core, temp_.path() / "unlisted"));
  platform_.clear();
  EXPECT_FALSE(core->folder_moved());
  EXPECT_TRUE(fs::exists(game() / "state.json"));

  // Another file system: links across it are refused, so the game is copied and its release
  // rebuilt as links into the new store. The old folder stays whole: its data goes only once
  // the new folder is remembered (change_game_folder, core.hpp).
  const fs::path target = temp_.path() / "moved";
  platform_.separate_drive(target);
  auto moved = move_game_folder(*core, target);
  ASSERT_TRUE(moved) << to_json(moved.error());
  EXPECT_EQ(moved->kind, FolderMoveKind::kEmpty);
  EXPECT_TRUE(moved->copied);
  EXPECT_TRUE(core->folder_moved());
  EXPECT_EQ(read_text(game() / "releases" / "1.0.0-1" / "readme.txt"), "welcome to 1.0.0-1");
  EXPECT_TRUE(fs::exists(game() / "state.json"));
  const fs::path file = target / "releases" / "1.0.0-1" / "readme.txt";
  EXPECT_EQ(read_text(file), "welcome to 1.0.0-1");
  EXPECT_GE(testing::hard_link_count(file), 2u);
  const auto logs = events_.of<event::Log>();
  EXPECT_TRUE(std::ranges::any_of(
      logs, [](const event::Log& l) { return l.message.starts_with("materialised 1.0.0-1 ("); }));
  EXPECT_EQ(update(*core).error(), CoreError(error::Busy{std::string(kBusyFolderMoved)}));
  EXPECT_EQ(play(*core, {}).error(), CoreError(error::Busy{std::string(kBusyFolderMoved)}));

  // The moved folder opens and is intact; on one drive the move links every file.
  platform_.clear();
  core.reset();
  Config cfg = config();
  cfg.game_folder = target;
  auto reopened = open(cfg);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->status().installed, "1.0.0-1");
  auto linked = move_game_folder(*reopened, temp_.path() / "again");
  ASSERT_TRUE(linked);
  EXPECT_FALSE(linked->copied);
  const fs::path again = temp_.path() / "again" / "releases" / "1.0.0-1" / "readme.txt";
  EXPECT_TRUE(fs::equivalent(again, file));
  EXPECT_EQ(read_text(temp_.path() / "again" / "state.json"), read_text(target / "state.json"));
}

}  // namespace
}  // namespace orv
