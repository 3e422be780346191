// The fifteen commands the page may call, with the thread each runs on and the error record
// it fails with. Constant data, readable from any thread. Handlers are attached through
// CommandHandler, which the bridge calls on the thread named here.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

namespace orv::bridge {

enum class CommandThread {
  kWindow,  // quick: runs inside the message handler, on the window thread
  kWorker,  // long: runs on a worker thread; the reply comes back through the window thread
};

// Which error record a command fails with, so that a fatal failure inside it is reported in
// the form the page expects from that command.
enum class ErrorFamily { kCore, kLogin };

struct CommandInfo {
  std::string_view name;
  CommandThread thread;
  ErrorFamily errors;
};

std::span<const CommandInfo> command_table();
std::optional<CommandInfo> find_command(std::string_view name);

// A command's result, or its error record, both as JSON.
using CommandResult = std::expected<boost::json::value, boost::json::value>;

// Runs commands. invoke() is called on the thread the table names for the command: the
// window thread, or any of several worker threads at once.
class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  virtual CommandResult invoke(std::string_view name, const boost::json::object& args) = 0;
};

}  // namespace orv::bridge
