/*
 * Builds the page's content security policy around one website origin and, if given, one origin
 * for the bridge's own requests. Both are pasted into the policy text, so each must first pass
 * check_origin, which accepts only a scheme, a host and an optional port. A refused origin yields
 * an error and no policy at all.
 */
#include "bridge/content_policy.hpp"

#include "base/str_cat.hpp"

namespace orv::bridge {
namespace {

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

bool is_ipv6_char(char c) {
  return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' ||
         c == '.';
}

bool valid_port(std::string_view port) {
  // At most five digits keeps the value at 99999 or less, so the sum cannot overflow. A leading
  // zero is refused, and with it port 0.
  if (port.empty() || port.size() > 5 || port.front() == '0') return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

}  // namespace

// Spaces and semicolons separate sources and directives in a policy, so neither may appear in an
// origin. A path, even a lone trailing slash, and a user name fail too, since "/" and "@" are not
// host characters.
std::expected<void, std::string> check_origin(std::string_view origin) {
  const auto refuse = [&] {
    return std::unexpected(str_cat("not an http or https origin: \"", origin, "\""));
  };
  std::string_view rest;
  if (origin.starts_with("https://")) {
    rest = origin.substr(8);
  } else if (origin.starts_with("http://")) {
    rest = origin.substr(7);
  } else {
    return refuse();
  }
  std::string_view host;
  std::string_view port;
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    // The shortest bracketed host let through is "[::]", with its closing bracket at 3; "[]" and
    // "[:]" stop here.
    if (close == std::string_view::npos || close < 3) return refuse();
    for (char c : rest.substr(1, close - 1)) {
      if (!is_ipv6_char(c)) return refuse();
    }
    host = rest.substr(0, close + 1);
    rest.remove_prefix(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return refuse();
      port = rest.substr(1);
      if (!valid_port(port)) return refuse();
    }
    return {};
  }
  const auto colon = rest.find(':');
  // Without a colon the position is npos, and substr then takes the whole rest as the host.
  host = rest.substr(0, colon);
  if (colon != std::string_view::npos) {
    port = rest.substr(colon + 1);
    if (!valid_port(port)) return refuse();
  }
  if (host.empty() || host.front() == '.' || host.front() == '-' || host.back() == '.' ||
      host.find("..") != std::string_view::npos) {
    return refuse();
  }
  for (char c : host) {
    if (!is_host_char(c)) return refuse();
  }
  return {};
}

std::expected<std::string, std::string> content_policy(std::string_view website_origin,
                                                       std::string_view ipc_origin) {
  if (auto ok = check_origin(website_origin); !ok) return std::unexpected(ok.error());
  std::string connect;
  // An empty IPC origin is allowed and leaves the website as the only source in connect-src;
  // otherwise "ipc:" and that origin come before it.
  if (!ipc_origin.empty()) {
    if (auto ok = check_origin(ipc_origin); !ok) return std::unexpected(ok.error());
    connect = str_cat("ipc: ", ipc_origin, " ");
  }
  // No frames at all, not even of the own origin: a framed copy of the page would get the
  // bridge too and run its whole start-up (the launcher's update, the game's install) again.
  return str_cat(
      "default-src 'self'; img-src 'self' data:; style-src 'self'; font-src 'self'; "
      "frame-src 'none'; connect-src ",
      connect, website_origin);
}

}  // namespace orv::bridge
