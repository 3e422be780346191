/*
 * Builds a list of warnings by running a path through independent rules, so one folder can collect
 * several and the rule order decides which comes first. move_game_folder refuses with that first
 * entry, while check_folder returns the whole list beside a write probe and the free space.
 */
#include "core/folder_checks.hpp"

#include <cstdlib>

#include "base/path_text.hpp"
#include "base/unicode.hpp"
#include "core/game_folder.hpp"

namespace orv {

namespace {

// Environment values that name folders a sync client owns. Unset or empty values name none.
constexpr const char* kSyncedFolderVariables[] = {"OneDrive", "OneDriveConsumer",
                                                  "OneDriveCommercial"};

bool inside_variable_folder(Platform& platform, const std::filesystem::path& folder,
                            const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' && folder_inside(platform, folder, value);
}

}  // namespace

std::vector<std::string> folder_warnings(Platform& platform, const std::filesystem::path& folder) {
  // The only rule that ends the check: "games/orvandale" gets this warning alone.
  if (!folder.is_absolute()) return {"not a full path"};
  std::vector<std::string> warnings;
  // "/" has an empty relative path, so both tests hold; "/opt" has the filename "opt" and passes.
  if (!folder.relative_path().has_filename() && !folder.relative_path().has_parent_path()) {
    warnings.emplace_back("a drive root cannot be the game folder; create a folder on it");
  }
  if (platform.is_network_folder(folder)) {
    warnings.emplace_back("network folders are not supported");
  }
  // The name counts anywhere in the path, even with no variable set, as in
  // "/home/ann/onedrive-sync/g".
  bool synced = unicode::to_lower(path_text(folder)).find("onedrive") != std::string::npos;
  for (const char* variable : kSyncedFolderVariables) {
    synced = synced || inside_variable_folder(platform, folder, variable);
  }
  if (synced) warnings.emplace_back("the folder is synced by OneDrive");
  for (const SystemPlace& place : platform.system_places()) {
    // Places may share one warning text, which is listed once.
    if (folder_inside(platform, folder, place.folder) &&
        std::find(warnings.begin(), warnings.end(), place.warning) == warnings.end()) {
      warnings.push_back(place.warning);
    }
  }
  return warnings;
}

FolderCheck check_folder(OpenFolder& folder) {
  Platform& platform = folder.platform();
  FolderCheck check;
  check.writable = write_probe(platform, folder.game_folder());
  if (auto free = platform.free_space(folder.game_folder())) check.free_bytes = *free;
  check.warnings = folder_warnings(platform, folder.game_folder());
  return check;
}

}  // namespace orv
