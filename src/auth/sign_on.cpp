/*
 * Turns the outcome of one ticket request into environment values: a ticket gives one entry, an
 * empty success gives none in silence, and an error gives none but is logged and published.
 */
#include "auth/sign_on.hpp"

#include "base/str_cat.hpp"

namespace orv {

std::vector<EnvValue> sign_on_environment(LoginClient& client, const SignOnLog& log,
                                          const SignOnPublish& publish) {
  auto ticket = client.request_ticket();
  std::vector<EnvValue> values;
  if (ticket) {
    std::optional<SecretText> granted = std::move(*ticket);
    if (granted)
      values.push_back(EnvValue{std::string(kLaunchTicketVariable), std::move(*granted)});
    return values;
  }
  const LoginError& error = ticket.error();
  if (log) {
    log(LogLevel::kWarn,
        str_cat("play: no single sign-on (", display(error), "); the client asks for the login"));
  }
  // Read after the request, so that the event shows the login as the failure left it.
  if (publish) publish(event::AccountChanged{client.current_account(), error});
  return values;
}

}  // namespace orv
