// The self_update command's steps over a scripted updater and clock: what it returns, which
// events it sends (and how often), and what it logs, with and without an open game folder.
#include "update/self_update.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace orv::update {
namespace {

using namespace std::chrono_literals;
using namespace launcher_update;
using Clock = std::chrono::steady_clock;

// One chunk of a scripted download: its length, and how long after the start it arrives.
struct Chunk {
  std::uint64_t length;
  std::chrono::nanoseconds at;
};

// What the updater answers in one run. Left at its defaults it offers no release and lets every
// other step succeed, so a test sets only what departs from that.
struct Script {
  std::expected<std::optional<std::string>, std::string> check = std::optional<std::string>{};
  // Empty lets prepare_install() succeed; a value is returned as its refusal.
  std::optional<InstallRefused> prepare_problem;
  std::vector<Chunk> chunks;
  // Handed to the callback with every chunk; empty stands for a download whose length was not
  // announced. Nothing here compares it with the sum of the chunks.
  std::optional<std::uint64_t> total;
  std::expected<void, std::string> download;
  std::expected<void, std::string> install;
};

// Shared by the updater, which writes it, and the clock given to run_self_update, which reads
// `now`. Time therefore moves only when a scripted chunk arrives. It is kept outside the updater
// because run_self_update destroys that before it returns.
struct Record {
  std::vector<std::string> calls;
  Clock::time_point now{};
};

class ScriptedUpdater final : public Updater {
 public:
  ScriptedUpdater(const Script& script, Record& record) : script_(script), record_(record) {}

  std::expected<std::optional<LauncherRelease>, std::string> check() override {
    record_.calls.emplace_back("check");
    if (!script_.check) return std::unexpected(script_.check.error());
    // The outer expected tells whether the check worked, the inner optional whether it found a
    // release: an empty inner value ends in Current, an error in CheckFailed.
    if (!*script_.check) return std::nullopt;
    LauncherRelease release;
    // The version is the one field run_self_update reads itself; the release otherwise just goes
    // to download(), which ignores it here.
    release.version = **script_.check;
    return release;
  }
  // Leaves no entry in `calls`, so a refused update shows the same list as one that found nothing
  // newer: just "check".
  std::expected<void, InstallRefused> prepare_install() override {
    if (script_.prepare_problem) return std::unexpected(*script_.prepare_problem);
    return {};
  }
  std::expected<void, std::string> download(const LauncherRelease&,
                                            const ChunkCallback& on_chunk) override {
    record_.calls.emplace_back("download");
    const Clock::time_point start = record_.now;
    for (const Chunk& chunk : script_.chunks) {
      // Chunk times count from the start of the download, not from the previous chunk. The clock
      // must be set before the callback, which reads it to decide whether progress is due.
      record_.now = start + chunk.at;
      on_chunk(chunk.length, script_.total);
    }
    return script_.download;
  }
  std::expected<void, std::string> install() override {
    record_.calls.emplace_back("install");
    return script_.install;
  }
  // Returns as a restart does when it fails, so a run whose install succeeds still ends in Failed.
  std::string restart() override {
    record_.calls.emplace_back("restart");
    return "not restarted in a test";
  }

 private:
  const Script& script_;
  Record& record_;
};

// The result is kept apart from the events because several endings are returned without being
// published.
struct Outcome {
  LauncherUpdateState result;
  std::vector<LauncherUpdateState> events;
  std::vector<std::string> log;
  std::vector<std::string> calls;
};

// kLocked leaves SelfUpdate::core empty, which takes away both the game test and the log; the
// other two differ only in what game_running answers.
enum class Folder { kOpen, kOpenGameRunning, kLocked };

Outcome run(const Script& script, Folder folder = Folder::kOpen) {
  Record record;
  Outcome out;
  SelfUpdate update;
  update.running_version = "0.7.0";
  update.make_updater = [&]() -> std::expected<std::unique_ptr<Updater>, std::string> {
    return std::make_unique<ScriptedUpdater>(script, record);
  };
  if (folder != Folder::kLocked) {
    update.core =
        OpenCore{[folder] { return folder == Folder::kOpenGameRunning; },
                 [&out](LogLevel level, std::string_view line) {
                   // The prefix lets one string comparison cover level and text; any level other
                   // than error shows as "I ".
                   out.log.push_back(std::string(level == LogLevel::kError ? "E " : "I ") +
                                     std::string(line));
                 }};
  }
  update.publish = [&out](Event event) {
    // std::get throws on any other kind of event, so a stray one fails the test instead of being
    // skipped.
    out.events.push_back(std::get<event::LauncherUpdate>(event).state);
  };
  update.now = [&record] { return record.now; };
  out.result = run_self_update(update);
  out.calls = record.calls;
  return out;
}

// The ways out between the check and the first Downloading event. Of these, only a failed check
// publishes its state; the others just return it.
TEST(SelfUpdate, EndsWithoutDownloadingWhenThereIsNothingToDoOrItMustNot) {
  Script current;
  Script unreachable;
  unreachable.check = std::unexpected(std::string("Could not fetch a valid release JSON"));
  Script newer;
  newer.check = std::optional<std::string>("0.8.0");
  Script system = newer;
  system.prepare_problem = InstallRefused{Refusal::kSystemOwned, std::string(kSystemInstall)};
  Script read_only = newer;
  read_only.prepare_problem = InstallRefused{
      Refusal::kSystemOwned, "cannot write beside the launcher: Read-only file system"};
  Script just_updated = newer;
  just_updated.prepare_problem = InstallRefused{Refusal::kNotNow, std::string(kJustUpdated)};
  const std::string left_to_the_system =
      "I launcher update 0.7.0 -> 0.8.0 left to the system's software updates (installed by "
      "the system)";

  struct Case {
    std::string_view name;
    // A reference, so the scripts above must outlive the table.
    const Script& script;
    Folder folder;
    LauncherUpdateState result;
    std::vector<LauncherUpdateState> events;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"current", current, Folder::kOpen, Current{}, {}, {}},
      {"check failed: one event",
       unreachable,
       Folder::kOpen,
       CheckFailed{"Could not fetch a valid release JSON"},
       {CheckFailed{"Could not fetch a valid release JSON"}},
       {}},
      {"game running",
       newer,
       Folder::kOpenGameRunning,
       Failed{"0.8.0", std::string(kCloseTheGame)},
       {},
       {}},
      // The system's launcher is news, not a failure: no event, no error line, and closing
      // the game would not change it.
      {"installed by the system",
       system,
       Folder::kOpen,
       SystemUpdate{"0.8.0"},
       {},
       {left_to_the_system}},
      {"installed by the system, game running",
       system,
       Folder::kOpenGameRunning,
       SystemUpdate{"0.8.0"},
       {},
       {left_to_the_system}},
      {"installed by the system, no game folder",
       system,
       Folder::kLocked,
       SystemUpdate{"0.8.0"},
       {},
       {}},
      {"a folder the system keeps read-only",
       read_only,
       Folder::kOpen,
       SystemUpdate{"0.8.0"},
       {},
       {"I launcher update 0.7.0 -> 0.8.0 left to the system's software updates (cannot write "
        "beside the launcher: Read-only file system)"}},
      {"just updated",
       just_updated,
       Folder::kOpen,
       Failed{"0.8.0", std::string(kJustUpdated)},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = run(c.script, c.folder);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.events, c.events);
    // One expectation fits every row: whatever the reason for stopping, neither download, install
    // nor restart may have been reached.
    EXPECT_EQ(r.calls, std::vector<std::string>{"check"});
    EXPECT_EQ(r.log, c.log);
  }
}

// Without an updater the function returns before its first publish, unlike a failed check, which
// sends one event.
TEST(SelfUpdate, AnUpdaterThatCannotBeBuiltIsACheckFailureWithoutEvent) {
  SelfUpdate update;
  update.make_updater = []() -> std::expected<std::unique_ptr<Updater>, std::string> {
    return std::unexpected(std::string("no endpoint"));
  };
  int events = 0;
  update.publish = [&events](Event) { ++events; };
  EXPECT_EQ(run_self_update(update), (LauncherUpdateState{CheckFailed{"no endpoint"}}));
  EXPECT_EQ(events, 0);
}

// Progress goes out when strictly more than 200 ms passed since the last event, never more
// often however fast the chunks come, and the first event is always done 0, total null.
TEST(SelfUpdate, ProgressIsThrottledAndAnInstallThatDoesNotEndTheProcessFails) {
  Script script;
  script.check = std::optional<std::string>("0.8.0");
  script.total = 1000;
  // Traced from a last event at 0 ms: 200 ms is not strictly more than the interval, 1 ns later
  // is, and reports 4 chunks, 400 bytes. The next report must come after 400 ms + 1 ns, so the
  // chunk at 400 ms is silent and the one at 401 ms + 1 ns reports 700. The last, at 1000 ms,
  // reports 800.
  script.chunks = {{100, 0ms},   {100, 150ms}, {100, 200ms},       {100, 200ms + 1ns},
                   {100, 300ms}, {100, 400ms}, {100, 401ms + 1ns}, {100, 1000ms}};
  script.download = {};
  script.install = {};
  const Outcome r = run(script);
  const std::vector<LauncherUpdateState> expected = {
      Downloading{"0.8.0", 0, std::nullopt},
      Downloading{"0.8.0", 400, 1000},
      Downloading{"0.8.0", 700, 1000},
      Downloading{"0.8.0", 800, 1000},
      Installing{"0.8.0"},
      Failed{"0.8.0", "not restarted in a test"},
  };
  EXPECT_EQ(r.events, expected);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"check", "download", "install", "restart"}));
  EXPECT_EQ(r.result, (LauncherUpdateState{Failed{"0.8.0", "not restarted in a test"}}));
}

TEST(SelfUpdate, AFailedDownloadOrInstallIsOneFailedEventAndAnErrorLine) {
  Script bad_download;
  bad_download.check = std::optional<std::string>("0.8.0");
  // The first chunk comes at the time of the opening event and is silent; the second, 500 ms
  // later, reports both, 20 bytes. The download fails after that.
  bad_download.chunks = {{10, 0ms}, {10, 500ms}};
  bad_download.download = std::unexpected(std::string("connection dropped"));
  Script bad_signature;
  bad_signature.check = std::optional<std::string>("0.8.0");
  // With no chunks scripted, the opening Downloading event is the only progress before Installing.
  bad_signature.install = std::unexpected(std::string("signature does not verify"));

  {
    const Outcome r = run(bad_download);
    EXPECT_EQ(r.result, (LauncherUpdateState{Failed{"0.8.0", "connection dropped"}}));
    const std::vector<LauncherUpdateState> events = {Downloading{"0.8.0", 0, std::nullopt},
                                                     Downloading{"0.8.0", 20, std::nullopt},
                                                     Failed{"0.8.0", "connection dropped"}};
    EXPECT_EQ(r.events, events);
    EXPECT_EQ(r.log, (std::vector<std::string>{"I launcher update 0.7.0 -> 0.8.0",
                                               "E launcher update failed: connection dropped"}));
    // A failed download goes straight to the Failed event: no Installing, and install() is not
    // called.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"check", "download"}));
  }
  {
    const Outcome r = run(bad_signature);
    EXPECT_EQ(r.result, (LauncherUpdateState{Failed{"0.8.0", "signature does not verify"}}));
    EXPECT_EQ(r.events.back(), (LauncherUpdateState{Failed{"0.8.0", "signature does not verify"}}));
    EXPECT_EQ(r.log.back(), "E launcher update failed: signature does not verify");
    // A failed install must not be followed by a restart, which would start the old launcher
    // again.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"check", "download", "install"}));
  }
  {
    // Another launcher holds the game folder: the update goes ahead, without log lines.
    const Outcome r = run(bad_signature, Folder::kLocked);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"check", "download", "install"}));
    EXPECT_TRUE(r.log.empty());
    // Downloading at 0, Installing and Failed: events do not depend on an open game folder, only
    // the log does.
    EXPECT_EQ(r.events.size(), 3u);
  }
}

}  // namespace
}  // namespace orv::update
