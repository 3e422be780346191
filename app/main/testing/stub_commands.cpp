#include "main/testing/stub_commands.hpp"

#include "base/str_cat.hpp"

namespace orv::app {

commands::CommandResult StubCommands::invoke(std::string_view name,
                                             const boost::json::object& /*args*/) {
  if (name == "status") {
    return boost::json::object{
        {"phase", "idle"},    {"installed", nullptr},  {"previous", nullptr},
        {"staged", nullptr},  {"available", nullptr},  {"seq", 0},
        {"can_play", false},  {"game_running", false}, {"paused", false},
        {"blocker", nullptr}, {"notice", nullptr},     {"offer_previous", false},
    };
  }
  return std::unexpected(boost::json::object{
      {"kind", "io"}, {"detail", str_cat("not available in this build: ", name)}});
}

}  // namespace orv::app
