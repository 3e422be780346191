// The game folder's log, "logs/launcher.log": one line an entry, "{UTC time} {level}
// {message}", the file renamed to "launcher.log.1" once it has grown past 2 MiB, before the
// next line is written.
//
// Thread contract: append() may be called from any thread; lines never interleave.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

#include "base/thread_annotations.hpp"
#include "platform/platform.hpp"
#include "records/event.hpp"

namespace orv {

inline constexpr std::uint64_t kLogRotateBytes = 2u << 20;

class LogFile {
 public:
  LogFile(Platform& platform, std::filesystem::path logs_folder)
      : platform_(platform), folder_(std::move(logs_folder)) {}

  // Never fails: a log that cannot be written is skipped. A line break inside `message` (a
  // server's error text, say) is written escaped, so that nothing read from outside can forge
  // a line.
  void append(LogLevel level, std::string_view message) EXCLUDES(mu_);

 private:
  Platform& platform_;
  const std::filesystem::path folder_;
  Mutex mu_;
};

}  // namespace orv
