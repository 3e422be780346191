// Placeholder host names. The built-in addresses of servers that only a settings file (or,
// later, a build for players) names for real are host names under ".invalid", which never
// resolve. The HTTP clients refuse such names before any look-up: the system's resolver
// would otherwise still send the question out to the network.
//
// Thread contract: pure functions.
#pragma once

#include <string_view>

namespace orv {

// What a refused request reports.
inline constexpr std::string_view kPlaceholderHostMessage =
    "a placeholder host name, never looked up (set the server in the settings)";

// Whether the host of the absolute URL `url` ("scheme://[user@]host[:port][/...]") is
// "invalid" or lies under it, in any letter case, with or without a final dot.
bool names_placeholder_host(std::string_view url);

}  // namespace orv
