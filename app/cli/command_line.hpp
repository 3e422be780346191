// orvandale-cli's commands and options, read off the launcher's command table: a command's
// name is the table's with "-" for "_", and each argument is an option named the same way,
// except where the short tables in command_line.cpp keep a name scripts already call.
// Constant data and pure functions, safe from any thread.
#pragma once

#include <boost/json/object.hpp>
#include <cstdio>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_table.hpp"

namespace orv::cli {

// How a table argument is given on the command line.
enum class ArgForm {
  kOption,       // --name VALUE, or --name alone for a boolean that it sets
  kNegatedFlag,  // --no-name alone sets the boolean false; it is true without it
  kPositional,   // a word after the command
  kStdin,        // the first line of standard input (a password)
};

// One way of filling a table argument, or a word the command line adds of its own.
struct CliArg {
  std::string_view table_name;  // empty for the command line's own
  commands::ArgType type = commands::ArgType::kBool;
  ArgForm form = ArgForm::kOption;
  std::string spelling;    // "--bytes-per-sec", or the placeholder of a positional ("NAME")
  std::string value_name;  // what an option's value is called in the usage ("N")
};

// What the command line adds to the table command it runs.
enum class Extra {
  kNone,
  kWaitForGame,    // stays until the game ends, unless --detach
  kFolderArgument  // the folder the folder picker would have asked for
};

struct CliCommand {
  std::string name;  // "play-previous"
  commands::CommandInfo info;
  Extra extra = Extra::kNone;
  std::vector<CliArg> args;
  // A table command run instead when its flag is given: status --trust runs trust.
  struct Variant {
    std::string flag;
    commands::CommandInfo info;
  };
  std::vector<Variant> variants;
};

// The commands orvandale-cli offers, in the table's order.
const std::vector<CliCommand>& cli_commands();

// A command line read: the command, the table command to run, its JSON arguments (all but
// one read from standard input), and the command line's own choices.
struct Invocation {
  const CliCommand* command = nullptr;
  commands::CommandInfo run;
  boost::json::object args;
  const CliArg* stdin_arg = nullptr;
  bool detach = false;
  std::string folder;  // for Extra::kFolderArgument
};

// Reads the command and its words (everything after the global options); a usage error is
// the plain text to show.
[[nodiscard]] std::expected<Invocation, std::string> read_command(
    const std::string& name, std::span<const std::string> positionals,
    std::span<const std::pair<std::string, std::string>> options);

// Whether `flag` is an option of some command, and whether it takes a value.
enum class OptionKind { kUnknown, kFlag, kWithValue };
OptionKind option_kind(std::string_view flag);

// The "commands:" section of --help.
void print_commands(std::FILE* stream);

}  // namespace orv::cli
