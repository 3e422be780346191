// Fuzzes the manifest validation past its hash test (the harness pins the input's own hash),
// the direct read with its duplicate-key check, and the path rule.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "verify/manifest.hpp"
#include "verify/sha256.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)orv::validate_manifest(input, orv::sha256_hex(input), "0.7.0-1234");
  (void)orv::read_manifest(input);
  (void)orv::is_safe_path(input);
  return 0;
}
