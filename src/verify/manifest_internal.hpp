// Inside the verify library only: the reference validation over a generic JSON value (the
// document read into a tree first, the plainest reading), for tests and fuzzing, and the
// entry rules both validations share. validate_manifest streams instead, for time and memory;
// both must give the same result for every input. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "verify/manifest.hpp"

namespace orv::manifest_internal {

std::expected<Manifest, TrustError> validate_manifest_reference(std::string_view bytes,
                                                                std::string_view expected_sha256,
                                                                std::string_view expected_release);

// A chunk list is a 72-byte header and one 40-byte record per chunk, with at least one chunk
// and at most one more than a file of `file_size` bytes holds with 64-byte chunks, the
// smallest minimum any list may use. A pinned size outside that can name no list the store
// would accept, so the manifest that pins it is refused before anything is fetched by it.
bool is_chunk_list_size_ok(std::uint64_t list_size, std::uint64_t file_size);

}  // namespace orv::manifest_internal
