// The version of the test build's second launcher, the one the self-update tests publish
// and update to. Linked in place of the real version's file; nothing else differs.
#include "base/launcher_version.hpp"

namespace orv {

std::string_view launcher_version() { return "0.7.1"; }

}  // namespace orv
