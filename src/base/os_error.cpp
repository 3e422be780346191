#include "base/os_error.hpp"

#include <cerrno>
#include <cstring>

#include "base/str_cat.hpp"

namespace orv {

namespace {

OsErrorKind classify(int e) {
  switch (e) {
    case ENOENT:
      return OsErrorKind::kNotFound;
    case EEXIST:
      return OsErrorKind::kAlreadyExists;
    case ENOSPC:
    case EDQUOT:
      return OsErrorKind::kDiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
      return OsErrorKind::kPermissionDenied;
    case EWOULDBLOCK:
      return OsErrorKind::kWouldBlock;
    case ENOTDIR:
      return OsErrorKind::kNotADirectory;
    case EXDEV:
      return OsErrorKind::kCrossDevice;
    case ELOOP:
      return OsErrorKind::kSymbolicLink;
    default:
      return OsErrorKind::kOther;
  }
}

}  // namespace

OsError os_error_from_errno(int errno_value) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(errno_value, buffer, sizeof buffer);
  return OsError{classify(errno_value), errno_value,
                 str_cat(text, " (os error ", errno_value, ")")};
}

OsError os_error_from_errno(int errno_value, std::string text) {
  return OsError{classify(errno_value), errno_value, std::move(text)};
}

}  // namespace orv
