// The command table on a real core in a temporary launcher folder, as the window and
// orvandale-cli call it; the desktop opener is a fake on PATH that records its arguments.
#include "commands/commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/json.hpp"
#include "base/str_cat.hpp"
#include "platform/testing/fault_platform.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/memory_credential_store.hpp"

namespace orv::commands {
namespace {

using testing::read_text;
using testing::TempFolder;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Children of this process that ended and were never collected.
int zombie_children() {
  int zombies = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string stat = read_text(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid() && state == 'Z') ++zombies;
  }
  return zombies;
}

// Answers the folder picker as a test says, and notes where it was opened.
class ScriptedPicker final : public FolderPicker {
 public:
  explicit ScriptedPicker(FolderChoice answer) : answer_(std::move(answer)) {}
  FolderChoice pick(const fs::path& start) override {
    starts.push_back(start);
    return answer_;
  }
  std::vector<fs::path> starts;

 private:
  FolderChoice answer_;
};

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(launcher());
    platform_.set_executable_path(launcher() / "orvandale-launcher");

    // The desktop opener: writes how many arguments it got and the first one.
    fs::create_directories(root_ / "bin");
    {
      std::ofstream script(root_ / "bin" / "xdg-open");
      script << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> \"" << opened_log().string()
             << "\"\n";
    }
    fs::permissions(root_ / "bin" / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    ::setenv("PATH", str_cat((root_ / "bin").string(), ":", saved_path_).c_str(), 1);

    commands_ = std::make_unique<Commands>(
        CommandsSetup{&platform_,
                      opener(),
                      RestoreLogin::kNo,
                      {},
                      [this](const Event& event) { shell_events_.push_back(event); },
                      settings_file()});
  }

  void TearDown() override {
    commands_.reset();
    ::setenv("PATH", saved_path_.c_str(), 1);
  }

  fs::path launcher() const { return root_ / "launcher"; }
  fs::path game() const { return launcher() / "game"; }
  fs::path opened_log() const { return root_ / "opened.txt"; }
  fs::path settings_file() const { return launcher() / "settings.json"; }

  OpenGameFolder opener() {
    return [this](const fs::path& folder) {
      Config config;
      config.game_folder = folder;
      return Core::open(config, {}, platform_);
    };
  }

  void open_game() { commands_->slot().put(opener()(game())); }

  CommandResult call(std::string_view name, std::string_view args_json = "{}") {
    const auto args = json::parse(args_json);
    EXPECT_TRUE(args.has_value());
    return commands_->invoke(name, args->as_object());
  }

  TempFolder temp_;
  const fs::path root_ = temp_.path();
  testing::FaultPlatform platform_;
  std::string saved_path_;
  std::unique_ptr<Commands> commands_;
  // The launcher's own events, which the commands publish on the thread that runs them.
  std::vector<Event> shell_events_;
};

TEST_F(CommandsTest, ArgumentsOfTheWrongTypeOrMissingStopTheCommandWithAText) {
  open_game();
  struct Case {
    std::string_view command;
    std::string_view args;
    std::string_view error;
  };
  const Case cases[] = {
      {"pause", "{}", R"("pause needs the argument \"paused\"")"},
      {"pause", R"({"paused":"true"})", R"("the argument \"paused\" of pause must be a boolean")"},
      {"pause", R"({"paused":1})", R"("the argument \"paused\" of pause must be a boolean")"},
      {"open_url", R"({"url":null})", R"("the argument \"url\" of open_url must be a string")"},
      {"login", R"({"login":"ann","password":"pw"})", R"("login needs the argument \"remember\"")"},
      {"login", R"({"login":"ann","password":["pw"],"remember":true})",
       R"("the argument \"password\" of login must be a string")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(str_cat(c.command, " ", c.args));
    const CommandResult result = call(c.command, c.args);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(json::serialize(result.error()), c.error);
  }
  // None ran: the pause flag is as it was, and nothing was handed to the desktop.
  EXPECT_EQ(call("status")->at("paused"), false);
  EXPECT_FALSE(fs::exists(opened_log()));
}

// The settings file keeps every key it had, in its order and with its value; the limits
// given are set in place or added at the end, and the open core has them in force at once.
TEST_F(CommandsTest, DownloadLimitMergesIntoTheSettingsFileAndTheOpenCore) {
  const std::string before = R"({"website": "https://www.example",
    "update_base_urls": ["http://127.0.0.1:1/updates/v2/"], "while_playing": "pause",
    "login_timeout_ms": 10000, "proxy": ""})";
  { std::ofstream(settings_file()) << before; }
  open_game();
  EXPECT_EQ(*call("download_limit"),
            json::parse(R"({"download_limit_bytes_per_sec":0,"while_playing":"limit",
                            "while_playing_limit_bytes_per_sec":1048576})")
                .value());

  const CommandResult changed =
      call("download_limit", R"({"download_limit_bytes_per_sec":4194304,"while_playing":"full"})");
  const auto in_force = json::parse(R"({"download_limit_bytes_per_sec":4194304,
      "while_playing":"full","while_playing_limit_bytes_per_sec":1048576})");
  ASSERT_TRUE(changed.has_value()) << json::serialize(changed.error());
  EXPECT_EQ(*changed, *in_force);
  EXPECT_EQ(*call("download_limit"), *in_force);

  const auto old_file = json::parse(before)->as_object();
  const auto new_file = json::parse(read_text(settings_file()))->as_object();
  std::vector<std::string> keys;
  for (const auto& [key, value] : new_file) {
    keys.emplace_back(key);
    if (key == "while_playing" || key == "download_limit_bytes_per_sec") continue;
    EXPECT_EQ(value, old_file.at(key)) << key;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"website", "update_base_urls", "while_playing",
                                            "login_timeout_ms", "proxy",
                                            "download_limit_bytes_per_sec"}));
  EXPECT_EQ(new_file.at("while_playing"), "full");
  EXPECT_EQ(new_file.at("download_limit_bytes_per_sec"), 4194304);
  EXPECT_FALSE(fs::exists(launcher() / "settings.json.tmp~"));
  // The next start reads the same limits.
  Config next;
  ASSERT_TRUE(apply_settings(read_text(settings_file()), next));
  EXPECT_EQ(next.download_limits(), (DownloadLimits{4 << 20, WhilePlaying::kFull, 1 << 20}));
}

// What the settings file would refuse, the command refuses with the same words; a file that
// cannot be read or that the launcher would refuse as it is, or one that cannot be written,
// stays as it was. The limits in force do not change either way.
TEST_F(CommandsTest, DownloadLimitRefusedLeavesTheFileAndTheLimitsAlone) {
  open_game();
  const std::string file_words = str_cat("settings file ", settings_file().string(), ": ");
  struct Case {
    std::string_view name;
    std::optional<std::string_view> file;  // none: a folder where the file should be
    std::string_view args;
    std::string_view kind;
    std::string detail;
  };
  const Case cases[] = {
      {"too low a limit", "{}", R"({"download_limit_bytes_per_sec":1000})", "refused",
       file_words + "download_limit_bytes_per_sec: expected bytes per second, at least 1024, or "
                    "0 for no limit"},
      {"no such choice", "{}", R"({"while_playing":"slow"})", "refused",
       file_words + R"(while_playing: expected "full", "limit" or "pause")"},
      {"no playing limit", "{}", R"({"while_playing_limit_bytes_per_sec":0})", "refused",
       file_words + "while_playing_limit_bytes_per_sec: expected bytes per second, at least 1024"},
      {"file not JSON", "{\"proxy\": ", R"({"while_playing":"full"})", "refused",
       file_words + "not valid JSON: "},
      {"file refused as it is", R"({"download_limit_bytes_per_sec": 5})",
       R"({"download_limit_bytes_per_sec":0})", "refused",
       file_words + "download_limit_bytes_per_sec: expected bytes per second, at least 1024, or "
                    "0 for no limit"},
      {"file unreadable", std::nullopt, R"({"while_playing":"full"})", "io", file_words},
      {"file unwritable", "{}", R"({"while_playing":"full"})", "io", file_words},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(settings_file());
    if (c.file) {
      std::ofstream(settings_file()) << *c.file;
    } else {
      fs::create_directory(settings_file());
    }
    if (c.name == "file unwritable")
      platform_.fail(testing::Op::kReplaceFile, "settings.json", ENOSPC);
    const CommandResult result = call("download_limit", c.args);
    platform_.clear();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().at("kind").as_string(), c.kind);
    const std::string detail(result.error().at("detail").as_string());
    EXPECT_TRUE(detail.starts_with(c.detail)) << detail;
    if (c.file) {
      EXPECT_EQ(read_text(settings_file()), *c.file);
    }
    EXPECT_EQ(*call("download_limit"),
              json::parse(R"({"download_limit_bytes_per_sec":0,"while_playing":"limit",
                              "while_playing_limit_bytes_per_sec":1048576})")
                  .value());
  }
  // Arguments of the wrong type never reach the file.
  fs::remove_all(settings_file());
  for (const std::string_view args :
       {R"({"download_limit_bytes_per_sec":"4M"})", R"({"download_limit_bytes_per_sec":-1})",
        R"({"while_playing_limit_bytes_per_sec":1.5})"}) {
    SCOPED_TRACE(args);
    const CommandResult result = call("download_limit", args);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is_string());
    EXPECT_NE(json::serialize(result.error()).find("must be a whole number"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(settings_file()));
}

// orvandale-cli opens no core for the limits: the file is made (with its folder, as in the
// player's configuration folder of a system install) and its limits are the answer.
TEST_F(CommandsTest, DownloadLimitWithoutACoreAnswersFromTheFile) {
  const fs::path file = root_ / "config" / "orvandale-online" / "settings.json";
  commands_ = std::make_unique<Commands>(
      CommandsSetup{&platform_, opener(), RestoreLogin::kNo, {}, {}, file});
  EXPECT_EQ(call("download_limit")->at("while_playing"), "limit");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(*call("download_limit", R"({"while_playing":"pause",
                                        "while_playing_limit_bytes_per_sec":2048})"),
            json::parse(R"({"download_limit_bytes_per_sec":0,"while_playing":"pause",
                            "while_playing_limit_bytes_per_sec":2048})")
                .value());
  EXPECT_EQ(
      json::parse(read_text(file)).value(),
      json::parse(R"({"while_playing":"pause","while_playing_limit_bytes_per_sec":2048})").value());
  EXPECT_EQ(call("download_limit")->at("while_playing_limit_bytes_per_sec"), 2048);
}

TEST_F(CommandsTest, CoreCommandsAnswerFromTheOpenCore) {
  open_game();
  EXPECT_EQ(call("status")->at("phase"), "idle");
  EXPECT_EQ(*call("data_folder"), boost::json::value(game().string()));
  EXPECT_EQ(call("pause", R"({"paused":true})")->at("paused"), true);
  EXPECT_EQ(call("status")->at("paused"), true);
  EXPECT_EQ(call("check_folder")->at("writable"), true);
  EXPECT_EQ(
      *call("self_update"),
      json::parse(R"({"state":"check_failed","detail":"this program has no launcher updater"})")
          .value());
  const CommandResult install = call("repair");
  ASSERT_FALSE(install.has_value());
  EXPECT_EQ(install.error().at("kind"), "nothing_installed");
}

// The launcher's own update reaches the open core for its log lines and the launcher's event
// sink for its events; the steps between are the updater's own tests'.
TEST_F(CommandsTest, SelfUpdateLogsToTheOpenCoreAndSendsItsEventsToTheLauncher) {
  class FailingDownload final : public update::Updater {
   public:
    std::expected<std::optional<LauncherRelease>, std::string> check() override {
      LauncherRelease release;
      release.version = "9.9.9";
      return release;
    }
    std::expected<void, update::InstallRefused> prepare_install() override { return {}; }
    std::expected<void, std::string> download(const LauncherRelease&,
                                              const update::ChunkCallback&) override {
      return std::unexpected(std::string("HTTP 404"));
    }
    std::expected<void, std::string> install() override { return {}; }
    std::string restart() override { return {}; }
  };
  std::vector<Event> events;
  commands_ = std::make_unique<Commands>(
      CommandsSetup{&platform_, opener(), RestoreLogin::kNo,
                    []() -> std::expected<std::unique_ptr<update::Updater>, std::string> {
                      return std::make_unique<FailingDownload>();
                    },
                    [&events](Event event) { events.push_back(std::move(event)); }});
  open_game();
  EXPECT_EQ(*call("self_update"),
            json::parse(R"({"state":"failed","version":"9.9.9","detail":"HTTP 404"})").value());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(
      to_json(events[1]),
      R"({"event":"launcher_update","state":"failed","version":"9.9.9","detail":"HTTP 404"})");
  const std::string log = read_text(game() / "logs" / "launcher.log");
  EXPECT_NE(log.find("launcher update 0.7.0 -> 9.9.9"), std::string::npos) << log;
  EXPECT_NE(log.find("launcher update failed: HTTP 404"), std::string::npos) << log;
}

TEST_F(CommandsTest, ASecondLauncherOnTheFolderAnswersBusyToEveryCoreCommand) {
  auto first = opener()(game());
  ASSERT_TRUE(first.has_value());
  open_game();  // finds the folder locked
  const auto busy =
      json::parse(R"({"kind":"busy","detail":"another launcher uses this game folder"})");
  for (const CommandInfo& info : command_table()) {
    if (info.errors != ErrorFamily::kCore || info.name == "open_url" ||
        info.name == "self_update" || info.name == "download_limit") {
      continue;
    }
    SCOPED_TRACE(info.name);
    const CommandResult result =
        call(info.name, info.name == "pause" ? R"({"paused":true})" : "{}");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), *busy);
  }
  // The settings file needs no core: its limits are what the next start puts in force.
  EXPECT_EQ(call("download_limit", R"({"while_playing":"full"})")->at("while_playing"), "full");
  // Opening a web address needs no core.
  EXPECT_TRUE(call("open_url", R"({"url":"https://orvandale.example/"})").has_value());
  ASSERT_TRUE(poll_until([&] { return !read_text(opened_log()).empty(); }));
}

// A folder start-up could not open is tried again once whoever held it lets go: Retry works
// without a restart, and not on every call while it stays held.
TEST_F(CommandsTest, AFolderThatCouldNotBeOpenedIsTriedAgain) {
  auto first = opener()(game());
  ASSERT_TRUE(first.has_value());
  commands_->put_core(opener()(game()), game());
  ASSERT_FALSE(call("status").has_value());
  first = std::unexpected(error::Io{"closed"});  // the other launcher ends
  // The last try was just now: the next comes after the gap, not on every status.
  EXPECT_FALSE(call("status").has_value());
  ASSERT_TRUE(poll_until([&] { return call("status").has_value(); }));
  EXPECT_EQ(*call("data_folder"), boost::json::value(game().string()));
  EXPECT_FALSE(commands_->unopened_folder());
}

// With no folder open, Choose folder switches to the chosen one: nothing is moved, the
// folder is remembered and every command works on it.
TEST_F(CommandsTest, ChangeFolderLeavesAFolderThatCouldNotBeOpened) {
  auto holder = opener()(game());
  ASSERT_TRUE(holder.has_value());
  commands_->put_core(opener()(game()), game());
  const fs::path chosen = root_ / "elsewhere" / "Orvandale";
  fs::create_directories(chosen);
  ScriptedPicker picker{FolderChoice(chosen)};
  commands_->set_folder_picker(&picker);
  const CommandResult switched = call("change_folder");
  ASSERT_TRUE(switched.has_value()) << json::serialize(switched.error());
  EXPECT_EQ(*switched, boost::json::value({{"from", game().string()},
                                           {"to", chosen.string()},
                                           {"kind", "empty"},
                                           {"copied", false}}));
  EXPECT_EQ(picker.starts, std::vector<fs::path>{launcher()});
  EXPECT_EQ(*call("data_folder"), boost::json::value(chosen.string()));
  EXPECT_TRUE(fs::exists(launcher() / "game.location"));
  EXPECT_FALSE(commands_->unopened_folder());

  // A chosen folder that cannot be opened either is the answer, and nothing is remembered.
  fs::remove(launcher() / "game.location");
  commands_->put_core(opener()(game()), game());
  auto other = opener()(chosen.parent_path() / "held");
  ASSERT_TRUE(other.has_value());
  ScriptedPicker held{FolderChoice(chosen.parent_path() / "held")};
  commands_->set_folder_picker(&held);
  const CommandResult refused = call("change_folder");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().at("kind"), "busy");
  EXPECT_FALSE(fs::exists(launcher() / "game.location"));
}

TEST_F(CommandsTest, OpenUrlHandsOnlyPlainWebAddressesToTheDesktop) {
  const std::string longest = "https://e.example/" + std::string(511 - 18, 'a');
  struct Case {
    std::string url;
    bool opened;
  };
  const Case cases[] = {
      {"http://", true},
      {"https://orvandale.example/news?id=1#top", true},
      {longest, true},
      {longest + "a", false},
      {"https:/", false},
      {"HTTPS://orvandale.example/", false},
      {"file:///etc/passwd", false},
      {"ftp://orvandale.example/", false},
      {"https://orvandale.example/a b", false},
      {"https://orvandale.example/a\tb", false},
      {"https://orvandale.example/a\xc2\xa0"
       "b",
       false},  // no-break space
      {"https://orvandale.example/a\xe3\x80\x80"
       "b",
       false},  // ideographic space
      {"https://orvandale.example/a\xc2\x85"
       "b",
       false},  // next line (C1)
      {"https://orvandale.example/a\"b", false},
      {"https://orvandale.example/a\x7f"
       "b",
       false},
      {"https://orvandale.example/caf\xc3\xa9", true},
  };
  std::string expected_log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const CommandResult result =
        call("open_url", json::serialize(boost::json::object{{"url", c.url}}));
    if (c.opened) {
      EXPECT_EQ(result, CommandResult(nullptr));
      expected_log += str_cat("1|", c.url, "\n");
      // One opener at a time, so the log's order is the table's.
      ASSERT_TRUE(poll_until([&] { return read_text(opened_log()) == expected_log; }))
          << read_text(opened_log());
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), json::parse(R"({"kind":"io","detail":"refused url"})").value());
    }
  }
  EXPECT_EQ(read_text(opened_log()), expected_log);
  // Text that is not UTF-8 never arrives as JSON; the check refuses it all the same.
  EXPECT_FALSE(is_openable_url("https://orvandale.example/\xff"));
  // Every opener that ended was collected.
  EXPECT_TRUE(poll_until([] { return zombie_children() == 0; }));
}

TEST_F(CommandsTest, OpenLogsCreatesTheFolderAndHandsItOver) {
  open_game();
  fs::remove_all(game() / "logs");
  EXPECT_EQ(call("open_logs"), CommandResult(nullptr));
  EXPECT_TRUE(fs::is_directory(game() / "logs"));
  ASSERT_TRUE(poll_until([&] { return !read_text(opened_log()).empty(); }));
  EXPECT_EQ(read_text(opened_log()), str_cat("1|", (game() / "logs").string(), "\n"));
}

TEST_F(CommandsTest, AnOpenerThatCannotStartIsAnIoError) {
  ::setenv("PATH", (root_ / "nowhere").c_str(), 1);
  const CommandResult result = call("open_url", R"({"url":"https://orvandale.example/"})");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().at("kind"), "io");
  EXPECT_NE(json::serialize(result.error()).find("xdg-open"), std::string::npos);
}

// A page that opens addresses in a loop starts a few browsers, then about one a second; the
// rest are refused in plain words. The logs folder counts among them.
TEST_F(CommandsTest, OpeningIsPacedAfterAFewAtOnce) {
  open_game();
  auto now = std::chrono::system_clock::now();
  platform_.set_now(now);
  int opened = 0;
  for (int i = 0; i < 500; ++i) {
    const CommandResult result = i % 2 == 0
                                     ? call("open_url", R"({"url":"https://orvandale.example/"})")
                                     : call("open_logs");
    if (result) {
      ++opened;
    } else {
      EXPECT_EQ(result.error(),
                boost::json::value({{"kind", "io"}, {"detail", std::string(kTooManyOpened)}}));
    }
  }
  EXPECT_EQ(opened, 5);
  struct Step {
    std::chrono::milliseconds later;
    int allowed;
  };
  const Step steps[] = {{500ms, 0}, {600ms, 1}, {1000ms, 1}, {60s, 5}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.later.count());
    now += step.later;
    platform_.set_now(now);
    int more = 0;
    for (int i = 0; i < 20; ++i) {
      if (call("open_url", R"({"url":"https://orvandale.example/"})")) ++more;
    }
    EXPECT_EQ(more, step.allowed);
    opened += more;
  }
  // Only the allowed openers ever started.
  ASSERT_TRUE(poll_until([&] {
    const std::string log = read_text(opened_log());
    return std::count(log.begin(), log.end(), '\n') == opened;
  }));
  std::this_thread::sleep_for(100ms);
  const std::string log = read_text(opened_log());
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), opened);
  EXPECT_TRUE(poll_until([] { return zombie_children() == 0; }));
}

// A picker that keeps its first dialog open until the test closes it; a dialog shown over
// it is counted and answered at once.
class HeldPicker final : public FolderPicker {
 public:
  FolderChoice pick(const fs::path&) override {
    MutexLock lock(mu_);
    if (++shown_ > 1 && !closed_) return std::unexpected(std::string("a second dialog"));
    while (!closed_) changed_.wait(mu_);
    return FolderChoice(std::nullopt);
  }
  int shown() {
    MutexLock lock(mu_);
    return shown_;
  }
  void close() {
    {
      MutexLock lock(mu_);
      closed_ = true;
    }
    changed_.notify_all();
  }

 private:
  Mutex mu_;
  CondVar changed_;
  int shown_ GUARDED_BY(mu_) = 0;
  bool closed_ GUARDED_BY(mu_) = false;
};

// One folder dialog at a time: a second change_folder while the first dialog is open does
// not stack another dialog on it, and answers at once in words the page shows as they are.
TEST_F(CommandsTest, ChangeFolderShowsOneDialogAtATime) {
  open_game();
  HeldPicker picker;
  commands_->set_folder_picker(&picker);
  CommandResult first = boost::json::value("not answered");
  std::thread waiting([&] { first = call("change_folder"); });
  ASSERT_TRUE(poll_until([&] { return picker.shown() == 1; }));
  for (int i = 0; i < 3; ++i) {
    const CommandResult second = call("change_folder");
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), boost::json::value({{"kind", "refused"},
                                                  {"detail", "a folder dialog is already open"}}));
  }
  EXPECT_EQ(picker.shown(), 1);
  picker.close();
  waiting.join();
  EXPECT_EQ(first, CommandResult(nullptr));
  // Closed, the dialog may be shown again.
  EXPECT_EQ(call("change_folder"), CommandResult(nullptr));
  EXPECT_EQ(picker.shown(), 2);
}

TEST_F(CommandsTest, ChangeFolderFollowsThePlayersChoice) {
  open_game();
  const auto before = commands_->slot().get();
  const fs::path chosen = root_ / "elsewhere" / "Orvandale";
  struct Case {
    std::string name;
    FolderChoice answer;
    std::string result;  // the command's answer as JSON text
  };
  const Case cases[] = {
      {"cancelled", FolderChoice(std::nullopt), "null"},
      {"not a local folder", FolderChoice(std::unexpected(std::string("smb://share is not local"))),
       R"({"kind":"io","detail":"smb://share is not local"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPicker picker(c.answer);
    commands_->set_folder_picker(&picker);
    const CommandResult result = call("change_folder");
    EXPECT_EQ(json::serialize(result ? *result : result.error()), c.result);
    // Opened beside the game folder; nothing changed.
    EXPECT_EQ(picker.starts, std::vector<fs::path>{launcher()});
    EXPECT_FALSE(fs::exists(launcher() / "game.location"));
    EXPECT_EQ(commands_->slot().get(), before);
    // No folder was chosen, so the page is not told that files move.
    EXPECT_TRUE(shell_events_.empty());
  }

  ScriptedPicker picker{FolderChoice(chosen)};
  commands_->set_folder_picker(&picker);
  const CommandResult moved = call("change_folder");
  ASSERT_TRUE(moved.has_value()) << json::serialize(moved.error());
  EXPECT_EQ(moved->at("kind"), "empty");
  EXPECT_EQ(moved->at("to"), boost::json::value(chosen.string()));
  // Once the dialog closed with a folder, the page heard of it before the move.
  ASSERT_EQ(shell_events_.size(), 1u);
  EXPECT_EQ(shell_events_[0], Event(event::FolderChosen{chosen.string()}));
  // The new folder is the one every command now works on, and the next start opens it.
  EXPECT_EQ(*call("data_folder"), boost::json::value(chosen.string()));
  EXPECT_TRUE(call("status").has_value());
  EXPECT_TRUE(fs::exists(launcher() / "game.location"));
  EXPECT_FALSE(fs::exists(game() / "state.json"));
}

TEST_F(CommandsTest, ChangeFolderIsRefusedBeforeThePickerWhenNothingCouldBeRemembered) {
  open_game();
  platform_.fail(testing::Op::kWriteFile, ".write-probe", EROFS);
  ScriptedPicker picker{FolderChoice(root_ / "elsewhere")};
  commands_->set_folder_picker(&picker);
  const CommandResult result = call("change_folder");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            boost::json::value({{"kind", "refused"},
                                {"detail", str_cat("the folder ", launcher().string(),
                                                   " is not writable, so the launcher cannot "
                                                   "remember a new game folder")}}));
  EXPECT_TRUE(picker.starts.empty());
}

TEST_F(CommandsTest, LoginCommandsWithoutAClientAnswerTheLoginError) {
  commands_->set_login(std::unexpected(std::string("the built-in login site is https")));
  for (const std::string_view name : {"account", "logout"}) {
    SCOPED_TRACE(name);
    const CommandResult result = call(name);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(
        result.error(),
        json::parse(R"({"kind":"server","detail":"the built-in login site is https"})").value());
  }
}

// Uninstall removes the game first and only then, when asked, the remembered login: an
// uninstall refused or not asked leaves the login as it was, and a keyring that refuses is
// told in the answer while the game stays removed. The bytes it frees are those
// uninstall_size named just before.
TEST_F(CommandsTest, UninstallForgetsTheLoginOnlyWhenAskedAndOnceTheGameIsGone) {
  open_game();
  auto store = std::make_unique<testing::MemoryCredentialStore>();
  testing::MemoryCredentialStore& keyring = *store;
  auto client = LoginClient::create(LoginSettings{}, std::move(store));
  ASSERT_TRUE(client.has_value()) << client.error();
  commands_->set_login(std::shared_ptr<LoginClient>(*std::move(client)));
  const OsError locked{OsErrorKind::kOther, 1, "the keyring is locked"};
  struct Case {
    std::string_view name;
    std::string_view args;
    bool state_unwritable = false;
    std::optional<OsError> keyring_fails = std::nullopt;
    std::string_view login = {};  // the answer's "login"; empty for a refused uninstall
    bool remembered_after = true;
  };
  const Case cases[] = {
      {.name = "not asked", .args = "{}", .login = "kept"},
      {.name = "refused", .args = R"({"forget_login":true})", .state_unwritable = true},
      {.name = "the keyring refuses",
       .args = R"({"forget_login":true})",
       .keyring_fails = locked,
       .login = "not_forgotten"},
      {.name = "asked",
       .args = R"({"forget_login":true,"remove_user_folder":true})",
       .login = "forgotten",
       .remembered_after = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keyring.set(StoredCredential{"ann", SecretText("token-1")});
    std::ofstream(game() / "user" / "options.cfg") << "volume=7";
    const CommandResult size = call("uninstall_size");
    ASSERT_TRUE(size.has_value()) << json::serialize(size.error());
    EXPECT_EQ(size->at("user_bytes"), 8);
    if (c.state_unwritable) platform_.fail(testing::Op::kReplaceFile, "state.json", EACCES);
    keyring.fail_with(c.keyring_fails);
    const CommandResult result = call("uninstall", c.args);
    platform_.clear();
    keyring.fail_with(std::nullopt);
    EXPECT_EQ(keyring.get().has_value(), c.remembered_after);
    if (c.login.empty()) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().at("kind"), "blocked");
      continue;
    }
    ASSERT_TRUE(result.has_value()) << json::serialize(result.error());
    const bool user_removed = c.args.find("remove_user_folder") != std::string_view::npos;
    EXPECT_EQ(result->at("freed_bytes").as_uint64(),
              size->at("game_bytes").as_uint64() + (user_removed ? 8 : 0));
    EXPECT_EQ(result->at("user_folder"), user_removed ? "removed" : "kept");
    EXPECT_EQ(result->at("login").as_string(), c.login);
    if (c.keyring_fails) {
      EXPECT_EQ(result->at("login_error"),
                json::parse(R"({"kind":"store","detail":"the keyring is locked"})").value());
    } else {
      EXPECT_TRUE(result->at("login_error").is_null());
    }
    EXPECT_EQ(fs::exists(game() / "user" / "options.cfg"), !user_removed);
  }
}

TEST_F(CommandsTest, OpenGameFolderHandsTheGameFolderOver) {
  open_game();
  EXPECT_EQ(call("open_game_folder"), CommandResult(nullptr));
  ASSERT_TRUE(poll_until([&] { return !read_text(opened_log()).empty(); }));
  EXPECT_EQ(read_text(opened_log()), str_cat("1|", game().string(), "\n"));
}

// A handler that fails fatally answers its family's record and the process goes on.
class ThrowingCommands final : public CommandHandler {
 public:
  CommandResult invoke(std::string_view name, const boost::json::object&) override {
    if (name == "install") throw std::runtime_error("worker died");
    throw 7;
  }
};

TEST(RunCommandTest, AFatalFailureBecomesTheCommandFamilysError) {
  ThrowingCommands commands;
  struct Case {
    std::string_view name;
    std::string_view error;
  };
  const Case cases[] = {
      {"install", R"({"kind":"io","detail":"the command failed: worker died"})"},
      {"account", R"({"kind":"server","detail":"the command failed: unknown failure"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult result = run_command(commands, *find_command(c.name), {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), json::parse(c.error).value());
  }
}

}  // namespace
}  // namespace orv::commands
