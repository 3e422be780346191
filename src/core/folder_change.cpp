#include "base/path_text.hpp"
#include "base/str_cat.hpp"
#include "core/core.hpp"
#include "core/folder_move.hpp"
#include "core/game_folder.hpp"
#include "core/open_folder.hpp"

namespace orv {

namespace {

constexpr std::string_view kCannotRemember =
    "the launcher cannot remember a folder whose path is not valid UTF-8 or begins or ends "
    "with white space";

}  // namespace

std::expected<LauncherPlaces, CoreError> prepare_folder_change(Platform& platform) {
  auto places = launcher_places(platform);
  if (!places) return std::unexpected(error::Io{places.error()});
  // The probe also makes the folder, which a system install's player may not have yet.
  if (!write_probe(platform, places->location_folder)) {
    return std::unexpected(error::Refused{
        str_cat("the folder ", path_text(places->location_folder),
                " is not writable, so the launcher cannot remember a new game folder")});
  }
  return std::move(*places);
}

std::expected<FolderMove, CoreError> change_game_folder(std::shared_ptr<Core> core,
                                                        const LauncherPlaces& places,
                                                        const std::filesystem::path& chosen,
                                                        const OpenGameFolder& open,
                                                        const PlaceCore& place) {
  Platform& platform = core->platform();
  // Found out afterwards, a folder that cannot be remembered would leave the game moved
  // to a place the next start does not know.
  if (!can_remember_game_folder(platform, places, chosen)) {
    return std::unexpected(error::Refused{std::string(kCannotRemember)});
  }
  auto move = move_game_folder(CoreInternals::folder(*core), chosen);
  if (!move) return std::unexpected(move.error());
  const bool moved = move->kind == FolderMoveKind::kEmpty;

  auto opened = open(move->to);
  if (!moved && !opened) return std::unexpected(opened.error());
  auto remembered = remember_game_folder(platform, places, move->to);
  if (!moved && !remembered) {
    return std::unexpected(
        error::Io{str_cat("remember the new game folder: ", remembered.error().text)});
  }

  const std::shared_ptr<Core> now = opened ? *opened : nullptr;
  place(std::move(opened));
  core.reset();  // the old folder's lock ends here, unless a command still runs on it
  // Until the new folder is remembered, the old one is what the next start opens: its data
  // stays whole then, and goes only once the new folder is complete and known.
  if (moved && remembered) remove_game_data(platform, move->from, RemoveLock::kYes);
  if (now) {
    now->log(LogLevel::kInfo, str_cat("game folder changed from ", move->from, " to ", move->to,
                                      " (", moved ? "Empty" : "Existing",
                                      ", copied: ", move->copied ? "true" : "false", ")"));
  }
  if (!remembered) {
    return std::unexpected(
        error::Io{str_cat("the files moved to ", move->to,
                          " but the launcher could not remember it: ", remembered.error().text)});
  }
  return std::move(*move);
}

std::expected<FolderMove, CoreError> switch_game_folder(
    Platform& platform, const LauncherPlaces& places, const std::filesystem::path& from,
    const std::filesystem::path& chosen, const OpenGameFolder& open, const PlaceCore& place) {
  if (!can_remember_game_folder(platform, places, chosen)) {
    return std::unexpected(error::Refused{std::string(kCannotRemember)});
  }
  auto opened = open(chosen);
  if (!opened) return std::unexpected(opened.error());
  if (auto remembered = remember_game_folder(platform, places, chosen); !remembered) {
    return std::unexpected(
        error::Io{str_cat("remember the new game folder: ", remembered.error().text)});
  }
  const std::shared_ptr<Core> now = *opened;
  FolderMove move{
      .from = path_text(from),
      .to = path_text(chosen),
      .kind = now->status().installed ? FolderMoveKind::kExisting : FolderMoveKind::kEmpty,
      .copied = false};
  place(std::move(opened));
  now->log(LogLevel::kInfo, str_cat("game folder changed from ", move.from, " to ", move.to,
                                    " (the old folder could not be opened; nothing was moved)"));
  return move;
}

}  // namespace orv
