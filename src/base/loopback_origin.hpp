// Plain-HTTP origins on this machine's own loopback addresses. Traffic to them never leaves
// the machine, so web browsers count them as secure as https; the launcher lets its website
// be one, so that a site run on the same machine (a developer's, a demo's) can be named.
// Only literal addresses count: a name such as "localhost" is whatever the resolver says.
//
// Thread contract: pure functions.
#pragma once

#include <string_view>

namespace orv {

// Whether `origin` is "http://" and 127.a.b.c or [::1], with an optional port from 1 to
// 65535, and nothing after it.
bool is_loopback_http_origin(std::string_view origin);

}  // namespace orv
