// Changing the game folder as the shells do: the new folder remembered before the old one is
// cleaned up, whatever stops the launcher on the way.
#include <gtest/gtest.h>

#include "base/path_text.hpp"
#include "core/core.hpp"
#include "core/game_folder.hpp"
#include "core/repair.hpp"
#include "core/testing/engine_fixture.hpp"
#include "core/update.hpp"
#include "platform/testing/skip.hpp"
#include "platform/testing/system.hpp"

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// A copy of the tree `from` at `to` whose files keep their times, as the recorded stamps
// of the release files expect.
void copy_keeping_times(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive);
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    if (entry.is_regular_file()) {
      testing::set_write_time(to / fs::relative(entry.path(), from),
                              testing::write_time(entry.path()));
    }
  }
}

class FolderChangeTest : public testing::EngineFixture {
 protected:
  fs::path launcher() const { return temp_.path() / "launcher"; }
  LauncherPlaces places() const { return {launcher(), launcher() / "game"}; }

  // Installs the release at game() with a file of the player's own in "user".
  void install(const testing::Release& r) {
    publish(r, 1);
    auto core = open();
    ASSERT_TRUE(core);
    ASSERT_TRUE(update(*core));
    write_text(game() / "user" / "settings.cfg", "keep me");
  }

  std::shared_ptr<Core> open_core() {
    auto core = Core::open(config(), events_.sink(), platform_);
    EXPECT_TRUE(core) << (core ? "" : to_json(core.error()));
    return core ? *core : nullptr;
  }

  std::expected<FolderMove, CoreError> change(std::shared_ptr<Core> core, const fs::path& to) {
    return change(std::move(core), to, places());
  }
  std::expected<FolderMove, CoreError> change(std::shared_ptr<Core> core, const fs::path& to,
                                              const LauncherPlaces& at) {
    return change_game_folder(
        std::move(core), at, to,
        [this](const fs::path& folder) {
          Config c = config();
          c.game_folder = folder;
          return Core::open(c, events_.sink(), platform_);
        },
        [this](std::expected<std::shared_ptr<Core>, CoreError> opened) {
          slot_ = std::move(opened);
        });
  }

  // The folder the next start opens holds the whole game: its release, state and the
  // player's own files.
  void expect_complete_game(const testing::Release& r) {
    const fs::path folder = choose_game_folder(platform_, places());
    SCOPED_TRACE(folder);
    Config c = config();
    c.game_folder = folder;
    auto core = Core::open(c, nullptr, platform_);
    ASSERT_TRUE(core) << to_json(core.error());
    EXPECT_EQ((*core)->status().installed, r.name);
    OpenFolder& opened = CoreInternals::folder(**core);
    EXPECT_EQ(opened.state().seq, 1u);
    EXPECT_EQ(read_text(folder / "user" / "settings.cfg"), "keep me");
    for (const auto& [path, content] : r.files) {
      EXPECT_EQ(read_text(folder / "releases" / r.name / path), content) << path;
    }
    auto manifest = read_local_manifest(opened, r.name);
    ASSERT_TRUE(manifest);
    EXPECT_TRUE(changed_files(platform_, folder, r.name, *manifest, opened.state().files).empty());
  }

  std::expected<std::shared_ptr<Core>, CoreError> slot_ = std::unexpected(CoreError(error::Io{""}));
};

// A launcher killed at any point of a change, on one drive or onto another, leaves the
// folder "game.location" names with a complete game: the old one until the new one is
// complete on the disk and remembered, the new one after.
TEST_F(FolderChangeTest, AKillAtAnyPointLeavesTheRememberedFolderComplete) {
  // Few files and folders: every run copies the game afresh, and folders are slow to remove
  // on some disks.
  const testing::Release r{"1.0.0-1", {{"data/world.pak", "the world"}}, {"--exit=0"}};
  install(r);
  const fs::path original = temp_.path() / "original";
  copy_keeping_times(game(), original);
  fs::create_directories(launcher());
  const fs::path target = temp_.path() / "target";
  // A disk's flushes, a few dozen in each of some hundred runs, would take many seconds.
  platform_.skip_flushes();
  for (const bool other_drive : {false, true}) {
    for (std::size_t cut = 0;; ++cut) {
      SCOPED_TRACE(std::string(other_drive ? "onto another drive" : "on one drive") +
                   ", killed after " + std::to_string(cut) + " changes");
      platform_.clear();
      fs::remove_all(game());
      fs::remove_all(target);
      copy_keeping_times(original, game());
      ASSERT_TRUE(remember_game_folder(platform_, places(), game()));
      if (other_drive) platform_.separate_drive(target);
      auto core = open_core();
      ASSERT_TRUE(core);
      platform_.cut_after(cut);
      auto changed = change(std::move(core), target);
      const bool ran_whole = platform_.changes_since_cut() <= cut;
      slot_ = std::unexpected(CoreError(error::Io{""}));  // the process ends
      platform_.clear();
      expect_complete_game(r);
      if (ran_whole) {
        ASSERT_TRUE(changed) << to_json(changed.error());
        EXPECT_EQ(changed->copied, other_drive);
        EXPECT_EQ(choose_game_folder(platform_, places()), target);
        EXPECT_FALSE(fs::exists(game()));
        break;
      }
    }
  }
}

// On Linux two names that differ only in letter case are two folders: the game moves to
// the one chosen and the next start opens it there. A system that ignores case takes them
// for one folder and refuses the move.
TEST_F(FolderChangeTest, FoldersDifferingInCaseAreTwoWhereTheFileSystemSaysSo) {
  ORV_SKIP_ON_WINDOWS("Windows names ignore case: the two folders here cannot both exist");
  const testing::Release r{"1.0.0-1", {{"data/world.pak", "the world"}}, {"--exit=0"}};
  install(r);
  const fs::path original = temp_.path() / "original";
  copy_keeping_times(game(), original);
  fs::create_directories(launcher());
  struct Case {
    std::string name;
    fs::path to;
    NameCase name_case;
    bool moves;
  };
  const Case cases[] = {
      {"the default folder's name in capitals", launcher() / "GAME", NameCase::kExact, true},
      {"the game folder's name capitalised", temp_.path() / "Game", NameCase::kExact, true},
      {"the game folder's name, case ignored", temp_.path() / "Game", NameCase::kIgnored, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.set_name_case(c.name_case);
    fs::remove_all(game());
    fs::remove_all(c.to);
    copy_keeping_times(original, game());
    ASSERT_TRUE(remember_game_folder(platform_, places(), game()));
    auto changed = change(open_core(), c.to);
    slot_ = std::unexpected(CoreError(error::Io{""}));  // the process ends
    if (c.moves) {
      ASSERT_TRUE(changed) << to_json(changed.error());
      EXPECT_EQ(choose_game_folder(platform_, places()), c.to);
      EXPECT_FALSE(fs::exists(game()));
    } else {
      EXPECT_EQ(changed.error(), CoreError(error::Refused{"this already is the game folder"}));
      EXPECT_EQ(choose_game_folder(platform_, places()), game());
    }
    expect_complete_game(r);
  }
  platform_.set_name_case(NameCase::kExact);
}

// A path "game.location" cannot hold, or would read back as another folder, is refused
// before anything moves.
TEST_F(FolderChangeTest, AFolderThatCannotBeRememberedIsRefusedFirst) {
  install(release("1.0.0-1"));
  fs::create_directories(launcher());
  auto core = open_core();
  ASSERT_TRUE(core);
  // Latin-1 that is not UTF-8; white space the reading trims (ASCII and Unicode).
  for (const fs::path& name : {testing::name_that_is_not_text(), path_from_text("target "),
                               path_from_text("target\t"), path_from_text("target\xC2\xA0")}) {
    const fs::path target = temp_.path() / name;
    EXPECT_EQ(change(core, target).error(),
              CoreError(error::Refused{"the launcher cannot remember a folder whose path is not "
                                       "valid UTF-8 or begins or ends with white space"}))
        << name;
    EXPECT_FALSE(fs::exists(target)) << name;
  }
  EXPECT_FALSE(CoreInternals::folder(*core).folder_moved());
  EXPECT_TRUE(fs::exists(game() / "state.json"));
}

// When the new folder cannot be remembered after all, the next start opens the old one, so
// its data stays; this run goes on in the new folder.
TEST_F(FolderChangeTest, AFailedRememberingKeepsTheOldFolderWhole) {
  const testing::Release r = release("1.0.0-1");
  install(r);
  fs::create_directories(launcher());
  ASSERT_TRUE(remember_game_folder(platform_, places(), game()));
  auto core = open_core();
  ASSERT_TRUE(core);
  const fs::path target = temp_.path() / "target";
  platform_.fail(testing::Op::kReplaceFile, "game.location", EACCES);
  EXPECT_EQ(change(core, target).error(),
            CoreError(error::Io{"the files moved to " + target.string() +
                                " but the launcher could not remember it: Permission denied "
                                "(os error 13)"}));
  ASSERT_TRUE(slot_);
  EXPECT_EQ((*slot_)->game_folder(), target);
  EXPECT_EQ((*slot_)->status().installed, r.name);
  core.reset();
  slot_ = std::unexpected(CoreError(error::Io{""}));
  platform_.clear();
  EXPECT_EQ(choose_game_folder(platform_, places()), game());
  expect_complete_game(r);
}

// Installed for the whole system, the launcher remembers a new folder among the player's own
// files (their folder made on the way), and the next start finds it there; the default folder
// is the one in the player's data folder.
TEST_F(FolderChangeTest, ASystemInstallRemembersTheFolderInThePlayersConfiguration) {
  ORV_SKIP_ON_WINDOWS(
      "Windows keeps the player's folders in its known folders, not in HOME and the XDG folders");
  const testing::Release r = release("1.0.0-1");
  install(r);
  fs::create_directories(launcher());
  platform_.set_executable_path(launcher() / "orvandale-launcher");
  platform_.fail(testing::Op::kWritableFolder, "/launcher", EACCES);
  const fs::path home = temp_.path() / "home";
  const testing::ScopedEnv home_variable("HOME", home.string());
  const testing::ScopedEnv data_variable("XDG_DATA_HOME", std::nullopt);
  const testing::ScopedEnv config_variable("XDG_CONFIG_HOME", std::nullopt);
  const fs::path location = home / ".config/orvandale-online/game.location";

  auto at = prepare_folder_change(platform_);
  ASSERT_TRUE(at) << to_json(at.error());
  EXPECT_TRUE(fs::is_directory(location.parent_path()));
  const fs::path target = temp_.path() / "target";
  ASSERT_TRUE(change(open_core(), target, *at));
  EXPECT_TRUE(fs::exists(location));
  EXPECT_FALSE(fs::exists(launcher() / "game.location"));
  auto next_start = launcher_places(platform_);
  ASSERT_TRUE(next_start);
  EXPECT_EQ(choose_game_folder(platform_, *next_start), target);

  ASSERT_TRUE(slot_);
  auto back = change(*slot_, home / ".local/share/orvandale-online/game", *at);
  ASSERT_TRUE(back) << to_json(back.error());
  EXPECT_FALSE(fs::exists(location));
  EXPECT_EQ((*slot_)->status().installed, r.name);
}

}  // namespace
}  // namespace orv
