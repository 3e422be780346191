// Choosing and remembering the game folder, and probing whether a folder is writable.
// The launcher's own folder holds "game.location", the game folder's path as UTF-16LE
// code units without byte-order mark or terminator; without it the game lives in "game"
// beside the launcher.
//
// Thread contract: free functions; safe from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/platform.hpp"

namespace orv {

// The folder holding the running launcher, or "exe has no folder".
[[nodiscard]] std::expected<std::filesystem::path, std::string> launcher_folder(Platform& platform);

// Creates `folder` with its parents, then writes and deletes ".write-probe" in it; true
// when creating the folder and the file and writing to it all worked.
bool write_probe(Platform& platform, const std::filesystem::path& folder);

// Whether remember_game_folder can record `game_folder`: the default folder always, any
// other one when its path is text (valid UTF-8) that "game.location" can hold.
bool can_remember_game_folder(const std::filesystem::path& launcher_folder,
                              const std::filesystem::path& game_folder);

// Records `game_folder` in "game.location" (written atomically through "game.tmp~" and
// flushed), or deletes that file when `game_folder` is the default folder, compared without
// regard to letter case.
[[nodiscard]] OsResult<void> remember_game_folder(Platform& platform,
                                                  const std::filesystem::path& launcher_folder,
                                                  const std::filesystem::path& game_folder);

// The game folder to open at start: the one "game.location" names when that file holds a
// usable absolute path, else "game" in the launcher's folder.
std::filesystem::path choose_game_folder(Platform& platform,
                                         const std::filesystem::path& launcher_folder);

// Folder comparisons that ignore letter case (full Unicode lower-casing) and spelling
// (doubled or trailing separators, "." components), component by component.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether `inner` is `outer` or lies below it.
bool folder_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

// The path as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace orv
