// orvandale-cli: the launcher core for players and scripts, without the window.
//
//   orvandale-cli [--game DIR] [--config FILE] [--events] COMMAND [ARG...]
//   orvandale-cli --version
//   orvandale-cli --help
//
// A command prints its JSON result as one line on stdout and exits 0, or prints the error
// record's JSON and exits 1. Bad usage prints a message on stderr and exits 2. With
// --events every event goes to stderr as one JSON line. Scripts outside the project call
// this interface: keep its names and outputs stable.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "auth/login_client.hpp"
#include "base/json.hpp"
#include "base/launcher_version.hpp"
#include "base/secret_text.hpp"
#include "base/str_cat.hpp"
#include "commands/commands.hpp"
#include "commands/startup.hpp"
#include "core/core.hpp"
#include "core/settings.hpp"

namespace orv {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct Options {
  std::optional<std::filesystem::path> game;
  std::optional<std::filesystem::path> config_file;
  bool events = false;
  bool no_remember = false;
  bool detach = false;
  bool trust = false;
  // The download limits `limit` changes, as given.
  std::optional<std::uint64_t> bytes_per_sec;
  std::optional<std::string> while_playing;
  std::optional<std::uint64_t> while_playing_bytes_per_sec;
  std::string command;
  std::vector<std::string> args;  // the command's own arguments
};

void print_line(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

int usage_error(std::string_view message);

// A whole number written in decimal digits only.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  std::uint64_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// Everything a command needs: the settings and, once opened, the core.
class Session {
 public:
  explicit Session(const Options& options) : options_(options) {}

  // Builds the configuration as the window does; false after printing a usage error. Without
  // a window to show it in, a launcher that cannot find its own folders stops here.
  bool configure() {
    auto context = commands::build_context(Platform::native(),
                                           StartupOptions{options_.game, options_.config_file});
    // The reason is never empty when there is one.
    const std::string error =
        context ? context->launcher_folder_error.value_or(std::string()) : context.error();
    if (!error.empty()) {
      usage_error(options_.game ? error : error + "; use --game DIR");
      return false;
    }
    config_ = std::move(context->config);
    settings_file_ = std::move(context->settings_file);
    return true;
  }

  const std::optional<std::filesystem::path>& settings_file() const { return settings_file_; }

  const Config& config() const { return config_; }
  const std::vector<std::string>& args() const { return options_.args; }
  const Options& options() const { return options_; }

  // The login client over the system's credential store; none after printing a usage
  // error.
  std::unique_ptr<LoginClient> login_client() {
    auto client = commands::make_login_client(config_);
    if (!client) {
      usage_error(client.error());
      return nullptr;
    }
    return std::move(*client);
  }

  std::expected<std::shared_ptr<Core>, CoreError> open_core() {
    return open_core_at(config_.game_folder);
  }

  std::expected<std::shared_ptr<Core>, CoreError> open_core_at(
      const std::filesystem::path& folder) {
    EventSink sink;
    if (options_.events) {
      sink = [](const Event& event) {
        static std::mutex stderr_mu;
        const std::string line = to_json(event);
        std::lock_guard lock(stderr_mu);
        print_line(stderr, line);
      };
    }
    return commands::folder_opener(config_, std::move(sink), Platform::native())(folder);
  }

 private:
  const Options& options_;
  Config config_;
  std::optional<std::filesystem::path> settings_file_;
};

int print_result(const boost::json::value& result) {
  print_line(stdout, json::serialize(result));
  return kExitOk;
}

constexpr std::size_t kMaxPasswordBytes = 4096;

// The terminal as it was before echo was turned off, for a signal that ends the program
// while the password is being typed: the player's shell must not be left without echo.
termios g_saved_terminal{};
volatile std::sig_atomic_t g_echo_off = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void restore_echo_and_end(int signal_number) {
  if (g_echo_off != 0) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Turns terminal echo off for its lifetime when standard input is a terminal.
class NoEcho {
 public:
  NoEcho() {
    if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &g_saved_terminal) != 0) return;
    struct sigaction action {};
    action.sa_handler = restore_echo_and_end;
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      ::sigaction(kEndingSignals[i], &action, &previous_[i]);
    }
    termios quiet = g_saved_terminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    g_echo_off = 1;
    active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    if (!active_) restore_handlers();
  }
  ~NoEcho() {
    if (!active_) return;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_terminal);
    restore_handlers();
    std::fputc('\n', stderr);
  }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;

 private:
  void restore_handlers() {
    g_echo_off = 0;
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
    }
  }

  struct sigaction previous_[std::size(kEndingSignals)]{};
  bool active_ = false;
};

// The first line of standard input, without its line end. The password never comes from
// the command line, where other users and the shell history could read it.
std::optional<SecretText> read_password() {
  if (::isatty(STDIN_FILENO) == 1) std::fputs("password: ", stderr);
  NoEcho no_echo;
  SecretText password;
  std::string& text = password.buffer();
  text.reserve(kMaxPasswordBytes + 1);
  char c = 0;
  while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
    if (text.size() == kMaxPasswordBytes) return std::nullopt;
    text.push_back(c);
  }
  c = 0;
  if (text.ends_with('\r')) text.pop_back();
  return password;
}

// Answers the folder picker with the folder named on the command line.
class GivenFolder final : public commands::FolderPicker {
 public:
  explicit GivenFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}
  commands::FolderChoice pick(const std::filesystem::path&) override { return folder_; }

 private:
  std::filesystem::path folder_;
};

enum class Needs { kNothing, kCore, kLogin, kCoreAndLogin };

// Runs `name` from the launcher's command table with `args`, as the window does: the same
// handlers, results and errors.
int run_table_command(Session& session, std::string_view name, Needs needs,
                      const boost::json::object& args = {},
                      commands::FolderPicker* picker = nullptr) {
  const std::optional<commands::CommandInfo> info = commands::find_command(name);
  if (!info) return usage_error(str_cat("no command \"", name, "\""));
  commands::Commands table(commands::CommandsSetup{
      &Platform::native(),
      [&session](const std::filesystem::path& to) { return session.open_core_at(to); },
      commands::RestoreLogin::kYes,
      {},
      {},
      session.settings_file()});
  if (needs == Needs::kLogin || needs == Needs::kCoreAndLogin) {
    auto client = session.login_client();
    // A login command cannot go on without its client; a game starts without a ticket.
    if (!client && needs == Needs::kLogin) return kExitUsage;
    table.set_login(std::shared_ptr<LoginClient>(std::move(client)));
  }
  if (needs == Needs::kCore || needs == Needs::kCoreAndLogin) {
    table.slot().put(session.open_core());
  }
  table.set_folder_picker(picker);

  const commands::CommandResult result = commands::run_command(table, *info, args);
  if (!result) {
    print_line(stdout, json::serialize(result.error()));
    return kExitFailed;
  }
  print_result(*result);
  // Staying until the game ends lets its watcher record the exit, the crash streak and a
  // release staged meanwhile.
  if ((name == "play" || name == "play_previous") && !session.options().detach) {
    if (auto core = table.slot().get()) (*core)->wait_for_watchers();
  }
  return kExitOk;
}

int run_login(Session& session) {
  auto password = read_password();
  if (!password) return usage_error("the password is longer than 4096 bytes");
  boost::json::object args{{"login", session.args()[0]},
                           {"password", password->view()},
                           {"remember", !session.options().no_remember}};
  const int code = run_table_command(session, "login", Needs::kLogin, args);
  // The request's copy of the password goes the way of the one read.
  if (auto* copy = args.if_contains("password")) {
    boost::json::string& text = copy->as_string();
    std::fill(text.begin(), text.end(), '\0');
  }
  return code;
}

// Each run starts without a login: the table restores the remembered one first, so that
// its token is revoked on the website and not only forgotten here.
int run_logout(Session& session) { return run_table_command(session, "logout", Needs::kLogin); }
int run_account(Session& session) { return run_table_command(session, "account", Needs::kLogin); }
int run_status(Session& session) {
  return run_table_command(session, session.options().trust ? "trust" : "status", Needs::kCore);
}
int run_data_folder(Session& session) {
  return run_table_command(session, "data_folder", Needs::kCore);
}
int run_check_folder(Session& session) {
  return run_table_command(session, "check_folder", Needs::kCore);
}
int run_install(Session& session) { return run_table_command(session, "install", Needs::kCore); }
int run_plan(Session& session) { return run_table_command(session, "plan", Needs::kCore); }
int run_repair(Session& session) { return run_table_command(session, "repair", Needs::kCore); }
int run_play(Session& session) { return run_table_command(session, "play", Needs::kCoreAndLogin); }
int run_play_previous(Session& session) {
  return run_table_command(session, "play_previous", Needs::kCoreAndLogin);
}

// The download limits in the settings file, changed as the options say. No core is opened:
// this process downloads nothing, and a window holding the game folder does not stop it.
int run_limit(Session& session) {
  const Options& options = session.options();
  boost::json::object args;
  if (options.bytes_per_sec) args["download_limit_bytes_per_sec"] = *options.bytes_per_sec;
  if (options.while_playing) args["while_playing"] = *options.while_playing;
  if (options.while_playing_bytes_per_sec) {
    args["while_playing_limit_bytes_per_sec"] = *options.while_playing_bytes_per_sec;
  }
  return run_table_command(session, "download_limit", Needs::kNothing, args);
}

// The launcher's folder change with the folder named here in place of the dialog: the
// move, the new folder opened and remembered, the old one cleaned up.
int run_move(Session& session) {
  GivenFolder picker(std::filesystem::absolute(session.args().front()));
  return run_table_command(session, "change_folder", Needs::kCore, {}, &picker);
}

struct Command {
  std::string_view name;
  std::string_view arguments;  // as shown in the usage text
  size_t arity;
  std::string_view summary;
  int (*run)(Session&);
};

constexpr Command kCommands[] = {
    {"status", "[--trust]", 0,
     "print the status of the game folder; with --trust, the verified channel pointer", run_status},
    {"data-folder", "", 0, "print the game folder's path", run_data_folder},
    {"check-folder", "", 0, "check the game folder: writable, free space, warnings",
     run_check_folder},
    {"install", "", 0, "install or update the game; the update outcome", run_install},
    {"plan", "", 0, "what installing the update takes on the disk, downloading none of it",
     run_plan},
    {"play", "[--detach]", 0, "start the game; its process id, then wait for its exit", run_play},
    {"play-previous", "[--detach]", 0, "switch back to the previous release and start it",
     run_play_previous},
    {"repair", "", 0, "check and repair the installed release; the repair report", run_repair},
    {"limit",
     "[--bytes-per-sec N] [--while-playing full|limit|pause] [--while-playing-bytes-per-sec N]", 0,
     "change the download limits in the settings file (0: none); print the limits it gives",
     run_limit},
    {"move", "DIR", 1, "move the game folder to DIR and remember it; the folder move", run_move},
    {"login", "NAME [--no-remember]", 1, "log in; the password is read from stdin", run_login},
    {"logout", "", 0, "log out and forget the remembered login", run_logout},
    {"account", "", 0, "print the remembered account, confirmed with the website", run_account},
};

void print_usage(std::FILE* stream) {
  std::fputs(
      "usage: orvandale-cli [--game DIR] [--config FILE] [--events] COMMAND [ARG...]\n"
      "       orvandale-cli --version\n"
      "       orvandale-cli --help\n\n"
      "options:\n"
      "  --game DIR     the game folder (default: as the launcher chooses it)\n"
      "  --config FILE  a JSON settings file, e.g. {\"update_base_urls\": [...]}\n"
      "  --events       write every event to stderr as one JSON line\n"
      "  --version      print the version and exit\n"
      "  --help         print this help and exit\n\n"
      "commands:\n",
      stream);
  for (const Command& command : kCommands) {
    const std::string call = std::string(command.name) + " " + std::string(command.arguments);
    std::fprintf(stream, "  %-20s %.*s\n", call.c_str(), static_cast<int>(command.summary.size()),
                 command.summary.data());
  }
}

int usage_error(std::string_view message) {
  std::fprintf(stderr, "orvandale-cli: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fputs("run 'orvandale-cli --help' for usage\n", stderr);
  return kExitUsage;
}

int run(std::span<char*> args) {
  Options options;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    auto value = [&](std::string_view flag) -> std::optional<std::string_view> {
      if (i + 1 >= args.size()) {
        usage_error(std::string(flag) + " needs a value");
        return std::nullopt;
      }
      return args[++i];
    };
    if (arg == "--help" || arg == "-h") {
      print_usage(stdout);
      return kExitOk;
    } else if (arg == "--version") {
      print_line(stdout, str_cat("orvandale-cli ", launcher_version()));
      return kExitOk;
    } else if (arg == "--game") {
      auto v = value(arg);
      if (!v) return kExitUsage;
      options.game = *v;
    } else if (arg == "--config") {
      auto v = value(arg);
      if (!v) return kExitUsage;
      options.config_file = *v;
    } else if (arg == "--events") {
      options.events = true;
    } else if (arg == "--no-remember") {
      options.no_remember = true;
    } else if (arg == "--detach") {
      options.detach = true;
    } else if (arg == "--trust") {
      options.trust = true;
    } else if (arg == "--bytes-per-sec" || arg == "--while-playing-bytes-per-sec") {
      auto v = value(arg);
      if (!v) return kExitUsage;
      auto number = parse_count(*v);
      if (!number) return usage_error(str_cat(arg, " needs a whole number of bytes per second"));
      (arg == "--bytes-per-sec" ? options.bytes_per_sec : options.while_playing_bytes_per_sec) =
          number;
    } else if (arg == "--while-playing") {
      auto v = value(arg);
      if (!v) return kExitUsage;
      options.while_playing = std::string(*v);
    } else if (arg.starts_with("-")) {
      return usage_error("unknown option " + std::string(arg));
    } else if (options.command.empty()) {
      options.command = arg;
    } else {
      options.args.emplace_back(arg);
    }
  }
  if (options.command.empty()) return usage_error("no command given");

  const Command* command = nullptr;
  for (const Command& c : kCommands) {
    if (c.name == options.command) command = &c;
  }
  if (command == nullptr) return usage_error("unknown command " + options.command);
  if (options.args.size() > command->arity) {
    return usage_error("unexpected argument " + options.args[command->arity]);
  }
  if (options.args.size() < command->arity) {
    return usage_error(options.command + " needs " + std::string(command->arguments));
  }
  if (options.no_remember && command->run != run_login) {
    return usage_error("--no-remember belongs to login");
  }
  if (options.trust && command->run != run_status) return usage_error("--trust belongs to status");
  if ((options.bytes_per_sec || options.while_playing || options.while_playing_bytes_per_sec) &&
      command->run != run_limit) {
    return usage_error(
        "--bytes-per-sec, --while-playing and --while-playing-bytes-per-sec belong "
        "to limit");
  }
  if (options.detach && command->run != run_play && command->run != run_play_previous) {
    return usage_error("--detach belongs to play and play-previous");
  }

  Session session(options);
  if (!session.configure()) return kExitUsage;
  return command->run(session);
}

}  // namespace
}  // namespace orv

int main(int argc, char** argv) {
  orv::check_built_in_keys();
  return orv::run(std::span<char*>(argv, static_cast<size_t>(argc)));
}
