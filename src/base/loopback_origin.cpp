/*
 * Decides from the text alone, with no look-up, whether an origin is plain HTTP to a literal
 * loopback address. What follows the scheme is split into host and port, and each piece must match
 * to its last character, so a trailing path fails.
 */
#include "base/loopback_origin.hpp"

#include <charconv>

namespace orv {

namespace {

// A decimal number from `low` to `high` in exactly the characters of `text`, without a
// leading zero (which some resolvers read as octal).
bool is_number_in(std::string_view text, unsigned low, unsigned high) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit and still reports success, so "8080/x" is refused only
  // by comparing `end`.
  return ec == std::errc{} && end == text.data() + text.size() && value >= low && value <= high;
}

bool is_loopback_ipv4(std::string_view host) {
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = host.find('.');
    const bool last = part == 3;
    // A dot must be missing in the fourth part and in no other: "127.1" fails at its second part.
    if (last != (dot == std::string_view::npos)) return false;
    const std::string_view number = last ? host : host.substr(0, dot);
    if (!is_number_in(number, part == 0 ? 127 : 0, part == 0 ? 127 : 255)) return false;
    if (!last) host.remove_prefix(dot + 1);
  }
  return true;
}

}  // namespace

bool is_loopback_http_origin(std::string_view origin) {
  constexpr std::string_view kScheme = "http://";
  if (!origin.starts_with(kScheme)) return false;
  std::string_view host = origin.substr(kScheme.size());
  std::string_view port;
  // Taken before the search for a colon, which would otherwise stop inside the address.
  if (host.starts_with("[::1]")) {
    port = host.substr(5);
    host = host.substr(0, 5);
  } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    // The port keeps its colon, so a bare ":" is not empty and is refused.
    port = host.substr(colon);
    host = host.substr(0, colon);
  }
  if (!port.empty() && !(port.front() == ':' && is_number_in(port.substr(1), 1, 65535))) {
    return false;
  }
  return host == "[::1]" || is_loopback_ipv4(host);
}

}  // namespace orv
