// verify-pointer: runs verify_pointer with the given keys, channel, clock and last sequence
// number. Success: the verified pointer as one JSON object (nine fields plus key_id), exit 0.
// Failure: the TrustError's display text as one line, exit 1.
#include "base/unicode.hpp"
#include "cli.hpp"
#include "verify/pointer.hpp"

namespace orv::publish {

int run_verify_pointer(std::span<char* const> args) {
  static constexpr FlagSpec kSpecs[] = {{"pointer"}, {"signature"}, {"key", true, true},
                                        {"channel"}, {"now"},       {"last-seq"}};
  const auto flags = parse_flags("verify-pointer", args, kSpecs);
  if (!flags) return kExitUsage;
  std::vector<EmbeddedKey> keys;
  for (const std::string& entry : flags->all("key")) {
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) {
      return usage_error("verify-pointer: --key must be ID=HEX");
    }
    auto key = parse_public_key_hex(std::string_view(entry).substr(eq + 1));
    if (!key)
      return usage_error("verify-pointer: --key " + entry.substr(0, eq) + ": " + key.error());
    keys.push_back({entry.substr(0, eq), *key});
  }
  const auto now = parse_u64(flags->one("now"));
  const auto last_seq = parse_u64(flags->one("last-seq"));
  if (!now || !last_seq) {
    return usage_error("verify-pointer: --now and --last-seq must be unsigned integers");
  }
  const auto pointer = read_file(flags->one("pointer"), kPointerBodyLimit);
  if (!pointer) {
    print_error("verify-pointer: " + pointer.error());
    return kExitFailed;
  }
  const auto signature = read_file(flags->one("signature"), kSignatureBodyLimit);
  if (!signature) {
    print_error("verify-pointer: " + signature.error());
    return kExitFailed;
  }
  // As the launcher receives it: UTF-8 with every invalid sequence turned into U+FFFD.
  const std::string signature_text = unicode::to_valid_utf8(*signature);
  const auto verified =
      verify_pointer(*pointer, signature_text, keys, flags->one("channel"), *now, *last_seq);
  if (!verified) {
    print_line(display(verified.error()));
    return kExitFailed;
  }
  print_line(to_json(*verified));
  return kExitOk;
}

}  // namespace orv::publish
