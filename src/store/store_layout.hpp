// Where the game folder keeps its content: the blob store, its partial downloads, the
// stored manifests, the release folders, the game's own "user" folder and the logs.
//
// Thread contract: free functions; safe from any thread.
#pragma once

#include <filesystem>

#include "platform/platform.hpp"

namespace orv {

// Creates, each with its missing parents and in this order: "store/tmp", "manifests",
// "releases", "user", "logs". Stops at the first failure. A link in place of one of these
// folders (or of "store") is replaced by a folder, never followed.
[[nodiscard]] OsResult<void> create_store_folders(Platform& platform,
                                                  const std::filesystem::path& data_folder);

}  // namespace orv
