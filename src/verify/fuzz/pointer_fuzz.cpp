// Fuzzes the pointer verification. The signature check cannot be passed by random bytes, so
// the harness calls the test-only seam pointer_internal::check_signed_content (steps 4-19)
// directly, and verify_pointer itself with the input as signature text (steps 1-3).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "verify/pointer.hpp"
#include "verify/pointer_internal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (size > orv::kPointerBodyLimit) return -1;
  static constexpr std::uint64_t kNow = 1797292800;  // 2026-12-15T00:00:00Z
  [[maybe_unused]] const auto r1 =
      orv::pointer_internal::check_signed_content(input, "fuzz", "alpha", kNow, 7);
  [[maybe_unused]] const auto r2 =
      orv::pointer_internal::check_signed_content(input, "fuzz", "alpha", UINT64_MAX, 0);
  [[maybe_unused]] const auto r3 = orv::parse_timestamp(input);
  [[maybe_unused]] const auto r4 = orv::parse_version(input);
  [[maybe_unused]] const auto r5 = orv::is_mirror_url(input);
  [[maybe_unused]] const auto r6 = orv::is_release_name(input);
  if (size <= orv::kSignatureBodyLimit) {
    static const orv::EmbeddedKey kKeys[] = {
        {"release-1", {0xf6, 0x96, 0x17, 0xa1, 0xc3, 0x54, 0xa8, 0x30, 0x11, 0x21, 0x22,
                       0x41, 0x15, 0xf0, 0x65, 0xfe, 0x9c, 0xb0, 0x13, 0x0d, 0x8f, 0x34,
                       0x8b, 0x34, 0x32, 0x33, 0x29, 0xe1, 0x26, 0x35, 0x28, 0xcb}},
        {"zero", {}}};
    [[maybe_unused]] const auto r7 = orv::verify_pointer("{}", input, kKeys, "alpha", kNow, 0);
  }
  return 0;
}
