// Removing the game from its folder when the player asks for it: what the launcher put in the
// game folder is measured, then removed through a Subtree, and the folder is left as a first
// start finds it, with nothing installed. The game's own "user" folder (the player's saves
// and the game's settings) goes only when the player asks for that too.
//
// Thread contract: uninstall_space may run on any thread, beside anything else; uninstall
// runs on a worker thread and takes the work lock and the no-game claim itself.
#pragma once

#include <expected>

#include "core/core.hpp"
#include "core/open_folder.hpp"

namespace orv {

// What uninstall() would free now, each file counted once however many names it has (a
// release file is a second name of its blob in the store), a link inside the folder as
// nothing. Fails only when the game folder cannot be opened or listed.
[[nodiscard]] std::expected<UninstallSpace, CoreError> uninstall_space(OpenFolder& folder);

// Removes the store, the manifests, the release folders, the logs and the state's leftovers
// (and the "user" folder with UserFolder::kRemove), links inside the folder as links, never
// what they lead to; entries the launcher did not make stay. The state is reset first, so
// that a stop half-way leaves a folder with nothing installed, whose leftovers the next
// install's garbage collection takes; it keeps the channel and the highest pointer sequence
// number, so an older pointer replayed to the reinstall is still refused. The folder's
// layout is made again for the next install. GameRunning while the game runs or starts, Busy
// while other work holds the folder; Blocked with the first entry that could not be removed
// (the others are removed still).
[[nodiscard]] std::expected<UninstallReport, CoreError> uninstall(OpenFolder& folder,
                                                                  UserFolder user);

}  // namespace orv
