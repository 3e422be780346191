/*
 * Runs names_placeholder_host over a table of URLs, with and without user, port, path and final
 * dot.
 */
#include "base/placeholder_host.hpp"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(PlaceholderHost, OnlyNamesUnderInvalidCount) {
  struct Case {
    std::string_view url;
    bool placeholder;
  };
  // The false rows hold the label where it must not count: inside a longer label, before another
  // label, in a path or in a query. The bracketed IPv6 row has colons that are not port
  // separators.
  const Case cases[] = {
      {"https://updates.orvandale.invalid/updates/v2/", true},
      {"http://fallback.orvandale.invalid:8092/updates/v2/", true},
      {"https://orvandale.invalid", true},
      {"https://ORVANDALE.Invalid./launcher.php", true},
      {"https://user@site.invalid:443/", true},
      {"http://invalid/", true},
      {"https://orvandale.invalid.example/", false},
      {"https://notinvalid/", false},
      {"https://example.org/path.invalid", false},
      {"https://example.org/?next=x.invalid", false},
      {"http://127.0.0.1:8092/", false},
      {"http://[::1]:8092/", false},
      {"orvandale.invalid", false},  // not an absolute URL: nothing to look up either
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(names_placeholder_host(c.url), c.placeholder);
  }
}

}  // namespace
}  // namespace orv
