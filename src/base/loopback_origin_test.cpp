/*
 * Runs is_loopback_http_origin over one table that sets accepted origins beside near misses, which
 * differ in scheme, address, port or trailing text.
 */
#include "base/loopback_origin.hpp"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(LoopbackOriginTest, OnlyLiteralLoopbackAddressesOverPlainHttp) {
  // Several rows sit right at a limit: port 65535 passes while 0 and 65536 fail, and 256 is one
  // past the largest address part. "080" and "01" hold the rule against leading zeros.
  const struct {
    const char* origin;
    bool loopback;
  } cases[] = {
      {"http://127.0.0.1", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.255.3.9:65535", true},
      {"http://[::1]", true},
      {"http://[::1]:9", true},
      // Not loopback, or not plain HTTP: the https rule decides those.
      {"https://127.0.0.1", false},
      {"http://128.0.0.1", false},
      {"http://10.0.0.1", false},
      {"http://localhost", false},
      {"http://[::2]", false},
      {"http://127.0.0.1.example", false},
      {"http://127.1", false},
      {"http://127.0.0.01", false},
      {"http://127.0.0.256", false},
      {"HTTP://127.0.0.1", false},
      // Anything past the port, or a port that is not one.
      {"http://127.0.0.1/", false},
      {"http://127.0.0.1:8080/x", false},
      {"http://127.0.0.1:", false},
      {"http://127.0.0.1:0", false},
      {"http://127.0.0.1:65536", false},
      {"http://127.0.0.1:080", false},
      {"http://127.0.0.1:80@evil.example", false},
      {"http://[::1]x", false},
      {"http://", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
    EXPECT_EQ(is_loopback_http_origin(c.origin), c.loopback);
  }
}

}  // namespace
}  // namespace orv
