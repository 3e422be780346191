/*
 * Returns the version text that ORV_LAUNCHER_VERSION supplies at compile time.
 */
#include "base/launcher_version.hpp"

namespace orv {

std::string_view launcher_version() { return ORV_LAUNCHER_VERSION; }

}  // namespace orv
