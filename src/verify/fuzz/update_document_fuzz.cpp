// Fuzzes the launcher's update document. An accepted document holds only what the updater
// can use: an http or https address in printable ASCII, a version that parses, and a
// signature text that reads; and its entry written into a fresh document reads the same.
#include <boost/json/object.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/json.hpp"
#include "verify/minisign.hpp"
#include "verify/update_document.hpp"

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kDocumentUrl =
      "https://orvandale.test/updates/v2/launcher/latest.json";
  const auto release = orv::parse_update_document(input, kDocumentUrl);
  [[maybe_unused]] const auto resolved = orv::resolve_url(kDocumentUrl, input);
  if (!release) return 0;
  const std::string_view url = release->url;
  if (!url.starts_with("http://") && !url.starts_with("https://")) fail("not an http(s) address");
  for (const char c : url) {
    if (c <= 0x20 || c >= 0x7f) fail("an address with white space or a control character");
  }
  if (!orv::minisign::parse_signature(release->signature)) fail("an unreadable signature");
  if (orv::parse_version(release->version) != release->parsed_version) fail("version mismatch");

  const boost::json::object entry{{"url", release->url}, {"signature", release->signature}};
  const boost::json::object document{{"version", release->version},
                                     {"notes", release->notes},
                                     {"pub_date", release->pub_date},
                                     {"platforms", {{orv::kUpdatePlatform, entry}}}};
  const auto again = orv::parse_update_document(orv::json::serialize(document), kDocumentUrl);
  if (!again || !(*again == *release)) fail("the entry does not read back the same");
  return 0;
}
