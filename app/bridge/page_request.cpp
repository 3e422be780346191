/*
 * Turns the page's JSON text into one of three typed requests, names the permission target each
 * one needs, and wraps results as reply text. Parsing checks size, then JSON, then the kind, then
 * the fields of that kind, and the first failure is returned as a readable reason. Parsing grants
 * nothing: an invoke with an unknown command name still parses, and target_of gives the caller
 * what to ask the permission check.
 */
#include "bridge/page_request.hpp"

#include <array>
#include <utility>

#include "base/json.hpp"
#include "base/str_cat.hpp"

namespace orv::bridge {
namespace {

// A request's text field, or an error naming the field.
std::expected<std::string_view, std::string> text_field(const boost::json::object& request,
                                                        std::string_view key) {
  // if_contains gives a null pointer only when the key is absent; a field holding JSON null is
  // found and fails the string test. The view returned points into the request, so it must not
  // outlive the parsed document.
  const boost::json::value* field = request.if_contains(key);
  if (field == nullptr) return std::unexpected(str_cat("the request has no \"", key, "\""));
  if (!field->is_string()) return std::unexpected(str_cat("\"", key, "\" must be a string"));
  const boost::json::string& text = field->get_string();
  return std::string_view(text.data(), text.size());
}

// The array size must match the rows. A spare row would be zero-filled, an empty name with
// kAppVersion, and a request with an empty op would match it.
constexpr std::array<std::pair<std::string_view, ShellOperation>, 5> kWindowOperations{{
    {"minimize", ShellOperation::kWindowMinimize},
    {"unminimize", ShellOperation::kWindowUnminimize},
    {"close", ShellOperation::kWindowClose},
    {"set_focus", ShellOperation::kWindowSetFocus},
    {"start_dragging", ShellOperation::kWindowStartDragging},
}};

}  // namespace

// Keys that a kind does not use are ignored, so {"kind":"app","op":"version","cmd":"x"} is still a
// version request.
std::expected<PageRequest, std::string> parse_page_request(std::string_view json) {
  // Checked before parsing, so an oversized text costs no parse. Exactly 65536 bytes still passes.
  if (json.size() > kMaxRequestBytes) {
    return std::unexpected(str_cat("the request is larger than ", kMaxRequestBytes, " bytes"));
  }
  auto parsed = json::parse(json);
  if (!parsed) return std::unexpected(str_cat("the request is not JSON: ", parsed.error()));
  if (!parsed->is_object()) return std::unexpected(std::string("the request must be an object"));
  const boost::json::object& request = parsed->get_object();

  const auto kind_field = text_field(request, "kind");
  if (!kind_field) return std::unexpected(kind_field.error());
  const std::string_view kind = *kind_field;
  if (kind == "invoke") {
    const auto command = text_field(request, "cmd");
    if (!command) return std::unexpected(command.error());
    // The name is copied because the view dies with the parsed document when this function
    // returns. Without "args" the object stays empty; "args":null is present but no object, so it
    // is refused.
    InvokeRequest invoke{std::string(*command), {}};
    if (const boost::json::value* args = request.if_contains("args"); args != nullptr) {
      if (!args->is_object()) return std::unexpected(std::string("\"args\" must be an object"));
      invoke.args = args->get_object();
    }
    return invoke;
  }
  if (kind == "listen") {
    const auto event = text_field(request, "event");
    if (!event) return std::unexpected(event.error());
    return ListenRequest{std::string(*event)};
  }
  // An unknown kind is refused before op is read, so the error names the kind even when op is
  // missing too.
  if (kind != "app" && kind != "window") {
    return std::unexpected(str_cat("unknown request kind \"", kind, "\""));
  }
  const auto op = text_field(request, "op");
  if (!op) return std::unexpected(op.error());
  if (kind == "app") {
    if (*op == "version") return ShellRequest{ShellOperation::kAppVersion};
    if (*op == "website") return ShellRequest{ShellOperation::kAppWebsite};
    return std::unexpected(str_cat("unknown app operation \"", *op, "\""));
  }
  for (const auto& [name, operation] : kWindowOperations) {
    if (name == *op) return ShellRequest{operation};
  }
  return std::unexpected(str_cat("unknown window operation \"", *op, "\""));
}

Target target_of(const PageRequest& request) {
  if (const auto* invoke = std::get_if<InvokeRequest>(&request)) {
    return Target::command(invoke->command);
  }
  // The event name is not part of the target: one permission covers listening to whatever event is
  // named.
  if (std::holds_alternative<ListenRequest>(request)) return Target::shell(ShellOperation::kListen);
  // Only ShellRequest is left at this point. A new alternative in the variant needs its own branch
  // above, or std::get throws.
  return Target::shell(std::get<ShellRequest>(request).operation);
}

std::string ok_reply(const boost::json::value& value) {
  return json::serialize(boost::json::object{{"ok", value}});
}

std::string error_reply(const boost::json::value& error) {
  return json::serialize(boost::json::object{{"err", error}});
}

}  // namespace orv::bridge
