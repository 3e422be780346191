// Moving the game to another folder: adopting a folder that already holds game data, or
// moving the game into an empty folder by renames (same file system) or by a verified copy
// whose release folders are rebuilt as links into the new store (another file system).
// The shell remembers the new folder and opens a new Core on it; the old Core refuses all
// further work once the game has left it.
//
// Thread contract: move_game_folder runs on a command worker thread and takes the work lock;
// remove_game_data is a free function safe from any thread.
#pragma once

#include <expected>
#include <filesystem>

#include "core/core.hpp"

namespace orv {

enum class RemoveLock { kNo, kYes };

[[nodiscard]] std::expected<FolderMove, CoreError> move_game_folder(
    Core& core, const std::filesystem::path& new_folder);

// Deletes the game data entries of `folder`, ignoring errors; with the lock, also the lock
// file and then the folder itself when nothing else is left in it.
void remove_game_data(Platform& platform, const std::filesystem::path& folder, RemoveLock lock);

}  // namespace orv
