/*
 * Holds the updater key compiled into the program, both as the text it was built with and as a key
 * that is parsed and checked once, at the first call.
 */
#include "verify/updater_key.hpp"

#include <cstdio>
#include <cstdlib>

namespace orv {

namespace {

#include "verify/updater_key.inc"

}  // namespace

std::string_view embedded_updater_key_text() { return kUpdaterKeyText; }

const minisign::PublicKey& embedded_updater_key() {
  static const minisign::PublicKey key = [] {
    auto parsed = minisign::parse_encoded_public_key(kUpdaterKeyText);
    // There is no caller to report to: every later use of the key would fail, so the process ends
    // here.
    if (!parsed) {
      const std::string text = "ORVANDALE_UPDATER_KEY: " + display(parsed.error());
      std::fprintf(stderr, "%s\n", text.c_str());
      std::fflush(stderr);
      // _Exit runs no destructors or exit handlers.
      std::_Exit(70);
    }
    return *parsed;
  }();
  return key;
}

}  // namespace orv
