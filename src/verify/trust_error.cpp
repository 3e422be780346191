#include "verify/trust_error.hpp"

#include "base/quoted.hpp"

namespace orv {

std::string TrustError::display() const {
  switch (kind) {
    case Kind::Signature:
      return "signature: " + message;
    case Kind::Replayed:
      return "seq " + std::to_string(got) + " is lower than the last seen " + std::to_string(seen) +
             " (replayed pointer)";
    case Kind::Expired:
      return "pointer expired at " + message;
    case Kind::Invalid:
      return message;
  }
  return message;
}

std::string TrustError::diagnostic() const {
  switch (kind) {
    case Kind::Signature:
      return "Signature(" + quoted(message) + ")";
    case Kind::Replayed:
      return "Replayed { seen: " + std::to_string(seen) + ", got: " + std::to_string(got) + " }";
    case Kind::Expired:
      return "Expired(" + quoted(message) + ")";
    case Kind::Invalid:
      return "Invalid(" + quoted(message) + ")";
  }
  return message;
}

}  // namespace orv
