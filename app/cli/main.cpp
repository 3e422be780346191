// orvandale-cli: the launcher core for players and scripts, without the window.
//
//   orvandale-cli [--game DIR] [--config FILE] [--events] COMMAND [ARG...]
//   orvandale-cli --version
//   orvandale-cli --help
//
// A command prints its JSON result as one line on stdout and exits 0, or prints the error
// record's JSON and exits 1. Bad usage prints a message on stderr and exits 2. With
// --events every event goes to stderr as one JSON line. A release that needs a newer
// launcher is also told in words on stderr, with how this launcher gets one. Scripts
// outside the project call this interface: keep its names and outputs stable.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "auth/login_client.hpp"
#include "base/json.hpp"
#include "base/launcher_version.hpp"
#include "base/path_text.hpp"
#include "base/secret_text.hpp"
#include "base/str_cat.hpp"
#include "cli/command_line.hpp"
#include "cli/terminal.hpp"
#include "commands/commands.hpp"
#include "commands/startup.hpp"
#include "core/core.hpp"
#include "core/game_folder.hpp"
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
};

void print_line(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

int usage_error(std::string_view message);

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

constexpr std::size_t kMaxPasswordBytes = 4096;

int print_result(const boost::json::value& result) {
  print_line(stdout, json::serialize(result));
  return kExitOk;
}

// A release that needs a newer launcher, said in words on stderr beside the record (a failed
// command's blocker or the status's): how this launcher gets one depends on who installed it.
void tell_launcher_outdated(const boost::json::value& printed) {
  const auto text = [](const boost::json::object* in, std::string_view key) -> std::string_view {
    const boost::json::value* v = in ? in->if_contains(key) : nullptr;
    return v && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
  };
  const boost::json::object* record = printed.if_object();
  const boost::json::value* blocker = record ? record->if_contains("blocker") : nullptr;
  if (text(record, "kind") == "blocked") blocker = record->if_contains("detail");
  const boost::json::object* outdated = blocker ? blocker->if_object() : nullptr;
  if (text(outdated, "kind") != "launcher_outdated") return;
  Platform& platform = Platform::native();
  auto folder = launcher_folder(platform);
  const bool system = folder && install_kind(platform, *folder) == InstallKind::kSystem;
  print_line(
      stderr,
      str_cat("orvandale-cli: this game version needs launcher ", text(outdated, "required"),
              " (running ", text(outdated, "running"), "): ",
              system ? update::kSystemUpdates : "update it with orvandale-launcher --self-update"));
}

// Answers the folder picker with the folder named on the command line.
class GivenFolder final : public commands::FolderPicker {
 public:
  explicit GivenFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}
  commands::FolderChoice pick(const std::filesystem::path&) override { return folder_; }

 private:
  std::filesystem::path folder_;
};

// Runs the table command `call` names, as the window does: the same handlers, results and
// errors.
int run_table_command(Session& session, const cli::Invocation& call) {
  using commands::Reaches;
  const commands::CommandInfo& info = call.run;
  const Reaches reaches = info.reaches;
  commands::Commands table(commands::CommandsSetup{
      &Platform::native(),
      [&session](const std::filesystem::path& to) { return session.open_core_at(to); },
      commands::RestoreLogin::kYes,
      {},
      {},
      session.settings_file()});
  if (reaches == Reaches::kLogin || reaches == Reaches::kCoreAndLogin) {
    auto client = session.login_client();
    // A login command cannot go on without its client; a game starts without a ticket.
    if (!client && reaches == Reaches::kLogin) return kExitUsage;
    table.set_login(std::shared_ptr<LoginClient>(std::move(client)));
  }
  // Without a core of its own, a change of the download limits goes to the settings file
  // alone: this process downloads nothing, and a window holding the game folder does not
  // stop it.
  if (reaches == Reaches::kCore || reaches == Reaches::kCoreAndLogin) {
    table.slot().put(session.open_core());
  }
  std::optional<GivenFolder> picker;
  if (call.command->extra == cli::Extra::kFolderArgument) {
    picker.emplace(std::filesystem::absolute(path_from_text(call.folder)));
    table.set_folder_picker(&*picker);
  }

  const commands::CommandResult result = commands::run_command(table, info, call.args);
  if (!result) {
    print_line(stdout, json::serialize(result.error()));
    tell_launcher_outdated(result.error());
    return kExitFailed;
  }
  print_result(*result);
  tell_launcher_outdated(*result);
  // Staying until the game ends lets its watcher record the exit, the crash streak and a
  // release staged meanwhile.
  if (call.command->extra == cli::Extra::kWaitForGame && !call.detach) {
    if (auto core = table.slot().get()) (*core)->wait_for_watchers();
  }
  return kExitOk;
}

int run_command(Session& session, cli::Invocation& call) {
  if (call.stdin_arg == nullptr) return run_table_command(session, call);
  auto password = cli::read_secret_line("password: ", kMaxPasswordBytes);
  if (!password) return usage_error("the password is longer than 4096 bytes");
  call.args[call.stdin_arg->table_name] = password->view();
  const int code = run_table_command(session, call);
  // The request's copy of the password goes the way of the one read.
  if (auto* copy = call.args.if_contains(call.stdin_arg->table_name)) {
    boost::json::string& text = copy->as_string();
    std::fill(text.begin(), text.end(), '\0');
  }
  return code;
}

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
      "  --help         print this help and exit\n\n",
      stream);
  cli::print_commands(stream);
}

int usage_error(std::string_view message) {
  std::fprintf(stderr, "orvandale-cli: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fputs("run 'orvandale-cli --help' for usage\n", stderr);
  return kExitUsage;
}

int run(const std::vector<std::string>& args) {
  Options options;
  std::string command;
  std::vector<std::string> words;  // the command's own words
  std::vector<std::pair<std::string, std::string>> command_options;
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
      options.game = path_from_text(*v);
    } else if (arg == "--config") {
      auto v = value(arg);
      if (!v) return kExitUsage;
      options.config_file = path_from_text(*v);
    } else if (arg == "--events") {
      options.events = true;
    } else if (arg.starts_with("-")) {
      switch (cli::option_kind(arg)) {
        case cli::OptionKind::kUnknown:
          return usage_error("unknown option " + std::string(arg));
        case cli::OptionKind::kFlag:
          command_options.emplace_back(arg, "");
          break;
        case cli::OptionKind::kWithValue: {
          auto v = value(arg);
          if (!v) return kExitUsage;
          command_options.emplace_back(arg, *v);
          break;
        }
      }
    } else if (command.empty()) {
      command = arg;
    } else {
      words.emplace_back(arg);
    }
  }
  if (command.empty()) return usage_error("no command given");
  auto call = cli::read_command(command, words, command_options);
  if (!call) return usage_error(call.error());

  Session session(options);
  if (!session.configure()) return kExitUsage;
  return run_command(session, *call);
}

}  // namespace
}  // namespace orv

int main(int argc, char** argv) {
  orv::check_built_in_keys();
  std::vector<std::string> args = orv::program_arguments(argc, argv);
  return orv::run(args);
}
