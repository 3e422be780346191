// Changing the game folder as the player asks for it, written once for every shell that
// offers it (the window, orvandale-cli): the checks before a folder is picked, then the move,
// the new folder opened and remembered, the new core put in place of the old one, the old
// folder cleaned up and the change logged. The old folder's data is removed only after the
// new folder is complete on the disk and remembered, so whenever the launcher is stopped,
// the folder "game.location" names holds a complete game.
//
// Thread contract: run on a command worker thread, one change at a time; the callbacks run
// on the calling thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/core.hpp"

namespace orv {

// Opens a game folder as the shell does at start-up (same configuration and event sink).
using OpenGameFolder = std::function<std::expected<std::shared_ptr<Core>, CoreError>(
    const std::filesystem::path& folder)>;
// Puts the outcome of opening the new folder (a core, or the error every later command
// answers with) where the shell keeps its core, in place of the old one.
using PlaceCore = std::function<void(std::expected<std::shared_ptr<Core>, CoreError> opened)>;

// Before the folder picker: the launcher's own folder, which must be writable to remember a
// new game folder (Refused otherwise; Io when it cannot be found).
[[nodiscard]] std::expected<std::filesystem::path, CoreError> prepare_folder_change(
    Platform& platform);

// Moves or switches the game from `core`'s folder to `chosen` and remembers it in
// `launcher_folder`. Refused before anything happens when `chosen` could not be remembered.
// `core` is let go before the old folder is cleaned up, so that its folder lock ends there
// unless someone else still holds it.
[[nodiscard]] std::expected<FolderMove, CoreError> change_game_folder(
    std::shared_ptr<Core> core, const std::filesystem::path& launcher_folder,
    const std::filesystem::path& chosen, const OpenGameFolder& open, const PlaceCore& place);

}  // namespace orv
