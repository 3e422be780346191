// The generated table behind assets.hpp (written by embed_assets at build time).
#pragma once

#include <span>

#include "assets/assets.hpp"

namespace orv::assets {

std::span<const Asset> table();

}  // namespace orv::assets
