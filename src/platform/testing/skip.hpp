// How a test says that it tests what Windows, or Wine standing in for it, does not have: the
// only place where the tests ask which system they run on. Header-only, for test binaries.
#pragma once

#include <gtest/gtest.h>

#include "platform/testing/system.hpp"

// Skips the rest of the test on Windows, with `reason` in its output: for a test of what
// Windows does not have (FIFOs, POSIX file modes, signals, symbolic links the tests can make,
// a Linux program to start). Elsewhere it does nothing.
#if defined(_WIN32)
#define ORV_SKIP_ON_WINDOWS(reason) GTEST_SKIP() << (reason)
#else
#define ORV_SKIP_ON_WINDOWS(reason) static_cast<void>(reason)
#endif

// Skips the rest of the test when it runs under Wine, with `reason`: for what Wine does not do
// as Windows does. Elsewhere it does nothing.
#define ORV_SKIP_UNDER_WINE(reason)         \
  if (!::orv::testing::runs_under_wine()) { \
  } else                                    \
    GTEST_SKIP() << (reason)

namespace orv::testing {

// Reasons that many tests share.
inline constexpr const char* kWindowsTestsMakeNoSymlinks =
    "the tests make symbolic links with std::filesystem, which GCC's library cannot do on "
    "Windows";
inline constexpr const char* kWindowsHasNoFileModes =
    "Windows decides access by access control lists, not by POSIX file modes";

}  // namespace orv::testing
