/*
 * Runs the native Platform against a real folder, real links and real child processes, and checks
 * the outcome by a second route: std::filesystem, the testing helpers, or the JSON record that the
 * started test game writes. The fixture gives each test a TempFolder of its own to work in. A
 * typical test sets up entries in that folder, makes the call, then compares both the returned
 * result and what is left on disk, since a stray temporary file or a changed link target is as
 * much a failure as a wrong return value. Tests that rest on links, modes, forks or signals skip
 * themselves on Windows before doing anything else.
 */
#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "base/path_text.hpp"
#include "platform/testing/environment.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/skip.hpp"
#include "platform/testing/system.hpp"

namespace orv {
namespace {

using testing::kWindowsHasNoFileModes;
using testing::kWindowsTestsMakeNoSymlinks;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;

namespace fs = std::filesystem;

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives entries in no set order, so the sort is what lets tests compare
  // against a literal list.
  std::sort(names.begin(), names.end());
  return names;
}

// Drops the value and keeps only the error, so that calls with different result types fit in one
// table of functions. An empty optional means that the call succeeded.
template <class T>
std::optional<OsError> error_of(const OsResult<T>& result) {
  if (result) return std::nullopt;
  return result.error();
}

// gtest builds a new fixture object for each test, so no test sees the files of another.
class PlatformTest : public ::testing::Test {
 protected:
  Platform& platform_ = Platform::native();
  TempFolder temp_;
  // Initialised from temp_, so it must stay declared after it: members are built in the order of
  // their declaration.
  const fs::path dir_ = temp_.path();
};

TEST_F(PlatformTest, LockRefusesASecondHolderInThisProcess) {
  const auto file = dir_ / "launcher.lock";
  auto first = platform_.lock_file(file);
  ASSERT_TRUE(first);
  // Classic POSIX record locks belong to the process and would grant this second request. The
  // platform's lock must refuse it even when the holder is the same process.
  auto second = platform_.lock_file(file);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is(OsErrorKind::kWouldBlock));
  // Reaches through the result to the handle inside; dropping that handle is the unlock.
  first->reset();
  EXPECT_TRUE(platform_.lock_file(file));
}

TEST_F(PlatformTest, LockIsHeldAcrossProcessesUntilTheHolderDies) {
  ORV_SKIP_ON_WINDOWS("the other holder is a fork of this process, which Windows cannot make");
  const auto file = dir_ / "launcher.lock";
  // The lock sits in a static so that it outlasts the lambda. A local would be released on return,
  // and the parent could then take the file while the child still lived.
  auto child = testing::fork_child([&] {
    // Held until the child is killed: it never unlocks.
    static const auto held = Platform::native().lock_file(file);
    return held ? 'y' : 'n';
  });
  ASSERT_TRUE(child) << child.error();
  // Waiting for the reply also puts the two processes in order: the child has its lock by now, so
  // the refusal below does not depend on timing.
  ASSERT_EQ((*child)->reply(), 'y');
  auto refused = platform_.lock_file(file);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(OsErrorKind::kWouldBlock));

  child->reset();  // killed, with no chance to unlock: the lock must end with the process
  EXPECT_TRUE(platform_.lock_file(file));
}

TEST_F(PlatformTest, ReplaceFileSwapsContentOrLeavesItAlone) {
  const auto target = dir_ / "state.json";
  const auto temp = dir_ / "state.tmp~";
  // The first call creates the target and the second replaces it, so both paths run with the same
  // temporary name.
  ASSERT_TRUE(platform_.replace_file(target, temp, "one"));
  ASSERT_TRUE(platform_.replace_file(target, temp, "two"));
  // The limit equals the length of the content, so this also shows that a file of exactly the
  // limit is accepted.
  EXPECT_EQ(platform_.read_file(target, 3), "two");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"state.json"});

  // A temporary file that cannot be created: the target keeps its content.
  auto failed = platform_.replace_file(target, dir_ / "missing" / "state.tmp~", "three");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(OsErrorKind::kNotFound));
  EXPECT_EQ(platform_.read_file(target, 3), "two");

  // A failure after the temporary file was written leaves no half of it behind.
  fs::create_directories(dir_ / "a folder");
  // A file cannot be renamed onto a folder, so the call fails late, with its temporary file
  // already on disk. The listing below must show only the folder and the earlier state.json.
  EXPECT_FALSE(platform_.replace_file(dir_ / "a folder", temp, "four"));
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"a folder", "state.json"}));
}

// The window and orvandale-cli may write one file at the same moment: each write has a
// temporary file of its own, so none fails for another's, and the file is always one of
// them whole.
TEST_F(PlatformTest, ReplaceFileFromManyWritersAtOnce) {
  // All writers share one target and pass the same temporary name, which is what would make them
  // collide if the name were used as it stands.
  const auto target = dir_ / "settings.json";
  const auto temp = dir_ / "settings.json.tmp~";
  constexpr int kWriters = 4;
  constexpr int kWrites = 60;
  // The threads only count, and the main thread checks the totals after joining them, so one bad
  // write does not cut the run short.
  std::atomic<int> failures{0};
  std::atomic<int> torn{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      // Each writer fills its 1000 bytes with a single letter, 'a' to 'd'. A whole file is then
      // easy to tell: 1000 bytes, all equal to the first. Two letters in one file, or another
      // length, means that a reader saw a mixture.
      const std::string mine(1000, static_cast<char>('a' + w));
      for (int i = 0; i < kWrites; ++i) {
        if (!platform_.replace_file(target, temp, mine)) ++failures;
        // This thread has already written once, so the file must exist from here on and a failed
        // read counts as torn. Finding another writer's letter is fine, as the last replacement
        // wins.
        auto now = platform_.read_file(target, 2000);
        if (!now || now->size() != 1000 ||
            now->find_first_not_of(now->front()) != std::string::npos) {
          ++torn;
        }
      }
    });
  }
  // The threads use the counters and paths by reference, so they must end before the totals are
  // read and before those locals go away.
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"settings.json"});
}

// The settings file keeps the access its player gave it; a file without one, or a write
// that asks for another, gets what it asks for.
TEST_F(PlatformTest, ReplaceFileKeepsTheAccessOfTheFileItReplacesWhenAsked) {
  ORV_SKIP_ON_WINDOWS(kWindowsHasNoFileModes);
  using P = fs::perms;
  // One row gives the mode before the write, the access the write asks for and the mode expected
  // afterwards.
  struct Case {
    std::string name;
    std::optional<P> before;  // none: no file yet
    AtomicWrite::Readers readers;
    P after;
  };
  const P owner = P::owner_read | P::owner_write;
  // In octal, owner is 0600 and everyone is 0644.
  const P everyone = owner | P::group_read | P::others_read;
  const Case cases[] = {
      {"private stays private", owner, AtomicWrite::Readers::kAsBefore, owner},
      {"group kept", owner | P::group_read | P::group_write, AtomicWrite::Readers::kAsBefore,
       owner | P::group_read | P::group_write},
      {"new file", std::nullopt, AtomicWrite::Readers::kAsBefore, everyone},
      {"everyone asked for", owner, AtomicWrite::Readers::kEveryone, everyone},
      {"owner asked for", everyone, AtomicWrite::Readers::kOwnerOnly, owner},
  };
  // New files get their mode cut by the umask, so it is pinned to keep the results the same on any
  // machine. 022 leaves 0644 whole, but would turn 0660 into 0640 at creation. The "group kept"
  // row therefore passes only if the old mode is set on the new file explicitly.
  const testing::FileModeMask mask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto target = dir_ / "settings.json";
    // Gives each row a clean start; it does nothing when there is no file yet. Without it the "new
    // file" row would find the 0660 file of the row before and keep that mode instead of getting
    // 0644.
    fs::remove(target);
    if (c.before) {
      write_text(target, "{}");
      fs::permissions(target, *c.before);
    }
    // Only readers is named, so the other setting keeps its default, which must let an existing
    // target be replaced: four of the five rows have one.
    ASSERT_TRUE(platform_.replace_file(target, dir_ / "settings.json.tmp~", "{}\n",
                                       AtomicWrite{.readers = c.readers}));
    EXPECT_EQ(fs::status(target).permissions(), c.after);
    EXPECT_EQ(read_text(target), "{}\n");
  }
}

// A file or a link found where a temporary file would go is never written into or
// through: each write makes its temporary file afresh, under a name of its own.
TEST_F(PlatformTest, ReplaceFileNeverUsesWhatItFindsAtItsTemporaryName) {
  ORV_SKIP_ON_WINDOWS(kWindowsTestsMakeNoSymlinks);
  const auto secret = dir_ / "secret";
  const auto target = dir_ / "state.json";
  write_text(secret, "secret");
  // The link has exactly the name passed as the temporary file. Opening that name for writing in
  // the usual way would follow it and overwrite secret.
  fs::create_symlink(secret, dir_ / "state.tmp~");
  // The same name with a suffix is taken as well, so a writer that adds a number must also cope
  // with finding its choice in use.
  write_text(dir_ / "state.tmp~.0", "left over");
  ASSERT_TRUE(platform_.replace_file(target, dir_ / "state.tmp~", "mine"));
  EXPECT_EQ(read_text(target), "mine");
  EXPECT_EQ(read_text(secret), "secret");
  // The link has to survive too: it may be neither followed nor deleted to make room.
  EXPECT_TRUE(fs::is_symlink(dir_ / "state.tmp~"));
  EXPECT_EQ(read_text(dir_ / "state.tmp~.0"), "left over");
}

TEST_F(PlatformTest, FollowLinksFindsWhereAWriteWouldLand) {
  ORV_SKIP_ON_WINDOWS(kWindowsTestsMakeNoSymlinks);
  // No other line creates the folder "real", so the test relies on write_text to make missing
  // parents.
  write_text(dir_ / "real" / "settings.json", "{}");
  // A relative link target counts from the folder that holds the link, not from the working
  // folder, so this one leads to real/settings.json under dir_.
  fs::create_symlink("real/settings.json", dir_ / "relative");
  fs::create_symlink(dir_ / "relative", dir_ / "chain");
  // The file does not exist but its folder does, so a write through the link would create
  // real/new.json. That makes it a valid answer and not an error.
  fs::create_symlink("real/new.json", dir_ / "dangling");
  fs::create_symlink("loop-b", dir_ / "loop-a");
  fs::create_symlink("loop-a", dir_ / "loop-b");
  struct Case {
    std::string name;
    fs::path path;
    std::optional<fs::path> lands;  // none: refused as a loop
  };
  const Case cases[] = {
      {"a file", dir_ / "real" / "settings.json", dir_ / "real" / "settings.json"},
      {"nothing there", dir_ / "none.json", dir_ / "none.json"},
      {"a relative link", dir_ / "relative", dir_ / "real" / "settings.json"},
      {"a chain of links", dir_ / "chain", dir_ / "real" / "settings.json"},
      {"a dangling link", dir_ / "dangling", dir_ / "real" / "new.json"},
      {"a loop", dir_ / "loop-a", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto followed = platform_.follow_links(c.path);
    if (c.lands) {
      ASSERT_TRUE(followed) << followed.error().text;
      // Joining a link's folder with its target can leave parts such as "." in the path. Both
      // sides are normalised as text, so only the place counts and not its spelling.
      EXPECT_EQ(followed->lexically_normal(), c.lands->lexically_normal());
    } else {
      ASSERT_FALSE(followed);
      EXPECT_TRUE(followed.error().is(OsErrorKind::kSymbolicLink));
    }
  }
}

// Linux tells "Game" and "game" apart; one folder reached through a link is still one.
TEST_F(PlatformTest, FileIdsTellEntriesApartAsTheSystemDoes) {
  ORV_SKIP_ON_WINDOWS("Windows names ignore case, and the tests make no symbolic links there");
  fs::create_directories(dir_ / "Game");
  fs::create_directories(dir_ / "game");
  fs::create_directory_symlink(dir_ / "Game", dir_ / "link");
  EXPECT_EQ(platform_.name_case(), NameCase::kExact);
  EXPECT_NE(*platform_.file_id(dir_ / "Game"), *platform_.file_id(dir_ / "game"));
  // Unlike stat, file_id follows a link, so the link and its folder share one id.
  EXPECT_EQ(*platform_.file_id(dir_ / "Game"), *platform_.file_id(dir_ / "link"));
  // The id belongs to the entry and not to the path: this route goes through "game" and back up,
  // yet must give the id of "Game".
  EXPECT_EQ(*platform_.file_id(dir_ / "Game"), *platform_.file_id(dir_ / "game" / ".." / "Game"));
  EXPECT_TRUE(platform_.file_id(dir_ / "GAME").error().is(OsErrorKind::kNotFound));
}

TEST_F(PlatformTest, LockFileWaitingWaitsForAShortHolder) {
  const auto file = dir_ / "settings.json.lock";
  auto held = platform_.lock_file(file);
  ASSERT_TRUE(held);
  // The holder is this very thread, so nobody can release the lock during the 30 ms. The wait must
  // run out and end in the same error that lock_file gives.
  auto refused = platform_.lock_file_waiting(file, std::chrono::milliseconds(30));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(OsErrorKind::kWouldBlock));

  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held->reset();
  });
  // The holder lets go after about 50 ms. The limit of 10 seconds is far above that, so a slow
  // machine does not fail the test.
  auto taken = platform_.lock_file_waiting(file, std::chrono::seconds(10));
  // Joined before the check, because the thread uses held by reference and destroying a thread
  // that was not joined ends the program.
  holder.join();
  EXPECT_TRUE(taken);
}

// Local files are read whole, so only a regular file of a bounded size is: /dev/zero would
// grow memory without end, and a FIFO without a writer would block the open for ever.
// A private key's file is created with its owner's access only (whatever a left-over
// temporary file had) and never takes the place of an existing one.
TEST_F(PlatformTest, ReplaceFileCanKeepAFilePrivateAndAnExistingTargetWhole) {
  ORV_SKIP_ON_WINDOWS(kWindowsHasNoFileModes);
  const auto key = dir_ / "release-1.key";
  const auto temp = dir_ / "release-1.key.tmp~";
  write_text(temp, "left over");
  // Mode 0777 is the worst case: if the key were written into this left-over file, it would take
  // on access for everybody.
  fs::permissions(temp, fs::perms::all);
  const AtomicWrite private_new{AtomicWrite::Readers::kOwnerOnly, AtomicWrite::IfExists::kFail};
  ASSERT_TRUE(platform_.replace_file(key, temp, "secret", private_new));
  EXPECT_EQ(fs::status(key).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_text(temp), "left over");

  // The key exists now, so kFail must refuse and leave the first content alone. The listing
  // afterwards also proves that the refused write cleaned up: the only temporary name left is the
  // one planted above.
  auto again = platform_.replace_file(key, temp, "other", private_new);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is(OsErrorKind::kAlreadyExists));
  EXPECT_EQ(read_text(key), "secret");
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"release-1.key", "release-1.key.tmp~"}));
}

TEST_F(PlatformTest, ReadFileTakesOnlyBoundedRegularFiles) {
  ORV_SKIP_ON_WINDOWS("Windows has neither FIFOs nor /dev/zero");
  ASSERT_TRUE(platform_.write_file(dir_ / "five", "12345"));
  ASSERT_TRUE(testing::make_fifo(dir_ / "fifo"));
  // A file of exactly the limit is read; the first row below asks for the same five bytes with a
  // limit of 4 and must be refused.
  EXPECT_EQ(platform_.read_file(dir_ / "five", 5), "12345");
  struct Case {
    fs::path path;
    std::uint64_t limit;
    std::string text;
  };
  // The last three rows have a generous limit of 1 MiB, so it is their type that gets them
  // refused. A size check alone would not do, since a device or a FIFO does not report how much
  // can be read from it.
  const Case cases[] = {
      {dir_ / "five", 4, "larger than 4 bytes"},
      {"/dev/zero", 1 << 20, "not a regular file"},
      {dir_ / "fifo", 1 << 20, "not a regular file"},
      {dir_, 1 << 20, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto read = platform_.read_file(c.path, c.limit);
    ASSERT_FALSE(read);
    // The exact text is compared because it tells which of the two rules, size or type, turned the
    // file down.
    EXPECT_EQ(read.error().text, c.text);
  }
}

TEST_F(PlatformTest, StatAndListDoNotFollowLinks) {
  ORV_SKIP_ON_WINDOWS(kWindowsTestsMakeNoSymlinks);
  fs::create_directories(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  ASSERT_TRUE(platform_.write_file(dir_ / "file", "12345"));

  // The link points to a folder, so a stat that followed it would answer kDirectory here.
  EXPECT_EQ(platform_.stat(dir_ / "link")->type, EntryType::kSymlink);
  EXPECT_EQ(platform_.stat(dir_ / "real")->type, EntryType::kDirectory);
  EXPECT_EQ(platform_.stat(dir_ / "file")->size, 5u);
  EXPECT_TRUE(platform_.stat(dir_ / "none").error().is(OsErrorKind::kNotFound));

  auto entries = platform_.list_dir(dir_);
  ASSERT_TRUE(entries);
  // Collected into a map by name, so the order in which list_dir returns its entries does not
  // matter.
  std::map<std::string, EntryType> types;
  for (const auto& e : *entries) types[e.name] = e.type;
  EXPECT_EQ(types, (std::map<std::string, EntryType>{{"file", EntryType::kFile},
                                                     {"link", EntryType::kSymlink},
                                                     {"real", EntryType::kDirectory}}));
}

// Every write aimed at a link lands in a new file in the link's place; the file the link
// points to keeps its content, whichever call it was.
TEST_F(PlatformTest, WritesReplaceALinkAndNeverItsTarget) {
  ORV_SKIP_ON_WINDOWS(kWindowsTestsMakeNoSymlinks);
  const fs::path secret = dir_ / "secret";
  const fs::path link = dir_ / "link";
  struct Case {
    std::string name;
    // Returns plain bool, so that calls with different result types can share one table.
    std::function<bool()> write;
  };
  const Case cases[] = {
      {"write_file", [&] { return platform_.write_file(link, "mine").has_value(); }},
      {"append_file", [&] { return platform_.append_file(link, "mine").has_value(); }},
      {"open_write",
       [&] {
         // kKeep asks to keep what is already there, which invites opening the existing file
         // through the link. The link must still give way to a new file.
         auto file = platform_.open_write(link, ExistingContent::kKeep);
         return file && (*file)->write("mine") && (*file)->close();
       }},
      {"copy_file",
       [&] {
         write_text(dir_ / "source", "mine");
         return platform_.copy_file(dir_ / "source", link).has_value();
       }},
      {"replace_file",
       [&] { return platform_.replace_file(link, dir_ / "link.tmp~", "mine").has_value(); }},
      {"lock_file", [&] { return platform_.lock_file(link).has_value(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from the same scene, because the row before turned the link into a plain
    // file. fs::remove takes the link itself and not what it points to, and create_symlink needs
    // the name to be free.
    write_text(secret, "secret");
    fs::remove(link);
    fs::create_symlink(secret, link);
    EXPECT_TRUE(c.write());
    EXPECT_EQ(read_text(secret), "secret");
    EXPECT_FALSE(fs::is_symlink(link));
  }
  // A right to run given through a link would change the rights of whatever it points to.
  fs::remove(link);
  fs::create_symlink(secret, link);
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  // Here the link is refused, not replaced: the call changes the rights of an existing file and
  // has no new content to put in the link's place.
  EXPECT_TRUE(platform_.make_executable(link).error().is(OsErrorKind::kSymbolicLink));
  EXPECT_EQ(fs::status(secret).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// Nothing done through a Subtree reaches outside its folder: a link on the way is refused,
// a link where something is created is replaced, a link removed is removed itself.
TEST_F(PlatformTest, ASubtreeNeverLeavesItsFolder) {
  ORV_SKIP_ON_WINDOWS(kWindowsTestsMakeNoSymlinks);
  const fs::path outside = dir_ / "outside";
  const fs::path tree = dir_ / "tree";
  write_text(outside / "secret", "secret");
  write_text(tree / "real" / "file", "inside");
  fs::create_directory_symlink(outside, tree / "dir-link");
  fs::create_symlink(outside / "secret", tree / "file-link");
  auto opened = platform_.open_subtree(tree);
  ASSERT_TRUE(opened);
  // Borrowed from opened, which must outlive every use of sub.
  Subtree& sub = **opened;

  EXPECT_EQ(sub.read_file("real/file", 100), "inside");
  // A link as the last part of the path can be described without following it. The calls below
  // fail because they would have to pass through a link or open what it points to.
  EXPECT_EQ(sub.stat("file-link")->type, EntryType::kSymlink);
  EXPECT_EQ(sub.stat("dir-link")->type, EntryType::kSymlink);
  // error_of brings the different result types down to one. Each entry must fail with
  // kSymbolicLink; an empty optional would mean that the call got through.
  const std::function<std::optional<OsError>()> refused[] = {
      [&] { return error_of(sub.stat("dir-link/secret")); },
      [&] { return error_of(sub.list_dir("dir-link")); },
      [&] { return error_of(sub.open_read("file-link")); },
      [&] { return error_of(sub.read_file("dir-link/secret", 100)); },
      [&] { return error_of(sub.open_write("dir-link/new", ExistingContent::kTruncate)); },
      [&] { return error_of(sub.remove_file("dir-link/secret")); },
      [&] { return error_of(sub.hard_link("file-link", "real/hard")); },
      [&] { return error_of(sub.copy_file("file-link", "real/copy")); },
      [&] { return error_of(sub.rename("dir-link/secret", "real/moved")); },
  };
  for (std::size_t i = 0; i < std::size(refused); ++i) {
    SCOPED_TRACE(i);
    const auto error = refused[i]();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is(OsErrorKind::kSymbolicLink)) << error->text;
  }
  EXPECT_EQ(read_text(outside / "secret"), "secret");
  // fs::exists follows links, so this would also notice if the link itself had been hard-linked
  // into the folder, as it leads to a file that exists.
  EXPECT_FALSE(fs::exists(tree / "real" / "hard"));

  // Writing and creating replace the links; removing takes the links themselves.
  auto written = sub.open_write("file-link", ExistingContent::kTruncate);
  ASSERT_TRUE(written);
  ASSERT_TRUE((*written)->write("mine"));
  ASSERT_TRUE((*written)->close());
  EXPECT_EQ(read_text(tree / "file-link"), "mine");
  // A link in the middle of the path is replaced when folders are being created, while open_write
  // on "dir-link/new" above was refused.
  ASSERT_TRUE(sub.create_dirs("dir-link/sub"));
  // symlink_status looks at the entry itself. A plain is_directory on the path would be true for a
  // link to a folder as well.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(tree / "dir-link")));
  // Planted inside the folder about to be removed: a recursive removal that entered it would empty
  // "outside".
  fs::create_directory_symlink(outside, tree / "real" / "inner-link");
  ASSERT_TRUE(sub.remove_tree("real"));
  EXPECT_FALSE(fs::exists(tree / "real"));
  EXPECT_EQ(read_text(outside / "secret"), "secret");
  // The secret is still the only entry, so neither "new" nor "sub" was created on the far side of
  // the link.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);

  // The rule is about the form of the path and not where it ends up: "a/../b" would stay inside
  // the folder, yet it is refused like "..", an absolute path, an empty part, a trailing slash or
  // a leading "./".
  for (const char* path : {"..", "a/../b", "/etc", "a//b", "a/", "./a"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(sub.stat(path).error().code, EINVAL);
  }
}

// The open folders it keeps follow its own renames and removals.
TEST_F(PlatformTest, ASubtreeFollowsItsOwnChanges) {
  auto opened = platform_.open_subtree(dir_);
  ASSERT_TRUE(opened);
  Subtree& sub = **opened;
  ASSERT_TRUE(sub.create_dirs("a/b"));
  ASSERT_TRUE(sub.open_write("a/b/f", ExistingContent::kTruncate));
  // An open folder stays usable after it is renamed. If the one kept for "a" were still found
  // under that name, "a/b/f" would go on resolving, so the old name must be forgotten.
  ASSERT_TRUE(sub.rename("a", "c"));
  EXPECT_EQ(sub.stat("c/b/f")->type, EntryType::kFile);
  EXPECT_TRUE(sub.stat("a/b/f").error().is(OsErrorKind::kNotFound));
  ASSERT_TRUE(sub.remove_tree("c"));
  EXPECT_TRUE(sub.stat("c/b").error().is(OsErrorKind::kNotFound));
  // The same names are made again after the removal. A folder remembered from before would be the
  // deleted one, and creating a file in it would fail.
  ASSERT_TRUE(sub.create_dirs("c/b"));
  ASSERT_TRUE(sub.open_write("c/b/g", ExistingContent::kTruncate));
  ASSERT_TRUE(sub.hard_link("c/b/g", "c/h"));
  // Two names, "c/b/g" and "c/h", now lead to one file, hence a count of 2.
  EXPECT_EQ(testing::hard_link_count(dir_ / "c" / "h"), 2u);
  // Removing what is not there is a success, even when its parent is missing too.
  EXPECT_TRUE(sub.remove_tree("c/missing/deeper"));

  // Paths deeper than the folders it keeps open, and a link between two of them.
  std::string deep_a = "a0";
  std::string deep_b = "b0";
  // Builds two separate branches of 24 levels each, "a0/a1/.../a23" and "b0/b1/.../b23".
  for (int i = 1; i < 24; ++i) {
    deep_a += "/a" + std::to_string(i);
    deep_b += "/b" + std::to_string(i);
  }
  ASSERT_TRUE(sub.create_dirs(deep_a));
  ASSERT_TRUE(sub.create_dirs(deep_b));
  ASSERT_TRUE(sub.open_write(deep_a + "/f", ExistingContent::kTruncate));
  // A hard link needs both parent folders at the same time, so walking down to the second must not
  // lose hold of the first.
  ASSERT_TRUE(sub.hard_link(deep_a + "/f", deep_b + "/g"));
  EXPECT_EQ(testing::hard_link_count(dir_ / deep_b / "g"), 2u);
  // Many other folders are visited in between, so the deep path has to resolve again even if its
  // folders are no longer kept open.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(sub.create_dirs("many/m" + std::to_string(i)));
  EXPECT_EQ(sub.stat(deep_a + "/f")->type, EntryType::kFile);
}

TEST_F(PlatformTest, RemoveTreeTakesReadOnlyContentAndToleratesMissing) {
  ORV_SKIP_ON_WINDOWS(kWindowsTestsMakeNoSymlinks);
  const auto tree = dir_ / ".r1.tmp";
  fs::create_directories(tree / "a" / "b");
  ASSERT_TRUE(platform_.write_file(tree / "a" / "b" / "f", "x"));
  // Deleting an entry takes write access to its folder, not to the entry. With "a" and "b" both at
  // 0500, an ordinary user cannot remove "f" or "b" until remove_tree has given that access back.
  fs::permissions(tree / "a" / "b", fs::perms::owner_read | fs::perms::owner_exec);
  fs::permissions(tree / "a", fs::perms::owner_read | fs::perms::owner_exec);
  // Points to the folder that contains the tree, so following it would delete the whole test
  // folder.
  fs::create_directory_symlink(dir_, tree / "outside");  // must not be followed

  ASSERT_TRUE(platform_.remove_tree(tree));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_TRUE(fs::exists(dir_));
  // The tree is already gone, and a second removal must still succeed.
  EXPECT_TRUE(platform_.remove_tree(tree));
}

TEST_F(PlatformTest, FreeSpaceAndAppend) {
  auto free = platform_.free_space(dir_);
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 0u);
  ASSERT_TRUE(platform_.append_file(dir_ / "log", "a\n"));
  // The first append creates the file and this one adds to its end, so the read below finds both
  // lines in order.
  ASSERT_TRUE(platform_.append_file(dir_ / "log", "b\n"));
  EXPECT_EQ(platform_.read_file(dir_ / "log", 100), "a\nb\n");
  EXPECT_TRUE(platform_.free_space(dir_ / "none").error().is(OsErrorKind::kNotFound));
}

TEST_F(PlatformTest, StartedProcessesGetArgumentsFolderAndEnvironment) {
  const auto record = dir_ / "record.json";
  // Set in this process and not in the spec, to show that extra_env adds to the inherited
  // environment and does not take its place.
  const testing::ScopedEnv own("ORV_TEST_LAUNCHERS_OWN", "passed on");
  // What a shell, or Windows' rules for splitting a command line, would take apart: spaces,
  // quotes, backslashes before quotes and at the end, an empty word, text beyond ASCII.
  const std::vector<std::string> words = {
      "two words",      "$HOME;|&",  "",
      "a\\b",           "a\"b",      "trailing\\",
      "\\\"quoted\\\"", "tab\there", "caf\xC3\xA9 \xE2\x82\xAC"};
  // --record names the file in which the game notes what it received, and --exit=3 picks an exit
  // code that could not be mistaken for ordinary success.
  ProcessSpec spec{ORV_TEST_GAME_PATH, {"--record=" + path_text(record), "--exit=3"}, dir_, {}};
  spec.args.insert(spec.args.end(), words.begin(), words.end());
  spec.extra_env.push_back({"ORVANDALE_LAUNCH_TICKET", SecretText("t1")});
  // PATH is normally inherited already, so this checks that an extra variable overrides the
  // inherited one of the same name.
  spec.extra_env.push_back({"PATH", SecretText("/nowhere")});
  auto process = platform_.start_process(spec);
  ASSERT_TRUE(process);
  EXPECT_GT((*process)->pid(), 0u);
  // Waiting comes before reading the record: once the game has ended, the file will not change any
  // more.
  EXPECT_EQ((*process)->wait(), (ProcessEnd{.code = 3, .signal = std::nullopt}));

  std::ifstream in(record);
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = json::parse(text.str());
  ASSERT_TRUE(parsed) << text.str();
  const auto& got = parsed->as_object();
  // Arguments arrive verbatim: no shell ever sees them.
  const auto& args = got.at("args").as_array();
  // The nine words come after the two options, which makes 11 arguments, and words[0] is found at
  // args[2]. The size is asserted first so that the indexing below stays in range.
  ASSERT_EQ(args.size(), words.size() + 2);
  for (std::size_t i = 0; i < words.size(); ++i) {
    SCOPED_TRACE(words[i]);
    EXPECT_EQ(args[i + 2].as_string(), words[i]);
  }
  EXPECT_EQ(got.at("cwd").as_string(), path_text(dir_));
  EXPECT_EQ(got.at("env").as_object().at("ORVANDALE_LAUNCH_TICKET").as_string(), "t1");
  EXPECT_EQ(got.at("env").as_object().at("PATH").as_string(), "/nowhere");
  // The launcher's own environment.
  EXPECT_EQ(got.at("env").as_object().at("ORV_TEST_LAUNCHERS_OWN").as_string(), "passed on");
}

// A descriptor of the launcher's (a socket, a pipe, a lock) never reaches the game or the
// desktop's opener, whether or not whoever opened it asked for close-on-exec.
TEST_F(PlatformTest, StartedProcessesGetOnlyTheStandardStreams) {
  ORV_SKIP_ON_WINDOWS(
      "Windows gives a process no list of its handles, so the game cannot "
      "report what it inherited");
  // Kept in a local for the whole test, so that the files are still open when each process starts;
  // closed ones could not be inherited and would prove nothing.
  const auto inheritable = testing::open_inheritable_files();
  ASSERT_TRUE(inheritable) << inheritable.error();
  struct Case {
    std::string name;
    std::function<bool(const fs::path& record)> start;
  };
  const Case cases[] = {
      {"start_process",
       [&](const fs::path& record) {
         auto process = platform_.start_process(
             {ORV_TEST_GAME_PATH, {"--record=" + record.string()}, dir_, {}});
         // Waits for the game, so its record exists by the time this returns; the detached start
         // below gives back nothing to wait on.
         return process && (*process)->wait() == (ProcessEnd{.code = 0, .signal = std::nullopt});
       }},
      {"start_detached",
       [&](const fs::path& record) {
         return platform_.start_detached(ORV_TEST_GAME_PATH, {"--record=" + record.string()})
             .has_value();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path record = dir_ / (c.name + ".json");
    ASSERT_TRUE(c.start(record));
    // Polls for the detached game's record for up to 1000 times 10 ms, about 10 seconds. After
    // start_process the file is already there and the loop ends at once.
    for (int i = 0; i < 1000 && !fs::exists(record); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto parsed = json::parse(read_text(record));
    ASSERT_TRUE(parsed) << read_text(record);
    std::vector<std::int64_t> fds;
    for (const auto& fd : parsed->as_object().at("fds").as_array()) fds.push_back(fd.as_int64());
    std::sort(fds.begin(), fds.end());
    // Exactly standard input, output and error: an inherited extra fails the test, and so does a
    // missing stream.
    EXPECT_EQ(fds, (std::vector<std::int64_t>{0, 1, 2}));
  }
}

TEST_F(PlatformTest, ADeathBySignalHasNoExitCodeButNamesTheSignal) {
  ORV_SKIP_ON_WINDOWS("Windows has no signals; a crash there ends with an exit code");
  const struct {
    const char* arg;
    const char* name;
  } cases[] = {{"--signal=9", "KILL"}, {"--signal=11", "SEGV"}, {"--signal=15", "TERM"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    auto process = platform_.start_process({ORV_TEST_GAME_PATH, {c.arg}, dir_, {}});
    ASSERT_TRUE(process);
    // Only one of the two fields is set: a signal leaves code empty, just as a normal exit leaves
    // signal empty. The name comes without its "SIG" prefix.
    EXPECT_EQ((*process)->wait(), (ProcessEnd{.code = std::nullopt, .signal = c.name}));
  }
}

TEST_F(PlatformTest, StartingAMissingProgramFails) {
  // The failure must come back from start_process itself. Where a process is forked first and then
  // runs the program, the error arises in the child and has to be carried back to the caller.
  auto process = platform_.start_process({dir_ / "none", {}, dir_, {}});
  ASSERT_FALSE(process);
  EXPECT_TRUE(process.error().is(OsErrorKind::kNotFound));
  // The program exists here and only its working folder is missing, which must also stop the
  // start.
  auto no_folder = platform_.start_process({ORV_TEST_GAME_PATH, {}, dir_ / "none", {}});
  EXPECT_FALSE(no_folder);
}

TEST_F(PlatformTest, MakeExecutableFollowsReadRights) {
  ORV_SKIP_ON_WINDOWS(kWindowsHasNoFileModes);
  const auto file = dir_ / "game.bin";
  ASSERT_TRUE(platform_.write_file(file, "x"));
  // Mode 0640 becomes 0750: the owner and the group may read, so they gain the right to run, while
  // others have no read right and gain nothing.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(platform_.make_executable(file));
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                fs::perms::owner_exec | fs::perms::group_read |
                                                fs::perms::group_exec);
}

TEST_F(PlatformTest, WritableFolderIsAFolderThisProcessMayChange) {
  ORV_SKIP_ON_WINDOWS(kWindowsHasNoFileModes);
  write_text(dir_ / "file", "x");
  fs::create_directories(dir_ / "locked");
  fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  fs::create_symlink(dir_, dir_ / "link");
  EXPECT_TRUE(platform_.is_writable_folder(dir_));
  // A link to a writable folder counts as one, so links are followed here, unlike in stat.
  EXPECT_TRUE(platform_.is_writable_folder(dir_ / "link"));
  EXPECT_FALSE(platform_.is_writable_folder(dir_ / "file"));
  EXPECT_FALSE(platform_.is_writable_folder(dir_ / "missing"));
  // Root may write anywhere the mount allows, whatever the folder's mode says.
  EXPECT_EQ(platform_.is_writable_folder(dir_ / "locked"), testing::running_as_superuser());
  fs::permissions(dir_ / "locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace orv
