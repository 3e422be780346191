/*
 * Holds the table of commands the page can invoke and the helpers that work from it: lookup by
 * name, checking JSON arguments against a command's specs, and running a command so that an
 * exception becomes an error record. Each row ties a name to its thread, error family, argument
 * specs and handler. The permission list is built from the same table, so a new row also creates
 * an allow and a deny permission and is granted to the main window.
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

// The order of specs in these arrays is the order of the values read_arguments produces, so moving
// one moves its value.
constexpr std::array<ArgSpec, 0> kNoArgs{};
constexpr std::array kPauseArgs{ArgSpec{"paused", ArgType::kBool}};
constexpr std::array kOpenUrlArgs{ArgSpec{"url", ArgType::kString}};
constexpr std::array kLoginArgs{ArgSpec{"login", ArgType::kString},
                                ArgSpec{"password", ArgType::kString},
                                ArgSpec{"remember", ArgType::kBool}};
// All three may be left out: an empty object is accepted and gives three empty slots.
constexpr std::array kDownloadLimitArgs{
    ArgSpec{"download_limit_bytes_per_sec", ArgType::kUnsigned, Presence::kOptional},
    ArgSpec{"while_playing", ArgType::kString, Presence::kOptional},
    ArgSpec{"while_playing_limit_bytes_per_sec", ArgType::kUnsigned, Presence::kOptional}};

// self_update is the shell's asynchronous task; here it waits on a worker like the others.
constexpr std::array<CommandInfo, 18> kCommands{{
    {"status", kWindow, kCore, kNoArgs, handlers::status},
    {"pause", kWindow, kCore, kPauseArgs, handlers::pause},
    {"install", kWorker, kCore, kNoArgs, handlers::install},
    {"play", kWorker, kCore, kNoArgs, handlers::play},
    {"play_previous", kWorker, kCore, kNoArgs, handlers::play_previous},
    {"repair", kWorker, kCore, kNoArgs, handlers::repair},
    {"check_folder", kWindow, kCore, kNoArgs, handlers::check_folder},
    {"change_folder", kWorker, kCore, kNoArgs, handlers::change_folder},
    {"data_folder", kWindow, kCore, kNoArgs, handlers::data_folder},
    {"open_logs", kWindow, kCore, kNoArgs, handlers::open_logs},
    {"open_url", kWindow, kCore, kOpenUrlArgs, handlers::open_url},
    {"self_update", kWorker, kCore, kNoArgs, handlers::self_update},
    {"login", kWorker, kLogin, kLoginArgs, handlers::login},
    {"logout", kWorker, kLogin, kNoArgs, handlers::logout},
    {"account", kWorker, kLogin, kNoArgs, handlers::account},
    {"plan", kWorker, kCore, kNoArgs, handlers::plan},
    {"trust", kWorker, kCore, kNoArgs, handlers::trust},
    {"download_limit", kWorker, kCore, kDownloadLimitArgs, handlers::download_limit},
}};

// Worded to finish the sentence in read_arguments, as in: the argument "paused" of pause must be a
// boolean.
std::string_view type_name(ArgType type) {
  switch (type) {
    case ArgType::kBool:
      return "a boolean";
    case ArgType::kString:
      return "a string";
    case ArgType::kUnsigned:
      return "a whole number, 0 or more";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new type lacks a case.
  return "a value";
}

}  // namespace

// The family picks the kind the page sees. An account command that throws "timeout" gives
// {"kind":"server","detail":"the command failed: timeout"}; a core command gives "io" instead.
boost::json::value failure_record(ErrorFamily family, std::string_view what) {
  const std::string detail = str_cat("the command failed: ", what);
  return boost::json::object{{"kind", family == ErrorFamily::kLogin ? "server" : "io"},
                             {"detail", detail}};
}

Arguments::~Arguments() {
  // Wipes each string held here, a url as well as a password, before its memory is released.
  // Booleans, numbers and empty slots are left alone.
  for (Value& value : values_) {
    if (auto* text = std::get_if<std::string>(&value)) wipe(*text);
  }
}

std::span<const CommandInfo> command_table() { return kCommands; }

std::optional<CommandInfo> find_command(std::string_view name) {
  // A plain scan, enough for 18 rows. An unknown name is an ordinary result, nullopt, not an
  // error.
  for (const CommandInfo& info : kCommands) {
    if (info.name == name) return info;
  }
  return std::nullopt;
}

// Walks the specs, not the JSON, so keys the command does not know are ignored and the values come
// out in spec order.
std::expected<Arguments, std::string> read_arguments(const CommandInfo& info,
                                                     const boost::json::object& json) {
  std::vector<Arguments::Value> values;
  values.reserve(info.args.size());
  for (const ArgSpec& spec : info.args) {
    const boost::json::value* value = json.if_contains(spec.name);
    if (value == nullptr && spec.presence == Presence::kOptional) {
      // An absent optional still takes a slot, so that a value's index equals its spec's index.
      // With only while_playing given, download_limit gets an empty slot, the string and another
      // empty slot.
      values.emplace_back(std::monostate{});
      continue;
    }
    // Only an absent key gets past the optional case. An optional argument sent as JSON null is
    // present, matches no type below and is refused.
    if (value == nullptr) {
      return std::unexpected(str_cat(info.name, " needs the argument \"", spec.name, "\""));
    }
    // Worked out for each value but used only for kUnsigned; a number sent for a string or boolean
    // argument still fails.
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

// An error value the command returns passes through unchanged; only exceptions are turned into
// records here.
CommandResult run_command(CommandHandler& commands, const CommandInfo& info,
                          const boost::json::object& args) {
  // The one place a failure that escaped a command becomes an error value: the caller gets
  // its answer and the launcher goes on.
  try {
    return commands.invoke(info.name, args);
  } catch (const std::exception& e) {
    return std::unexpected(failure_record(info.errors, e.what()));
  } catch (...) {
    return std::unexpected(failure_record(info.errors, "unknown failure"));
  }
}

}  // namespace orv::commands
