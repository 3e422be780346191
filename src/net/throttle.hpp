// The download throttle of one HTTP client: a single token bucket that every transfer of
// the client draws its body bytes from, so that a limit holds for all workers together,
// and a hold under which no request starts and no byte is taken until it is lifted. The
// limit may change while transfers run; waiting transfers see the change at once.
//
// Thread contract: every method may be called from any thread at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "base/thread_annotations.hpp"
#include "net/net_settings.hpp"

namespace orv {

struct DownloadLimit {
  std::uint64_t bytes_per_sec = 0;  // 0: no limit
  bool held = false;                // no request and no body byte until lifted
  bool operator==(const DownloadLimit&) const = default;
};

enum class GameActivity { kNotRunning, kRunning };

// The limit `limits` ask for while the game is or is not running.
DownloadLimit download_limit(const DownloadLimits& limits, GameActivity game);

class Throttle {
 public:
  // The longest a waiting transfer sleeps before it looks again.
  static constexpr std::chrono::milliseconds kMaxWait{250};
  // What the bucket holds at most: one body buffer, so that a burst after a quiet moment
  // stays within a buffer of the limit.
  static constexpr std::uint64_t kBurstBytes = 65536;

  void set(DownloadLimit limit) EXCLUDES(mu_);
  DownloadLimit limit() const EXCLUDES(mu_);

  // Returns once no hold is in force.
  void wait_until_unheld() EXCLUDES(mu_);

  // Takes `bytes` from the bucket, waiting while it is empty or held. A take may leave the
  // bucket owing up to one chunk; the next take waits until that is paid back, so the bytes
  // let through in any period stay within the rate plus a burst and a chunk.
  void take(std::size_t bytes) EXCLUDES(mu_);

  // How many times a hold was put in force: a transfer that sees this change across one of
  // its attempts knows the attempt was held up on purpose, not by the network.
  std::uint64_t holds() const EXCLUDES(mu_);

 private:
  void refill(std::chrono::steady_clock::time_point now) REQUIRES(mu_);

  mutable Mutex mu_;
  CondVar changed_;
  DownloadLimit limit_ GUARDED_BY(mu_);
  std::uint64_t holds_ GUARDED_BY(mu_) = 0;
  // Negative while the last take is not paid for yet.
  double tokens_ GUARDED_BY(mu_) = static_cast<double>(kBurstBytes);
  std::chrono::steady_clock::time_point refilled_ GUARDED_BY(mu_) =
      std::chrono::steady_clock::now();
};

}  // namespace orv
