/*
 * Turns a TrustError into text by visiting the variant with one lambda per kind. The display form
 * is a readable sentence; the diagnostic form names the kind and passes message texts through
 * quoted().
 */
#include "verify/trust_error.hpp"

#include "base/quoted.hpp"

namespace orv {

namespace {

// Merges the lambdas into one callable, so overload resolution picks the one for the kind held.
// None of them is generic: a kind added to TrustError without its lambda stops the build.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string display(const TrustError& error) {
  return std::visit(
      Overloaded{
          [](const trust_error::Signature& e) { return "signature: " + e.message; },
          [](const trust_error::Replayed& e) {
            return "seq " + std::to_string(e.got) + " is lower than the last seen " +
                   std::to_string(e.seen) + " (replayed pointer)";
          },
          [](const trust_error::Expired& e) { return "pointer expired at " + e.expires; },
          [](const trust_error::Invalid& e) { return e.message; },
      },
      error);
}

std::string diagnostic(const TrustError& error) {
  return std::visit(
      Overloaded{
          [](const trust_error::Signature& e) { return "Signature(" + quoted(e.message) + ")"; },
          [](const trust_error::Replayed& e) {
            return "Replayed { seen: " + std::to_string(e.seen) +
                   ", got: " + std::to_string(e.got) + " }";
          },
          [](const trust_error::Expired& e) { return "Expired(" + quoted(e.expires) + ")"; },
          [](const trust_error::Invalid& e) { return "Invalid(" + quoted(e.message) + ")"; },
      },
      error);
}

}  // namespace orv
