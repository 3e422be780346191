/*
 * Checks the UTC text for zero padding and for the epoch.
 */
#include "base/time_text.hpp"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(TimeText, FormatsUtcWithPaddedFields) {
  using namespace std::chrono;
  const sys_days day = year{2026} / November / 11;
  // The 999 ms must be dropped, not rounded up to 08.
  EXPECT_EQ(format_utc_seconds(day + 9h + 5min + 7s + 999ms), "2026-11-11T09:05:07Z");
  EXPECT_EQ(format_utc_seconds(system_clock::time_point{}), "1970-01-01T00:00:00Z");
}

}  // namespace
}  // namespace orv
