// An operating-system error as a value: its kind (what callers branch on), the native code
// and the system's text. Only the platform layer creates these; everything above it
// decides what a kind means for its own step.
#pragma once

#include <string>

namespace orv {

enum class OsErrorKind {
  kNotFound,
  kAlreadyExists,
  kDiskFull,  // a full device or an exceeded quota
  kPermissionDenied,
  kWouldBlock,  // a lock held elsewhere
  kNotADirectory,
  kCrossDevice,   // a rename or link across file systems
  kSymbolicLink,  // a symbolic link where the platform refuses to follow one
  kOther,
};

struct OsError {
  OsErrorKind kind = OsErrorKind::kOther;
  int code = 0;      // errno on POSIX, the system error code on Windows
  std::string text;  // the system's own message, with the code

  bool is(OsErrorKind k) const { return kind == k; }
};

// The error for an errno value, classified in this one place.
OsError os_error_from_errno(int errno_value);

// The same, with a text of the platform's own where the system's would mislead ("not a
// regular file" rather than "Invalid argument").
OsError os_error_from_errno(int errno_value, std::string text);

}  // namespace orv
