// Starting the game: arguments, working folder and sign-on values, the crash rule and
// the previous release, a release staged while the game runs, play without a server.
#include "core/play.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "auth/sign_on.hpp"
#include "auth/testing/tls_login_server.hpp"
#include "base/json.hpp"
#include "base/str_cat.hpp"
#include "core/folder_move.hpp"
#include "core/repair.hpp"
#include "core/testing/engine_fixture.hpp"
#include "core/update.hpp"
#include "platform/testing/memory_credential_store.hpp"
#include "platform/testing/skip.hpp"
#include "platform/testing/system.hpp"

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

using PlayTest = testing::EngineFixture;

std::optional<CoreError> error_of(const auto& result) {
  if (result) return std::nullopt;
  return result.error();
}

// Holds the thread that delivers an event, while `held` says so, until opened: a way to
// stop an operation at a known point of its work.
class EventGate {
 public:
  EventSink wrap(EventSink inner) {
    return [this, inner](Event e) {
      {
        std::unique_lock lock(mu_);
        if (held_ && held_(e)) {
          held_ = nullptr;
          holding_ = true;
          cv_.notify_all();
          cv_.wait(lock, [&] { return !holding_; });
        }
      }
      inner(std::move(e));
    };
  }
  void hold_at(std::function<bool(const Event&)> held) {
    std::lock_guard lock(mu_);
    held_ = std::move(held);
  }
  void wait_until_holding() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return holding_; });
  }
  void open() {
    std::lock_guard lock(mu_);
    holding_ = false;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::function<bool(const Event&)> held_;
  bool holding_ = false;
};

bool progress_of(const Event& e, Phase phase) {
  const auto* p = std::get_if<event::ProgressMade>(&e);
  return p != nullptr && p->progress.phase == phase;
}

TEST_F(PlayTest, PlayGivesTheGameItsArgumentsFolderAndSignOnValues) {
  publish(release("1.0.0-1", {"--record={user}/record.json", "pre{user}post", "--exit=0"}), 1);
  auto core = open();
  ASSERT_TRUE(core);
  ASSERT_TRUE(update(*core));
  auto pid = play(*core, [] {
    std::vector<EnvValue> values;
    values.push_back({"ORVANDALE_LAUNCH_TICKET", SecretText("ticket-1")});
    return values;
  });
  ASSERT_TRUE(pid) << to_json(pid.error());
  core->wait_for_watchers();
  const std::string user = (game() / "user").string();
  auto record = json::parse(read_text(game() / "user" / "record.json"));
  ASSERT_TRUE(record);
  const auto& r = record->as_object();
  EXPECT_EQ(r.at("args").as_array()[1].as_string(), "pre" + user + "post");
  EXPECT_EQ(r.at("cwd").as_string(), (game() / "releases" / "1.0.0-1").string());
  EXPECT_EQ(r.at("env").as_object().at("ORVANDALE_LAUNCH_TICKET").as_string(), "ticket-1");
  ASSERT_EQ(events_.of<event::GameStarted>().size(), 1u);
  EXPECT_EQ(events_.of<event::GameStarted>()[0].pid, *pid);
  const auto exited = events_.of<event::GameExited>();
  ASSERT_EQ(exited.size(), 1u);
  EXPECT_EQ(exited[0].code, 0);
  EXPECT_EQ(exited[0].signal, std::nullopt);
  EXPECT_FALSE(exited[0].crashed);
  EXPECT_FALSE(core->status().game_running);
  // The log never carries the ticket.
  EXPECT_EQ(read_text(game() / "logs" / "launcher.log").find("ticket-1"), std::string::npos);
}

TEST_F(PlayTest, TheSignOnTicketReachesOnlyTheGamesEnvironment) {
  publish(release("1.0.0-1", {"--record={user}/record.json", "--exit=0"}), 1);
  auto core = open();
  ASSERT_TRUE(core);
  ASSERT_TRUE(update(*core));
  const fs::path tls = temp_.path() / "tls";
  fs::create_directories(tls);
  testing::TlsLoginServer website(tls, [](const testing::HttpRequest&) {
    return testing::answer(R"({"ticket":"tkt-secret-1"})");
  });
  auto store = std::make_unique<testing::MemoryCredentialStore>();
  store->set(StoredCredential{"Mira", SecretText("tok")});
  auto client = LoginClient::create(LoginSettings{.website = website.origin(),
                                                  .ca_file = website.ca_file().string(),
                                                  .timeout = std::chrono::seconds(5),
                                                  .proxy = ""},
                                    std::move(store));
  ASSERT_TRUE(client);
  ASSERT_TRUE((*client)->account());
  const SignOnProvider sign_on = [&] {
    return sign_on_environment(
        **client, [&](LogLevel level, std::string_view line) { core->log(level, line); },
        [&](Event e) { core->publish(std::move(e)); });
  };
  auto env_of_last_start = [&] {
    auto record = json::parse(read_text(game() / "user" / "record.json"));
    EXPECT_TRUE(record);
    return record ? record->as_object().at("env").as_object() : boost::json::object();
  };

  ASSERT_TRUE(play(*core, sign_on));
  core->wait_for_watchers();
  EXPECT_EQ(env_of_last_start().at("ORVANDALE_LAUNCH_TICKET").as_string(), "tkt-secret-1");
  const std::string record = read_text(game() / "user" / "record.json");
  // Once, in the environment: never on the command line.
  EXPECT_GT(record.find("tkt-secret-1"), record.find("\"env\""));
  EXPECT_EQ(record.find("tkt-secret-1"), record.rfind("tkt-secret-1"));

  // An expired login is forgotten; the game starts all the same, without a ticket.
  website.set_handler(
      [](const testing::HttpRequest&) { return testing::answer(R"({"errorCode":4})"); });
  ASSERT_TRUE(play(*core, sign_on));
  core->wait_for_watchers();
  EXPECT_FALSE(env_of_last_start().contains("ORVANDALE_LAUNCH_TICKET"));
  EXPECT_EQ((*client)->current_account(), std::nullopt);
  EXPECT_EQ(events_.of<event::AccountChanged>().back(),
            (event::AccountChanged{std::nullopt, login_error::Expired{}}));
  const std::string log = read_text(game() / "logs" / "launcher.log");
  EXPECT_NE(
      log.find("play: no single sign-on (launcher login expired); the client asks for the login"),
      std::string::npos);
  EXPECT_EQ(log.find("tkt-secret-1"), std::string::npos);
}

TEST_F(PlayTest, CrashRule) {
  using std::chrono::milliseconds;
  const milliseconds window(20000);
  EXPECT_FALSE(is_crash(0, milliseconds(2000), window));
  EXPECT_TRUE(is_crash(-1073741819, milliseconds(6400), window));
  EXPECT_FALSE(is_crash(1, milliseconds(25000), window));
  EXPECT_TRUE(is_crash(std::nullopt, milliseconds(100), window));
  EXPECT_FALSE(is_crash(std::nullopt, window, window));
  EXPECT_EQ(expand_user("a{user}b{user}", "/u"), "a/ub/u");
  EXPECT_EQ(expand_user("{use}r", "/u"), "{use}r");
}

TEST_F(PlayTest, TwoCrashesOfferThePreviousReleaseWhichPlayPreviousStarts) {
  publish(release("1.0.0-1"), 1);
  auto core = open();
  ASSERT_TRUE(core);
  ASSERT_TRUE(update(*core));
  publish(release("1.0.0-2", {"--exit=3"}), 2);
  auto second = update(*core);
  ASSERT_TRUE(second && std::holds_alternative<outcome::Installed>(*second));
  EXPECT_EQ(core->status().previous, "1.0.0-1");

  for (int crash = 1; crash <= 2; ++crash) {
    ASSERT_TRUE(play(*core, {}));
    core->wait_for_watchers();
    EXPECT_TRUE(events_.of<event::GameExited>().back().crashed);
    EXPECT_EQ(core->state().crash, (CrashStreak{"1.0.0-2", static_cast<std::uint32_t>(crash)}));
    EXPECT_EQ(core->status().offer_previous, crash == 2);
  }
  ASSERT_TRUE(play_previous(*core, {}));
  core->wait_for_watchers();
  const State state = core->state();
  EXPECT_EQ(state.current, "1.0.0-1");
  EXPECT_EQ(state.previous, "1.0.0-2");
  EXPECT_EQ(state.skip_release, "1.0.0-2");
  EXPECT_EQ(state.crash, std::nullopt);  // the previous release exits cleanly
  EXPECT_FALSE(events_.of<event::GameExited>().back().crashed);
  // The channel still offers the crashing release: it is skipped, and the status says so.
  EXPECT_EQ(update(*core), UpdateOutcome(outcome::Skipped{"1.0.0-2"}));
  EXPECT_EQ(core->status().skipped, "1.0.0-2");
}

TEST_F(PlayTest, AGameKilledByASignalIsACrashThatNamesTheSignal) {
  ORV_SKIP_ON_WINDOWS("Windows has no signals; a crash there ends with an exit code");
  publish(release("1.0.0-1", {"--signal=11"}), 1);
  auto core = open();
  ASSERT_TRUE(core);
  ASSERT_TRUE(update(*core));
  ASSERT_TRUE(play(*core, {}));
  core->wait_for_watchers();
  const auto exited = events_.of<event::GameExited>();
  ASSERT_EQ(exited.size(), 1u);
  EXPECT_EQ(exited[0].code, std::nullopt);
  EXPECT_EQ(exited[0].signal, "SEGV");
  EXPECT_TRUE(exited[0].crashed);
  EXPECT_EQ(to_json(Event(exited[0])).find(R"("signal":"SEGV")") != std::string::npos, true);
}

// Going back starts the release it went back to, also while another release is staged.
TEST_F(PlayTest, PlayPreviousStartsThePreviousReleaseWhileAnotherIsStaged) {
  publish(release("1.0.0-1"), 1);
  auto core = open();
  ASSERT_TRUE(core);
  ASSERT_TRUE(update(*core));
  publish(release("1.0.0-2"), 2);
  ASSERT_TRUE(update(*core));
  // As if the game ran while 1.0.0-3 arrived and its exit found an update running.
  core->set_game_running(4242);
  publish(release("1.0.0-3"), 3);
  EXPECT_EQ(update(*core), UpdateOutcome(outcome::Staged{"1.0.0-3"}));
  core->set_game_running(std::nullopt);
  ASSERT_EQ(core->state().staged, "1.0.0-3");

  ASSERT_TRUE(play_previous(*core, {}));
  core->wait_for_watchers();
  EXPECT_EQ(events_.of<event::GameStarted>().back().release, "1.0.0-1");
  EXPECT_EQ(core->state().skip_release, "1.0.0-2");
}

TEST_F(PlayTest, AReleaseFinishedWhileTheGameRunsIsAppliedAtItsExit) {
  publish(release("1.0.0-1", {"--sleep-ms=1500"}), 1);
  Config cfg = config();
  auto core = open(cfg);
  ASSERT_TRUE(core);
  ASSERT_TRUE(update(*core));
  ASSERT_TRUE(play(*core, {}));
  publish(release("1.0.0-2"), 2);
  EXPECT_EQ(update(*core), UpdateOutcome(outcome::Staged{"1.0.0-2"}));
  EXPECT_EQ(core->state().current, "1.0.0-1");
  EXPECT_EQ(core->status().staged, "1.0.0-2");
  core->wait_for_watchers();
  EXPECT_EQ(core->state().current, "1.0.0-2");
  EXPECT_EQ(core->state().staged, std::nullopt);
  // The exit event comes before the status that shows the new release.
  const auto events = events_.events();
  size_t exited = 0, shown = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    if (std::holds_alternative<event::GameExited>(events[i])) exited = i;
    if (const auto* s = std::get_if<event::StatusChanged>(&events[i]);
        s && s->status.installed == "1.0.0-2" && shown == 0) {
      shown = i;
    }
  }
  EXPECT_LT(exited, shown);
}

// The blocker of a channel that needs a newer launcher lives in memory; the pointer check
// before a start finds it again in a new process, also when the pointer names the release
// that is installed, and lets go of it once the channel no longer asks for one.
TEST_F(PlayTest, AChannelThatNeedsANewerLauncherStopsPlayInANewProcessToo) {
  const std::string sha = build(release("1.0.0-1"));
  point("1.0.0-1", sha, 1);
  auto core = open();
  ASSERT_TRUE(core);
  ASSERT_TRUE(update(*core));
  point("1.0.0-1", sha, 2, "9.0.0");
  const CoreError outdated = error::Blocked{blocker::LauncherOutdated{"9.0.0", "0.7.0"}};
  EXPECT_EQ(error_of(update(*core)), outdated);

  core.reset();  // the next process
  core = open();
  ASSERT_TRUE(core);
  EXPECT_EQ(error_of(play(*core, {})), outdated);
  EXPECT_TRUE(events_.of<event::GameStarted>().empty());
  EXPECT_FALSE(core->status().can_play);

  point("1.0.0-1", sha, 3);
  EXPECT_TRUE(play(*core, {}));
  core->wait_for_watchers();
  EXPECT_EQ(core->status().blocker, std::nullopt);
}

TEST_F(PlayTest, PlayStartsTheInstalledGameWhenTheServerIsGone) {
  publish(release("1.0.0-1"), 1);
  Config cfg = config();
  cfg.preplay_check_interval = std::chrono::milliseconds(0);
  auto core = open(cfg);
  ASSERT_TRUE(core);
  ASSERT_TRUE(update(*core));
  mirror_.set_fault("channels/alpha.json", {testing::Fault::kStatus, 500});
  EXPECT_TRUE(play(*core, {}));
  core->wait_for_watchers();
  EXPECT_NE(read_text(game() / "logs" / "launcher.log").find("play: pointer check skipped ("),
            std::string::npos);
  EXPECT_EQ(start_installed(*core, {}).has_value(), true);
  core->wait_for_watchers();
}

// A start and a repair or a move of the same folder never overlap, whichever comes first:
// the game must not run from files that are being rewritten or taken away.
TEST_F(PlayTest, AStartNeverOverlapsARepairOrAMove) {
  const testing::Release r = release("1.0.0-1");
  publish(r, 1);
  EventGate gate;
  auto opened = OpenFolder::open(config(), gate.wrap(events_.sink()), platform_);
  ASSERT_TRUE(opened);
  std::shared_ptr<OpenFolder> core = *opened;
  ASSERT_TRUE(update(*core));
  const CoreError busy = error::Busy{std::string(kBusyWorking)};
  const fs::path target = temp_.path() / "moved";

  // Start first: held while it asks for the sign-on values, after its checks.
  {
    std::promise<void> asked;
    std::promise<void> answer;
    std::expected<std::uint32_t, CoreError> pid = std::unexpected(error::NothingInstalled{});
    std::thread player([&] {
      pid = play(*core, [&] {
        asked.set_value();
        answer.get_future().wait();
        return std::vector<EnvValue>{};
      });
    });
    asked.get_future().wait();
    EXPECT_EQ(error_of(repair(*core)), CoreError(error::GameRunning{}));
    EXPECT_EQ(error_of(move_game_folder(*core, target)), CoreError(error::GameRunning{}));
    answer.set_value();
    player.join();
    EXPECT_TRUE(pid);
    core->wait_for_watchers();
    EXPECT_FALSE(fs::exists(target));
  }

  // Repair first, held while it fetches a blob again. The file was changed in place with
  // its size and time kept, so the start's own quick check sees nothing to wait for.
  const fs::path file = game() / "releases" / "1.0.0-1" / "data" / "d1";
  const auto stamp = testing::write_time(file);
  {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.put('!');
  }
  testing::set_write_time(file, stamp);
  const size_t started = events_.of<event::GameStarted>().size();
  gate.hold_at([](const Event& e) { return progress_of(e, Phase::kRepairing); });
  std::optional<CoreError> repaired = CoreError(error::NothingInstalled{});
  std::thread repairer([&] { repaired = error_of(repair(*core)); });
  gate.wait_until_holding();
  EXPECT_EQ(error_of(play(*core, {})), busy);
  gate.open();
  repairer.join();
  EXPECT_EQ(repaired, std::nullopt);
  EXPECT_EQ(read_text(file), r.files.at("data/d1"));

  // Move first, held as it begins to move the entries.
  gate.hold_at([](const Event& e) {
    const auto* log = std::get_if<event::Log>(&e);
    return log != nullptr && log->message.starts_with("folder: moving ");
  });
  std::optional<CoreError> moved = CoreError(error::NothingInstalled{});
  std::thread mover([&] { moved = error_of(move_game_folder(*core, target)); });
  gate.wait_until_holding();
  EXPECT_EQ(error_of(play(*core, {})), busy);
  gate.open();
  mover.join();
  EXPECT_EQ(moved, std::nullopt);
  core->wait_for_watchers();
  EXPECT_EQ(events_.of<event::GameStarted>().size(), started);
}

// Updates keep running beside the game: a play while an update downloads starts the
// installed release when none of its files changed.
TEST_F(PlayTest, APlayWhileAnUpdateDownloadsStartsTheInstalledRelease) {
  publish(release("1.0.0-1"), 1);
  EventGate gate;
  auto opened = OpenFolder::open(config(), gate.wrap(events_.sink()), platform_);
  ASSERT_TRUE(opened);
  std::shared_ptr<OpenFolder> core = *opened;
  ASSERT_TRUE(update(*core));
  publish(release("1.0.0-2"), 2);
  gate.hold_at([](const Event& e) { return progress_of(e, Phase::kDownloading); });
  std::optional<CoreError> updated = CoreError(error::NothingInstalled{});
  std::thread updater([&] { updated = error_of(update(*core)); });
  gate.wait_until_holding();
  EXPECT_TRUE(play(*core, {}));
  gate.open();
  updater.join();
  EXPECT_EQ(updated, std::nullopt);
  core->wait_for_watchers();
  ASSERT_EQ(events_.of<event::GameStarted>().size(), 1u);
  EXPECT_EQ(events_.of<event::GameStarted>()[0].release, "1.0.0-1");
}

// A running game sets the client's download limit from the settings and its exit takes it
// back, whatever else runs.
TEST_F(PlayTest, TheGameSetsTheDownloadLimitOfItsChoiceUntilItExits) {
  struct Case {
    WhilePlaying while_playing;
    DownloadLimit playing;
  };
  const Case cases[] = {
      {WhilePlaying::kLimit, {256 << 10, false}},
      {WhilePlaying::kFull, {512 << 10, false}},
      {WhilePlaying::kPause, {512 << 10, true}},
  };
  publish(release("1.0.0-1", {"--sleep-ms=1000"}), 1);
  for (const Case& c : cases) {
    const int mode = static_cast<int>(c.while_playing);
    SCOPED_TRACE(mode);
    Config cfg = config();
    // A folder each: the last core's watcher may still hold the last one's lock.
    cfg.game_folder = temp_.path() / str_cat("game-", mode);
    cfg.download_limit_bytes_per_sec = 512 << 10;
    cfg.while_playing = c.while_playing;
    cfg.while_playing_limit_bytes_per_sec = 256 << 10;
    auto core = open(cfg);
    ASSERT_TRUE(core);
    ASSERT_TRUE(update(*core));
    EXPECT_EQ(core->http().throttle().limit(), (DownloadLimit{512 << 10, false}));
    ASSERT_TRUE(play(*core, {}));
    const DownloadLimit while_running = core->http().throttle().limit();
    // Seen before the exit only if the game still ran after it was seen.
    if (core->game_running()) {
      EXPECT_EQ(while_running, c.playing);
    }
    core->wait_for_watchers();
    EXPECT_EQ(core->http().throttle().limit(), (DownloadLimit{512 << 10, false}));
  }
}

// "pause" while playing: an update asked for during the game sends nothing until the game
// exits, then installs at once instead of staging.
TEST_F(PlayTest, PausedWhilePlayingAnUpdateSendsNoRequestUntilTheGameExits) {
  publish(release("1.0.0-1", {"--sleep-ms=1500"}), 1);
  Config cfg = config();
  cfg.while_playing = WhilePlaying::kPause;
  auto core = open(cfg);
  ASSERT_TRUE(core);
  ASSERT_TRUE(update(*core));
  ASSERT_TRUE(play(*core, {}));
  publish(release("1.0.0-2"), 2);
  mirror_.clear_requests();
  auto updated = std::async(std::launch::async, [&] { return update(*core); });
  for (;;) {
    const std::size_t requests = mirror_.requests().size();
    // The game ran when the requests were counted only if it still runs now.
    if (!core->game_running()) break;
    ASSERT_EQ(requests, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  core->wait_for_watchers();
  const auto outcome = updated.get();
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(std::holds_alternative<outcome::Installed>(*outcome));
  EXPECT_EQ(core->state().current, "1.0.0-2");
  EXPECT_GT(mirror_.requests().size(), 0u);
}

}  // namespace
}  // namespace orv
