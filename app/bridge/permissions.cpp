/*
 * Derives the full list of permissions from the command table and the shell operations, and
 * answers whether a window may reach a target. Grants name permissions by id; from_grants resolves
 * each id to its target once, so allows only looks targets up in per-window sets. Whatever was not
 * granted is refused, and a denial outweighs an allowance whatever their order.
 */
#include "bridge/permissions.hpp"

#include <algorithm>
#include <array>

#include "base/str_cat.hpp"
#include "commands/command_table.hpp"

namespace orv::bridge {
namespace {

// An operation needs a row here to have a name and permissions. The size must match the rows, as a
// spare one would be zero-filled and produce the id "allow-".
constexpr std::array<std::pair<ShellOperation, std::string_view>, 8> kShellOperations{{
    {ShellOperation::kAppVersion, "app-version"},
    {ShellOperation::kAppWebsite, "app-website"},
    {ShellOperation::kListen, "event-listen"},
    {ShellOperation::kWindowClose, "window-close"},
    {ShellOperation::kWindowMinimize, "window-minimize"},
    {ShellOperation::kWindowUnminimize, "window-unminimize"},
    {ShellOperation::kWindowSetFocus, "window-set-focus"},
    {ShellOperation::kWindowStartDragging, "window-start-dragging"},
}};

// Makes "play_previous" into "play-previous". Two commands differing only in dash and underscore
// would share an id, and from_grants would find just the first.
std::string dashed(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// 18 commands and 8 shell operations make 26 pairs, 52 permissions. The id has dashes, but the
// target keeps the command's own name, which is what requests carry.
std::vector<Permission> build_permissions() {
  std::vector<Permission> out;
  const auto add_pair = [&](std::string_view suffix, const Target& target) {
    out.push_back({str_cat("allow-", suffix), Effect::kAllow, target});
    out.push_back({str_cat("deny-", suffix), Effect::kDeny, target});
  };
  for (const commands::CommandInfo& command : commands::command_table()) {
    add_pair(dashed(command.name), Target::command(command.name));
  }
  for (const auto& [operation, name] : kShellOperations) {
    add_pair(name, Target::shell(operation));
  }
  return out;
}

}  // namespace

Target Target::command(std::string_view name) { return {Kind::kCommand, std::string(name)}; }

Target Target::shell(ShellOperation operation) {
  for (const auto& [op, name] : kShellOperations) {
    if (op == operation) return {Kind::kShell, std::string(name)};
  }
  // An operation without a row gets an empty name. No permission has such a target, so allows
  // refuses it.
  return {Kind::kShell, {}};
}

std::span<const Permission> all_permissions() {
  // Built on the first call, which C++ makes safe across threads, and never changed after, so the
  // spans handed out stay valid.
  static const std::vector<Permission> kAll = build_permissions();
  return kAll;
}

WindowGrant main_window_grant() {
  WindowGrant grant{"main", {}};
  // Follows the table: a command added there is granted to the main window without a change here.
  for (const Permission& permission : all_permissions()) {
    if (permission.effect == Effect::kAllow) grant.permissions.push_back(permission.id);
  }
  return grant;
}

std::expected<PermissionCheck, std::string> PermissionCheck::from_grants(
    std::span<const WindowGrant> grants) {
  PermissionCheck check;
  const auto all = all_permissions();
  for (const WindowGrant& grant : grants) {
    // Looks up or creates the window's entry, so several grants for one window add up instead of
    // replacing each other.
    Decision& decision = check.windows_[grant.window];
    for (const std::string& id : grant.permissions) {
      const auto found =
          std::find_if(all.begin(), all.end(), [&](const Permission& p) { return p.id == id; });
      if (found == all.end()) {
        return std::unexpected(
            str_cat("unknown permission \"", id, "\" for window \"", grant.window, "\""));
      }
      (found->effect == Effect::kAllow ? decision.allowed : decision.denied).insert(found->target);
    }
  }
  return check;
}

bool PermissionCheck::allows(std::string_view window, const Target& target) const {
  const auto it = windows_.find(window);
  if (it == windows_.end()) return false;
  return it->second.allowed.contains(target) && !it->second.denied.contains(target);
}

}  // namespace orv::bridge
