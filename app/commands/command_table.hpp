// The twenty-one commands the page (and orvandale-cli) may call: for each its name, typed
// arguments, the thread it runs on, the error record it fails with, what it works on, where
// it is offered, its handler and a line of help. This
// table is the one place where JSON arguments become typed values and an error becomes
// JSON. Constant data, readable from any thread; handlers run on the thread named here.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orv::commands {

class Commands;

enum class CommandThread {
  kWindow,  // quick: runs inside the message handler, on the window thread
  kWorker,  // long: runs on a worker thread; the reply comes back through the window thread
};

// Which error record a command fails with, so that a fatal failure inside it is reported in
// the form the page expects from that command.
enum class ErrorFamily { kCore, kLogin };

// What a handler works on besides its arguments, so that a shell running one command per
// process (orvandale-cli) opens only that: the game folder's core, the login client, both,
// or neither (the settings file, and a core only when one is open already).
enum class Reaches { kCore, kLogin, kCoreAndLogin, kNeither };

// Where a command is offered. Some mean something only to a process that lives on after
// them: a pause reaches only the process that downloads, a self-update the running window.
enum class Offered { kEveryShell, kWindowOnly };

enum class ArgType { kBool, kString, kUnsigned };

// Whether a command needs the argument or may be called without it.
enum class Presence { kRequired, kOptional };

struct ArgSpec {
  std::string_view name;
  ArgType type;
  Presence presence = Presence::kRequired;
};

// A command's arguments after the table checked them: one value per ArgSpec, in the
// table's order and of the type it names, or none for an optional one left out.
class Arguments {
 public:
  using Value = std::variant<std::monostate, bool, std::string, std::uint64_t>;
  explicit Arguments(std::vector<Value> values) : values_(std::move(values)) {}
  // A password is among the texts: none outlives the command in freed memory.
  ~Arguments();
  Arguments(Arguments&&) = default;
  Arguments& operator=(Arguments&&) = delete;
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;
  bool flag(std::size_t index) const { return std::get<bool>(values_.at(index)); }
  const std::string& text(std::size_t index) const {
    return std::get<std::string>(values_.at(index));
  }
  bool given(std::size_t index) const {
    return !std::holds_alternative<std::monostate>(values_.at(index));
  }
  std::uint64_t number(std::size_t index) const {
    return std::get<std::uint64_t>(values_.at(index));
  }

 private:
  std::vector<Value> values_;
};

// A command's result, or its error: a record, or the shell's plain text for a request it
// refused before the command ran.
using CommandResult = std::expected<boost::json::value, boost::json::value>;

using Handler = CommandResult (*)(Commands& commands, const Arguments& args);

struct CommandInfo {
  std::string_view name;
  CommandThread thread;
  ErrorFamily errors;
  Reaches reaches;
  Offered offered;
  std::span<const ArgSpec> args;
  Handler handler;
  std::string_view summary;  // what the command does and answers, for a shell's help
};

std::span<const CommandInfo> command_table();
std::optional<CommandInfo> find_command(std::string_view name);

// The arguments `info` takes, read from `json`: a missing required one, or one of another
// JSON type (for kUnsigned, anything but a whole number from 0 to 2^64 - 1), is a plain text
// naming it. Members the command does not take are ignored.
[[nodiscard]] std::expected<Arguments, std::string> read_arguments(const CommandInfo& info,
                                                                   const boost::json::object& json);

// Runs commands. invoke() is called on the thread the table names for the command: the
// window thread, or any of several worker threads at once.
class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  virtual CommandResult invoke(std::string_view name, const boost::json::object& args) = 0;
};

// The error record of `family` for a command that failed fatally: CoreError "io", or the
// login error "server", whose detail says what went wrong.
boost::json::value failure_record(ErrorFamily family, std::string_view what);

// Runs one command through `commands` and turns a fatal failure inside it (an exception)
// into the error record of the command's family: CoreError "io", or the login error
// "server". The launcher goes on either way.
CommandResult run_command(CommandHandler& commands, const CommandInfo& info,
                          const boost::json::object& args);

}  // namespace orv::commands
