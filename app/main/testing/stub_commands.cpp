/*
 * Answers by name alone and ignores the arguments, so an unknown or misspelled command gets the
 * same "io" error as a real one.
 */
#include "main/testing/stub_commands.hpp"

#include "base/str_cat.hpp"
#include "records/status.hpp"

namespace orv::app {

commands::CommandResult StubCommands::invoke(std::string_view name,
                                             const boost::json::object& /*args*/) {
  if (name == "status") return to_json_value(Status{});
  return std::unexpected(boost::json::object{
      {"kind", "io"}, {"detail", str_cat("not available in this build: ", name)}});
}

}  // namespace orv::app
