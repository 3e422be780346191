// A seam for tests and fuzzing only: steps 4 to 19 of the pointer verification, as if the
// signature had verified with the key `key_id`. The launcher never calls it; only
// verify_pointer (after steps 1-3) does. Not part of the interface for the core's callers.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "verify/pointer.hpp"

namespace orv::pointer_internal {

std::expected<VerifiedPointer, TrustError> check_signed_content(std::string_view pointer_bytes,
                                                                std::string_view key_id,
                                                                std::string_view channel,
                                                                std::uint64_t now,
                                                                std::uint64_t last_seq);

}  // namespace orv::pointer_internal
