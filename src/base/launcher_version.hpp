// The running launcher's version, MAJOR.MINOR.PATCH.
//
// It lives in a translation unit of its own so that a test build can link a second launcher
// that reports another version (to update from one to the other) without compiling anything
// else twice.
//
// Thread contract: pure function.
#pragma once

#include <string_view>

namespace orv {

std::string_view launcher_version();

}  // namespace orv
