// A seam for tests and fuzzing only: the reference validation over a generic
// JSON value (the document read into a tree first, the plainest reading). validate_manifest
// streams instead, for time and memory; both must give the same result for every input.
#pragma once

#include <expected>
#include <string_view>

#include "verify/manifest.hpp"

namespace orv::manifest_internal {

std::expected<Manifest, TrustError> validate_manifest_reference(std::string_view bytes,
                                                                std::string_view expected_sha256,
                                                                std::string_view expected_release);

}  // namespace orv::manifest_internal
