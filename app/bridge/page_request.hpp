// The page's requests as the bridge understands them, and the replies it sends back.
// Pure functions over JSON text; callable from any thread.
//
// Requests: {"kind":"invoke","cmd":NAME,"args":{...}}, {"kind":"app","op":"version"|"website"},
// {"kind":"listen","event":NAME}, {"kind":"window","op":"minimize"|"unminimize"|"close"|
// "set_focus"|"start_dragging"}. Replies: {"ok":VALUE} or {"err":ERROR}, where the shell's
// own refusals are plain text and a command's errors are its error record.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/permissions.hpp"

namespace orv::bridge {

// A request larger than this is refused unread: no command takes more than a login's
// name and password, and the page is not a place to move files through.
inline constexpr std::size_t kMaxRequestBytes = std::size_t{64} * 1024;

struct InvokeRequest {
  std::string command;
  boost::json::object args;
};
struct ListenRequest {
  std::string event;
};
struct ShellRequest {
  ShellOperation operation;  // any but kListen, which is a ListenRequest
};
using PageRequest = std::variant<InvokeRequest, ListenRequest, ShellRequest>;

// The error is a short text the page can show in its log.
[[nodiscard]] std::expected<PageRequest, std::string> parse_page_request(std::string_view json);

// What the permission check is asked about for this request.
Target target_of(const PageRequest& request);

std::string ok_reply(const boost::json::value& value);
std::string error_reply(const boost::json::value& error);

}  // namespace orv::bridge
