/*
 * Runs the built command-line program as a child process and judges it from outside, by exit code,
 * standard output and standard error. Code 0 comes with a JSON result, 1 with a JSON error record
 * on standard output, and 2 with a plain message on standard error for bad usage or settings.
 * Where the program's own folder matters, a test copies the program into the temporary folder and
 * runs the copy, so the files beside it are under the test's control. The login tests add a local
 * TLS server in this process that answers in the website's place.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "auth/testing/tls_login_server.hpp"
#include "base/json.hpp"
#include "base/launcher_version.hpp"
#include "core/core.hpp"
#include "core/game_folder.hpp"
#include "core/testing/test_support.hpp"

// POSIX leaves it to the program to declare this. It stands outside the namespace because inside
// it would name a different variable.
extern char** environ;

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// exit_code stays -1 when the program could not be started or was ended by a signal, so a crash is
// not mistaken for one of the program's own codes.
struct CliRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Each test has its own fixture object and so its own temp_, while the runs within one test share
// it: a later command sees what an earlier one left on disk.
class CliTest : public ::testing::Test {
 protected:
  // Only names the folder. Nothing here creates it, so a test can tell from its absence that the
  // program opened nothing.
  fs::path game() const { return temp_.path() / "game"; }

  // Gives the child a copy of this process's environment and an empty standard input, so a command
  // that tries to read finds the end at once.
  CliRun run(std::vector<std::string> args, const fs::path& program = ORV_CLI_PATH) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    return run_with(std::move(args), "", std::move(env), program);
  }

  // With `input` as standard input and `env` as the whole environment.
  CliRun run_with(std::vector<std::string> args, std::string_view input,
                  std::vector<std::string> env, const fs::path& program = ORV_CLI_PATH) {
    // The input is written out whole beforehand, so the child meets the end of input after the
    // last byte and nobody has to feed it while it runs.
    const fs::path in = temp_.path() / "stdin";
    write_text(in, input);
    std::vector<char*> envp;
    // These pointers lead into the strings of `env`, which must stay unchanged until the child has
    // been started.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Files rather than pipes: nothing reads the output while waitpid() waits, so a pipe that
    // filled up would stop the child and the wait would not end.
    const fs::path out = temp_.path() / "stdout";
    const fs::path err = temp_.path() / "stderr";
    // By convention the first argument is the program itself. It goes in before the pointers below
    // are taken, since inserting moves the strings.
    args.insert(args.begin(), program.string());
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // These actions take place in the child, so the test's own standard streams are left alone.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    // O_TRUNC matters when a test runs the program several times: each result then holds the
    // output of that run only.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    CliRun result;
    // posix_spawn() returns an error number rather than -1, so 0 is the one value that means a
    // child exists to wait for.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    // Read after the wait, when the child has written what it had to say.
    result.out = read_text(out);
    result.err = read_text(err);
    return result;
  }

  testing::TempFolder temp_;
};

// The status of a game folder with nothing installed. It is compared as text, so the order of the
// keys counts as well as their values.
constexpr std::string_view kFreshStatus =
    R"({"phase":"idle","installed":null,"previous":null,"staged":null,"available":null,"seq":0,)"
    R"("can_play":false,"game_running":false,"paused":false,"blocker":null,"notice":null,)"
    R"("offer_previous":false,"skipped":null})";

TEST_F(CliTest, StatusAndDataFolderPrintOneJsonLine) {
  CliRun status = run({"--game", game().string(), "status"});
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_EQ(status.out, std::string(kFreshStatus) + "\n");
  // Without --events standard error stays empty, so scripts can take any text there as a message.
  EXPECT_EQ(status.err, "");

  CliRun folder = run({"--game", game().string(), "data-folder"});
  EXPECT_EQ(folder.exit_code, 0);
  EXPECT_EQ(folder.out, "\"" + game().string() + "\"\n");
}

TEST_F(CliTest, CheckFolder) {
  CliRun check = run({"--game", game().string(), "check-folder"});
  EXPECT_EQ(check.exit_code, 0);
  // The free space differs from machine to machine, so only the text around the number is
  // compared.
  EXPECT_TRUE(check.out.starts_with(R"({"writable":true,"free_bytes":)")) << check.out;
  EXPECT_TRUE(check.out.ends_with(R"(,"warnings":[]})"
                                  "\n"));
}

TEST_F(CliTest, EventsGoToStderrAsJsonLines) {
  CliRun r = run({"--events", "--game", game().string(), "status"});
  EXPECT_EQ(r.exit_code, 0);
  // substr(1) drops the opening brace of kFreshStatus, so its fields continue the object begun
  // with "event". Standard error is compared whole: the log line first, then the status, and
  // nothing else.
  EXPECT_EQ(r.err, R"({"event":"log","level":"info","message":"opened )" + game().string() +
                       " (channel alpha)\"}\n" + R"({"event":"status",)" +
                       std::string(kFreshStatus.substr(1)) + "\n");
}

TEST_F(CliTest, AFolderHeldByAnotherLauncherIsBusy) {
  Config config;
  config.game_folder = game();
  // This process holds the folder while `held` owns the Core, and the child plays the second
  // launcher.
  auto held = Core::open(config, nullptr);
  ASSERT_TRUE(held);
  CliRun r = run({"--game", game().string(), "status"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "{\"kind\":\"busy\",\"detail\":\"another launcher uses this game folder\"}\n");
  // Resets the pointer inside the result, which destroys the Core now and not at the end of the
  // test. The next run shows that the folder was let go.
  held->reset();
  EXPECT_EQ(run({"--game", game().string(), "status"}).exit_code, 0);
}

// "limit" changes the settings file named by --config and prints the limits it gives, even
// while a window holds the game folder: it opens none.
TEST_F(CliTest, LimitWritesTheSettingsFileWithoutOpeningTheGameFolder) {
  const fs::path file = temp_.path() / "settings.json";
  // A setting that "limit" has no business with, there to show that rewriting the file keeps it.
  write_text(file, R"({"login_timeout_ms": 5000})");
  Config config;
  config.game_folder = game();
  auto held = Core::open(config, nullptr);
  ASSERT_TRUE(held);
  const std::vector<std::string> base = {"--config", file.string(), "--game", game().string()};
  // Both inserts go to the front, so the later one ends up first: limit({"--bytes-per-sec", "1"})
  // runs --config FILE --game FOLDER limit --bytes-per-sec 1.
  const auto limit = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "limit");
    args.insert(args.begin(), base.begin(), base.end());
    return run(args);
  };

  CliRun shown = limit({});
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  // The file names none of the three limits yet, so these are the defaults.
  EXPECT_EQ(shown.out, R"({"download_limit_bytes_per_sec":0,"while_playing":"limit",)"
                       R"("while_playing_limit_bytes_per_sec":1048576})"
                       "\n");
  CliRun changed = limit({"--bytes-per-sec", "4194304", "--while-playing", "full"});
  EXPECT_EQ(changed.exit_code, 0) << changed.err;
  EXPECT_EQ(changed.out, R"({"download_limit_bytes_per_sec":4194304,"while_playing":"full",)"
                         R"("while_playing_limit_bytes_per_sec":1048576})"
                         "\n");
  const std::string written = read_text(file);
  // Only the two limits given are written, after the key that was there. The third was printed
  // above with its default but does not enter the file.
  EXPECT_EQ(written,
            "{\n  \"login_timeout_ms\": 5000,\n  \"download_limit_bytes_per_sec\": 4194304,\n"
            "  \"while_playing\": \"full\"\n}\n");

  // 10 is a well-formed number, so the usage is right and the setting itself is refused: code 1
  // and an error record, not code 2.
  CliRun refused = limit({"--while-playing-bytes-per-sec", "10"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, R"({"kind":"refused","detail":"settings file )" + file.string() +
                             R"(: while_playing_limit_bytes_per_sec: expected bytes per second, )"
                             R"(at least 1024"})"
                             "\n");
  // "4M" is no whole number, so this is bad usage: code 2 and a message on standard error.
  CliRun not_a_number = limit({"--bytes-per-sec", "4M"});
  EXPECT_EQ(not_a_number.exit_code, 2);
  EXPECT_NE(not_a_number.err.find("--bytes-per-sec needs a whole number"), std::string::npos);
  // The options for limits belong to "limit"; another command given one counts as bad usage.
  EXPECT_EQ(run({"--game", game().string(), "status", "--while-playing", "full"}).exit_code, 2);
  // None of the three failed runs touched the file.
  EXPECT_EQ(read_text(file), written);
}

TEST_F(CliTest, FolderErrorsPrintTheErrorRecord) {
  // A regular file where a parent folder is needed, so creating "file/game" beneath it fails with
  // "Not a directory", error 20 on Linux.
  write_text(temp_.path() / "file", "x");
  CliRun r = run({"--game", (temp_.path() / "file" / "game").string(), "status"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out,
            "{\"kind\":\"blocked\",\"detail\":{\"kind\":\"local_error\",\"detail\":"
            "\"create data folder: Not a directory (os error 20)\"}}\n");
}

// A folder no UTF-8 text can name is refused, never shown as a path that does not exist.
TEST_F(CliTest, AGameFolderWhosePathIsNotUtf8IsRefused) {
  // The byte 0xE9 opens a three-byte sequence in UTF-8. Here the name ends right after it, so the
  // path is not valid text.
  const std::string folder = (temp_.path() / "caf\xE9").string();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--game", folder, "data-folder"},
        std::vector<std::string>{"--events", "--game", folder, "status"}}) {
    SCOPED_TRACE(args.back());
    CliRun r = run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, R"({"kind":"refused","detail":")" + std::string(kGameFolderNotText) + "\"}\n");
    // Empty even for the run with --events: the refusal comes before the "opened" line that a run
    // on a good folder logs.
    EXPECT_EQ(r.err, "");
  }
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(CliTest, BadUsageExitsTwoWithAMessage) {
  // This file has two faults, an empty server list and an unknown key, and the case below expects
  // the message about the list. unknown.json has the unknown key alone, so that message is seen as
  // well.
  write_text(temp_.path() / "bad.json", R"({"update_base_urls":[],"x":1})");
  write_text(temp_.path() / "unknown.json", R"({"x":1})");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each message is a fragment to be found somewhere in standard error, so the text around it may
  // change freely.
  const Case cases[] = {
      {{}, "no command given"},
      {{"frobnicate"}, "unknown command frobnicate"},
      {{"--verbose", "status"}, "unknown option --verbose"},
      {{"status", "extra"}, "unexpected argument extra"},
      {{"status", "--game"}, "--game needs a value"},
      // The pause flag lives in the process that downloads; this one could not reach it.
      {{"--game", game().string(), "pause", "true"}, "unknown command pause"},
      {{"login"}, "login needs NAME [--no-remember]"},
      {{"login", "a", "b"}, "unexpected argument b"},
      {{"account", "--no-remember"}, "--no-remember belongs to login"},
      {{"logout", "now"}, "unexpected argument now"},
      {{"--config", (temp_.path() / "unknown.json").string(), "--game", game().string(), "status"},
       "unknown key \"x\""},
      {{"--config", (temp_.path() / "bad.json").string(), "--game", game().string(), "status"},
       "update_base_urls: expected a non-empty array of base URLs"},
      {{"--config", (temp_.path() / "none.json").string(), "--game", game().string(), "status"},
       "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    CliRun r = run(c.args);
    EXPECT_EQ(r.exit_code, 2);
    // Bad usage prints no error record, so a reader of standard output gets either JSON or
    // nothing.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(game()));  // nothing was opened
}

// A settings "file" that never ends or never opens is refused at once, not read for ever.
TEST_F(CliTest, SettingsMustBeASmallRegularFile) {
  // Nobody writes to this pipe, and an ordinary open for reading would wait for a writer, so the
  // program has to find out what the file is without getting stuck on it.
  ASSERT_EQ(::mkfifo((temp_.path() / "fifo").c_str(), 0600), 0);
  // 1048577 bytes, one more than the largest size accepted.
  write_text(temp_.path() / "huge.json", std::string((1 << 20) + 1, ' '));
  const std::pair<fs::path, std::string> cases[] = {
      {"/dev/zero", "not a regular file"},
      {temp_.path() / "fifo", "not a regular file"},
      {temp_.path() / "huge.json", "larger than 1048576 bytes"},
  };
  for (const auto& [file, message] : cases) {
    SCOPED_TRACE(file);
    CliRun r = run({"--config", file.string(), "--game", game().string(), "status"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
}

// A "settings.json" beside the program is the settings file unless one is given.
TEST_F(CliTest, ReadsTheSettingsBesideTheProgramUnlessGivenOne) {
  const fs::path launcher = temp_.path() / "launcher";
  fs::create_directories(launcher);
  // Running a copy makes the temporary folder the program's own folder, so settings.json can be
  // placed beside it without touching the build output.
  const fs::path program = launcher / "orvandale-cli";
  fs::copy_file(ORV_CLI_PATH, program);
  // An unknown key makes the reading visible: the run fails with this file's path in the message.
  write_text(launcher / "settings.json", R"({"no_such_key": 1})");

  CliRun beside = run({"--game", game().string(), "status"}, program);
  EXPECT_EQ(beside.exit_code, 2);
  EXPECT_NE(beside.err.find("settings file " + (launcher / "settings.json").string() + ": "),
            std::string::npos)
      << beside.err;

  // The faulty file still lies beside the program. Code 0 below therefore shows that the given
  // file replaces it and is not merged with it.
  write_text(temp_.path() / "given.json", "{}");
  EXPECT_EQ(
      run({"--config", (temp_.path() / "given.json").string(), "--game", game().string(), "status"},
          program)
          .exit_code,
      0);
}

// Packaging scripts ask a fresh install its version: no settings or game folder needed, and
// none made. It is the version the core reports to the update servers.
TEST_F(CliTest, VersionNeedsNeitherSettingsNorAGameFolder) {
  const fs::path launcher = temp_.path() / "launcher";
  fs::create_directories(launcher);
  const fs::path program = launcher / "orvandale-cli";
  fs::copy_file(ORV_CLI_PATH, program);
  // Would fail a run that read it, so code 0 shows that --version is answered before the settings
  // are opened.
  write_text(launcher / "settings.json", "not JSON");

  CliRun r = run({"--version"}, program);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "orvandale-cli " + std::string(launcher_version()) + "\n");
  EXPECT_EQ(r.err, "");
  // The folder the program would choose by itself when no --game is given.
  EXPECT_FALSE(fs::exists(launcher / "game"));
}

TEST_F(CliTest, WithoutGameItChoosesTheFolderLikeTheLauncher) {
  const fs::path launcher = temp_.path() / "launcher";
  fs::create_directories(launcher);
  const fs::path program = launcher / "orvandale-cli";
  fs::copy_file(ORV_CLI_PATH, program);

  // With neither --game nor a game.location file, the choice is "game" beside the program.
  EXPECT_EQ(run({"data-folder"}, program).out, "\"" + (launcher / "game").string() + "\"\n");

  const std::string elsewhere = (temp_.path() / "elsewhere").string();
  // game.location holds UTF-16 with the low byte first and no byte order mark, so "a" becomes the
  // bytes 61 00. Adding a zero byte to each character is enough because this path is plain ASCII.
  std::string utf16;
  for (char c : elsewhere) utf16 += std::string{c, '\0'};
  write_text(launcher / "game.location", utf16);
  EXPECT_EQ(run({"data-folder"}, program).out, "\"" + elsewhere + "\"\n");
}

// The game moves only to a folder the launcher can remember: a path that is not UTF-8 is
// refused before anything moves, and a good one is remembered before the old folder goes.
TEST_F(CliTest, MoveGoesOnlyWhereTheLauncherCanRememberIt) {
  const fs::path launcher = temp_.path() / "launcher";
  fs::create_directories(launcher);
  const fs::path program = launcher / "orvandale-cli";
  fs::copy_file(ORV_CLI_PATH, program);
  const fs::path game = launcher / "game";
  // The first run sets up the game folder that the moves below start from.
  ASSERT_EQ(run({"status"}, program).exit_code, 0);
  write_text(game / "user" / "settings.cfg", "keep me");

  const fs::path unrememberable = temp_.path() / "caf\xE9";  // Latin-1, not UTF-8
  CliRun refused = run({"move", unrememberable.string()}, program);
  EXPECT_EQ(refused.exit_code, 1);
  // The whole record is compared, so the reason shown to the user is pinned as well as the
  // refusal.
  EXPECT_EQ(refused.out,
            R"({"kind":"refused","detail":"the launcher cannot remember a folder whose path is )"
            R"(not valid UTF-8 or begins or ends with white space"})"
            "\n");
  EXPECT_FALSE(fs::exists(unrememberable));
  EXPECT_EQ(read_text(game / "user" / "settings.cfg"), "keep me");

  const fs::path elsewhere = temp_.path() / "elsewhere";
  CliRun moved = run({"move", elsewhere.string()}, program);
  EXPECT_EQ(moved.exit_code, 0) << moved.out;
  // No --game is given, so the answer can only come from the location the move wrote down.
  EXPECT_EQ(run({"data-folder"}, program).out, "\"" + elsewhere.string() + "\"\n");
  EXPECT_EQ(read_text(elsewhere / "user" / "settings.cfg"), "keep me");
  EXPECT_FALSE(fs::exists(game / "user"));
}

// The login commands against a stand-in website, with no keyring reachable: the website
// login works; remembering it fails with the store's error, while a login that is not to
// be remembered and a logout have nothing to do in the store and succeed. The password
// shows up nowhere.
TEST_F(CliTest, LoginCommandsTalkToTheWebsiteWithoutAKeyring) {
  // Only a request of type "login" gets a token; other types get an empty object. The server also
  // keeps the requests it received, which the checks below count and read.
  testing::TlsLoginServer site(temp_.path(), [](const testing::HttpRequest& request) {
    auto body = json::parse(request.body);
    const auto type = body->as_object().at("type").as_string();
    if (type == "login") return testing::answer(R"({"token":"tok-9","account":"Mira"})");
    return testing::answer("{}");
  });
  // ca_file names the certificate authority of the test server, so the child can verify a
  // certificate that the system's own list does not know.
  write_text(temp_.path() / "site.json", R"({"website":")" + site.origin() + R"(","ca_file":")" +
                                             site.ca_file().string() +
                                             R"(","login_timeout_ms":5000})");
  // This is the child's whole environment. The bus address leads to a socket that does not exist,
  // so no keyring answers, whatever the machine running the test offers. COMPUTERNAME comes back
  // below as part of the device name.
  std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/orv-cli-bus",
                                  "COMPUTERNAME=GAMING-PC"};
  const std::vector<std::string> common = {"--config", (temp_.path() / "site.json").string(),
                                           "--game", game().string()};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), common.begin(), common.end());
    return args;
  };
  // Looks in both streams for the password and for the token from the website. For the password
  // only the part before its space is sought, so a piece cut off there would be found too.
  auto shows_no_secret = [](const CliRun& r) {
    for (const std::string& text : {r.out, r.err}) {
      EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
      EXPECT_EQ(text.find("tok-9"), std::string::npos) << text;
    }
  };

  // The name is sent without the spaces around it, while the password keeps its inner space and
  // loses only the line end.
  CliRun remembered = run_with(with({"login", "  Mira "}), "s3cret pw\n", env);
  EXPECT_EQ(remembered.exit_code, 1);
  EXPECT_TRUE(remembered.out.starts_with(R"({"kind":"store","detail":"no Secret Service: )"))
      << remembered.out;
  shows_no_secret(remembered);

  CliRun login = run_with(with({"login", "  Mira ", "--no-remember"}), "s3cret pw\n", env);
  EXPECT_EQ(login.exit_code, 0) << login.out;
  EXPECT_EQ(login.out, R"({"name":"Mira","remembered":false,"verified":true})"
                       "\n");
  shows_no_secret(login);
  // Two requests: the first login also reached the website, and only the storing after it failed.
  ASSERT_EQ(site.requests().size(), 2u);
  for (const auto& request : site.requests()) {
    EXPECT_EQ(request.body, R"({"device":"Orvandale launcher on GAMING-PC","login":"Mira",)"
                            R"("password":"s3cret pw","type":"login"})");
  }

  // Each run is a process of its own, so a login that was not remembered leaves no account for the
  // next one. That counts as an answer, null with code 0, and not as an error.
  CliRun account = run_with(with({"account"}), "", env);
  EXPECT_EQ(account.exit_code, 0);
  EXPECT_EQ(account.out, "null\n");

  CliRun logout = run_with(with({"logout"}), "", env);
  EXPECT_EQ(logout.exit_code, 0) << logout.out;
  EXPECT_EQ(logout.out, "null\n");
  EXPECT_EQ(site.requests().size(), 2u) << "nothing was remembered, so nothing to revoke";
}

// Typed on a terminal, the password is not echoed, and the terminal gets its echo back.
TEST_F(CliTest, LoginDoesNotEchoThePasswordOnATerminal) {
  testing::TlsLoginServer site(temp_.path(), [](const testing::HttpRequest&) {
    return testing::answer(R"({"token":"tok-9","account":"Mira"})");
  });
  write_text(temp_.path() / "site.json", R"({"website":")" + site.origin() + R"(","ca_file":")" +
                                             site.ca_file().string() + R"("})");
  // The test types at the master end, while the child has the slave end as its standard input.
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const fs::path out = temp_.path() / "stdout";
  const fs::path err = temp_.path() / "stderr";
  std::vector<std::string> args = {
      ORV_CLI_PATH, "--config",      (temp_.path() / "site.json").string(),
      "--game",     game().string(), "login",
      "Mira",       "--no-remember"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string bus = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/orv-cli-bus";
  char* envp[] = {bus.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard input is the terminal; the other two streams go to files. Whatever arrives at
  // the master end is therefore echo and not output of the program.
  posix_spawn_file_actions_adddup2(&actions, slave, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, ORV_CLI_PATH, &actions, nullptr, argv.data(), envp), 0);
  posix_spawn_file_actions_destroy(&actions);

  // Type only once echo is off; earlier input would be flushed by the program.
  termios mode{};
  // The limit ends the loop even if echo stays on, and the check after it then reports that by
  // name.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The settings belong to the terminal, not to a descriptor, so this end shows what the child
    // has changed.
    ASSERT_EQ(::tcgetattr(slave, &mode), 0);
  } while ((mode.c_lflag & ECHO) != 0 && std::chrono::steady_clock::now() < give_up);
  ASSERT_EQ(mode.c_lflag & ECHO, 0u) << "echo was never turned off";
  // The terminal hands input over line by line, so the newline is what releases the password to
  // the child.
  const std::string typed = "typed-secret\n";
  ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));

  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The test kept its own descriptor of the slave end, so the terminal outlives the child and its
  // settings can still be read.
  ASSERT_EQ(::tcgetattr(slave, &mode), 0);
  EXPECT_NE(mode.c_lflag & ECHO, 0u) << "echo was not given back";

  std::string shown;
  char buffer[256];
  pollfd p{master, POLLIN, 0};
  // With the slave end still open here there is no end of file to wait for, so 50 ms of silence
  // counts as the end of the echo.
  while (::poll(&p, 1, 50) > 0) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    shown.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(slave);
  ::close(master);
  EXPECT_EQ(shown.find("typed-secret"), std::string::npos) << shown;
  // The prompt goes to standard error and leaves standard output to the JSON. The program adds the
  // line break itself, as the typed one was not echoed.
  EXPECT_EQ(read_text(err), "password: \n");
  ASSERT_EQ(site.requests().size(), 1u);
  // The closing quote right after the text shows that the line end was not taken as part of the
  // password.
  EXPECT_NE(site.requests()[0].body.find(R"("password":"typed-secret",)"), std::string::npos);
}

}  // namespace
}  // namespace orv
