// What only the Windows layer has: the system's error codes as the kinds callers branch on.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/platform.hpp"
#include "platform/testing/environment.hpp"
#include "platform/win32_error.hpp"

namespace orv {
namespace {

TEST(Win32Errors, EachCodeIsTheKindCallersBranchOn) {
  struct Case {
    unsigned long code;
    OsErrorKind kind;
  };
  const Case cases[] = {
      {2, OsErrorKind::kNotFound},          // ERROR_FILE_NOT_FOUND
      {3, OsErrorKind::kNotFound},          // ERROR_PATH_NOT_FOUND
      {5, OsErrorKind::kPermissionDenied},  // ERROR_ACCESS_DENIED
      {17, OsErrorKind::kCrossDevice},      // ERROR_NOT_SAME_DEVICE
      {32, OsErrorKind::kWouldBlock},       // ERROR_SHARING_VIOLATION: in use, not forbidden
      {33, OsErrorKind::kWouldBlock},       // ERROR_LOCK_VIOLATION
      {39, OsErrorKind::kDiskFull},         // ERROR_HANDLE_DISK_FULL
      {80, OsErrorKind::kAlreadyExists},    // ERROR_FILE_EXISTS
      {112, OsErrorKind::kDiskFull},        // ERROR_DISK_FULL
      {183, OsErrorKind::kAlreadyExists},   // ERROR_ALREADY_EXISTS
      {1295, OsErrorKind::kDiskFull},       // ERROR_DISK_QUOTA_EXCEEDED
      {87, OsErrorKind::kOther},            // ERROR_INVALID_PARAMETER
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const OsError error = os_error_from_win32(c.code);
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.code, static_cast<int>(c.code));
    // The system's words first, then the code, as on every system.
    EXPECT_TRUE(error.text.ends_with(" (os error " + std::to_string(c.code) + ")")) << error.text;
    EXPECT_GT(error.text.size(), std::string(" (os error )").size() + 3) << error.text;
  }
}

// The folders a game folder must not be put in come from the environment, each named once
// however many variables name it and however they spell it.
TEST(WindowsSystemPlaces, ComeFromTheEnvironmentEachOnce) {
  const testing::ScopedEnv program_files("ProgramFiles", "D:\\Apps\\Program Files\\");
  const testing::ScopedEnv x86("ProgramFiles(x86)", "D:\\Apps\\Program Files (x86)");
  const testing::ScopedEnv w6432("ProgramW6432", "d:\\apps\\PROGRAM FILES");
  const testing::ScopedEnv system_root("SystemRoot", "D:\\Win");
  const testing::ScopedEnv windir("windir", "D:\\WIN");
  const std::string admin = "the folder is under Program Files (needs administrator rights)";
  const std::string windows = "the folder is inside Windows";
  const std::vector<std::pair<std::string, std::string>> want = {
      {"D:\\Apps\\Program Files", admin},
      {"D:\\Apps\\Program Files (x86)", admin},
      {"D:\\Win", windows}};
  std::vector<std::pair<std::string, std::string>> got;
  for (const SystemPlace& place : Platform::native().system_places()) {
    got.emplace_back(place.folder.string(), place.warning);
  }
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace orv
