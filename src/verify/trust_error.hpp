// The result of a failed verification of a channel pointer, a release manifest, a minisign
// signature or the launcher's update document: four kinds, each with a display text and a
// diagnostic form for log lines.
//
// Thread contract: plain values.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace orv {

namespace trust_error {
struct Signature {
  std::string message;
  bool operator==(const Signature&) const = default;
};
struct Replayed {
  std::uint64_t seen = 0;  // the highest number accepted before
  std::uint64_t got = 0;   // the pointer's `seq`
  bool operator==(const Replayed&) const = default;
};
struct Expired {
  std::string expires;  // the pointer's `expires` text
  bool operator==(const Expired&) const = default;
};
struct Invalid {
  std::string message;
  bool operator==(const Invalid&) const = default;
};
}  // namespace trust_error

using TrustError = std::variant<trust_error::Signature, trust_error::Replayed, trust_error::Expired,
                                trust_error::Invalid>;

// "signature: {}", "seq {} is lower than the last seen {} (replayed pointer)",
// "pointer expired at {}", or the message alone.
std::string display(const TrustError& error);
// Signature("..."), Replayed { seen: 7, got: 6 }, Expired("..."), Invalid("...").
std::string diagnostic(const TrustError& error);

}  // namespace orv
