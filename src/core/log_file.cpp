/*
 * Turns each message into one timestamped line and appends it to the log, moving a file that has
 * grown too large aside first.
 */
#include "core/log_file.hpp"

#include <string>
#include <tuple>

#include "base/str_cat.hpp"
#include "base/time_text.hpp"

namespace orv {

namespace {

std::string one_line(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (const char c : message) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

void LogFile::append(LogLevel level, std::string_view message) {
  const std::string line = str_cat(format_utc_seconds(platform_.now()), " ", to_string(level), " ",
                                   one_line(message), "\n");
  const auto file = folder_ / "launcher.log";
  // Covers the size check, the rename and the write together; otherwise two threads could both
  // rotate, the second moving a nearly empty file over the saved one.
  MutexLock lock(mu_);
  if (auto info = platform_.stat(file); info && info->size > kLogRotateBytes) {
    std::ignore = platform_.rename(file, folder_ / "launcher.log.1");
  }
  std::ignore = platform_.append_file(file, line);
}

}  // namespace orv
