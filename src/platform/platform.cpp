// What every platform does the same way on top of its own calls.
#include "platform/platform.hpp"

#include <algorithm>
#include <thread>

namespace orv {

OsResult<std::unique_ptr<FileLock>> Platform::lock_file_waiting(
    const std::filesystem::path& path, std::chrono::milliseconds patience) {
  using std::chrono::steady_clock;
  const steady_clock::time_point deadline = steady_clock::now() + patience;
  // Short naps first: the holders this is meant for are done within milliseconds.
  std::chrono::milliseconds nap(1);
  for (;;) {
    auto lock = lock_file(path);
    if (lock || !lock.error().is(OsErrorKind::kWouldBlock)) return lock;
    const steady_clock::time_point now = steady_clock::now();
    if (now >= deadline) return lock;
    std::this_thread::sleep_for(std::min<steady_clock::duration>(nap, deadline - now));
    nap = std::min(nap * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace orv
