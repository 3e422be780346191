// The embedded updater key: the minisign public key that signs the launcher's own
// executables, compiled in from the CMake cache variable ORVANDALE_UPDATER_KEY (the public key
// file's text as one base64 string). A public key only: no signing key is ever compiled in.
//
// Thread contract: embedded_updater_key() is safe from any thread; the key is read-only.
#pragma once

#include <string_view>

#include "verify/minisign.hpp"

namespace orv {

// The text as built.
std::string_view embedded_updater_key_text();

// The key, parsed on first use. A malformed key is a build defect: its error text goes to
// stderr and the process exits with status 70, so programs that call it at start show the
// defect at once.
const minisign::PublicKey& embedded_updater_key();

}  // namespace orv
