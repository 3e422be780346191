// The content security policy the page is served with. Built once at start from the
// website's origin (a setting); pure functions, callable from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orv::bridge {

// Checks that `origin` is "http://" or "https://", a host (name, IPv4 address or bracketed
// IPv6 address) and an optional port, and nothing else: the value is pasted into the policy,
// so a path, a space or a ";" would change what the page may reach.
[[nodiscard]] std::expected<void, std::string> check_origin(std::string_view origin);

// The page may load only its own files (and data: images) and connect only to the
// shell's IPC origin, when the webview has one (WebKit's message handlers need none), and
// the website. Inline styles are not allowed: the page sets none. It may show no frames.
[[nodiscard]] std::expected<std::string, std::string> content_policy(
    std::string_view website_origin, std::string_view ipc_origin = {});

}  // namespace orv::bridge
