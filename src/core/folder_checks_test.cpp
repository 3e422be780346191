/*
 * Checks the folder rules against a FaultPlatform, whose name comparison and failing operations
 * each test sets for itself. Fixed paths cover the rules that need no real folder, a temporary
 * folder covers the sync client's variables, and an opened game folder covers the probe and the
 * free space.
 */
#include "core/folder_checks.hpp"

#include <gtest/gtest.h>

#include "base/path_text.hpp"
#include "core/testing/test_support.hpp"
#include "platform/testing/fault_platform.hpp"
#include "platform/testing/skip.hpp"

namespace orv {
namespace {

// System folders are compared as the file system compares names: on Linux "/USR" is not
// "/usr", where a system that ignores case takes it for the same folder.
TEST(FolderWarnings, NameEveryUnsuitablePlace) {
  // On Windows a path such as "/opt" names no drive and so is not absolute: it would stop at "not
  // a full path".
  ORV_SKIP_ON_WINDOWS("the unsuitable places named here are Linux's");
  testing::FaultPlatform platform;
  const std::string admin = "the folder is a system folder (needs administrator rights)";
  struct Case {
    std::string folder;
    NameCase name_case;
    std::vector<std::string> warnings;
  };
  const NameCase exact = NameCase::kExact;
  const Case cases[] = {
      {"games/orvandale", exact, {"not a full path"}},
      {"/", exact, {"a drive root cannot be the game folder; create a folder on it"}},
      {"/home/ann/Games/Orvandale", exact, {}},
      {"/home/ann/OneDrive/Games", exact, {"the folder is synced by OneDrive"}},
      {"/home/ann/onedrive-sync/g", exact, {"the folder is synced by OneDrive"}},
      {"/usr/local/games/orvandale", exact, {admin}},
      {"/USR/games", exact, {}},
      {"/USR/games", NameCase::kIgnored, {admin}},
      {"/usrdata/games", exact, {}},  // a longer name is another folder
      {"/usrdata/games", NameCase::kIgnored, {}},
      {"/opt", exact, {admin}},
      {"/proc/1", exact, {"the folder is inside the operating system"}},
      {"/dev/shm/game", exact, {"the folder is inside the operating system"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + (c.name_case == exact ? "" : ", case ignored"));
    // One platform serves all cases, so each sets its own rule rather than inherit the last one's.
    platform.set_name_case(c.name_case);
    // Whole lists are compared, so an extra warning fails a case just as a missing one does.
    EXPECT_EQ(folder_warnings(platform, c.folder), c.warnings);
  }
}

TEST(FolderWarnings, FoldersOfTheSyncClientCount) {
  testing::TempFolder temp;
  testing::FaultPlatform platform;
  const std::vector<std::string> synced = {"the folder is synced by OneDrive"};
  platform.set_name_case(NameCase::kExact);  // whatever the system's rule
  // "Work Files" does not contain "onedrive", so the warning has to come from the variable and not
  // from the folder's name.
  testing::set_env("OneDriveCommercial", path_text(temp.path() / "Work Files"));
  EXPECT_EQ(folder_warnings(platform, temp.path() / "Work Files" / "g"), synced);
  EXPECT_TRUE(folder_warnings(platform, temp.path() / "work files" / "g").empty());
  platform.set_name_case(NameCase::kIgnored);
  EXPECT_EQ(folder_warnings(platform, temp.path() / "work files" / "g"), synced);
  // Case is still ignored here, so the path that matched a moment ago loses its warning through
  // the empty value alone.
  testing::set_env("OneDriveCommercial", "");
  EXPECT_TRUE(folder_warnings(platform, temp.path() / "work files" / "g").empty());
  // The environment belongs to the whole process and would outlive this test.
  testing::unset_env("OneDriveCommercial");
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

  // The faults come after a good check of the same open folder, so they alone explain the new
  // results; the failed space query must give no value, not zero or the earlier number.
  platform.fail(testing::Op::kWriteFile, ".write-probe", EROFS);
  platform.fail(testing::Op::kFreeSpace, "game", EIO);
  check = check_folder(**core);
  EXPECT_FALSE(check.writable);
  EXPECT_EQ(check.free_bytes, std::nullopt);
}

}  // namespace
}  // namespace orv
