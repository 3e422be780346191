// What each window's page may ask for, as data: a set of named allow-/deny- permissions
// over the commands and the shell's own operations, and per window the permissions granted.
// Built once at start; afterwards read-only, so any thread may check.
#pragma once

#include <expected>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv::bridge {

// The shell's own operations the page may be granted; the folder dialog and the updater
// are deliberately not among them: the shell uses those itself on the page's behalf.
enum class ShellOperation {
  kAppVersion,
  kAppWebsite,
  kListen,
  kWindowClose,
  kWindowMinimize,
  kWindowUnminimize,
  kWindowSetFocus,
  kWindowStartDragging,
};

// One thing a page asks to do: a command by name, or a shell operation.
struct Target {
  enum class Kind { kCommand, kShell };
  Kind kind;
  std::string name;  // the command's name, or the operation's ("window-close")

  static Target command(std::string_view name);
  static Target shell(ShellOperation operation);
  friend bool operator<(const Target& a, const Target& b) {
    return a.kind != b.kind ? a.kind < b.kind : a.name < b.name;
  }
};

enum class Effect { kAllow, kDeny };

struct Permission {
  std::string id;  // "allow-play-previous", "deny-window-close"
  Effect effect;
  Target target;
};

// Every permission there is: an allowing and a denying one for each of the fifteen commands
// (the command's name with dashes for underscores) and for each shell operation.
std::span<const Permission> all_permissions();

// A window and the permissions granted to it.
struct WindowGrant {
  std::string window;
  std::vector<std::string> permissions;
};

// The launcher's one window, "main": every allowing permission.
WindowGrant main_window_grant();

class PermissionCheck {
 public:
  // Fails when a grant names a permission that does not exist, so a typo cannot silently
  // take a command away from the page or leave one it should not have.
  [[nodiscard]] static std::expected<PermissionCheck, std::string> from_grants(
      std::span<const WindowGrant> grants);

  // True when `window` holds an allowing permission for `target` and no denying one.
  [[nodiscard]] bool allows(std::string_view window, const Target& target) const;

 private:
  struct Decision {
    std::set<Target> allowed;
    std::set<Target> denied;
  };
  std::map<std::string, Decision, std::less<>> windows_;
};

}  // namespace orv::bridge
