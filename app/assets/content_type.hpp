// The media type each kind of page file is served with. Shared by the build-time packer,
// which refuses a file it cannot type, and by the table it generates.
#pragma once

#include <optional>
#include <string_view>

namespace orv::assets {

// By the path's extension; nullopt for an extension the page does not use.
std::optional<std::string_view> content_type_for_path(std::string_view path);

}  // namespace orv::assets
