// The signed channel pointer: its record, the strict verification against the
// embedded keys, and the small operations that come with it (timestamps, versions, mirror
// URLs, release names, the content mirror list, the launcher version test).
//
// Thread contract: pure functions over their arguments; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/release_name.hpp"  // is_release_name, the pointer's release rule
#include "verify/keys.hpp"
#include "verify/trust_error.hpp"

namespace orv {

struct Pointer {
  std::int64_t schema = 0;
  std::string channel;
  std::uint64_t seq = 0;
  std::string release;
  std::string manifest_sha256;
  std::string min_launcher;
  std::string issued;
  std::string expires;
  std::vector<std::string> mirrors;
  bool operator==(const Pointer&) const = default;
};

struct VerifiedPointer {
  Pointer pointer;
  std::string key_id;
  bool operator==(const VerifiedPointer&) const = default;
};

inline constexpr std::size_t kPointerBodyLimit = 65536;
inline constexpr std::size_t kSignatureBodyLimit = 1024;
inline constexpr std::int64_t kIssuedClockTolerance = 600;
inline constexpr std::int64_t kMaxPointerLifetime = 5'184'000;

// The 19 verification steps, in order: the signature first (steps 1-3), then the JSON and
// its fields; expiry only for an otherwise valid pointer. `now` is whole seconds since
// 1970-01-01T00:00:00Z (0 when the clock is before it).
std::expected<VerifiedPointer, TrustError> verify_pointer(std::string_view pointer_bytes,
                                                          std::string_view signature_text,
                                                          std::span<const EmbeddedKey> keys,
                                                          std::string_view channel,
                                                          std::uint64_t now,
                                                          std::uint64_t last_seq);

// YYYY-MM-DDTHH:MM:SSZ to seconds since the epoch (days running on past a month's end,
// second 60 allowed), or Invalid "bad timestamp {}".
std::expected<std::int64_t, TrustError> parse_timestamp(std::string_view text);

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  auto operator<=>(const Version&) const = default;
};

// MAJOR.MINOR.PATCH, each part ASCII digits that fit 64 bits, without a leading zero (a
// lone "0" is the number zero); nothing else.
std::optional<Version> parse_version(std::string_view text);

bool is_mirror_url(std::string_view text);

// `mirrors` in order, then every base URL, each kept only at its first occurrence.
std::vector<std::string> content_mirrors(std::span<const std::string> mirrors,
                                         std::span<const std::string> base_urls);

// True when `running` (0.0.0 if it does not parse) is lower than `min_launcher`.
bool is_launcher_outdated(std::string_view min_launcher, std::string_view running);

// The pointer as one JSON object: its nine fields in declaration order, plus `key_id`.
std::string to_json(const VerifiedPointer& verified);

}  // namespace orv
