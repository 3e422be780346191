/*
 * Drives OpenFolder against a temporary game folder and checks four things: the files on disk, the
 * returned status or error, the events sent to the sink, and the log text. The fixture supplies a
 * pinned clock, a platform that can be told to fail a given operation on a given path, and a
 * recorder for events. Tests that need earlier state write it under the folder before opening,
 * because opening is what reads the state and tidies the layout. The core has to be dropped before
 * the same folder can be opened again, which the loops do by keeping it local to one round.
 */
#include "core/open_folder.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/game_folder.hpp"
#include "core/testing/test_support.hpp"
#include "platform/testing/fault_platform.hpp"
#include "platform/testing/skip.hpp"
#include "platform/testing/system.hpp"

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::FaultPlatform;
using testing::Op;
using testing::read_text;
using testing::write_text;

// GoogleTest builds a new fixture for each test, so files, injected faults and recorded events
// don't carry over between tests. Within one test they do: several opens share them. Tests hold
// the core in a local, which is destroyed before these members are.
class CoreTest : public ::testing::Test {
 protected:
  CoreTest() {
    // The expected log lines spell this moment out as "2026-11-11T09:05:07Z", so the two have to
    // change together.
    platform_.set_now(std::chrono::sys_days{std::chrono::year{2026} / 11 / 11} +
                      std::chrono::hours{9} + std::chrono::minutes{5} + std::chrono::seconds{7});
  }

  // Only the path is composed. The folder doesn't exist until a test writes into it or opening
  // makes it.
  fs::path game() const { return temp_.path() / "game"; }

  // Sets nothing but the folder, so the channel "alpha" expected throughout comes from the
  // defaults of Config. Returns the error as it is, for tests that expect a refusal.
  std::expected<std::shared_ptr<OpenFolder>, CoreError> open() {
    Config config;
    config.game_folder = game();
    return OpenFolder::open(config, events_.sink(), platform_);
  }

  // Uses EXPECT because an ASSERT macro returns without a value and can't be used in a function
  // that returns one. A failed open therefore comes back as null, and callers need their own
  // ASSERT_TRUE before using it.
  std::shared_ptr<OpenFolder> open_ok() {
    auto core = open();
    EXPECT_TRUE(core) << (core ? "" : to_json(core.error()));
    return core ? *core : nullptr;
  }

  testing::TempFolder temp_;
  FaultPlatform platform_;
  testing::EventRecorder events_;
};

TEST_F(CoreTest, OpeningCreatesTheLayoutLogsAndPublishesIdle) {
  auto core = open_ok();
  ASSERT_TRUE(core);
  for (const char* folder : {"store/tmp", "manifests", "releases", "user", "logs"}) {
    EXPECT_TRUE(fs::is_directory(game() / folder)) << folder;
  }
  EXPECT_TRUE(fs::exists(game() / "launcher.lock"));
  EXPECT_FALSE(fs::exists(game() / "state.json"));  // nothing changed, nothing written

  const std::string line =
      "2026-11-11T09:05:07Z info opened " + game().string() + " (channel alpha)\n";
  EXPECT_EQ(read_text(game() / "logs" / "launcher.log"), line);

  // The order counts: the log line comes first, then the status. The size is asserted because the
  // lines below index into the list.
  const auto events = events_.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<event::Log>(events[0]).message,
            "opened " + game().string() + " (channel alpha)");
  const Status& status = std::get<event::StatusChanged>(events[1]).status;
  EXPECT_EQ(status, Status{});
  EXPECT_EQ(core->state().channel, "alpha");
}

// Everything the launcher shows or stores names the game folder as UTF-8 text (events, the
// log, "game.location"); a folder that no such text can name is refused before anything
// is made in it.
TEST_F(CoreTest, AGameFolderWhosePathIsNotUtf8IsRefused) {
  // Built by hand because open() can only name the regular game folder.
  Config config;
  config.game_folder = temp_.path() / testing::name_that_is_not_text();
  auto core = OpenFolder::open(config, events_.sink(), platform_);
  ASSERT_FALSE(core);
  EXPECT_EQ(core.error(), CoreError(error::Refused{std::string(kGameFolderNotText)}));
  EXPECT_FALSE(fs::exists(config.game_folder));
  EXPECT_TRUE(events_.events().empty());
}

TEST_F(CoreTest, LayoutIsCreatedInOrderAndStopsAtTheFirstFailure) {
  // The fault hits the middle of the layout. What exists afterwards shows the order: store/tmp and
  // manifests come before releases, while user, logs and the lock file come after it.
  platform_.fail(Op::kCreateDirs, "/releases", EACCES);
  auto core = open();
  ASSERT_FALSE(core);
  EXPECT_EQ(core.error(), CoreError(error::Blocked{blocker::LocalError{
                              "create data folder: Permission denied (os error 13)"}}));
  EXPECT_TRUE(fs::is_directory(game() / "store" / "tmp"));
  EXPECT_TRUE(fs::is_directory(game() / "manifests"));
  EXPECT_FALSE(fs::exists(game() / "user"));
  EXPECT_FALSE(fs::exists(game() / "logs"));
  EXPECT_FALSE(fs::exists(game() / "launcher.lock"));

  // Faults stay set until cleared. Without the clear before the lock case, the store/tmp fault
  // would end that open before it reached the lock.
  platform_.clear();
  // The folder exists already from the first attempt, so this also shows that creation is
  // requested again on every open. A full disk gets a blocker of its own, while other system
  // errors become a LocalError made of the step, the system's text and its number.
  platform_.fail(Op::kCreateDirs, "/store/tmp", ENOSPC);
  EXPECT_EQ(open().error(), CoreError(error::Blocked{blocker::DiskFull{0, 0}}));
  platform_.clear();
  platform_.fail(Op::kLockFile, "launcher.lock", EROFS);
  EXPECT_EQ(open().error(), CoreError(error::Blocked{blocker::LocalError{
                                "lock file: Read-only file system (os error 30)"}}));
}

TEST_F(CoreTest, ASecondOpenerIsBusyUntilTheFirstCloses) {
  // Both openers live in this one process, so the lock has to exclude a second OpenFolder and not
  // just a second process.
  auto first = open_ok();
  ASSERT_TRUE(first);
  auto second = open();
  ASSERT_FALSE(second);
  EXPECT_EQ(to_json(second.error()),
            R"({"kind":"busy","detail":"another launcher uses this game folder"})");
  // Dropping the last reference is the whole of closing; there is no separate call that gives the
  // lock back.
  first.reset();
  EXPECT_TRUE(open());
}

TEST_F(CoreTest, StoredStateIsReadLenientlyAndNotRewritten) {
  struct Case {
    std::string stored;
    std::uint64_t seq;
    std::optional<std::string> current;
  };
  // Text that doesn't parse, or has a field of the wrong type, counts as an empty state: opening
  // still succeeds, with seq 0 and no current release. The garbage case passes its length, 9,
  // because a plain C string would end at the leading zero byte.
  const Case cases[] = {
      {"{}", 0, std::nullopt},
      {R"({"seq":41,"channel":"beta","current":"1.0-1"})", 0,
       "1.0-1"},                                                      // another channel: seq reset
      {R"({"seq":41,"channel":"","current":"1.0-1"})", 41, "1.0-1"},  // no channel yet: kept
      {R"({"seq":41,"channel":"alpha"})", 41, std::nullopt},
      {"", 0, std::nullopt},
      {std::string("\0\1garbage", 9), 0, std::nullopt},
      {R"({"seq":41,"channel":"alpha")", 0, std::nullopt},  // truncated
      {R"({"seq":"41"})", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    write_text(game() / "state.json", c.stored);
    auto core = open_ok();
    ASSERT_TRUE(core);
    const State state = core->state();
    EXPECT_EQ(state.seq, c.seq);
    EXPECT_EQ(state.channel, "alpha");
    EXPECT_EQ(state.current, c.current);
    // Compared byte for byte: a seq reset from 41 to 0 on a channel change exists in memory only,
    // and opening leaves the file alone.
    EXPECT_EQ(read_text(game() / "state.json"), c.stored);
  }
}

// The folders of the layout are the game folder's own: a link in place of one is replaced,
// so no log line or download lands where it leads. A state file that is a link is not read,
// and a temporary state file left by a full disk or a crash is gone after opening.
TEST_F(CoreTest, OpeningReplacesLinkedFoldersAndClearsALeftOverTemporaryState) {
  ORV_SKIP_ON_WINDOWS(testing::kWindowsTestsMakeNoSymlinks);
  const fs::path outside = temp_.path() / "outside";
  write_text(outside / "state.json", R"({"seq":41,"channel":"alpha"})");
  // Makes store a real folder, so that only its tmp entry is a link.
  fs::create_directories(game() / "store");
  fs::create_directory_symlink(outside, game() / "logs");
  fs::create_directory_symlink(outside, game() / "store" / "tmp");
  fs::create_symlink(outside / "state.json", game() / "state.json");
  // Two leftovers, one with the plain temporary name and one with a suffix, because both forms
  // have to be cleared.
  write_text(game() / "state.tmp~", "");
  write_text(game() / "state.tmp~.4242-7-99", "{\"seq\":");
  auto core = open_ok();
  ASSERT_TRUE(core);
  for (const char* folder : {"logs", "store/tmp"}) {
    // symlink_status doesn't follow links. is_directory would also pass for a link that was left
    // in place.
    EXPECT_EQ(fs::symlink_status(game() / folder).type(), fs::file_type::directory) << folder;
  }
  EXPECT_TRUE(fs::exists(game() / "logs" / "launcher.log"));
  // The link's target says 41, so a zero here shows that it wasn't read.
  EXPECT_EQ(core->state().seq, 0u);
  EXPECT_FALSE(fs::exists(game() / "state.tmp~"));
  EXPECT_FALSE(fs::exists(game() / "state.tmp~.4242-7-99"));
  // One entry means that no launcher.log was written through the old link. The content check below
  // shows that removing the links left their target alone.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  EXPECT_EQ(read_text(outside / "state.json"), R"({"seq":41,"channel":"alpha"})");
}

TEST_F(CoreTest, UnfinishedReleaseFoldersAreRemovedAtOpening) {
  // A leading dot marks an entry under releases for removal, whether it is a folder or, like
  // .stray, a plain file. The finished release of the same name without the dot has to keep its
  // content.
  write_text(game() / "releases" / ".2026.11.11-3.tmp" / "bin" / "game.exe", "x");
  write_text(game() / "releases" / ".stray", "x");
  write_text(game() / "releases" / "2026.11.11-3" / "bin" / "game.exe", "kept");
  ASSERT_TRUE(open_ok());
  EXPECT_FALSE(fs::exists(game() / "releases" / ".2026.11.11-3.tmp"));
  EXPECT_FALSE(fs::exists(game() / "releases" / ".stray"));
  EXPECT_EQ(read_text(game() / "releases" / "2026.11.11-3" / "bin" / "game.exe"), "kept");
}

TEST_F(CoreTest, StatusFollowsTheReleaseFoldersAndTheCrashStreak) {
  struct Case {
    std::string name;
    std::string stored;
    std::vector<std::string> folders;
    std::optional<std::string> installed, previous;
    bool can_play, offer_previous;
  };
  // The previous release is offered only when its folder exists and the streak belongs to the
  // current release and is long enough: count 1 gives false, 2 gives true, and 5 crashes of 1.0-1
  // give false while 1.0-2 is current. In the last case both names lead to folders that do exist,
  // since releases/.. is the game folder itself, so an existence check alone would accept them.
  const Case cases[] = {
      {"current folder missing", R"({"current":"1.0-2"})", {}, {}, {}, false, false},
      {"current present",
       R"({"current":"1.0-2","staged":"1.0-3"})",
       {"1.0-2"},
       "1.0-2",
       {},
       true,
       false},
      {"one crash",
       R"({"current":"1.0-2","previous":"1.0-1","crash":{"release":"1.0-2","count":1}})",
       {"1.0-1", "1.0-2"},
       "1.0-2",
       "1.0-1",
       true,
       false},
      {"two crashes",
       R"({"current":"1.0-2","previous":"1.0-1","crash":{"release":"1.0-2","count":2}})",
       {"1.0-1", "1.0-2"},
       "1.0-2",
       "1.0-1",
       true,
       true},
      {"streak of another release",
       R"({"current":"1.0-2","previous":"1.0-1","crash":{"release":"1.0-1","count":5}})",
       {"1.0-1", "1.0-2"},
       "1.0-2",
       "1.0-1",
       true,
       false},
      {"previous folder gone",
       R"({"current":"1.0-2","previous":"1.0-1","crash":{"release":"1.0-2","count":2}})",
       {"1.0-2"},
       "1.0-2",
       {},
       true,
       false},
      {"name escaping releases",
       R"({"current":"..","previous":"../releases"})",
       {},
       {},
       {},
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Release folders left by the round before would otherwise make a missing one look installed.
    fs::remove_all(game());
    write_text(game() / "state.json", c.stored);
    for (const auto& f : c.folders) fs::create_directories(game() / "releases" / f);
    auto core = open_ok();
    ASSERT_TRUE(core);
    const Status s = core->status();
    EXPECT_EQ(s.installed, c.installed);
    EXPECT_EQ(s.previous, c.previous);
    EXPECT_EQ(s.can_play, c.can_play);
    EXPECT_EQ(s.offer_previous, c.offer_previous);
    // The staged name is expected exactly as stored: 1.0-3 is reported although no such folder was
    // made.
    const auto stored = parse_state(c.stored);
    ASSERT_TRUE(stored);
    EXPECT_EQ(s.staged, stored->staged);
  }
}

TEST_F(CoreTest, ALinkIsNoReleaseFolder) {
  ORV_SKIP_ON_WINDOWS(testing::kWindowsTestsMakeNoSymlinks);
  fs::create_directories(temp_.path() / "elsewhere");
  write_text(game() / "state.json", R"({"current":"1.0-1"})");
  fs::create_directories(game() / "releases");
  // The link leads to a real directory, so a check that follows links would take it for an
  // installed release.
  fs::create_directory_symlink(temp_.path() / "elsewhere", game() / "releases" / "1.0-1");
  auto core = open_ok();
  ASSERT_TRUE(core);
  EXPECT_EQ(core->status().installed, std::nullopt);
}

TEST_F(CoreTest, CanPlayDependsOnBlockerAndPhase) {
  write_text(game() / "state.json", R"({"current":"1.0-1"})");
  fs::create_directories(game() / "releases" / "1.0-1");
  auto core = open_ok();
  ASSERT_TRUE(core);
  struct Case {
    StatusChange change;
    bool can_play;
  };
  // The changes are applied to one core in turn, so order matters: the fifth lifts the
  // outdated-launcher blocker with an empty optional, and without it the downloading case couldn't
  // be playable. Of the blockers here, only that one prevents play.
  const Case cases[] = {
      {{.blocker = Blocker{blocker::Offline{"x"}}}, true},
      {{.blocker = Blocker{blocker::DiskFull{1, 0}}}, true},
      {{.blocker = Blocker{blocker::ServerError{"x"}}}, true},
      {{.blocker = Blocker{blocker::LauncherOutdated{"0.8.0", "0.7.0"}}}, false},
      {{.blocker = std::optional<Blocker>()}, true},
      {{.phase = Phase::kRepairing}, false},
      {{.phase = Phase::kDownloading}, true},
  };
  for (const Case& c : cases) {
    core->publish_status(c.change);
    EXPECT_EQ(core->status().can_play, c.can_play) << to_json(core->status());
    // The event has to be there by the time publish_status returns, and carry the same snapshot
    // that status() gives.
    EXPECT_EQ(events_.of<event::StatusChanged>().back().status, core->status());
  }
}

TEST_F(CoreTest, PauseIsPartOfTheStatus) {
  auto core = open_ok();
  ASSERT_TRUE(core);
  // The test never publishes by itself, so set_paused has to send the status event as well as
  // return the new status.
  EXPECT_TRUE(core->set_paused(true).paused);
  EXPECT_TRUE(core->paused());
  EXPECT_TRUE(events_.of<event::StatusChanged>().back().status.paused);
  EXPECT_FALSE(core->set_paused(false).paused);
  EXPECT_FALSE(core->status().paused);
}

TEST_F(CoreTest, WorkIsExclusiveAndAMovedFolderRefusesIt) {
  auto core = open_ok();
  ASSERT_TRUE(core);
  {
    // The lock is held for as long as this object lives, so the end of the block frees it. The
    // second attempt inside fails at once instead of waiting.
    auto work = core->begin_work();
    ASSERT_TRUE(work);
    EXPECT_FALSE(core->work_lock_free());
    EXPECT_EQ(core->begin_work().error(), CoreError(error::Busy{std::string(kBusyWorking)}));
  }
  EXPECT_TRUE(core->work_lock_free());
  // From here work is refused although the lock is free, and with a different message, so the two
  // causes can be told apart.
  core->set_folder_moved();
  EXPECT_EQ(core->begin_work().error(), CoreError(error::Busy{std::string(kBusyFolderMoved)}));
  // The result tells whether a play was already under way, so false means that the caller now
  // holds it. The refused second call needs no end_play of its own: one call frees the slot.
  EXPECT_FALSE(core->begin_play());
  EXPECT_TRUE(core->begin_play());  // a second play while the first runs
  core->end_play();
  EXPECT_FALSE(core->begin_play());
}

TEST_F(CoreTest, ARunningGameBlocksPlayInTheStatus) {
  write_text(game() / "state.json", R"({"current":"1.0-1"})");
  fs::create_directories(game() / "releases" / "1.0-1");
  auto core = open_ok();
  ASSERT_TRUE(core);
  // No such process is started. The recorded id alone makes the status unplayable, and clearing it
  // restores play.
  core->set_game_running(4242);
  core->publish_status();
  EXPECT_TRUE(core->status().game_running);
  EXPECT_FALSE(core->status().can_play);
  core->set_game_running(std::nullopt);
  core->publish_status();
  EXPECT_TRUE(core->status().can_play);
}

// Two threads publish at once while the first snapshot is still being delivered: the
// second must not overtake it, or the page would end up showing the older one.
TEST_F(CoreTest, StatusSnapshotsArePublishedInTheOrderTheyWereMade) {
  // Guards the two flags and the list, which the sink uses on the publishing threads.
  std::mutex mu;
  std::condition_variable cv;
  bool holding = false;
  bool released = false;
  std::vector<std::optional<std::string>> seen;
  Config config;
  config.game_folder = game();
  // Opened directly because the test needs its own sink, one that blocks while delivering "older".
  // Its wait gives up the mutex, so a "newer" let through too early could still get in and append
  // itself first, and the wrong order would show.
  auto core = OpenFolder::open(
      config,
      [&](Event e) {
        const auto* s = std::get_if<event::StatusChanged>(&e);
        if (s == nullptr) return;
        std::unique_lock lock(mu);
        if (s->status.available == "older") {
          holding = true;
          cv.notify_all();
          cv.wait(lock, [&] { return released; });
        }
        seen.push_back(s->status.available);
      },
      platform_);
  ASSERT_TRUE(core);
  std::thread first([&] { (*core)->publish_status({.available = "older"}); });
  {
    std::unique_lock lock(mu);
    // The second publisher may start only once "older" is being delivered; otherwise "newer" could
    // rightly come first.
    cv.wait(lock, [&] { return holding; });
  }
  std::thread second([&] { (*core)->publish_status({.available = "newer"}); });
  // Gives the second publisher every chance to overtake the first one's delivery.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  first.join();
  second.join();
  // The leading empty entry is the status published by opening. The list can be read without the
  // mutex because both threads have been joined.
  EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{std::nullopt, "older", "newer"}));
  EXPECT_EQ((*core)->status().available, "newer");
}

TEST_F(CoreTest, StateWritesAreAtomic) {
  auto core = open_ok();
  ASSERT_TRUE(core);
  ASSERT_TRUE(core->update_state([](State& s) { s.seq = 7; }));
  const std::string written = read_text(game() / "state.json");
  const auto saved = parse_state(written);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->seq, 7u);
  // The callback sets only seq; the schema number is filled in without it.
  EXPECT_EQ(saved->schema, 1u);
  EXPECT_FALSE(fs::exists(game() / "state.tmp~"));

  // Fails the step that puts the new content in place, so the file must still hold seq 7, byte for
  // byte, after the attempts to store 8 and 9.
  platform_.fail(Op::kReplaceFile, "state.json", ENOSPC);
  EXPECT_EQ(core->update_state([](State& s) { s.seq = 8; }).error(),
            CoreError(error::Blocked{blocker::DiskFull{0, 0}}));
  EXPECT_EQ(read_text(game() / "state.json"), written);

  platform_.clear();
  platform_.fail(Op::kReplaceFile, "state.json", EACCES);
  EXPECT_EQ(core->update_state([](State& s) { s.seq = 9; }).error(),
            CoreError(error::Blocked{
                blocker::LocalError{"write state.json: Permission denied (os error 13)"}}));
  EXPECT_EQ(read_text(game() / "state.json"), written);
}

TEST_F(CoreTest, LogRotatesOnlyAboveTwoMebibytes) {
  // Tries both sides of the limit. The size before the append decides: a log of exactly the limit
  // takes the 31-byte line and grows past it, while one byte more moves the old log aside first.
  for (const std::uint64_t size : {kLogRotateBytes, kLogRotateBytes + 1}) {
    SCOPED_TRACE(size);
    auto core = open_ok();
    ASSERT_TRUE(core);
    const fs::path log = game() / "logs" / "launcher.log";
    const fs::path old = game() / "logs" / "launcher.log.1";
    // In the second round opening has already rotated, since the first left the log 31 bytes over
    // the limit. Removing that copy makes sure the one checked below comes from this round.
    fs::remove(old);
    // Written after opening, because opening logs a line of its own.
    write_text(log, std::string(size, 'x'));
    core->log(LogLevel::kWarn, "next");
    const std::string line = "2026-11-11T09:05:07Z warn next\n";
    if (size > kLogRotateBytes) {
      EXPECT_EQ(fs::file_size(old), size);
      EXPECT_EQ(read_text(log), line);
    } else {
      EXPECT_FALSE(fs::exists(old));
      EXPECT_EQ(fs::file_size(log), size + line.size());
    }
  }
}

TEST_F(CoreTest, LogLinesStayOneLineAndEveryLineIsPublished) {
  auto core = open_ok();
  ASSERT_TRUE(core);
  // Drops the line logged by opening, so the whole file can be compared with a single line.
  fs::remove(game() / "logs" / "launcher.log");
  core->log(LogLevel::kError, "server said\nfake line");
  // In the file the line break becomes a backslash and an n, so a message can't pose as a second
  // entry. The event keeps the message unchanged.
  EXPECT_EQ(read_text(game() / "logs" / "launcher.log"),
            "2026-11-11T09:05:07Z error server said\\nfake line\n");
  EXPECT_EQ(events_.of<event::Log>().back(),
            (event::Log{LogLevel::kError, "server said\nfake line"}));

  // A log file that cannot be written costs the line, never the event.
  platform_.fail(Op::kAppendFile, "launcher.log", EACCES);
  core->log(LogLevel::kInfo, "still published");
  EXPECT_EQ(events_.of<event::Log>().back().message, "still published");
}

}  // namespace
}  // namespace orv
