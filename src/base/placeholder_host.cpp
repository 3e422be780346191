/*
 * Cuts the host out of a URL step by step, then compares its ending with the reserved label.
 */
#include "base/placeholder_host.hpp"

#include <cctype>

namespace orv {

bool names_placeholder_host(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::string_view host = url.substr(scheme_end + 3);
  // The path, query and fragment go first, so that an '@' or ':' inside them is not taken for a
  // user or port separator.
  host = host.substr(0, host.find_first_of("/?#"));
  if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (host.starts_with('[')) return false;  // an IPv6 literal
  host = host.substr(0, host.find(':'));
  if (host.ends_with('.')) host.remove_suffix(1);
  constexpr std::string_view kLabel = "invalid";
  if (host.size() < kLabel.size()) return false;
  const std::string_view last = host.substr(host.size() - kLabel.size());
  for (std::size_t i = 0; i < kLabel.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(last[i])) != kLabel[i]) return false;
  }
  // The label must be whole: "notinvalid" has a 't' before the match, not a dot.
  return host.size() == kLabel.size() || host[host.size() - kLabel.size() - 1] == '.';
}

}  // namespace orv
