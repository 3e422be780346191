// A stand-in for the command table's handlers until the core is attached: "status" answers
// a fixed status of a launcher with nothing installed, every other command an "io" error.
// Stateless, so any thread may call it.
#pragma once

#include "commands/command_table.hpp"

namespace orv::app {

class StubCommands final : public commands::CommandHandler {
 public:
  commands::CommandResult invoke(std::string_view name, const boost::json::object& args) override;
};

}  // namespace orv::app
