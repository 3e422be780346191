/*
 * Turns the launcher's command table into command-line commands, reads typed words and flags
 * against them, and prints their help. The list is built once, on the first call of cli_commands,
 * and every lookup, usage text and parse afterwards works from it. A caller first asks option_kind
 * whether a flag takes a value, so that it can split the line into positionals and flag-value
 * pairs, and then hands both to read_command. The resulting Invocation points into the shared list
 * and does not own the command it names.
 */
#include "cli/command_line.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include "base/str_cat.hpp"

namespace orv::cli {
namespace {

using commands::ArgType;
using commands::CommandInfo;

// Command-line names that differ from the table's: scripts call them by these.
constexpr std::pair<std::string_view, std::string_view> kRenamed[] = {
    {"download_limit", "limit"},
    {"change_folder", "move"},
};

// Table commands offered as a flag of another, where a command of their own would only
// split one question in two.
struct FlagCommand {
  // The command and the one it runs are table names, with underscores; the flag is spelled as
  // typed, dashes included.
  std::string_view command;
  std::string_view flag;
  std::string_view runs;
};
constexpr FlagCommand kFlagCommands[] = {{"status", "--trust", "trust"}};

// Arguments given otherwise than as --their-name: names scripts already use, a login name
// that reads best as a word, and a password, which never goes on a command line where
// other users and the shell's history could read it.
struct FormOverride {
  // Command and argument are matched exactly against the table's own names, so an entry that
  // matches neither simply has no effect.
  std::string_view command;
  std::string_view arg;
  ArgForm form;
  std::string_view spelling;
  std::string_view value_name = {};
};
constexpr FormOverride kForms[] = {
    {"download_limit", "download_limit_bytes_per_sec", ArgForm::kOption, "--bytes-per-sec"},
    {"download_limit", "while_playing", ArgForm::kOption, "--while-playing", "full|limit|pause"},
    {"download_limit", "while_playing_limit_bytes_per_sec", ArgForm::kOption,
     "--while-playing-bytes-per-sec"},
    {"login", "login", ArgForm::kPositional, "NAME"},
    {"login", "password", ArgForm::kStdin, ""},
    {"login", "remember", ArgForm::kNegatedFlag, "--no-remember"},
};

// What the command line adds to a table command: a window would wait for the game anyway
// and ask for the folder in a dialog.
constexpr std::pair<std::string_view, Extra> kExtras[] = {
    {"play", Extra::kWaitForGame},
    {"play_previous", Extra::kWaitForGame},
    {"change_folder", Extra::kFolderArgument},
};

std::string dashed(std::string_view name) {
  std::string text(name);
  std::ranges::replace(text, '_', '-');
  return text;
}

std::string upper(std::string_view name) {
  std::string text(name);
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The first matching entry in kForms decides. Without one, a required string becomes a positional
// and everything else an option: a required string "name" would show as NAME, an optional one as
// --name TEXT. The table name is kept as a view, so the table's text must outlive the result.
CliArg arg_for(const CommandInfo& info, const commands::ArgSpec& spec) {
  for (const FormOverride& o : kForms) {
    if (o.command == info.name && o.arg == spec.name) {
      // An unsigned argument without a value name of its own shows N, so the usage reads
      // [--bytes-per-sec N]; for other types an empty value name stays empty.
      return {spec.name, spec.type, o.form, std::string(o.spelling),
              std::string(o.value_name.empty() && spec.type == ArgType::kUnsigned ? "N"
                                                                                  : o.value_name)};
    }
  }
  if (spec.type == ArgType::kString && spec.presence == commands::Presence::kRequired) {
    return {spec.name, spec.type, ArgForm::kPositional, upper(spec.name), ""};
  }
  return {spec.name, spec.type, ArgForm::kOption, "--" + dashed(spec.name),
          spec.type == ArgType::kBool       ? ""
          : spec.type == ArgType::kUnsigned ? "N"
                                            : "TEXT"};
}

// These commands are left out of the list as commands of their own; they come back as variants of
// the command that carries their flag.
bool is_flag_command(std::string_view name) {
  return std::ranges::any_of(kFlagCommands, [&](const FlagCommand& f) { return f.runs == name; });
}

std::vector<CliCommand> build_commands() {
  std::vector<CliCommand> list;
  for (const CommandInfo& info : commands::command_table()) {
    if (info.offered != commands::Offered::kEveryShell || is_flag_command(info.name)) continue;
    CliCommand command{dashed(info.name), info, Extra::kNone, {}, {}};
    for (const auto& [table_name, cli_name] : kRenamed) {
      if (table_name == info.name) command.name = cli_name;
    }
    for (const auto& [table_name, extra] : kExtras) {
      if (table_name == info.name) command.extra = extra;
    }
    // Goes in ahead of the table's arguments because read_command hands out positionals in this
    // order, which makes DIR the first word. An empty table name marks an argument that must not
    // reach the JSON arguments.
    if (command.extra == Extra::kFolderArgument) {
      command.args.push_back({"", ArgType::kString, ArgForm::kPositional, "DIR", ""});
    }
    for (const commands::ArgSpec& spec : info.args) command.args.push_back(arg_for(info, spec));
    if (command.extra == Extra::kWaitForGame) {
      command.args.push_back({"", ArgType::kBool, ArgForm::kOption, "--detach", ""});
    }
    for (const FlagCommand& f : kFlagCommands) {
      if (f.command != info.name) continue;
      // A name the table does not know adds no variant, so its flag stays unknown.
      if (auto runs = commands::find_command(f.runs)) {
        command.variants.push_back({std::string(f.flag), *runs});
      }
    }
    list.push_back(std::move(command));
  }
  return list;
}

// The words after the command's name in its usage: "NAME [--no-remember]".
std::string usage(const CliCommand& command) {
  // Two passes put the positionals before the options whatever order the table has. An argument
  // read from stdin appears in neither.
  std::string text;
  for (const CliArg& arg : command.args) {
    if (arg.form == ArgForm::kPositional) text += " " + arg.spelling;
  }
  for (const CliArg& arg : command.args) {
    if (arg.form == ArgForm::kOption || arg.form == ArgForm::kNegatedFlag) {
      text += str_cat(" [", arg.spelling, arg.value_name.empty() ? "" : " ", arg.value_name, "]");
    }
  }
  for (const CliCommand::Variant& variant : command.variants) text += " [" + variant.flag + "]";
  // Each piece starts with a space, and the first is cut off here. The test for empty matters:
  // substr(1) on an empty string throws.
  return text.empty() ? text : text.substr(1);
}

std::string help_line(const CliCommand& command) {
  std::string text(command.info.summary);
  for (const CliCommand::Variant& variant : command.variants) {
    text += str_cat("; with ", variant.flag, ", ", variant.info.summary);
  }
  for (const CliArg& arg : command.args) {
    if (arg.form == ArgForm::kStdin)
      text += str_cat("; the ", arg.table_name, " is read from stdin");
  }
  if (command.extra == Extra::kWaitForGame) text += "; unless --detach, waits for the game to end";
  return text;
}

// Looks only at arguments typed as flags, so a placeholder such as NAME is not matched. Variant
// flags are not found here; callers check those separately. The pointer stays valid as long as the
// command's args do.
std::optional<const CliArg*> find_option(const CliCommand& command, std::string_view flag) {
  for (const CliArg& arg : command.args) {
    if ((arg.form == ArgForm::kOption || arg.form == ArgForm::kNegatedFlag) &&
        arg.spelling == flag) {
      return &arg;
    }
  }
  return std::nullopt;
}

// "--detach belongs to play and play-previous".
std::string belongs(std::string_view flag) {
  // Needs at least one owner to make a sentence; main.cpp turns away flags that option_kind does
  // not know before read_command can get here.
  std::vector<std::string_view> owners;
  for (const CliCommand& command : cli_commands()) {
    const bool variant = std::ranges::any_of(
        command.variants, [&](const CliCommand::Variant& v) { return v.flag == flag; });
    if (variant || find_option(command, flag)) owners.push_back(command.name);
  }
  std::string text = str_cat(flag, " belongs to ");
  for (std::size_t i = 0; i < owners.size(); ++i) {
    // The last owner is joined with "and", earlier ones with commas: three give "a, b and c".
    if (i > 0) text += i + 1 == owners.size() ? " and " : ", ";
    text += owners[i];
  }
  return text;
}

// Accepts digits alone, filling the whole text. "1048576" gives 1048576, while "", "-1", "1M" and
// a number past 64 bits give nothing.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  std::uint64_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return number;
}

}  // namespace

const std::vector<CliCommand>& cli_commands() {
  // Initialisation of a function's static is thread-safe, and the list is not changed afterwards,
  // so pointers into it may be kept.
  static const std::vector<CliCommand> commands = build_commands();
  return commands;
}

// The flag may come before the command on the line, so the first match in any command answers. A
// spelling shared by several commands must therefore take a value in all of them or in none.
OptionKind option_kind(std::string_view flag) {
  for (const CliCommand& command : cli_commands()) {
    for (const CliCommand::Variant& variant : command.variants) {
      if (variant.flag == flag) return OptionKind::kFlag;
    }
    if (auto arg = find_option(command, flag)) {
      return (*arg)->type == ArgType::kBool ? OptionKind::kFlag : OptionKind::kWithValue;
    }
  }
  return OptionKind::kUnknown;
}

std::expected<Invocation, std::string> read_command(
    const std::string& name, std::span<const std::string> positionals,
    std::span<const std::pair<std::string, std::string>> options) {
  const auto& list = cli_commands();
  const auto found = std::ranges::find(list, name, &CliCommand::name);
  if (found == list.end()) return std::unexpected("unknown command " + name);
  const CliCommand& command = *found;
  // Starts with the command's own table entry; a variant's flag replaces it below.
  Invocation call{&command, command.info, {}, nullptr, false, {}};

  std::size_t next = 0;
  // Fills in boolean defaults and positionals before the options are read, so that a given flag
  // overwrites its default. A negated flag starts true and a plain boolean false; an option with a
  // value that is not given stays absent from the JSON.
  for (const CliArg& arg : command.args) {
    if (arg.form == ArgForm::kStdin) call.stdin_arg = &arg;
    if (arg.form == ArgForm::kNegatedFlag) call.args[arg.table_name] = true;
    if (arg.form == ArgForm::kOption && arg.type == ArgType::kBool && !arg.table_name.empty()) {
      call.args[arg.table_name] = false;
    }
    if (arg.form != ArgForm::kPositional) continue;
    if (next == positionals.size())
      return std::unexpected(str_cat(name, " needs ", usage(command)));
    const std::string& word = positionals[next++];
    if (arg.table_name.empty()) {
      call.folder = word;
    } else {
      call.args[arg.table_name] = word;
    }
  }
  if (next < positionals.size()) return std::unexpected("unexpected argument " + positionals[next]);

  // A repeated option overwrites the earlier one, so the last value counts.
  for (const auto& [flag, value] : options) {
    const auto variant = std::ranges::find(command.variants, flag, &CliCommand::Variant::flag);
    if (variant != command.variants.end()) {
      call.run = variant->info;
      continue;
    }
    const std::optional<const CliArg*> arg = find_option(command, flag);
    if (!arg) return std::unexpected(belongs(flag));
    const CliArg& a = **arg;
    if (a.table_name.empty()) {
      call.detach = true;  // the command line's own flag
    } else if (a.form == ArgForm::kNegatedFlag) {
      call.args[a.table_name] = false;
    } else if (a.type == ArgType::kBool) {
      call.args[a.table_name] = true;
    } else if (a.type == ArgType::kUnsigned) {
      const auto number = parse_count(value);
      if (!number) return std::unexpected(str_cat(flag, " needs a whole number, such as 1048576"));
      call.args[a.table_name] = *number;
    } else {
      // Text is passed on as typed; a value name such as full|limit|pause only serves the usage
      // and is not checked here.
      call.args[a.table_name] = value;
    }
  }
  return call;
}

void print_commands(std::FILE* stream) {
  std::fputs("commands:\n", stream);
  for (const CliCommand& command : cli_commands()) {
    std::string call = command.name;
    if (const std::string words = usage(command); !words.empty()) call += " " + words;
    const std::string help = help_line(command);
    // A long call takes a line of its own, so that every summary starts in one column.
    if (call.size() > 20) {
      // The empty string padded to 20 keeps the summary in its column. "login NAME
      // [--no-remember]" has 26 characters and so takes its own line, while a call of exactly 20
      // still fits beside its summary.
      std::fprintf(stream, "  %s\n  %-20s %s\n", call.c_str(), "", help.c_str());
    } else {
      std::fprintf(stream, "  %-20s %s\n", call.c_str(), help.c_str());
    }
  }
}

}  // namespace orv::cli
