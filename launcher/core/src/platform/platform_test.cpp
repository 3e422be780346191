/*
 * Runs the native Platform against real files, links, locks and a second process. Each test works
 * in a temporary folder of its own, which the fixture creates before and deletes after it. The
 * cases fix behaviour that callers can build on: a held lock is refused at once, a failed
 * replacement keeps the old content, links are reported and not followed, and removing a missing
 * tree succeeds.
 */
#include "platform/platform.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace orv {
namespace {

namespace fs = std::filesystem;

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test name keep parallel runs and different tests apart. A folder left over
    // under the same name is deleted first.
    dir_ = fs::temp_directory_path() /
           ("orv-platform-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Platform& platform_ = Platform::native();
  fs::path dir_;
};

TEST_F(PlatformTest, LockRefusesASecondHolderInThisProcess) {
  const auto file = dir_ / "launcher.lock";
  auto first = platform_.lock_file(file);
  ASSERT_TRUE(first);
  auto second = platform_.lock_file(file);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is(OsErrorKind::kWouldBlock));
  // Destroying the lock object closes its descriptor, which frees the lock for the next attempt.
  first->reset();
  EXPECT_TRUE(platform_.lock_file(file));
}

TEST_F(PlatformTest, LockIsHeldAcrossProcessesUntilTheHolderDies) {
  const auto file = dir_ / "launcher.lock";
  // The child reports through this pipe once it has tried to lock. Without that signal the parent
  // could ask for the lock first and get it.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = Platform::native().lock_file(file);
    const char byte = lock ? 'y' : 'n';
    // _exit, not exit: the forked child must not run the cleanup handlers and buffered output it
    // inherited from the test program.
    if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
    ::pause();  // holds the lock until killed
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  auto refused = platform_.lock_file(file);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(OsErrorKind::kWouldBlock));

  ::kill(child, SIGKILL);  // no chance to unlock: the lock must end with the process
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // Only after waitpid is the child certain to be gone and its descriptors closed, so this attempt
  // does not race with the kill.
  EXPECT_TRUE(platform_.lock_file(file));
}

TEST_F(PlatformTest, ReplaceFileSwapsContentOrLeavesItAlone) {
  const auto target = dir_ / "state.json";
  const auto temp = dir_ / "state.tmp~";
  ASSERT_TRUE(platform_.replace_file(target, temp, "one"));
  // The first call had no target to replace, this one overwrites an existing file; both go through
  // the same rename.
  ASSERT_TRUE(platform_.replace_file(target, temp, "two"));
  EXPECT_EQ(platform_.read_file(target), "two");
  EXPECT_FALSE(fs::exists(temp));

  // A temporary file that cannot be created: the target keeps its content.
  auto failed = platform_.replace_file(target, dir_ / "missing" / "state.tmp~", "three");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(OsErrorKind::kNotFound));
  EXPECT_EQ(platform_.read_file(target), "two");
}

TEST_F(PlatformTest, StatAndListDoNotFollowLinks) {
  fs::create_directories(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  ASSERT_TRUE(platform_.write_file(dir_ / "file", "12345"));

  EXPECT_EQ(platform_.stat(dir_ / "link")->type, EntryType::kSymlink);
  EXPECT_EQ(platform_.stat(dir_ / "real")->type, EntryType::kDirectory);
  EXPECT_EQ(platform_.stat(dir_ / "file")->size, 5u);
  EXPECT_TRUE(platform_.stat(dir_ / "none").error().is(OsErrorKind::kNotFound));

  auto entries = platform_.list_dir(dir_);
  ASSERT_TRUE(entries);
  // A folder is listed in no particular order, so the entries are compared as a map.
  std::map<std::string, EntryType> types;
  for (const auto& e : *entries) types[e.name] = e.type;
  EXPECT_EQ(types, (std::map<std::string, EntryType>{{"file", EntryType::kFile},
                                                     {"link", EntryType::kSymlink},
                                                     {"real", EntryType::kDirectory}}));
}

TEST_F(PlatformTest, RemoveTreeTakesReadOnlyContentAndToleratesMissing) {
  const auto tree = dir_ / ".r1.tmp";
  fs::create_directories(tree / "a" / "b");
  ASSERT_TRUE(platform_.write_file(tree / "a" / "b" / "f", "x"));
  // Without write permission on a and b their entries cannot be deleted by an ordinary user, which
  // forces remove_tree into its repair and second attempt. Root is not bound by these bits and
  // succeeds the first time.
  fs::permissions(tree / "a" / "b", fs::perms::owner_read | fs::perms::owner_exec);
  fs::permissions(tree / "a", fs::perms::owner_read | fs::perms::owner_exec);
  fs::create_directory_symlink(dir_, tree / "outside");  // must not be followed

  ASSERT_TRUE(platform_.remove_tree(tree));
  EXPECT_FALSE(fs::exists(tree));
  // The link inside the tree points at dir_, so following it would have deleted the test's own
  // folder.
  EXPECT_TRUE(fs::exists(dir_));
  EXPECT_TRUE(platform_.remove_tree(tree));
}

TEST_F(PlatformTest, FreeSpaceAndAppend) {
  auto free = platform_.free_space(dir_);
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 0u);
  ASSERT_TRUE(platform_.append_file(dir_ / "log", "a\n"));
  ASSERT_TRUE(platform_.append_file(dir_ / "log", "b\n"));
  EXPECT_EQ(platform_.read_file(dir_ / "log"), "a\nb\n");
  EXPECT_TRUE(platform_.free_space(dir_ / "none").error().is(OsErrorKind::kNotFound));
}

}  // namespace
}  // namespace orv
