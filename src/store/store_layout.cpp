#include "store/store_layout.hpp"

#include <array>
#include <string_view>

#include "base/result.hpp"

namespace orv {

OsResult<void> create_store_folders(Platform& platform, const std::filesystem::path& data_folder) {
  static constexpr std::array<std::string_view, 5> kFolders = {"store/tmp", "manifests", "releases",
                                                               "user", "logs"};
  // The data folder may be reached through links (the player chooses where it lives); the
  // folders inside it are ours, and a link in place of one is replaced by a real folder, so
  // that nothing stored later lands wherever the link leads.
  if (auto created = platform.create_dirs(data_folder); !created) return created;
  ASSIGN_OR_RETURN(auto data, platform.open_subtree(data_folder));
  for (const std::string_view folder : kFolders) {
    if (auto created = data->create_dirs(folder); !created) return created;
  }
  return {};
}

}  // namespace orv
