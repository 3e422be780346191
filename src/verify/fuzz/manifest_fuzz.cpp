// Fuzzes the manifest validation past its hash test (the harness pins the input's own hash),
// the direct read with its duplicate-key check, and the path rule. The streaming validation
// must agree exactly with the reference over a generic JSON value, and with the direct read
// where both succeed, in every field of the record (an entry's chunk list included, through
// Manifest's operator==); a difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/sha256.hpp"
#include "verify/manifest.hpp"
#include "verify/manifest_internal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string hash = orv::sha256_hex(input);
  const auto streamed = orv::validate_manifest(input, hash, "0.7.0-1234");
  const auto reference =
      orv::manifest_internal::validate_manifest_reference(input, hash, "0.7.0-1234");
  const bool same = streamed.has_value() == reference.has_value() &&
                    (streamed ? *streamed == *reference : streamed.error() == reference.error());
  if (!same) {
    std::fprintf(stderr, "streamed: %s\nreference: %s\n",
                 streamed ? "valid" : orv::display(streamed.error()).c_str(),
                 reference ? "valid" : orv::display(reference.error()).c_str());
    std::abort();
  }
  // A manifest that validates and also reads directly (no repeated keys) reads the same.
  const auto direct = orv::read_manifest(input);
  if (streamed && direct && !(*streamed == *direct)) {
    std::fprintf(stderr, "direct read differs from the validated manifest\n");
    std::abort();
  }
  [[maybe_unused]] const auto r2 = orv::is_safe_path(input);
  return 0;
}
