// Sums of sizes that stop at the largest value instead of wrapping around. Sizes come from
// manifests and folders and may be anything up to 64 bits: a sum that wrapped would let a
// download or a copy fill the disk while the space check says it fits.
#pragma once

#include <cstdint>
#include <limits>

namespace orv {

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

}  // namespace orv
