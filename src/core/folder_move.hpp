// Moving the game to another folder: adopting a folder that already holds game data, or
// moving the game into an empty folder. The move makes a complete replica there and leaves
// the old folder whole: on the same drive every file is hard-linked (nothing is copied, the
// work is one link per file); on another drive, or where links are refused, the game is
// copied and its release folders rebuilt as links into the new store. Every file copied and
// folder made is flushed, and the state is written last, so the replica counts as game data
// only once it is complete on the disk. The caller (change_game_folder, core.hpp) remembers the new
// folder and only then removes the old folder's data; the old OpenFolder refuses all further work
// once the move succeeded.
//
// Thread contract: move_game_folder runs on a command worker thread and takes the work lock;
// remove_game_data is a free function safe from any thread.
#pragma once

#include <expected>
#include <filesystem>

#include "core/open_folder.hpp"

namespace orv {

enum class RemoveLock { kNo, kYes };

// Checks `new_folder` and adopts it or makes the replica there; a failed replica is removed
// again and the old folder is as it was.
[[nodiscard]] std::expected<FolderMove, CoreError> move_game_folder(
    OpenFolder& folder, const std::filesystem::path& new_folder);

// Deletes the game data entries of `folder`, ignoring errors; with the lock, also the lock
// file and then the folder itself when nothing else is left in it.
void remove_game_data(Platform& platform, const std::filesystem::path& folder, RemoveLock lock);

}  // namespace orv
