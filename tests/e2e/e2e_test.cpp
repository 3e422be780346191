// End to end, as a publisher and a player would run it: releases made by orvandale-publish
// (build, sign-pointer with the development key), served by a real nginx on 127.0.0.1 that
// each test starts, installed, updated, played, repaired and moved by orvandale-cli. Two
// cases run the core in process, as the launcher does, where one program must do two things
// at once: run the game while an update arrives, repair while an install is asked for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/sha256.hpp"
#include "base/time_text.hpp"
#include "core/testing/test_support.hpp"
#include "net/testing/nginx_server.hpp"
#include "verify/manifest.hpp"

// posix_spawn takes the environment as an argument, so each child is handed the test's own one
// through this.
extern char** environ;

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::NginxServer;
using testing::read_text;
using testing::write_text;
using Files = std::map<std::string, std::string>;  // path -> content

// A program started with its output in files.
class Child {
 public:
  // `args` is taken by value because posix_spawn wants an array of writable `char*`. The output
  // files are emptied at each start, so a path must not be shared by two children.
  Child(const fs::path& program, std::vector<std::string> args, const fs::path& out,
        const fs::path& err)
      : out_(out), err_(err) {
    // The program's name goes in before any pointer is taken: an insertion after that would move
    // the strings and leave `argv` pointing at the old places.
    args.insert(args.begin(), program.string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Input comes from /dev/null, so a program that reads it sees the end of file at once and
    // cannot hang the test.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawn returns the error number instead of setting errno. After a failed start pid_ is
    // -1, so wait() returns -1 at once and the destructor does nothing.
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A failed ASSERT leaves the test early, so a child still running is killed and reaped here.
  // After wait() pid_ is -1 and there is nothing left to do.
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }

  // The exit code, or -1 after a signal.
  int wait() {
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) {
      // The system may give a reaped process id to another process, so it is forgotten here. A
      // second wait() returns the stored code.
      pid_ = -1;
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return code_;
  }
  // Sends the signal and does not reap: pid_ stays set until wait() collects the process, and
  // files may still change until then.
  void kill() { ::kill(pid_, SIGKILL); }
  std::string out() const { return read_text(out_); }
  std::string err() const { return read_text(err_); }

 private:
  // The texts are read from these files at each call, so while the child runs out() and err() give
  // only what it has written so far.
  fs::path out_, err_;
  pid_t pid_ = -1;
  int code_ = -1;
};

// A finished run: its exit code and all it wrote, kept as text so that a failed check can print
// it.
struct Ran {
  int code = -1;
  std::string out;
  std::string err;
  // The result line as JSON (null when it is not JSON).
  boost::json::value result() const {
    // With an error code the parser does not throw. Output that is not JSON becomes null, and
    // get() then answers "(missing)", so the test fails on a readable comparison.
    boost::system::error_code ec;
    auto value = boost::json::parse(out, ec);
    return ec ? boost::json::value() : value;
  }
  // The last status event a run with --events wrote.
  boost::json::value last_status() const {
    // Lines that are not JSON or carry another event are passed over, and each later status
    // replaces the one before. Without any status event the result is null.
    boost::json::value last;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
      boost::system::error_code ec;
      auto value = boost::json::parse(line, ec);
      if (!ec && value.is_object() && value.as_object().contains("event") &&
          value.at("event") == "status") {
        last = std::move(value);
      }
    }
    return last;
  }
};

// The value at a JSON pointer: a string's text, anything else as JSON, "(missing)" when
// absent.
std::string get(const boost::json::value& v, std::string_view pointer) {
  // Comparing as text keeps the checks short but hides the type: for {"seq":2} the pointer "/seq"
  // gives "2", and so it would for {"seq":"2"}.
  boost::system::error_code ec;
  const boost::json::value* found = v.find_pointer(pointer, ec);
  if (found == nullptr) return "(missing)";
  if (const auto* text = found->if_string()) return std::string(*text);
  return boost::json::serialize(*found);
}
std::string kind_of(const boost::json::value& v) { return get(v, "/kind"); }

// Adds up response bodies only, which is what makes the sums comparable with the transfer sizes in
// a manifest.
std::uint64_t bytes_of(const std::vector<NginxServer::Served>& requests) {
  std::uint64_t n = 0;
  for (const auto& r : requests) n += r.body_bytes;
  return n;
}

// Incompressible content, so that its size on the wire is its size.
std::string noise(std::size_t size, std::uint64_t seed) {
  std::string data(size, '\0');
  // A xorshift generator: a state of zero would stay zero for ever, and the added 1 keeps seed 0
  // away from it. The same size and seed give the same bytes on each call, so tests make the
  // expected content again instead of keeping it.
  std::uint64_t x = seed * 0x9e3779b97f4a7c15ull + 1;
  for (char& c : data) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 56);
  }
  return data;
}

// Each test gets its own temporary folder with a mirror, a game folder and a settings file, and
// its own server. build() and point() write to the mirror, cli() installs from it into the game
// folder, and served_since() tells from the server's log what travelled.
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder must exist before the server that serves it starts, and the settings come last
    // because they need the address of the running server.
    fs::create_directories(mirror());
    auto server = NginxServer::start(mirror());
    if (!server) GTEST_SKIP() << "no nginx on loopback: " << server.error();
    nginx_ = std::move(*server);
    write_text(settings(), R"({"update_base_urls": [")" + nginx_->base_url() + "\"]}");
  }

  fs::path mirror() const { return temp_.path() / "mirror"; }
  fs::path game() const { return temp_.path() / "game"; }
  fs::path settings() const { return temp_.path() / "settings.json"; }

  // Runs a program to its end. The counter gives each run its own files, out1 and err1, then out2
  // and err2, so no run overwrites the output of another.
  Ran run(const fs::path& program, std::vector<std::string> args) {
    const std::string n = std::to_string(++runs_);
    Child child(program, std::move(args), temp_.path() / ("out" + n), temp_.path() / ("err" + n));
    Ran r;
    r.code = child.wait();
    r.out = child.out();
    r.err = child.err();
    return r;
  }

  std::vector<std::string> cli_args(std::vector<std::string> args) const {
    // The common options go before the command: {"install"} becomes --game, the folder, --config,
    // the settings file, install.
    args.insert(args.begin(), {"--game", game().string(), "--config", settings().string()});
    return args;
  }
  Ran cli(std::vector<std::string> args) { return run(ORV_CLI_PATH, cli_args(std::move(args))); }

  // The test game as "bin/game" beside `files`, built into the mirror; the manifest's
  // SHA-256.
  std::string build(const std::string& release, const Files& files,
                    const std::vector<std::string>& game_args) {
    // The source folder is named after the release, so building a second release does not pick up
    // files of the first.
    const fs::path from = temp_.path() / ("src-" + release);
    for (const auto& [path, content] : files) write_text(from / path, content);
    fs::create_directories(from / "bin");
    // The game is copied in after `files`, so it replaces anything they put at bin/game, and a
    // release can be built again over its old source folder.
    fs::copy_file(ORV_TEST_GAME_PATH, from / "bin" / "game", fs::copy_options::overwrite_existing);
    std::vector<std::string> args = {"build", "--from",   from.string(), "--release",      release,
                                     "--exe", "bin/game", "--out",       mirror().string()};
    // Each argument of the game gets an --arg of its own, in the order given; this is how a test
    // chooses what the game does when it is played.
    for (const auto& a : game_args) args.insert(args.end(), {"--arg", a});
    const Ran built = run(ORV_PUBLISH_PATH, args);
    EXPECT_EQ(built.code, 0) << built.err;
    const auto result = built.result();
    // A failed build gives an empty hash, so the failure shows as failed expectations and not as
    // an exception from reading a null value.
    return result.is_object() ? std::string(result.at("manifest_sha256").as_string()) : "";
  }

  // Signs the channel's pointer to `release`.
  void point(const std::string& release, const std::string& sha, int seq,
             const std::string& min_launcher = "0.7.0",
             std::chrono::hours expires_in = std::chrono::hours(240)) {
    // Issued 300 hours ago, so that the time of issue lies before the expiry also for a pointer
    // that has already expired: with expires_in of -1 hour it runs from 300 hours ago to 1 hour
    // ago.
    const auto now = std::chrono::system_clock::now();
    std::vector<std::string> args = {"sign-pointer",
                                     "--key",
                                     std::string(ORV_VERIFY_TESTDATA) + "/dev-only-release-1.key",
                                     "--channel",
                                     "alpha",
                                     "--release",
                                     release,
                                     "--manifest-sha256",
                                     sha,
                                     "--seq",
                                     std::to_string(seq),
                                     "--min-launcher",
                                     min_launcher,
                                     "--issued",
                                     format_utc_seconds(now - std::chrono::hours(300)),
                                     "--expires",
                                     format_utc_seconds(now + expires_in),
                                     "--mirror",
                                     nginx_->base_url(),
                                     "--out",
                                     mirror().string()};
    // An expiry that is not in the future is asked for on purpose, and the publishing tool is told
    // so.
    if (expires_in.count() <= 0) args.emplace_back("--allow-expired");
    const Ran signed_pointer = run(ORV_PUBLISH_PATH, args);
    EXPECT_EQ(signed_pointer.code, 0) << signed_pointer.err;
  }

  void publish(const std::string& release, const Files& files, int seq,
               const std::vector<std::string>& game_args = {"--exit=0"}) {
    // The build has to come first, because the pointer carries the SHA-256 of the manifest that
    // the build writes.
    point(release, build(release, files, game_args), seq);
  }

  Manifest manifest(const std::string& release) const {
    // Read from the mirror and not from the game folder, so that expectations rest on what was
    // published, whatever the launcher did with it.
    auto m = read_manifest(read_text(mirror() / "releases" / (release + ".json")));
    EXPECT_TRUE(m) << (m ? "" : m.error());
    return m ? *m : Manifest{};
  }

  // Requests that began at or after `since`.
  std::vector<NginxServer::Served> served_since(double since) const {
    std::vector<NginxServer::Served> out;
    for (auto& r : nginx_->served()) {
      // The slack makes up for the rounding. With `since` at 10.0005 a request begun at 10.0008
      // may be logged as 10.000 and would be lost; the limit of 9.9985 keeps it. A request from
      // the last 2 ms before `since` is counted too.
      if (r.started >= since - 0.002) out.push_back(r);  // nginx logs in whole milliseconds
    }
    return out;
  }
  static double now_seconds() {
    // The system clock, because these times are compared with those in the server's log; a steady
    // clock counts from another origin.
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  // Starts a new process each time, so it shows what the game folder records and not what an
  // earlier run held in memory.
  boost::json::value status() { return cli({"status"}).result(); }

  // The core in this process, as the launcher runs it, on the game folder and the mirror.
  std::shared_ptr<Core> open_core(testing::EventRecorder& events) {
    // Built by hand from the same folder and address that the settings file gives the command
    // line. Returns null when the core does not open, so callers must assert the pointer before
    // they use it.
    Config config;
    config.game_folder = game();
    config.update_base_urls = {nginx_->base_url()};
    auto core = Core::open(config, events.sink());
    EXPECT_TRUE(core) << (core ? "" : to_json(core.error()));
    return core ? *core : nullptr;
  }

  // Small packed files, two larger loose ones and a text.
  static Files game_files(const std::string& release) {
    // Only readme.txt depends on `release`. The maps (6000 to 6011 bytes, seeds 0 to 11) and the
    // two .pak files are the same in each release, which gives an update something to share.
    Files files;
    files["readme.txt"] = "Orvandale " + release;
    for (int i = 0; i < 12; ++i) {
      files["data/map" + std::to_string(i)] = noise(6000 + static_cast<std::size_t>(i), i);
    }
    files["data/world.pak"] = noise(1500000, 100);
    files["data/music.pak"] = noise(1200000, 101);
    return files;
  }

  // Members are destroyed in reverse order, so the server goes before the folder it serves. Keep
  // temp_ first.
  testing::TempFolder temp_;
  std::unique_ptr<NginxServer> nginx_;
  int runs_ = 0;
};

// Follows one player through a first install, an update and a check that finds nothing new, and
// compares each step with the requests the server logged.
TEST_F(EndToEnd, InstallsUpdatesSharingFilesAndFindsItselfUpToDate) {
  publish("1.0.0-1", game_files("1.0.0-1"), 1);
  const Ran first = cli({"--events", "install"});
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  EXPECT_EQ(kind_of(first.result()), "installed") << first.out;
  EXPECT_NE(first.err.find(R"("event":"progress")"), std::string::npos);
  // The space plan goes out before the first byte of the release.
  EXPECT_LT(first.err.find(R"("event":"space_plan")"), first.err.find(R"("event":"progress")"));
  EXPECT_EQ(read_text(game() / "releases" / "1.0.0-1" / "readme.txt"), "Orvandale 1.0.0-1");

  // The update changes one packed and one loose file: only their blobs travel.
  Files files = game_files("1.0.0-2");
  // The same size as before (6003 bytes, seed 3), so only the content tells the two versions
  // apart.
  files["data/map3"] = noise(6003, 300);
  files["data/music.pak"] = noise(1200000, 301);
  publish("1.0.0-2", files, 2);
  // Works out from the two manifests what the update has to download: the transfer sizes of hashes
  // that the first release did not have. readme.txt is among them, since its text names the
  // release.
  std::set<std::string> had;
  for (const auto& f : manifest("1.0.0-1").files) had.insert(f.h);
  std::uint64_t fresh = 0;
  std::set<std::string> counted;
  for (const auto& f : manifest("1.0.0-2").files) {
    // Two paths with the same content share one hash and are downloaded once, so each new hash is
    // counted once.
    if (!had.contains(f.h) && counted.insert(f.h).second) fresh += f.transfer_size();
  }
  // music.pak alone cannot be compressed below its 1200000 bytes. A smaller sum would mean that
  // the expectation is wrong, and the checks below would prove nothing.
  ASSERT_GT(fresh, 1200000u);

  // The plan names what the update will download and fetches none of it.
  const double planned = now_seconds();
  const Ran plan = cli({"plan"});
  ASSERT_EQ(plan.code, 0) << plan.out << plan.err;
  EXPECT_EQ(get(plan.result(), "/release"), "1.0.0-2");
  EXPECT_EQ(get(plan.result(), "/download_bytes"), std::to_string(fresh)) << plan.out;
  EXPECT_EQ(get(plan.result(), "/fits"), "true");
  for (const auto& r : served_since(planned)) {
    EXPECT_FALSE(r.uri.starts_with("/blobs/") || r.uri.starts_with("/packs/")) << r.uri;
  }

  // Taken after the plan has ended, so that the requests of the plan are not counted as part of
  // the update.
  const double before = now_seconds();
  const Ran second = cli({"install"});
  ASSERT_EQ(second.code, 0) << second.out;
  EXPECT_EQ(kind_of(second.result()), "installed") << second.out;
  std::vector<NginxServer::Served> content;
  std::uint64_t other = 0;
  for (const auto& r : served_since(before)) {
    if (r.uri.starts_with("/blobs/") || r.uri.starts_with("/packs/")) {
      content.push_back(r);
    } else {
      other += r.body_bytes;
    }
  }
  // An exact match works both ways: a larger sum means that shared content travelled again, a
  // smaller one that something new was not fetched from the mirror.
  EXPECT_EQ(bytes_of(content), fresh);
  const std::uint64_t manifest_size = fs::file_size(mirror() / "releases" / "1.0.0-2.json");
  // The manifest is counted at its full size on disk, which leaves 2048 bytes for the pointer and
  // its signature together.
  EXPECT_LE(other, manifest_size + 2048) << "pointer, signature and manifest only";
  EXPECT_EQ(read_text(game() / "releases" / "1.0.0-2" / "data" / "music.pak"),
            files["data/music.pak"]);

  const double again = now_seconds();
  const Ran third = cli({"install"});
  EXPECT_EQ(kind_of(third.result()), "up_to_date") << third.out;
  // Exactly two, so the manifest of a release that is already installed is not fetched again.
  EXPECT_EQ(served_since(again).size(), 2u) << "the pointer and its signature";
  const auto s = status();
  EXPECT_EQ(get(s, "/installed"), "1.0.0-2");
  EXPECT_EQ(get(s, "/previous"), "1.0.0-1");

  // The pointer a player trusts, as this run verified it.
  const Ran trust = cli({"status", "--trust"});
  ASSERT_EQ(trust.code, 0) << trust.out << trust.err;
  EXPECT_EQ(get(trust.result(), "/channel"), "alpha") << trust.out;
  EXPECT_EQ(get(trust.result(), "/release"), "1.0.0-2");
  EXPECT_EQ(get(trust.result(), "/seq"), "2");
  EXPECT_EQ(get(trust.result(), "/served_by"), nginx_->base_url());
  EXPECT_EQ(get(trust.result(), "/within_expiry"), "true");
  // --trust belongs to status. With install it gives exit code 2, which differs from the 1 that a
  // refused install gives in the tests below.
  EXPECT_EQ(cli({"install", "--trust"}).code, 2);
}

// A large file is updated by the chunks its edits touch. Each release edits the one before
// it; the plan names the bytes the update then downloads, and each edited place costs the
// list and a request or two of one range each into the new object.
TEST_F(EndToEnd, ALargeFileIsUpdatedByTheChunksItsEditsTouchAsPlanned) {
  // 25165824 bytes, many times the 3 MiB that one edited place may cost below.
  constexpr std::size_t kSize = 24 << 20;
  const auto overwrite = [](std::string s, std::size_t at, std::size_t n) {
    // XOR with a value that is not zero changes each byte in the range, whatever it held, and
    // leaves the size as it is.
    for (std::size_t i = at; i < at + n; ++i) s[i] = static_cast<char>(s[i] ^ 0x5a);
    return s;
  };
  // `places` is the number of separate spots that `apply` changes. The limits on requests and
  // bytes below grow with it.
  struct Edit {
    std::string name;
    std::function<std::string(std::string)> apply;
    std::size_t places;
  };
  // The insertion moves each byte behind it by five. Chunks cut at fixed offsets would all differ
  // from there on, about 12 MB, and break the limit of 3 MiB; so this case holds only while chunk
  // borders follow the content.
  const Edit edits[] = {
      {"an overwrite", [&](std::string s) { return overwrite(std::move(s), 5000123, 3000); }, 1},
      {"an insertion of a few bytes", [](std::string s) { return s.insert(13000777, "a few"); }, 1},
      {"the file growing at its end", [](std::string s) { return s + noise(100000, 7); }, 1},
      {"the file shrinking at its end",
       [](std::string s) {
         s.resize(s.size() - 300000);
         return s;
       },
       1},
      {"all three at once",
       [&](std::string s) {
         s = overwrite(std::move(s), 3000321, 64);
         s.insert(11000555, "ab");
         s.resize(s.size() - 50000);
         return s;
       },
       3},
  };
  Files files = {{"readme.txt", "Orvandale"}, {"data/world.pak", noise(kSize, 42)}};
  publish("1.0.0-1", files, 1);
  ASSERT_EQ(kind_of(cli({"install"}).result()), "installed");

  int seq = 1;
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.name);
    // The edited content is stored back, so the edits add up and each update starts from the
    // release installed in the round before.
    files["data/world.pak"] = edit.apply(files["data/world.pak"]);
    // The name uses `seq` before it is raised: the first round publishes 1.0.1-1 with sequence
    // number 2, the second 1.0.2-1 with 3.
    const std::string release = "1.0." + std::to_string(seq) + "-1";
    publish(release, files, ++seq);
    const std::string hash = sha256_hex(files["data/world.pak"]);
    // A blob lies in a folder named after the first two digits of its hash, so a hash that begins
    // with ab is served at /blobs/ab/ab and so on.
    const std::string object = "/blobs/" + hash.substr(0, 2) + "/" + hash;

    const double planned = now_seconds();
    const Ran plan = cli({"plan"});
    ASSERT_EQ(plan.code, 0) << plan.out << plan.err;
    ASSERT_EQ(get(plan.result(), "/release"), release) << plan.out;
    for (const auto& r : served_since(planned)) EXPECT_FALSE(r.uri.starts_with("/blobs/")) << r.uri;

    const double before = now_seconds();
    const Ran updated = cli({"install"});
    ASSERT_EQ(kind_of(updated.result()), "installed") << updated.out << updated.err;
    std::uint64_t bytes = 0;
    std::size_t lists = 0;
    std::size_t ranges = 0;
    // Counts the chunk list and the ranges of the new object. The pointer, its signature and the
    // manifest are passed over, as the plan's download size does not contain them.
    for (const auto& r : served_since(before)) {
      if (r.uri.starts_with("/chunks/")) {
        ++lists;
      } else if (r.uri.starts_with("/blobs/")) {
        ++ranges;
        EXPECT_EQ(r.uri, object);
        // 206 is the answer to a range request. A server that ignored the range would send the
        // whole object with 200.
        EXPECT_EQ(r.status, 206) << r.uri;
        EXPECT_FALSE(r.range.empty()) << "the whole object fetched: " << r.uri;
        EXPECT_EQ(r.range.find(','), std::string::npos)
            << "a request of several ranges: " << r.range;
      } else {
        continue;
      }
      bytes += r.body_bytes;
    }
    EXPECT_EQ(std::to_string(bytes), get(plan.result(), "/download_bytes")) << plan.out;
    EXPECT_EQ(lists, 1u);
    EXPECT_GE(ranges, 1u);
    // At most two ranges for a single edit and six for the three edits at once.
    EXPECT_LE(ranges, 2 * edit.places);
    // A chunk is at most 1 MiB: a place costs a few of them, never the file.
    EXPECT_LT(bytes, edit.places * (3u << 20)) << "of " << files["data/world.pak"].size();
    EXPECT_EQ(read_text(game() / "releases" / release / "data" / "world.pak"),
              files["data/world.pak"]);
  }
}

TEST_F(EndToEnd, TwoCrashesOfferThePreviousReleaseAndTheCrashingOneIsThenSkipped) {
  // {user} stands for the user folder inside the game folder, where the test reads the record
  // below. Only this release writes one, so finding it proves which release ran.
  publish("1.0.0-1", game_files("1.0.0-1"), 1, {"--record={user}/start.json", "--exit=0"});
  ASSERT_EQ(cli({"install"}).code, 0);
  publish("1.0.0-2", game_files("1.0.0-2"), 2, {"--exit=3"});
  ASSERT_EQ(kind_of(cli({"install"}).result()), "installed");

  // The game exits with 3 each time, yet `play` returns 0: its exit code speaks of the start and
  // not of how the game ended.
  for (int crash = 0; crash < 2; ++crash) {
    const Ran played = cli({"play"});
    ASSERT_EQ(played.code, 0) << played.out;
    EXPECT_TRUE(played.result().is_number()) << "the game's process id: " << played.out;
  }
  EXPECT_EQ(get(status(), "/offer_previous"), "true");

  const Ran previous = cli({"play-previous"});
  ASSERT_EQ(previous.code, 0) << previous.out;
  const auto start = boost::json::parse(read_text(game() / "user" / "start.json"));
  // The game records its working directory with links resolved, so the expected path is resolved
  // as well; the temporary folder may be reached through a link.
  EXPECT_EQ(fs::path(get(start, "/cwd")), fs::canonical(game() / "releases" / "1.0.0-1"));
  auto s = status();
  EXPECT_EQ(get(s, "/installed"), "1.0.0-1");
  EXPECT_EQ(get(s, "/offer_previous"), "false");

  // The channel still points at the crashing release: it is not installed again.
  const auto skipped = cli({"install"}).result();
  EXPECT_EQ(kind_of(skipped), "skipped") << skipped;
  EXPECT_EQ(get(status(), "/installed"), "1.0.0-1");
}

// Damages an installed release in two ways, first so that the store can mend it and then so that
// only the mirror can.
TEST_F(EndToEnd, RepairsFromTheStoreWithoutNetworkFromTheMirrorAndRemovesStrays) {
  const Files files = game_files("1.0.0-1");
  publish("1.0.0-1", files, 1);
  ASSERT_EQ(cli({"install"}).code, 0);
  const fs::path release = game() / "releases" / "1.0.0-1";

  // A damaged file whose blob is intact, and a stray: no network needed.
  fs::remove(release / "readme.txt");
  write_text(release / "readme.txt", "damaged");
  write_text(release / "data" / "stray.dat", "not ours");
  // With the server stopped, a repair that tried to download could not succeed.
  nginx_.reset();
  const Ran offline = cli({"repair"});
  ASSERT_EQ(offline.code, 0) << offline.out;
  // The stray is counted under /removed_extra and not under /bad.
  EXPECT_EQ(get(offline.result(), "/bad"), "1") << offline.out;
  EXPECT_EQ(get(offline.result(), "/refetched"), "0");
  EXPECT_EQ(get(offline.result(), "/removed_extra"), "1");
  // Each file is explained: what was wrong and what was done.
  EXPECT_EQ(get(offline.result(), "/files"),
            R"([{"path":"readme.txt","problem":"wrong_size","error":null,)"
            R"("action":"restored_from_store"},)"
            R"({"path":"data/stray.dat","problem":"extra","error":null,"action":"removed"}])");
  EXPECT_EQ(read_text(release / "readme.txt"), "Orvandale 1.0.0-1");
  EXPECT_FALSE(fs::exists(release / "data" / "stray.dat"));

  // A damaged file that shares its inode with its blob: the blob is fetched again.
  auto server = NginxServer::start(mirror());
  ASSERT_TRUE(server) << server.error();
  nginx_ = std::move(*server);
  // The new server has an address of its own, so the settings are written again.
  write_text(settings(), R"({"update_base_urls": [")" + nginx_->base_url() + "\"]}");
  // One flipped bit keeps the size, so only the hash can show it. Opening the file with `in`
  // neither truncates nor replaces it, so the write reaches the inode that the blob in the store
  // shares.
  std::string bytes = read_text(release / "data" / "world.pak");
  bytes[1000] = static_cast<char>(bytes[1000] ^ 1);
  { std::ofstream(release / "data" / "world.pak", std::ios::binary | std::ios::in) << bytes; }
  const double before = now_seconds();
  const Ran online = cli({"repair"});
  ASSERT_EQ(online.code, 0) << online.out;
  EXPECT_EQ(get(online.result(), "/refetched"), "1") << online.out;
  EXPECT_EQ(get(online.result(), "/files/0/path"), "data/world.pak");
  EXPECT_EQ(get(online.result(), "/files/0/problem"), "wrong_content");
  EXPECT_EQ(get(online.result(), "/files/0/action"), "fetched_again");
  EXPECT_NE(read_text(game() / "logs" / "launcher.log")
                .find("repair 1.0.0-1: data/world.pak: wrong_content, fetched_again"),
            std::string::npos);
  EXPECT_EQ(read_text(release / "data" / "world.pak"), files.at("data/world.pak"));
  bool fetched = false;
  for (const auto& r : served_since(before)) fetched = fetched || r.uri.starts_with("/blobs/");
  EXPECT_TRUE(fetched);
}

TEST_F(EndToEnd, TheFastCheckBeforeAStartRepairsATouchedFile) {
  const Files files = game_files("1.0.0-1");
  publish("1.0.0-1", files, 1);
  ASSERT_EQ(cli({"install"}).code, 0);
  const fs::path map = game() / "releases" / "1.0.0-1" / "data" / "map4";
  // Same size, new content, a new time: only the stamp shows it.
  fs::remove(map);
  write_text(map, std::string(files.at("data/map4").size(), 'x'));
  const Ran played = cli({"play"});
  ASSERT_EQ(played.code, 0) << played.out;
  EXPECT_EQ(read_text(map), files.at("data/map4"));
  EXPECT_NE(
      read_text(game() / "logs" / "launcher.log").find("fast check: 1 file(s) changed in 1.0.0-1"),
      std::string::npos);
}

// Offers four pointers to a launcher that has accepted sequence number 5. Each is properly signed,
// and each is held back by a different rule or at a different moment.
TEST_F(EndToEnd, ReplayedExpiredAndTooNewChannels) {
  const std::string installed_sha = build("1.0.0-2", game_files("1.0.0-2"), {"--exit=0"});
  point("1.0.0-2", installed_sha, 5);
  ASSERT_EQ(cli({"install"}).code, 0);
  const std::string sha = build("1.0.0-1", game_files("1.0.0-1"), {"--exit=0"});

  // Number 4 is below the accepted 5. Signature and expiry are in order, so the sequence number
  // alone gives it away.
  point("1.0.0-1", sha, 4);
  const Ran replayed = cli({"--events", "install"});
  EXPECT_EQ(get(replayed.result(), "/detail/kind"), "replayed_pointer") << replayed.out;
  EXPECT_EQ(get(replayed.last_status(), "/blocker/kind"), "replayed_pointer");

  // The numbers go on rising, 6, 7 and 8, so that the replay rule does not answer in place of the
  // rule under test.
  point("1.0.0-1", sha, 6, "0.7.0", std::chrono::hours(-1));
  const Ran expired = cli({"--events", "install"});
  // Expiry is reported as a notice and not as a blocker, and the installed release stays in place.
  EXPECT_EQ(kind_of(expired.result()), "stale") << expired.out;
  EXPECT_EQ(get(expired.last_status(), "/notice/kind"), "pointer_expired");
  EXPECT_EQ(get(expired.last_status(), "/installed"), "1.0.0-2");

  // Asks for a launcher newer than the one under test. Unlike expiry, this also takes away the
  // right to play.
  point("1.0.0-1", sha, 7, "9.0.0");
  const Ran outdated = cli({"--events", "install"});
  EXPECT_EQ(get(outdated.result(), "/detail/kind"), "launcher_outdated") << outdated.out;
  EXPECT_EQ(get(outdated.last_status(), "/can_play"), "false");
  EXPECT_EQ(get(status(), "/installed"), "1.0.0-2");

  // The blocker of that run lived in its memory; a new run finds the rule again before it
  // starts the game, also when the pointer names the installed release.
  point("1.0.0-2", installed_sha, 8, "9.0.0");
  const Ran played = cli({"play", "--detach"});
  EXPECT_EQ(played.code, 1) << played.out;
  EXPECT_EQ(get(played.result(), "/detail/kind"), "launcher_outdated") << played.out;
}

// The core in one process, as the launcher runs it: an update that finishes while the game
// runs is staged and applied when the game exits.
TEST_F(EndToEnd, AnUpdateFinishedWhileTheGameRunsIsAppliedAtItsExit) {
  // The game runs until the test has seen the update staged, however slow the machine is.
  const fs::path stop = temp_.path() / "stop-the-game";
  publish("1.0.0-1", game_files("1.0.0-1"), 1, {"--until=" + stop.string()});
  testing::EventRecorder events;
  auto core = open_core(events);
  ASSERT_TRUE(core);
  ASSERT_TRUE(core->update());
  auto pid = core->play(nullptr);
  ASSERT_TRUE(pid);
  publish("1.0.0-2", game_files("1.0.0-2"), 2);
  // The game is still running, so the new release is downloaded but not switched to: the outcome
  // is Staged and the installed release stays 1.0.0-1.
  auto staged = core->update();
  ASSERT_TRUE(staged);
  EXPECT_TRUE(std::holds_alternative<outcome::Staged>(*staged)) << to_json_value(*staged);
  EXPECT_EQ(core->status().installed, "1.0.0-1");
  // The game ends once this file exists.
  testing::write_text(stop, "");
  // The staged release is applied after the game's exit has been noticed, so reading the status
  // without this wait would race with it.
  core->wait_for_watchers();
  EXPECT_EQ(core->status().installed, "1.0.0-2");
  EXPECT_EQ(core->status().staged, std::nullopt);
}

// A tmpfs that the test mounts and unmounts; empty when mounting is not allowed here.
class Tmpfs {
 public:
  // Mounting needs privileges that a test run may lack. That is no failure: the reason is kept in
  // why_, and the tests skip the part that needs the mount.
  Tmpfs(fs::path at, const std::string& size) : at_(std::move(at)) {
    fs::create_directories(at_);
    const std::string options = "size=" + size;
    if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      why_ = std::strerror(errno);
    }
  }
  ~Tmpfs() {
    // MNT_DETACH takes the mount out of the tree even while a file in it is open, where a plain
    // unmount would fail as busy. The tests hold this object in their body, so it goes before the
    // temporary folder does.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string why_;
};

// Incompressible files above the pack limit: each travels as one loose blob, so a test
// can tell the requests apart.
Files large_files(int count, std::uint64_t seed) {
  // Sizes rise by 100000 from 1100000 and each file has its own seed, so no two share a hash.
  // Twenty files make 41000000 bytes, eight make 11600000.
  Files files;
  for (int i = 0; i < count; ++i) {
    files["data/chunk" + std::to_string(i)] =
        noise(1100000 + static_cast<std::size_t>(i) * 100000, seed + static_cast<std::uint64_t>(i));
  }
  return files;
}

// What the store holds: committed blobs by hash, partial downloads by hash and size.
struct StoreContents {
  std::set<std::string> blobs;
  std::map<std::string, std::uint64_t> parts;
};
StoreContents store_contents(const fs::path& game) {
  StoreContents out;
  // With the error code, a store that does not exist yet gives an empty result and no exception,
  // so polling may begin before the launcher has made its folders.
  std::error_code ec;
  // The launcher may be running: a file listed here can be gone a moment later.
  for (const auto& entry : fs::recursive_directory_iterator(game / "store", ec)) {
    std::error_code gone;
    if (!entry.is_regular_file(gone)) continue;
    const std::string name = entry.path().filename().string();
    if (entry.path().parent_path().filename() == "tmp") {
      const std::uintmax_t size = entry.file_size(gone);
      // The five characters of ".part" are cut off, which leaves the hash as the key. The size
      // counts only if reading it worked: on an error file_size returns the largest value there
      // is.
      if (name.ends_with(".part") && !gone) out.parts[name.substr(0, name.size() - 5)] = size;
    } else if (name.size() == 64) {
      // A SHA-256 in hex has 64 digits, so other files in the store are left out.
      out.blobs.insert(name);
    }
  }
  return out;
}

// Polls `done` every 5 ms for up to 30 s.
bool wait_until(const std::function<bool()>& done) {
  // Only the sleeps are counted, so a slow `done` stretches the limit. The answer is false when
  // time runs out, and the caller has to check it.
  for (int i = 0; i < 6000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST_F(EndToEnd, AnInstallKilledMidwayResumesWithoutFetchingAnythingTwice) {
  publish("1.0.0-1", large_files(20, 500), 1);
  const Manifest m = manifest("1.0.0-1");
  // Slowed down, or the install could finish between two looks at the store.
  nginx_->set_throttled(true);
  StoreContents at_kill;
  {
    Child first(ORV_CLI_PATH, cli_args({"install"}), temp_.path() / "first.out",
                temp_.path() / "first.err");
    // Kill once some blobs are committed while others are half there.
    const bool midway = wait_until([&] {
      // Both conditions are put to one listing, so they held at about the same time.
      const StoreContents now = store_contents(game());
      return now.blobs.size() >= 3 &&
             std::ranges::any_of(now.parts, [](const auto& part) { return part.second > 0; });
    });
    first.kill();
    // The process must be gone before the store is read again, or the listing could still change.
    first.wait();
    ASSERT_TRUE(midway) << "the install never got midway";
    // Listed anew, because more may have been committed between the last look and the kill. The
    // sums below need the state that the second install finds.
    at_kill = store_contents(game());
  }
  // If everything had been committed, the second install would have nothing to resume.
  ASSERT_LT(at_kill.blobs.size(), m.files.size());

  nginx_->set_throttled(false);
  const double before = now_seconds();
  const Ran second = cli({"install"});
  ASSERT_EQ(second.code, 0) << second.out;
  EXPECT_EQ(kind_of(second.result()), "installed") << second.out;

  // Keyed by hash, so content that two paths share is expected once.
  std::map<std::string, std::uint64_t> wire;
  for (const auto& f : m.files) wire[f.h] = f.transfer_size();
  std::uint64_t expected = 0;
  for (const auto& [hash, size] : wire) {
    // What is left of a started blob: with 400000 of 1100000 bytes on disk, 700000 are due. For a
    // hash without a partial file the lookup gives 0, and the whole blob is due.
    if (!at_kill.blobs.contains(hash)) expected += size - at_kill.parts[hash];
  }
  std::uint64_t fetched = 0;
  for (const auto& r : served_since(before)) {
    if (!r.uri.starts_with("/blobs/")) continue;
    // The last part of the path is the hash.
    const std::string hash = r.uri.substr(r.uri.rfind('/') + 1);
    EXPECT_FALSE(at_kill.blobs.contains(hash)) << "fetched again: " << r.uri;
    const std::uint64_t had = at_kill.parts[hash];
    // A started blob is asked for from its first missing byte to its end, as in "bytes=400000-";
    // one that was not started is asked for without a range.
    EXPECT_EQ(r.range, had > 0 ? "bytes=" + std::to_string(had) + "-" : "") << r.uri;
    EXPECT_EQ(r.body_bytes, wire[hash] - had) << r.uri;
    fetched += r.body_bytes;
  }
  // The checks in the loop look at one request at a time. Only the sum shows a blob that was
  // fetched twice or not at all.
  EXPECT_EQ(fetched, expected);
  for (const auto& [path, content] : large_files(20, 500)) {
    EXPECT_EQ(read_text(game() / "releases" / "1.0.0-1" / path), content) << path;
  }
}

TEST_F(EndToEnd, TwoInstallsAtOnceAndAnInstallDuringARepair) {
  publish("1.0.0-1", large_files(6, 700), 1);
  nginx_->set_throttled(true);
  {
    Child first(ORV_CLI_PATH, cli_args({"install"}), temp_.path() / "first.out",
                temp_.path() / "first.err");
    // A partial file shows that the first install is at work and holds the game folder, so the
    // second is sure to meet it.
    ASSERT_TRUE(wait_until([&] { return !store_contents(game()).parts.empty(); }));
    const Ran second = cli({"install"});
    EXPECT_EQ(second.code, 1);
    EXPECT_EQ(second.out, R"({"kind":"busy","detail":"another launcher uses this game folder"})"
                          "\n");
    // The refused second run must not have harmed the first, which finishes as usual.
    EXPECT_EQ(first.wait(), 0) << first.out();
    EXPECT_EQ(kind_of(boost::json::parse(first.out())), "installed");
  }

  // In one process: a repair that fetches a damaged blob holds the work; an install meanwhile
  // is turned away without disturbing it.
  const fs::path chunk = game() / "releases" / "1.0.0-1" / "data" / "chunk5";
  // As in the repair test, the change goes through the shared inode and damages the blob too, so
  // the repair has to download. The stream is a temporary, closed at the end of its statement and
  // so before the core opens.
  std::string bytes = read_text(chunk);
  bytes[7] = static_cast<char>(bytes[7] ^ 1);
  std::ofstream(chunk, std::ios::binary | std::ios::in) << bytes;
  testing::EventRecorder events;
  auto core = open_core(events);
  ASSERT_TRUE(core);
  // Written by the thread and read only after join(), so it needs no lock.
  std::expected<RepairReport, CoreError> report;
  std::thread repairing([&] { report = core->repair(); });
  // EXPECT and not ASSERT: leaving the test before join() would destroy a running thread object,
  // and that ends the whole program. The partial file shows that the repair has begun to download.
  EXPECT_TRUE(wait_until([&] { return !store_contents(game()).parts.empty(); }));
  EXPECT_EQ(core->update().error(), CoreError(error::Busy{std::string(kBusyWorking)}));
  // The refused update has left the phase as the repair set it.
  EXPECT_EQ(core->status().phase, Phase::kRepairing);
  repairing.join();
  ASSERT_TRUE(report) << to_json(report.error());
  EXPECT_EQ(report->refetched, 1u);
}

TEST_F(EndToEnd, AFolderThatFillsUpDuringADownloadEndsInDiskFullAndRecovers) {
  // Small enough to fill quickly, with room for both releases while nothing else uses it.
  Tmpfs small(temp_.path() / "small", "64m");
  if (!small.mounted()) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << small.why()
                 << "); the full disk is left untested";
  }
  const fs::path folder = temp_.path() / "small" / "game";
  // Does what cli() does, for the game folder on the small file system; cli() is bound to game().
  auto cli_here = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--game", folder.string(), "--config", settings().string()});
    return run(ORV_CLI_PATH, std::move(args));
  };
  const Files files = game_files("1.0.0-1");
  publish("1.0.0-1", files, 1);
  ASSERT_EQ(cli_here({"install"}).code, 0);
  const std::string state_before = read_text(folder / "state.json");
  publish("1.0.0-2", large_files(8, 900), 2);

  nginx_->set_throttled(true);
  // On the same file system but outside the game folder, so it takes space without being a stray
  // file of the launcher's.
  const fs::path filler = temp_.path() / "small" / "filler";
  {
    Child update_run(ORV_CLI_PATH,
                     {"--game", folder.string(), "--config", settings().string(), "install"},
                     temp_.path() / "update.out", temp_.path() / "update.err");
    // The launcher plans its space before it downloads. Once a partial file has bytes that plan is
    // past, so the shortage meets a running download.
    ASSERT_TRUE(wait_until([&] {
      return std::ranges::any_of(store_contents(folder).parts,
                                 [](const auto& part) { return part.second > 0; });
    }));
    // Something else takes every free byte while the download runs.
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(1 << 20, 'f');
    // A write near the end may be short and is followed by another. The loop stops when a write
    // stores nothing, and then the disk is full.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
    EXPECT_EQ(update_run.wait(), 1);
    const auto result = boost::json::parse(update_run.out());
    EXPECT_EQ(get(result, "/detail/kind"), "disk_full") << result;
  }
  // Intact: what was learnt of the new release may stay, the installed one is untouched.
  boost::system::error_code ec;
  const auto state = boost::json::parse(read_text(folder / "state.json"), ec);
  ASSERT_FALSE(ec) << read_text(folder / "state.json");
  EXPECT_EQ(get(state, "/current"), "1.0.0-1");
  // Only the parts about the installed release are compared, since the file as a whole may have
  // changed.
  EXPECT_EQ(get(state, "/files"), get(boost::json::parse(state_before), "/files"));
  for (const auto& [path, content] : files) {
    EXPECT_EQ(read_text(folder / "releases" / "1.0.0-1" / path), content) << path;
  }

  fs::remove(filler);
  // The same folder is used again without any repair: freeing the space must be enough for the
  // update to go through.
  nginx_->set_throttled(false);
  const Ran after = cli_here({"install"});
  EXPECT_EQ(kind_of(after.result()), "installed") << after.out;
  for (const auto& [path, content] : large_files(8, 900)) {
    EXPECT_EQ(read_text(folder / "releases" / "1.0.0-2" / path), content) << path;
  }
}

TEST_F(EndToEnd, MovesOnOneFileSystemAndToAnother) {
  publish("1.0.0-1", game_files("1.0.0-1"), 1, {"--record={user}/start.json"});
  ASSERT_EQ(cli({"install"}).code, 0);
  // Belongs to the player and to no release, so a move that carried only released files would lose
  // it.
  write_text(game() / "user" / "settings.cfg", "keep me");

  const fs::path near = temp_.path() / "near";
  const Ran moved = cli({"move", near.string()});
  ASSERT_EQ(moved.code, 0) << moved.out << moved.err;
  // Both folders lie in the temporary folder, on one file system, so nothing needs to be copied.
  EXPECT_EQ(get(moved.result(), "/copied"), "false") << moved.out;
  EXPECT_FALSE(fs::exists(game() / "releases"));

  // A mount of its own is another file system, and neither a rename nor a hard link can cross to
  // it, so the move has to copy.
  Tmpfs other(temp_.path() / "other", "64m");
  if (!other.mounted()) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << other.why()
                 << "); the move to another file system is left untested";
  }
  const fs::path far = temp_.path() / "other" / "game";
  // Run directly, because cli() names game(), which the first move has emptied.
  const Ran copied = run(ORV_CLI_PATH, {"--game", near.string(), "--config", settings().string(),
                                        "move", far.string()});
  ASSERT_EQ(copied.code, 0) << copied.out << copied.err;
  EXPECT_EQ(get(copied.result(), "/copied"), "true") << copied.out;
  EXPECT_FALSE(fs::exists(near / "releases"));
  EXPECT_EQ(read_text(far / "user" / "settings.cfg"), "keep me");

  // The moved release is links into the moved store, and it plays and repairs clean.
  struct stat st {};
  ASSERT_EQ(::stat((far / "releases" / "1.0.0-1" / "data" / "world.pak").c_str(), &st), 0);
  // One link is the file in the release and another the blob in the store. Had the copy treated
  // each path by itself, the count would be 1 and the content would take its space twice.
  EXPECT_GE(st.st_nlink, 2u);
  const Ran played =
      run(ORV_CLI_PATH, {"--game", far.string(), "--config", settings().string(), "play"});
  ASSERT_EQ(played.code, 0) << played.out;
  // The game was not played before the moves, so this record can only come from the start in the
  // new folder.
  EXPECT_TRUE(fs::exists(far / "user" / "start.json"));
  const Ran repaired =
      run(ORV_CLI_PATH, {"--game", far.string(), "--config", settings().string(), "repair"});
  ASSERT_EQ(repaired.code, 0) << repaired.out;
  // A full repair finds nothing bad, so the content came through both moves unchanged.
  EXPECT_EQ(get(repaired.result(), "/bad"), "0") << repaired.out;
}

}  // namespace
}  // namespace orv
