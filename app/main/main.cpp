// orvandale-launcher: the window players start.
//
//   orvandale-launcher [--config FILE] [--game DIR]
//   orvandale-launcher --self-update [--config FILE] [--game DIR]
//   orvandale-launcher --version
//   orvandale-launcher --help
//
// --self-update runs the launcher's own update without a window and prints the state it ended
// in as one JSON line (exit 0 when current, else 1); after an update the new launcher runs in
// its place with the same arguments and --after-update, which keeps it from updating again
// before its next start.
//
// The context (settings, game folder, the website the page may reach) is built on a thread
// with a large stack; then the window opens, the setup step opens the game folder before the
// page's first command is answered, and the window is served until it closes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/launcher_version.hpp"
#include "commands/commands.hpp"
#include "core/core.hpp"
#include "main/shell.hpp"
#include "main/startup.hpp"
#include "main/window_folder_picker.hpp"
#include "update/self_update.hpp"
#include "update/updater.hpp"

namespace {

constexpr int kExitFatal = 101;
constexpr int kExitUsage = 2;

// Every option, as --help prints it; the manual page (orvandale-launcher.1) says the same at
// more length, and a test holds the two to the same options.
constexpr std::string_view kHelp =
    "usage: orvandale-launcher [--config FILE] [--game DIR]\n"
    "       orvandale-launcher --self-update [--config FILE] [--game DIR]\n"
    "       orvandale-launcher --version\n"
    "       orvandale-launcher --help\n"
    "\n"
    "Opens the Orvandale Online launcher window: install, update, repair and play the game.\n"
    "\n"
    "options:\n"
    "  --config FILE   the settings file (default: settings.json where game.location is kept)\n"
    "  --game DIR      the game folder (default: the one game.location names, else the\n"
    "                  default folder)\n"
    "  --self-update   update the launcher itself without a window and print the state it\n"
    "                  ended in as one JSON line; exit 0 when it is current, else 1\n"
    "  --version       print the version and exit\n"
    "  --help          print this help and exit\n";

// Leaves at once: worker commands still running are abandoned rather than waited for, and
// a started game, a process of its own, keeps running. The core has no exit step: its state
// is on the disk whenever it changes, and its folder lock ends with the process.
[[noreturn]] void leave(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

[[noreturn]] void fatal(std::string_view message) {
  std::fprintf(stderr, "orvandale-launcher: %.*s\n", static_cast<int>(message.size()),
               message.data());
  leave(kExitFatal);
}

}  // namespace

int main(int argc, char** argv) {
  orv::check_built_in_keys();
  orv::StartupOptions startup;
  bool self_update = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--config" && i + 1 < argc) {
      startup.settings_file = argv[++i];
    } else if (arg == "--game" && i + 1 < argc) {
      startup.game_folder = argv[++i];
    } else if (arg == "--self-update") {
      self_update = true;
    } else if (arg == orv::update::kAfterUpdateFlag) {
      // Set by the update that started this launcher; the updater reads it from the
      // arguments and installs nothing more in this run.
    } else if (arg == "--version" && argc == 2) {
      std::printf("orvandale-launcher %.*s\n", static_cast<int>(orv::launcher_version().size()),
                  orv::launcher_version().data());
      leave(0);
    } else if (arg == "--help" || arg == "-h") {
      std::fwrite(kHelp.data(), 1, kHelp.size(), stdout);
      leave(0);
    } else {
      std::fprintf(stderr,
                   "orvandale-launcher: unexpected argument %s\n"
                   "run 'orvandale-launcher --help' for usage\n",
                   argv[i]);
      return kExitUsage;
    }
  }

  std::optional<std::expected<orv::commands::LaunchContext, std::string>> built;
  if (!orv::app::run_with_large_stack(
          [&] { built = orv::commands::build_context(orv::Platform::native(), startup); })) {
    fatal("unable to create thread with 8MiB stack");
  }
  if (!built || !*built) {
    fatal(std::string("building the application context failed: ") +
          (built ? built->error() : std::string("no result")));
  }
  const orv::commands::LaunchContext context = **std::move(built);

  orv::app::EventForwarder events;
  const orv::OpenGameFolder open =
      orv::commands::folder_opener(context.config, events.sink(), orv::Platform::native());
  // The new launcher an update starts gets the arguments this one got.
  std::vector<std::string> arguments(argv + 1, argv + argc);
  orv::commands::Commands commands(orv::commands::CommandsSetup{
      &orv::Platform::native(), open, orv::commands::RestoreLogin::kNo,
      orv::update::launcher_updater(context.config, std::move(arguments), orv::Platform::native()),
      events.sink(), context.settings_file});
  if (self_update) {
    orv::app::run_setup(commands, context, open);
    const auto state = commands.invoke("self_update", {});
    const std::string line =
        state ? orv::json::serialize(*state) : orv::json::serialize(state.error());
    std::printf("%s\n", line.c_str());
    // The line is for scripts; a player who ran this by hand also gets the news in words.
    if (state && state->as_object().at("state").as_string() == "system_update") {
      const boost::json::value* version = state->as_object().if_contains("version");
      const std::string notice = orv::update::system_update_notice(
          version && version->is_string() ? std::string_view(version->get_string()) : "");
      std::fprintf(stderr, "orvandale-launcher: %s\n", notice.c_str());
    }
    leave(state && state->as_object().at("state").as_string() == "current" ? 0 : 1);
  }

  orv::app::ShellOptions options;
  options.website = context.config.website;
  options.storage = orv::webview::default_storage_dirs(orv::app::kApplicationId);
  auto shell = orv::app::Shell::create(options, commands);
  if (!shell) {
    std::fprintf(stderr, "error while running the Orvandale launcher: %s\n", shell.error().c_str());
    leave(1);
  }
  events.attach(&(*shell)->bridge());
  orv::app::WindowFolderPicker picker((*shell)->webview());
  commands.set_folder_picker(&picker);

  // Before the event loop runs, so no command of the page is answered ahead of it.
  orv::app::run_setup(commands, context, open);

  if (auto ran = (*shell)->run(); !ran) {
    std::fprintf(stderr, "error while running the Orvandale launcher: %s\n", ran.error().c_str());
    leave(1);
  }
  leave(0);
}
