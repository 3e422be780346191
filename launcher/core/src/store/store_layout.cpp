/*
 * Creates the fixed folders of the data folder in list order and stops at the first failure,
 * handing back its error; folders already made stay.
 */
#include "store/store_layout.hpp"

#include <array>
#include <string_view>

namespace orv {

OsResult<void> create_store_folders(Platform& platform, const std::filesystem::path& data_folder) {
  static constexpr std::array<std::string_view, 5> kFolders = {"store/tmp", "manifests", "releases",
                                                               "user", "logs"};
  for (const std::string_view folder : kFolders) {
    if (auto created = platform.create_dirs(data_folder / folder); !created) return created;
  }
  return {};
}

}  // namespace orv
