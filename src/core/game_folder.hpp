// Choosing and remembering the game folder, and probing whether a folder is writable.
// "game.location" holds the game folder's path as UTF-16LE code units without byte-order
// mark or terminator; without it the game lives in the default folder. Where both are
// depends on the install (LauncherPlaces).
//
// Thread contract: free functions; safe from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace orv {

// The folder holding the running launcher (where "settings.json" is read), or "exe has no
// folder".
[[nodiscard]] std::expected<std::filesystem::path, std::string> launcher_folder(Platform& platform);

// Where the launcher keeps the game and what it remembers about it between starts.
struct LauncherPlaces {
  std::filesystem::path location_folder;  // holds "game.location"
  std::filesystem::path default_game;     // the game folder when "game.location" names none
  bool operator==(const LauncherPlaces&) const = default;
};

// A program unpacked into a folder of the player's keeps everything beside itself, so the
// folder can be carried around whole. One installed for the whole system (in a folder the
// player cannot write to, or one of the system's own) must not write beside itself, and
// keeps its files in the player's own folders instead.
enum class InstallKind { kPortable, kSystem };

// The environment values the player's own folders are named by; none when unset.
struct UserFolderVariables {
  std::optional<std::string> home;
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> xdg_config_home;
};

// The places of a launcher in `program_folder`. Portable: "game.location" and "game" beside
// the program. System: "game.location" in "$XDG_CONFIG_HOME/orvandale-online" and the game
// in "$XDG_DATA_HOME/orvandale-online/game", each variable replaced by "$HOME/.config" and
// "$HOME/.local/share" when it is unset or not an absolute path (the base directory rules).
// An error when a system install needs HOME and it is not an absolute path.
[[nodiscard]] std::expected<LauncherPlaces, std::string> launcher_places_for(
    const std::filesystem::path& program_folder, InstallKind kind,
    const UserFolderVariables& variables);

// How the launcher in `program_folder` is installed: for the whole system when the folder is
// not writable or lies in one of the system's own folders (root may write anywhere), else
// portable.
InstallKind install_kind(Platform& platform, const std::filesystem::path& program_folder);

// The running launcher's places: its program folder judged with Platform::is_writable_folder
// and Platform::system_places, the variables read from this process's environment. Whatever
// reads or writes "game.location" or opens the default folder gets its places from here.
[[nodiscard]] std::expected<LauncherPlaces, std::string> launcher_places(Platform& platform);

// Creates `folder` with its parents, then writes and deletes ".write-probe" in it; true
// when creating the folder and the file and writing to it all worked.
bool write_probe(Platform& platform, const std::filesystem::path& folder);

// Whether remember_game_folder can record `game_folder`: the default folder always, any
// other one when "game.location" holding it reads back as exactly that path (valid UTF-8,
// absolute, no white space or byte-order mark at either end that the reading would trim).
bool can_remember_game_folder(Platform& platform, const LauncherPlaces& places,
                              const std::filesystem::path& game_folder);

// Records `game_folder` in "game.location" (written atomically through "game.tmp~" and
// flushed), or deletes that file when `game_folder` is the default folder (same_folder).
// The location folder must exist.
[[nodiscard]] OsResult<void> remember_game_folder(Platform& platform, const LauncherPlaces& places,
                                                  const std::filesystem::path& game_folder);

// The game folder to open at start: the one "game.location" names when that file holds a
// usable absolute path, else the default folder.
std::filesystem::path choose_game_folder(Platform& platform, const LauncherPlaces& places);

// The folder that the bytes of a "game.location" name, or none when they are not usable:
// an odd or zero length, invalid UTF-16LE, or text that (without leading byte-order marks
// and surrounding white space) is not an absolute path below a root or holds a NUL.
std::optional<std::filesystem::path> parse_game_location(std::string_view bytes);

// The bytes "game.location" holds for `game_folder`: its UTF-16LE code units. None when the
// path is not valid UTF-8, since the file holds text.
std::optional<std::string> format_game_location(const std::filesystem::path& game_folder);

// Folder comparisons as the file system makes them. Two paths that both exist are one
// folder when they lead to one entry (Platform::file_id: a link, or a file system that
// ignores case, may make two spellings one). Otherwise they compare component by
// component, ignoring spelling (doubled or trailing separators, "." components) and, only
// where the system's names ignore it (Platform::name_case), letter case (full Unicode
// lower-casing): on Linux "Game" and "game" are two folders.
bool same_folder(Platform& platform, const std::filesystem::path& a,
                 const std::filesystem::path& b);
// Whether `inner` is `outer` or lies below it: by the same comparison of components, or
// because one of the existing folders on `inner`'s way is `outer`.
bool folder_inside(Platform& platform, const std::filesystem::path& inner,
                   const std::filesystem::path& outer);

inline constexpr std::string_view kGameFolderNotText =
    "the game folder's path is not valid UTF-8, so the launcher can neither show nor remember it";

}  // namespace orv
