#include "core/folder_checks.hpp"

#include <gtest/gtest.h>

#include "core/testing/test_support.hpp"
#include "platform/testing/fault_platform.hpp"

namespace orv {
namespace {

TEST(FolderWarnings, NameEveryUnsuitablePlace) {
  Platform& platform = Platform::native();
  const std::string admin = "the folder is a system folder (needs administrator rights)";
  struct Case {
    std::string folder;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"games/orvandale", {"not a full path"}},
      {"/", {"a drive root cannot be the game folder; create a folder on it"}},
      {"/home/ann/Games/Orvandale", {}},
      {"/home/ann/OneDrive/Games", {"the folder is synced by OneDrive"}},
      {"/home/ann/onedrive-sync/g", {"the folder is synced by OneDrive"}},
      {"/usr/local/games/orvandale", {admin}},
      {"/USR/games", {admin}},  // letter case does not hide a system folder
      {"/usrdata/games", {}},   // a longer name is another folder
      {"/opt", {admin}},
      {"/proc/1", {"the folder is inside the operating system"}},
      {"/dev/shm/game", {"the folder is inside the operating system"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(folder_warnings(platform, c.folder), c.warnings);
  }
}

TEST(FolderWarnings, FoldersOfTheSyncClientCount) {
  testing::TempFolder temp;
  ::setenv("OneDriveCommercial", (temp.path() / "Work Files").c_str(), 1);
  EXPECT_EQ(folder_warnings(Platform::native(), temp.path() / "work files" / "g"),
            std::vector<std::string>{"the folder is synced by OneDrive"});
  ::setenv("OneDriveCommercial", "", 1);
  EXPECT_TRUE(folder_warnings(Platform::native(), temp.path() / "work files" / "g").empty());
  ::unsetenv("OneDriveCommercial");
}

TEST(CheckFolder, ReportsProbeSpaceAndWarnings) {
  testing::TempFolder temp;
  testing::FaultPlatform platform;
  Config config;
  config.game_folder = temp.path() / "game";
  auto core = OpenFolder::open(config, nullptr, platform);
  ASSERT_TRUE(core);
  FolderCheck check = check_folder(**core);
  EXPECT_TRUE(check.writable);
  EXPECT_TRUE(check.free_bytes.has_value());
  EXPECT_TRUE(check.warnings.empty());

  // The faults are set after the folder is opened, so they meet only the second check.
  platform.fail(testing::Op::kWriteFile, ".write-probe", EROFS);
  platform.fail(testing::Op::kFreeSpace, "game", EIO);
  check = check_folder(**core);
  EXPECT_FALSE(check.writable);
  // Each check starts from a new FolderCheck, so the size found earlier does not linger when the
  // query fails.
  EXPECT_EQ(check.free_bytes, std::nullopt);
}

}  // namespace
}  // namespace orv
