// Whether a folder suits the game: not a root, not on the network, not synced by a cloud
// client, not one of the system's own folders. The settings view shows the current folder's
// check; a folder move refuses any folder with a warning.
//
// Thread contract: free functions; safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/open_folder.hpp"
#include "platform/platform.hpp"

namespace orv {

// The warnings for `folder`, in a fixed order; empty when it suits.
std::vector<std::string> folder_warnings(Platform& platform, const std::filesystem::path& folder);

// The current game folder: writable, free space (none when unknown), warnings.
FolderCheck check_folder(OpenFolder& folder);

}  // namespace orv
