#include "base/os_error.hpp"

#include <cerrno>
#include <system_error>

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
#ifdef EDQUOT  // Windows reports an exceeded quota as a system error code, never as errno
    case EDQUOT:
#endif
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
  // The standard library's text is strerror's, read in a way that is safe from any thread on
  // every system.
  return OsError{
      classify(errno_value), errno_value,
      str_cat(std::generic_category().message(errno_value), " (os error ", errno_value, ")")};
}

OsError os_error_from_errno(int errno_value, std::string text) {
  return OsError{classify(errno_value), errno_value, std::move(text)};
}

}  // namespace orv
