/*
 * Builds permission checks from window grants and asks them about commands and shell operations.
 * What no grant names is refused, a denying permission beats an allowing one, and an unknown
 * permission id makes from_grants() fail instead of being skipped. The list of permission ids is
 * checked on its own, since grants refer to permissions by these texts.
 */
#include "bridge/permissions.hpp"

#include <gtest/gtest.h>

#include "commands/command_table.hpp"

namespace orv::bridge {
namespace {

// For grants that are meant to build: the value is taken out even after the expectation has
// failed. Cases that should be refused call from_grants() directly.
PermissionCheck check_for(std::vector<WindowGrant> grants) {
  auto check = PermissionCheck::from_grants(grants);
  EXPECT_TRUE(check.has_value()) << check.error();
  return *std::move(check);
}

TEST(PermissionsTest, MainWindowMayUseExactlyTheCommandsAndItsEightOperations) {
  const PermissionCheck check = check_for({main_window_grant()});
  // The loop below would pass over an empty table without checking anything, so the size is pinned
  // first; a new command has to be counted here.
  ASSERT_EQ(commands::command_table().size(), 21u);
  for (const commands::CommandInfo& command : commands::command_table()) {
    SCOPED_TRACE(command.name);
    EXPECT_TRUE(check.allows("main", Target::command(command.name)));
  }
  // An enum cannot be walked, so a new ShellOperation must be added to this list by hand.
  for (ShellOperation operation :
       {ShellOperation::kAppVersion, ShellOperation::kAppWebsite, ShellOperation::kListen,
        ShellOperation::kWindowClose, ShellOperation::kWindowMinimize,
        ShellOperation::kWindowUnminimize, ShellOperation::kWindowSetFocus,
        ShellOperation::kWindowStartDragging}) {
    SCOPED_TRACE(Target::shell(operation).name);
    EXPECT_TRUE(check.allows("main", Target::shell(operation)));
  }
  // Names a page might try: the shell's own services, spellings of real commands, nothing.
  for (std::string_view name : {"open_folder_dialog", "updater", "self-update", "Status", "status ",
                                "", "eval", "window-close", "allow-status"}) {
    SCOPED_TRACE(name);
    // "window-close" is a real operation, but the kind is part of a Target, so asking for it as a
    // command finds nothing. "allow-status" is a permission's id, not a command's name.
    EXPECT_FALSE(check.allows("main", Target::command(name)));
  }
  // Built by hand because Target::shell() takes only operations that exist.
  EXPECT_FALSE(check.allows("main", Target{Target::Kind::kShell, "dialog-open"}));
  // A window without a grant may do nothing, not even a command that "main" may call.
  EXPECT_FALSE(check.allows("other", Target::command("status")));
}

TEST(PermissionsTest, NamesEveryCommandWithDashesInAnAllowAndDenyPair) {
  std::set<std::string> ids;
  for (const Permission& permission : all_permissions()) ids.insert(permission.id);
  for (std::string_view id :
       {"allow-account", "deny-account", "allow-change-folder", "deny-change-folder",
        "allow-check-folder", "allow-data-folder", "allow-install", "allow-login", "allow-logout",
        "allow-open-logs", "allow-open-url", "allow-pause", "allow-play", "allow-play-previous",
        "deny-play-previous", "allow-repair", "allow-self-update", "allow-status", "deny-status"}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(ids.contains(std::string(id)));
  }
  EXPECT_EQ(ids.size(), all_permissions().size());  // no id names two things
}

TEST(PermissionsTest, DenyWinsAndUnknownNamesAreRefusedWhenBuilt) {
  // "main" is granted twice and the entries add up: "pause" from the first still holds after the
  // second. The denial comes last in one entry and first in the other, so order does not decide.
  const PermissionCheck check = check_for({{"main", {"allow-status", "deny-status", "allow-pause"}},
                                           {"main", {"deny-window-close", "allow-window-close"}}});
  EXPECT_FALSE(check.allows("main", Target::command("status")));
  EXPECT_TRUE(check.allows("main", Target::command("pause")));
  EXPECT_FALSE(check.allows("main", Target::shell(ShellOperation::kWindowClose)));

  // Near misses: an underscore where the id has a dash, a service that is no shell operation, a
  // prefix without a name, and a name without its prefix.
  for (std::string_view id : {"allow-open_url", "allow-folder-dialog", "allow-", "status"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(PermissionCheck::from_grants(std::vector<WindowGrant>{{"main", {std::string(id)}}})
                     .has_value());
  }
}

}  // namespace
}  // namespace orv::bridge
