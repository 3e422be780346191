// The core end to end: releases built by the publisher's builder, signed with the
// development key, served by the fault mirror on 127.0.0.1, installed, repaired, played
// with the test game and moved.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <thread>

#include "auth/sign_on.hpp"
#include "auth/testing/tls_login_server.hpp"
#include "base/json.hpp"
#include "base/time_text.hpp"
#include "lib/folder_move.hpp"
#include "lib/play.hpp"
#include "lib/repair.hpp"
#include "lib/test_support.hpp"
#include "lib/update.hpp"
#include "net/testing/fault_mirror.hpp"
#include "platform/testing/fault_platform.hpp"
#include "platform/testing/memory_credential_store.hpp"
#include "tools/publish/release_builder.hpp"
#include "verify/manifest.hpp"
#include "verify/test_signing.hpp"

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::FaultMirror;
using testing::FaultPlatform;
using testing::Op;
using testing::read_text;
using testing::write_text;

// Input for the test builder. The files map need not list the game itself, because build() copies
// the test game to "bin/game" for each release; an entry under that path would be overwritten.
struct Release {
  std::string name;
  std::map<std::string, std::string> files;  // path -> content; the game is "bin/game"
  std::vector<std::string> args;
};

// Each test gets its own folder, mirror and recorder. Tests keep their core as a local, so it goes
// before the members it was opened with, and they wait for the game's watchers before leaving.
class EngineTest : public ::testing::Test {
 protected:
  fs::path game() const { return temp_.path() / "game"; }

  // The mirror is the sole update base, and retries back off for milliseconds so that fault tests
  // stay quick. Settings not named here, such as the retry count and the crash window, keep their
  // defaults, and several expected counts below rest on them.
  Config config() const {
    Config c;
    c.game_folder = game();
    c.update_base_urls = {mirror_.base_url()};
    c.retry_backoff_base = std::chrono::milliseconds(2);
    c.retry_backoff_cap = std::chrono::milliseconds(10);
    c.io_timeout = std::chrono::milliseconds(2000);
    c.connect_timeout = std::chrono::milliseconds(2000);
    return c;
  }

  // A failed open is recorded with its error and comes back as null, so a test must stop with
  // ASSERT_TRUE(core) before it dereferences the result.
  std::shared_ptr<Core> open(Config c) {
    auto core = Core::open(std::move(c), events_.sink(), platform_);
    EXPECT_TRUE(core) << (core ? "" : to_json(core.error()));
    return core ? *core : nullptr;
  }
  std::shared_ptr<Core> open() { return open(config()); }

  // Builds the release into the mirror and returns its manifest's SHA-256.
  std::string build(const Release& release) {
    // Source and output folders carry the release name, so several releases can be built in one
    // test without mixing. Building the same name twice would write into the folders of the first
    // build.
    const fs::path from = temp_.path() / ("src-" + release.name);
    for (const auto& [path, content] : release.files) write_text(from / path, content);
    fs::create_directories(from / "bin");
    // Copied after the listed files, with overwriting on, so that the release's executable is the
    // test game whatever the map held.
    fs::copy_file(ORV_TEST_GAME_PATH, from / "bin" / "game", fs::copy_options::overwrite_existing);
    const fs::path out = temp_.path() / ("out-" + release.name);
    auto built = publish::build_release({.from = from,
                                         .release = release.name,
                                         .exe = "bin/game",
                                         .args = release.args,
                                         .out = out,
                                         .is_safe_path = is_safe_path});
    EXPECT_TRUE(built) << (built ? "" : built.error());
    // The output tree is served as it stands: the path relative to `out`, with forward slashes on
    // any platform, becomes the URL path. "releases/1.0.0-1.json" is thus both a file under `out`
    // and the address that the tests set faults on.
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
      if (entry.is_regular_file()) {
        mirror_.put(fs::relative(entry.path(), out).generic_string(), read_text(entry.path()));
      }
    }
    // After a failed build the hash is empty; the failure has already been recorded above, so the
    // test fails even if it carries on.
    return built ? built->manifest_sha256 : "";
  }

  // Publishes a signed pointer to `release`.
  void point(const std::string& release, const std::string& sha, std::uint64_t seq,
             std::string min_launcher = "0.7.0",
             std::chrono::seconds expires_in = std::chrono::hours(240)) {
    // Issued lies 48 hours back so that a pointer can be expired and still have its dates in
    // order: with expires_in at -1 hour it was issued 48 hours ago and ran out 1 hour ago.
    const auto now = std::chrono::system_clock::now();
    testing::PointerFields fields;
    // The fields are pasted into the JSON as raw text. The sequence therefore goes in bare, as a
    // number, while the strings below bring their own quotes.
    fields.seq = std::to_string(seq);
    fields.release = "\"" + release + "\"";
    fields.manifest_sha256 = "\"" + sha + "\"";
    fields.min_launcher = "\"" + min_launcher + "\"";
    fields.issued = "\"" + format_utc_seconds(now - std::chrono::hours(48)) + "\"";
    fields.expires = "\"" + format_utc_seconds(now + expires_in) + "\"";
    fields.mirrors = "[\"" + mirror_.base_url() + "\"]";
    // Serialised once, because the signature covers these exact bytes; the text that is signed
    // must be the text that is served.
    const std::string json = fields.json();
    mirror_.put("channels/alpha.json", json);
    mirror_.put("channels/alpha.json.sig", testing::sign_base64(key_, json));
  }

  // build() runs while the arguments are evaluated, so the manifest and blobs are on the mirror
  // before a pointer names them.
  void publish(const Release& release, std::uint64_t seq) {
    point(release.name, build(release), seq);
  }

  // Makes seven files, which with the game gives the eight that repair counts. The data files
  // differ in letter and length ("data/d3" is 3003 times 'd'), so each has its own blob. Between
  // two names only the readme differs, so a later release shares the rest with the store.
  static Release release(std::string name, std::vector<std::string> args = {"--exit=0"}) {
    Release r{std::move(name), {}, std::move(args)};
    // Reads r.name, not the parameter, which was moved from on the line before.
    r.files["readme.txt"] = "welcome to " + r.name;
    for (int i = 0; i < 6; ++i)
      r.files["data/d" + std::to_string(i)] = std::string(3000 + i, static_cast<char>('a' + i));
    return r;
  }

  Status last_status() const { return events_.of<event::StatusChanged>().back().status; }

  testing::TempFolder temp_;
  FaultPlatform platform_;
  testing::EventRecorder events_;
  FaultMirror mirror_;
  testing::KeyPair key_ = testing::dev_key_pair("release-1");
};

// Follows one release through three updates on the same core: a full download, a check that finds
// nothing to do, and a rebuild after the release folder is lost.
TEST_F(EngineTest, InstallsThenFindsItselfUpToDateAndReinstallsFromTheStore) {
  publish(release("1.0.0-1"), 1);
  auto core = open();
  ASSERT_TRUE(core);
  auto installed = update(*core);
  ASSERT_TRUE(installed) << to_json(installed.error());
  ASSERT_TRUE(std::holds_alternative<outcome::Installed>(*installed));
  EXPECT_GT(std::get<outcome::Installed>(*installed).downloaded_bytes, 0u);
  EXPECT_EQ(read_text(game() / "releases" / "1.0.0-1" / "readme.txt"), "welcome to 1.0.0-1");
  Status s = core->status();
  EXPECT_EQ(s.phase, Phase::kReady);
  EXPECT_EQ(s.installed, "1.0.0-1");
  EXPECT_EQ(s.available, "1.0.0-1");
  EXPECT_TRUE(s.can_play);
  EXPECT_FALSE(events_.of<event::ProgressMade>().empty());

  mirror_.clear_requests();
  EXPECT_EQ(update(*core), UpdateOutcome(outcome::UpToDate{"1.0.0-1"}));
  EXPECT_EQ(mirror_.requests().size(), 2u);  // the pointer and its signature only

  // Only the release folder goes; the manifest and the store stay. The next update must notice the
  // missing folder although the state still names the release, and rebuild it with 0 bytes
  // downloaded.
  fs::remove_all(game() / "releases" / "1.0.0-1");
  mirror_.clear_requests();
  EXPECT_EQ(update(*core), UpdateOutcome(outcome::Installed{"1.0.0-1", 0}));
  EXPECT_EQ(mirror_.requests().size(), 2u);  // manifest kept locally, blobs in the store
}

// Losing the state must not cost a new download, and the release installed afterwards must be a
// full one: repair finds nothing bad and play accepts it.
TEST_F(EngineTest, AfterADamagedStateTheReinstalledReleaseCanBeRepairedAndPlayed) {
  publish(release("1.0.0-1"), 1);
  {
    // Held in its own scope so that this core is closed before the state file is damaged and the
    // folder is opened again.
    auto core = open();
    ASSERT_TRUE(core);
    ASSERT_TRUE(update(*core));
  }
  write_text(game() / "state.json", "{ not json");
  auto core = open();
  ASSERT_TRUE(core);
  mirror_.clear_requests();
  // Installed, not UpToDate: the damaged state no longer tells which release is current. The 0
  // bytes show that the blobs came from the store.
  EXPECT_EQ(update(*core), UpdateOutcome(outcome::Installed{"1.0.0-1", 0}));
  EXPECT_EQ(mirror_.requests().size(), 2u);  // the kept manifest and store are used
  auto report = repair(*core);
  ASSERT_TRUE(report) << to_json(report.error());
  EXPECT_EQ(report->bad, 0u);
  EXPECT_TRUE(play(*core, nullptr)) << "the kept manifest is trusted again";
  core->wait_for_watchers();
}

TEST_F(EngineTest, PointerTroubleBecomesTheRightBlocker) {
  const std::string sha = build(release("1.0.0-1"));
  // One row of the table. `serve` changes the mirror after a good pointer has been put there,
  // empty `bases` means the mirror alone, and a `stored_seq` of 0 means that no state file is
  // written.
  struct Case {
    std::string name;
    std::function<void()> serve;
    std::vector<std::string> bases;
    std::uint64_t stored_seq;
    std::function<void(const std::expected<UpdateOutcome, CoreError>&, const Status&)> check;
  };
  const std::string closed = "http://127.0.0.1:1/";
  const Case cases[] = {
      {"refused then 404: the answer comes first",
       [&] {
         // The first base refuses the connection and the second answers 404. One HTTP answer is
         // enough to make this a server error instead of offline, and it is listed before the
         // refusal although its base was tried later.
         mirror_.set_fault("channels/alpha.json", {testing::Fault::kStatus, 404});
       },
       {closed, mirror_.base_url()},
       0,
       [&](auto& r, auto&) {
         const auto& b = std::get<error::Blocked>(r.error()).blocker;
         const auto& detail = std::get<blocker::ServerError>(b).detail;
         EXPECT_TRUE(detail.starts_with(mirror_.base_url() +
                                        "channels/alpha.json: not found (404); " + closed))
             << detail;
       }},
      {"nothing reachable",
       [] {},
       {closed},
       0,
       [](auto& r, auto&) {
         EXPECT_TRUE(
             std::holds_alternative<blocker::Offline>(std::get<error::Blocked>(r.error()).blocker));
       }},
      {"bad signature",
       [&] {
         // The key id is the one the launcher knows, but the key pair and the signed text are both
         // different, so a matching id alone must not be enough.
         mirror_.put("channels/alpha.json.sig",
                     testing::sign_base64(testing::make_key_pair("release-1"), "x"));
       },
       {},
       0,
       [](auto& r, auto&) {
         // The verifier's message itself, without the display form's "signature: ".
         EXPECT_EQ(std::get<error::Blocked>(r.error()).blocker,
                   Blocker(blocker::SignatureInvalid{
                       "pointer signature does not verify with any embedded key"}));
       }},
      {"replayed",
       [] {},
       {},
       9,
       [](auto& r, auto&) {
         // The state remembers sequence 9 and the mirror offers 4. Going backwards is refused even
         // though the pointer is correctly signed and within its dates.
         EXPECT_EQ(std::get<error::Blocked>(r.error()).blocker,
                   Blocker(blocker::ReplayedPointer{9, 4}));
       }},
      {"launcher too old",
       [&] { point("1.0.0-1", sha, 4, "9.0.0"); },
       {},
       0,
       [](auto& r, auto& s) {
         EXPECT_EQ(std::get<error::Blocked>(r.error()).blocker,
                   Blocker(blocker::LauncherOutdated{"9.0.0", "0.7.0"}));
         EXPECT_FALSE(s.can_play);
       }},
      {"expired",
       [&] { point("1.0.0-1", sha, 4, "0.7.0", std::chrono::hours(-1)); },
       {},
       0,
       [](auto& r, auto& s) {
         // An expired pointer is an outcome, not an error: the update ends idle with a notice, and
         // no blocker is expected in the result.
         ASSERT_TRUE(r);
         EXPECT_TRUE(std::holds_alternative<outcome::Stale>(*r));
         EXPECT_EQ(s.phase, Phase::kIdle);
         EXPECT_TRUE(s.notice.has_value());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a fresh folder, the sequence or release learnt in one case would decide the next.
    fs::remove_all(game());
    mirror_.clear_faults();
    // Puts back both the pointer and its signature, undoing what the previous case served. It has
    // to come before serve(), which alters this good state.
    point("1.0.0-1", sha, 4);
    c.serve();
    if (c.stored_seq)
      write_text(game() / "state.json", R"({"seq":)" + std::to_string(c.stored_seq) + "}");
    Config cfg = config();
    if (!c.bases.empty()) cfg.update_base_urls = c.bases;
    auto core = open(cfg);
    ASSERT_TRUE(core);
    auto result = update(*core);
    c.check(result, core->status());
    if (!result) {
      EXPECT_EQ(core->status().phase, Phase::kIdle);
    }
  }
}

// The mirror does answer, but with bytes that do not match the hash in the pointer, so the result
// is a server error and not offline.
TEST_F(EngineTest, AManifestRefusedOnEveryTryIsAServerError) {
  const std::string sha = build(release("1.0.0-1"));
  point("1.0.0-1", sha, 1);
  mirror_.set_fault("releases/1.0.0-1.json", {testing::Fault::kWrongBytes});
  auto core = open();
  ASSERT_TRUE(core);
  auto result = update(*core);
  ASSERT_FALSE(result);
  const auto& detail =
      std::get<blocker::ServerError>(std::get<error::Blocked>(result.error()).blocker).detail;
  EXPECT_TRUE(detail.starts_with("manifest: " + mirror_.base_url() +
                                 "releases/1.0.0-1.json: manifest sha256 "))
      << detail;
  // The count is exact and follows from the default retry settings, which config() leaves alone;
  // changing those defaults can change this number.
  EXPECT_EQ(mirror_.request_count("releases/1.0.0-1.json"), 9u);
  EXPECT_EQ(core->state().seq, 1u);  // what was learnt before the failure stays
}

// The lock is held by this same thread for the rest of the test, so update() has to refuse at
// once; waiting for the lock would never end. The phase set by hand would show if the refused call
// had published a status.
TEST_F(EngineTest, ASecondUpdateIsBusyAndLeavesTheStatusAlone) {
  publish(release("1.0.0-1"), 1);
  auto core = open();
  ASSERT_TRUE(core);
  core->publish_status({.phase = Phase::kDownloading});
  auto work = core->begin_work();
  ASSERT_TRUE(work);
  EXPECT_EQ(update(*core).error(), CoreError(error::Busy{std::string(kBusyWorking)}));
  EXPECT_EQ(core->status().phase, Phase::kDownloading);
}

// Goes from light to heavy damage: changed stamps, files that the store can restore, and finally a
// bad blob that only the mirror can replace.
TEST_F(EngineTest, RepairRestoresFromTheStoreAndTheFastCheckFindsChanges) {
  publish(release("1.0.0-1"), 1);
  auto core = open();
  ASSERT_TRUE(core);
  ASSERT_TRUE(update(*core));
  const fs::path folder = game() / "releases" / "1.0.0-1";
  auto manifest = read_local_manifest(*core, "1.0.0-1");
  ASSERT_TRUE(manifest);

  EXPECT_TRUE(changed_files(platform_, folder, *manifest, core->state().files).empty());
  // A changed time alone counts; a vanished file counts.
  fs::last_write_time(folder / "data" / "d1",
                      fs::last_write_time(folder / "data" / "d1") - std::chrono::hours(1));
  fs::remove(folder / "readme.txt");
  // The content of d1 is still right, yet it is listed: the fast check compares stamps and does
  // not read the file.
  EXPECT_EQ(changed_files(platform_, folder, *manifest, core->state().files),
            (std::vector<std::string>{"data/d1", "readme.txt"}));

  // Corruption: break the link first so the blob in the store stays intact.
  fs::remove(folder / "data" / "d2");
  // As the old name was removed first, this creates a new file instead of writing through the hard
  // link into the store.
  write_text(folder / "data" / "d2", "broken");
  write_text(folder / "stray.txt", "x");
  mirror_.clear_requests();
  auto report = repair(*core);
  ASSERT_TRUE(report) << to_json(report.error());
  // Eight files are checked: the game, six data files and the readme. Two are bad, none is fetched
  // again because the store has both, and one stray file is removed.
  EXPECT_EQ(*report, (RepairReport{"1.0.0-1", 8, 2, 0, 1}));  // d1 intact, readme and d2 bad
  EXPECT_TRUE(mirror_.requests().empty());
  EXPECT_EQ(read_text(folder / "readme.txt"), "welcome to 1.0.0-1");
  EXPECT_FALSE(fs::exists(folder / "stray.txt"));
  EXPECT_EQ(core->status().phase, Phase::kIdle);
  // Repair must leave the recorded stamps in step with the files, d1 included, or the fast check
  // would report the same files again.
  EXPECT_TRUE(changed_files(platform_, folder, *manifest, core->state().files).empty());

  // A damaged blob is fetched again.
  const std::string hash = [&] {
    // Looks up the hash of d3 in the manifest, since blobs are stored by hash: the folder is its
    // first two characters, the file name the whole of it.
    for (const auto& e : manifest->files)
      if (e.p == "data/d3") return e.h;
    return std::string();
  }();
  // The blob and the release file are links to one file, so this spoils both and the store has
  // nothing left to restore from. Hence one bad file and one fetched again.
  write_text(game() / "store" / hash.substr(0, 2) / hash, "bad blob, bad file");
  report = repair(*core);
  ASSERT_TRUE(report) << to_json(report.error());
  EXPECT_EQ(report->bad, 1u);
  EXPECT_EQ(report->refetched, 1u);
  EXPECT_EQ(read_text(folder / "data" / "d3"), std::string(3003, 'd'));
}

// Waits until every game this core started has been recorded as ended.
void wait_game(Core& core) { core.wait_for_watchers(); }

TEST_F(EngineTest, AFastCheckThatFetchesABlobAgainLeavesThePhaseAsItWas) {
  const Release r = release("1.0.0-1");
  publish(r, 1);
  auto core = open();
  ASSERT_TRUE(core);
  ASSERT_TRUE(update(*core));
  // Taken after the update, so that the check at the end shows that fetching a blob during play
  // did not leave a download or repair phase behind.
  const Phase before = core->status().phase;
  // Written in place: the file and its blob share the inode, so the store's copy is damaged
  // too and must come from the mirror.
  const fs::path file = game() / "releases" / "1.0.0-1" / "data" / "d2";
  {
    // Opened for reading and writing so that the file is not truncated. One byte changes and the
    // size stays the same, which leaves the time as the only stamp that can give the change away.
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(10);
    f.put('!');
  }
  // Moves the time well clear of the recorded one, so that the result does not hang on how finely
  // the file system keeps times.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
  mirror_.clear_requests();
  ASSERT_TRUE(play(*core, nullptr));
  core->wait_for_watchers();
  EXPECT_EQ(read_text(file), r.files.at("data/d2"));
  // One request in all also means that play did not fetch the pointer again so soon after the
  // update.
  EXPECT_EQ(mirror_.requests().size(), 1u) << "the damaged blob, fetched again";
  EXPECT_EQ(core->status().phase, before);
  EXPECT_TRUE(core->status().can_play);
}

// Covers both places where "{user}" can stand, at the start and in the middle of an argument. The
// test game writes down what it was given, so the values are checked as the started process saw
// them.
TEST_F(EngineTest, PlayGivesTheGameItsArgumentsFolderAndSignOnValues) {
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
  // The game writes the record, and the exit event comes when it ends, so both can be read only
  // after this wait.
  wait_game(*core);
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
  EXPECT_FALSE(exited[0].crashed);
  EXPECT_FALSE(core->status().game_running);
  // The log never carries the ticket.
  EXPECT_EQ(read_text(game() / "logs" / "launcher.log").find("ticket-1"), std::string::npos);
}

TEST_F(EngineTest, TheSignOnTicketReachesOnlyTheGamesEnvironment) {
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
  auto client = LoginClient::create(
      LoginSettings{website.origin(), website.ca_file().string(), std::chrono::seconds(5)},
      std::move(store));
  ASSERT_TRUE(client);
  ASSERT_TRUE((*client)->account());
  // Captures the core and the client by reference; both outlive the calls to play() that use it.
  const SignOnProvider sign_on = [&] {
    return sign_on_environment(
        **client, [&](LogLevel level, std::string_view line) { core->log(level, line); },
        [&](Event e) { core->publish(std::move(e)); });
  };
  // Each start writes the same record file, so this shows the last game only, and only once
  // wait_game() has returned.
  auto env_of_last_start = [&] {
    auto record = json::parse(read_text(game() / "user" / "record.json"));
    EXPECT_TRUE(record);
    return record ? record->as_object().at("env").as_object() : boost::json::object();
  };

  ASSERT_TRUE(play(*core, sign_on));
  wait_game(*core);
  EXPECT_EQ(env_of_last_start().at("ORVANDALE_LAUNCH_TICKET").as_string(), "tkt-secret-1");
  const std::string record = read_text(game() / "user" / "record.json");
  // Once, in the environment: never on the command line.
  EXPECT_GT(record.find("tkt-secret-1"), record.find("\"env\""));
  // First and last position being equal means that the ticket occurs exactly once; the line above
  // places that one occurrence after the environment's key.
  EXPECT_EQ(record.find("tkt-secret-1"), record.rfind("tkt-secret-1"));

  // An expired login is forgotten; the game starts all the same, without a ticket.
  website.set_handler(
      [](const testing::HttpRequest&) { return testing::answer(R"({"errorCode":4})"); });
  // The website now answers with an error code that ends the login. Play must still succeed, the
  // stored account must be gone, and the event must carry the reason.
  ASSERT_TRUE(play(*core, sign_on));
  wait_game(*core);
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

TEST_F(EngineTest, CrashRule) {
  using std::chrono::milliseconds;
  const milliseconds window(20000);
  // Pins the rule's edges for a 20 second window. Code 0 is no crash however short the run;
  // another code, or none at all, is one only inside the window, and a run of exactly 20 seconds
  // is already outside it.
  EXPECT_FALSE(is_crash(0, milliseconds(2000), window));
  EXPECT_TRUE(is_crash(-1073741819, milliseconds(6400), window));
  EXPECT_FALSE(is_crash(1, milliseconds(25000), window));
  EXPECT_TRUE(is_crash(std::nullopt, milliseconds(100), window));
  EXPECT_FALSE(is_crash(std::nullopt, window, window));
  // Each "{user}" is replaced, while text that merely resembles it stays untouched.
  EXPECT_EQ(expand_user("a{user}b{user}", "/u"), "a/ub/u");
  EXPECT_EQ(expand_user("{use}r", "/u"), "{use}r");
}

// The second release exits with code 3 right after its start, which counts as a crash. The test
// follows the streak to the offer, takes the offer, and then checks that the channel cannot bring
// the crashing release back.
TEST_F(EngineTest, TwoCrashesOfferThePreviousReleaseWhichPlayPreviousStarts) {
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
    wait_game(*core);
    EXPECT_TRUE(events_.of<event::GameExited>().back().crashed);
    EXPECT_EQ(core->state().crash, (CrashStreak{"1.0.0-2", static_cast<std::uint32_t>(crash)}));
    // The first crash only starts the streak; the offer appears with the second in a row of the
    // same release.
    EXPECT_EQ(core->status().offer_previous, crash == 2);
  }
  ASSERT_TRUE(play_previous(*core, {}));
  wait_game(*core);
  const State state = core->state();
  // Going back swaps current and previous, and also marks the release it leaves as skipped.
  // Without that mark the update below would install 1.0.0-2 again.
  EXPECT_EQ(state.current, "1.0.0-1");
  EXPECT_EQ(state.previous, "1.0.0-2");
  EXPECT_EQ(state.skip_release, "1.0.0-2");
  EXPECT_EQ(state.crash, std::nullopt);  // the previous release exits cleanly
  EXPECT_FALSE(events_.of<event::GameExited>().back().crashed);
  // The channel still offers the crashing release: it is skipped.
  EXPECT_EQ(update(*core), UpdateOutcome(outcome::Skipped{"1.0.0-2"}));
}

TEST_F(EngineTest, AReleaseFinishedWhileTheGameRunsIsAppliedAtItsExit) {
  // The game sleeps for 1.5 seconds so that the second release can be built, published and
  // downloaded while it runs. An update that ended after the game would switch at once instead of
  // staging.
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
  wait_game(*core);
  EXPECT_EQ(core->state().current, "1.0.0-2");
  EXPECT_EQ(core->state().staged, std::nullopt);
  // The exit event comes before the status that shows the new release.
  const auto events = events_.events();
  // Finds the last exit event and the first status that shows the new release. If no such status
  // came, `shown` stays 0 and the comparison fails.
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

TEST_F(EngineTest, PlayStartsTheInstalledGameWhenTheServerIsGone) {
  publish(release("1.0.0-1"), 1);
  Config cfg = config();
  // With no interval to wait out, play checks the pointer again although the update has just done
  // so; otherwise the failing server would never be asked.
  cfg.preplay_check_interval = std::chrono::milliseconds(0);
  auto core = open(cfg);
  ASSERT_TRUE(core);
  ASSERT_TRUE(update(*core));
  mirror_.set_fault("channels/alpha.json", {testing::Fault::kStatus, 500});
  EXPECT_TRUE(play(*core, {}));
  wait_game(*core);
  EXPECT_NE(read_text(game() / "logs" / "launcher.log").find("play: pointer check skipped ("),
            std::string::npos);
  EXPECT_EQ(start_installed(*core, {}).has_value(), true);
  wait_game(*core);
}

TEST_F(EngineTest, MovesByRenameOrByCopyAndRefusesBadTargets) {
  publish(release("1.0.0-1"), 1);
  auto core = open();
  ASSERT_TRUE(core);
  ASSERT_TRUE(update(*core));

  write_text(temp_.path() / "full" / "x", "x");
  // A state file and a store folder make this pass for an existing game folder, so it is adopted
  // below instead of being refused as not empty.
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
  // Adopting leaves the current folder where it is, so this core is not marked as moved and can go
  // on to the moves below.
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

  // Another file system: every rename is refused as a cross-device one, so the game is copied
  // and its release rebuilt as links into the new store.
  platform_.fail(Op::kRename, "/game/logs", EXDEV);
  const fs::path target = temp_.path() / "moved";
  auto moved = move_game_folder(*core, target);
  ASSERT_TRUE(moved) << to_json(moved.error());
  EXPECT_EQ(moved->kind, FolderMoveKind::kEmpty);
  EXPECT_TRUE(moved->copied);
  EXPECT_TRUE(core->folder_moved());
  EXPECT_FALSE(fs::exists(game() / "state.json"));
  EXPECT_FALSE(fs::exists(game() / "store"));
  const fs::path file = target / "releases" / "1.0.0-1" / "readme.txt";
  EXPECT_EQ(read_text(file), "welcome to 1.0.0-1");
  // At least two links means that the release file shares its data with the blob in the new store,
  // and was not copied a second time.
  EXPECT_GE(fs::hard_link_count(file), 2u);
  const auto logs = events_.of<event::Log>();
  EXPECT_TRUE(std::ranges::any_of(
      logs, [](const event::Log& l) { return l.message.starts_with("materialised 1.0.0-1 ("); }));
  // After the move the old core still points at the folder that was emptied, so it must refuse
  // further work; only a core opened on the new folder may continue.
  EXPECT_EQ(update(*core).error(), CoreError(error::Busy{std::string(kBusyFolderMoved)}));
  EXPECT_EQ(play(*core, {}).error(), CoreError(error::Busy{std::string(kBusyFolderMoved)}));

  // The moved folder opens and is intact; a same-drive move is renames.
  platform_.clear();
  // The old core is let go before another is opened on the moved folder.
  core.reset();
  Config cfg = config();
  cfg.game_folder = target;
  auto reopened = open(cfg);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->status().installed, "1.0.0-1");
  // With the faults cleared, both paths lie on one file system, so renames succeed and nothing is
  // copied.
  auto renamed = move_game_folder(*reopened, temp_.path() / "again");
  ASSERT_TRUE(renamed);
  EXPECT_FALSE(renamed->copied);
  EXPECT_TRUE(fs::exists(temp_.path() / "again" / "releases" / "1.0.0-1" / "readme.txt"));
}

}  // namespace
}  // namespace orv
