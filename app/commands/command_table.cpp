/*
 * Holds the constant table that ties each command name to its argument list, thread, error family
 * and handler, and the steps that carry a JSON call through it. A shell looks a name up with
 * find_command and passes the row to run_command, which calls the CommandHandler.
 * Commands::invoke, the handler class here, finds the row again by name, has read_arguments turn
 * the JSON into typed values, and calls the row's function pointer with them. Handlers fetch
 * arguments by position, so the order in the argument arrays and the indexes in the handlers must
 * change together.
 */
#include "commands/command_table.hpp"

#include <array>
#include <exception>

#include "base/json.hpp"
#include "base/secret_text.hpp"
#include "base/str_cat.hpp"
#include "commands/commands.hpp"

namespace orv::commands {
namespace {

using enum CommandThread;
using enum ErrorFamily;
using enum Offered;
using Reaches::kCoreAndLogin;
using Reaches::kNeither;

constexpr std::array<ArgSpec, 0> kNoArgs{};
// Required, so the pause handler reads flag(0) without asking given(0) first.
constexpr std::array kPauseArgs{ArgSpec{"paused", ArgType::kBool}};
constexpr std::array kOpenUrlArgs{ArgSpec{"url", ArgType::kString}};
// The login handler reads these as text(0), text(1) and flag(2); reordering them would hand it the
// wrong values or make std::get throw.
constexpr std::array kLoginArgs{ArgSpec{"login", ArgType::kString},
                                ArgSpec{"password", ArgType::kString},
                                ArgSpec{"remember", ArgType::kBool}};
// Both may be left out, and flag() on a missing value throws std::bad_variant_access, so the
// uninstall handler tests given() before each flag().
constexpr std::array kUninstallArgs{
    ArgSpec{"forget_login", ArgType::kBool, Presence::kOptional},
    ArgSpec{"remove_user_folder", ArgType::kBool, Presence::kOptional}};
// With none of the three given, the download_limit handler changes nothing and only answers the
// limits; a given 0 is still a change.
constexpr std::array kDownloadLimitArgs{
    ArgSpec{"download_limit_bytes_per_sec", ArgType::kUnsigned, Presence::kOptional},
    ArgSpec{"while_playing", ArgType::kString, Presence::kOptional},
    ArgSpec{"while_playing_limit_bytes_per_sec", ArgType::kUnsigned, Presence::kOptional}};

// self_update is the shell's asynchronous task; here it waits on a worker like the others.
constexpr std::array<CommandInfo, 21> kCommands{{
    {"status", kWindow, kCore, Reaches::kCore, kEveryShell, kNoArgs, handlers::status,
     "print the status of the game folder"},
    {"pause", kWindow, kCore, Reaches::kCore, kWindowOnly, kPauseArgs, handlers::pause,
     "pause or resume the download"},
    {"install", kWorker, kCore, Reaches::kCore, kEveryShell, kNoArgs, handlers::install,
     "install or update the game; the update outcome"},
    {"play", kWorker, kCore, kCoreAndLogin, kEveryShell, kNoArgs, handlers::play,
     "start the game; its process id"},
    {"play_previous", kWorker, kCore, kCoreAndLogin, kEveryShell, kNoArgs, handlers::play_previous,
     "switch back to the previous release and start it"},
    {"repair", kWorker, kCore, Reaches::kCore, kEveryShell, kNoArgs, handlers::repair,
     "check and repair the installed release; the repair report"},
    {"check_folder", kWindow, kCore, Reaches::kCore, kEveryShell, kNoArgs, handlers::check_folder,
     "check the game folder: writable, free space, warnings"},
    {"change_folder", kWorker, kCore, Reaches::kCore, kEveryShell, kNoArgs, handlers::change_folder,
     "move the game folder and remember it; the folder move"},
    {"data_folder", kWindow, kCore, Reaches::kCore, kEveryShell, kNoArgs, handlers::data_folder,
     "print the game folder's path"},
    {"open_logs", kWindow, kCore, Reaches::kCore, kWindowOnly, kNoArgs, handlers::open_logs,
     "open the logs folder on the desktop"},
    {"open_game_folder", kWindow, kCore, Reaches::kCore, kWindowOnly, kNoArgs,
     handlers::open_game_folder, "open the game folder on the desktop"},
    {"open_url", kWindow, kCore, kNeither, kWindowOnly, kOpenUrlArgs, handlers::open_url,
     "open a web address in the browser"},
    {"self_update", kWorker, kCore, Reaches::kCore, kWindowOnly, kNoArgs, handlers::self_update,
     "update the launcher itself and start the new one"},
    {"login", kWorker, kLogin, Reaches::kLogin, kEveryShell, kLoginArgs, handlers::login, "log in"},
    {"logout", kWorker, kLogin, Reaches::kLogin, kEveryShell, kNoArgs, handlers::logout,
     "log out and forget the remembered login"},
    {"account", kWorker, kLogin, Reaches::kLogin, kEveryShell, kNoArgs, handlers::account,
     "print the remembered account, confirmed with the website"},
    {"plan", kWorker, kCore, Reaches::kCore, kEveryShell, kNoArgs, handlers::plan,
     "what installing the update takes on the disk, downloading none of it"},
    {"trust", kWorker, kCore, Reaches::kCore, kEveryShell, kNoArgs, handlers::trust,
     "the verified channel pointer"},
    {"uninstall_size", kWorker, kCore, Reaches::kCore, kEveryShell, kNoArgs,
     handlers::uninstall_size,
     "what uninstalling frees: the game's bytes, and those of its user folder (saves, settings)"},
    {"uninstall", kWorker, kCore, kCoreAndLogin, kEveryShell, kUninstallArgs, handlers::uninstall,
     "remove the game from the game folder, its user folder and the remembered login only when "
     "asked; what it freed"},
    {"download_limit", kWorker, kCore, kNeither, kEveryShell, kDownloadLimitArgs,
     handlers::download_limit,
     "change the download limits in the settings file (0: none); print the limits it gives"},
}};

std::string_view type_name(ArgType type) {
  switch (type) {
    case ArgType::kBool:
      return "a boolean";
    case ArgType::kString:
      return "a string";
    case ArgType::kUnsigned:
      return "a whole number, 0 or more";
  }
  // Reached only by a value outside the enumerators; without a default label above, a compiler can
  // warn when a new ArgType has no case.
  return "a value";
}

}  // namespace

boost::json::value failure_record(ErrorFamily family, std::string_view what) {
  const std::string detail = str_cat("the command failed: ", what);
  return boost::json::object{{"kind", family == ErrorFamily::kLogin ? "server" : "io"},
                             {"detail", detail}};
}

// A moved-from Arguments has an empty vector, so the texts are wiped once, by the object that ends
// up owning them.
Arguments::~Arguments() {
  for (Value& value : values_) {
    if (auto* text = std::get_if<std::string>(&value)) wipe(*text);
  }
}

std::span<const CommandInfo> command_table() { return kCommands; }

// The match is exact and case-sensitive, and the first row wins, so names must stay unique. The
// returned copy still views the table's static data, so it stays valid after the call.
std::optional<CommandInfo> find_command(std::string_view name) {
  for (const CommandInfo& info : kCommands) {
    if (info.name == name) return info;
  }
  return std::nullopt;
}

std::expected<Arguments, std::string> read_arguments(const CommandInfo& info,
                                                     const boost::json::object& json) {
  std::vector<Arguments::Value> values;
  // Room for every value up front means no reallocation: growing would move short strings out of
  // their inline storage and leave their bytes, perhaps a password's, in the freed block.
  values.reserve(info.args.size());
  for (const ArgSpec& spec : info.args) {
    // Null here means the member is absent. A JSON null is a present value, so it fails the type
    // check below even for an optional argument.
    const boost::json::value* value = json.if_contains(spec.name);
    if (value == nullptr && spec.presence == Presence::kOptional) {
      // The placeholder keeps later indexes in step: download_limit called with only while_playing
      // gives empty, string, empty, and text(1) still finds it.
      values.emplace_back(std::monostate{});
      continue;
    }
    if (value == nullptr) {
      return std::unexpected(str_cat(info.name, " needs the argument \"", spec.name, "\""));
    }
    // Worked out for each present value but used only for kUnsigned, where the test is whether a
    // number was obtained, so 0 is accepted.
    const auto number = json::as_u64(*value);
    if (spec.type == ArgType::kBool && value->is_bool()) {
      values.emplace_back(value->get_bool());
    } else if (spec.type == ArgType::kString && value->is_string()) {
      values.emplace_back(std::string(value->get_string()));
    } else if (spec.type == ArgType::kUnsigned && number) {
      values.emplace_back(*number);
    } else {
      return std::unexpected(str_cat("the argument \"", spec.name, "\" of ", info.name, " must be ",
                                     type_name(spec.type)));
    }
  }
  return Arguments(std::move(values));
}

CommandResult run_command(CommandHandler& commands, const CommandInfo& info,
                          const boost::json::object& args) {
  // The one place a failure that escaped a command becomes an error value: the caller gets
  // its answer and the launcher goes on.
  try {
    return commands.invoke(info.name, args);
  } catch (const std::exception& e) {
    // Only exceptions arrive here; an error the handler returned passes through unchanged. One
    // thrown inside login becomes kind "server", one inside install kind "io".
    return std::unexpected(failure_record(info.errors, e.what()));
  } catch (...) {
    return std::unexpected(failure_record(info.errors, "unknown failure"));
  }
}

}  // namespace orv::commands
