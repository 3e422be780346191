// Fuzzes the minisign readers: the signature file, the public key file and its embedded
// base64 form, and the streaming check over the input as a signature. What reads must
// write back and read the same; a check against a fixed key never passes on bytes that key
// did not sign.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "verify/minisign.hpp"

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace minisign = orv::minisign;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (const auto signature = minisign::parse_signature(input)) {
    // The trusted comment is one line: written back, it reads as the same signature.
    const std::string text = minisign::signature_file(*signature, "fuzz");
    const auto again = minisign::parse_signature(text);
    if (!again || !(*again == *signature)) fail("a signature does not read back the same");
    if (signature->trusted_comment.find('\n') != std::string::npos) {
      fail("a trusted comment holds a line break");
    }
  }
  for (const auto& key :
       {minisign::parse_public_key(input), minisign::parse_encoded_public_key(input)}) {
    if (!key) continue;
    const auto again = minisign::parse_public_key(minisign::public_key_file(*key));
    if (!again || !(*again == *key)) fail("a public key does not read back the same");
  }

  // The development updater key (its secret half is in testdata/, never here).
  static const auto kKey = minisign::parse_encoded_public_key(
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNTE2NzREODE4MjVGNjNENQpSV1RWWTErQ2dVMW5V"
      "Ymt3SlMxRGF2OTZpZko3M1V4VEpjaWQya2pkNnpRT2pnMWlNc1cxWjNTQQo=");
  if (!kKey) fail("the development key does not read");
  auto verifier = minisign::Verifier::start(*kKey, input);
  if (verifier) {
    // Only a real signature by the key passes the trusted comment's check; the seeds hold
    // none, so reaching here means the check is broken.
    fail("a global signature verified without the key's signature");
  }
  if (minisign::verify(*kKey, input, input)) fail("a file verified without a signature");
  return 0;
}
