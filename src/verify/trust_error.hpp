// The result of a failed verification of a channel pointer, a release manifest, a minisign
// signature or the launcher's update document: four cases, each with a display text and a
// diagnostic form for log lines.
//
// Thread contract: plain values.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace orv {

struct TrustError {
  enum class Kind { Signature, Replayed, Expired, Invalid };

  Kind kind = Kind::Invalid;
  std::string message;     // Signature, Invalid: the message; Expired: the `expires` text
  std::uint64_t seen = 0;  // Replayed: the highest number accepted before
  std::uint64_t got = 0;   // Replayed: the pointer's `seq`

  static TrustError signature(std::string message) {
    return {Kind::Signature, std::move(message), 0, 0};
  }
  static TrustError replayed(std::uint64_t seen, std::uint64_t got) {
    return {Kind::Replayed, {}, seen, got};
  }
  static TrustError expired(std::string expires) {
    return {Kind::Expired, std::move(expires), 0, 0};
  }
  static TrustError invalid(std::string message) {
    return {Kind::Invalid, std::move(message), 0, 0};
  }

  // "signature: {}", "seq {} is lower than the last seen {} (replayed pointer)",
  // "pointer expired at {}", or the message alone.
  std::string display() const;
  // Signature("..."), Replayed { seen: 7, got: 6 }, Expired("..."), Invalid("...").
  std::string diagnostic() const;

  bool operator==(const TrustError&) const = default;
};

}  // namespace orv
