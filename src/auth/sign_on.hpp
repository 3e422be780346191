// The single sign-on hand-off at game start: with a current login, asks the website for a
// one-time ticket and gives it to the game in its environment, never on its command line.
// Failures never stop the game: they are logged, reported as an "account" event, and the
// game asks the player to log in itself.
//
// Thread contract: called on the worker thread that starts the game; may block for one
// request. The callbacks are called on that thread, with no lock held.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/login_client.hpp"
#include "base/secret_text.hpp"
#include "platform/platform.hpp"
#include "records/event.hpp"

namespace orv {

inline constexpr std::string_view kLaunchTicketVariable = "ORVANDALE_LAUNCH_TICKET";

using SignOnLog = std::function<void(LogLevel, std::string_view message)>;
using SignOnPublish = std::function<void(Event)>;

// The variables to add to the game's environment: the ticket, or nothing when nobody is
// logged in or the ticket could not be had.
std::vector<EnvValue> sign_on_environment(LoginClient& client, const SignOnLog& log,
                                          const SignOnPublish& publish);

}  // namespace orv
