/*
 * Works out the limit in force and makes transfers wait for it. take() first has refill() credit
 * the time passed, then either charges the bytes or sleeps until the debt should be paid, a set()
 * wakes it, or kMaxWait is over. All state sits under mu_.
 */
#include "net/throttle.hpp"

#include <algorithm>

namespace orv {

DownloadLimit download_limit(const DownloadLimits& limits, GameActivity game) {
  const std::uint64_t general = limits.bytes_per_sec;
  if (game == GameActivity::kNotRunning) return {general, false};
  switch (limits.while_playing) {
    case WhilePlaying::kFull:
      return {general, false};
    case WhilePlaying::kLimit: {
      const std::uint64_t playing = limits.while_playing_bytes_per_sec;
      // Zero means no limit, so the smaller number would be wrong here: with 0 and 500 the larger,
      // 500, is the real limit.
      if (general == 0 || playing == 0) return {std::max(general, playing), false};
      return {std::min(general, playing), false};
    }
    case WhilePlaying::kPause:
      return {general, true};
  }
  return {general, false};
}

void Throttle::set(DownloadLimit limit) {
  MutexLock lock(mu_);
  // The time so far is paid at the old rate; the new one starts now.
  refill(std::chrono::steady_clock::now());
  // Only the change from free to held counts; repeating a hold does not.
  if (limit.held && !limit_.held) ++holds_;
  limit_ = limit;
  changed_.notify_all();
}

DownloadLimit Throttle::limit() const {
  MutexLock lock(mu_);
  return limit_;
}

void Throttle::wait_until_unheld() {
  MutexLock lock(mu_);
  while (limit_.held) changed_.wait_for(mu_, kMaxWait);
}

void Throttle::take(std::size_t bytes) {
  MutexLock lock(mu_);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    refill(now);
    if (!limit_.held) {
      if (limit_.bytes_per_sec == 0) return;
      // Any balance from zero up lets the whole take through. At 65536 bytes/s, taking 65536 from
      // an empty bucket leaves a debt of one second.
      if (tokens_ >= 0) {
        tokens_ -= static_cast<double>(bytes);
        return;
      }
    }
    auto wait = kMaxWait;
    if (!limit_.held) {
      const double seconds = -tokens_ / static_cast<double>(limit_.bytes_per_sec);
      wait = std::clamp(
          std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(seconds)),
          std::chrono::milliseconds(1), kMaxWait);
    }
    changed_.wait_for(mu_, wait);
  }
}

std::uint64_t Throttle::holds() const {
  MutexLock lock(mu_);
  return holds_;
}

void Throttle::refill(std::chrono::steady_clock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - refilled_).count();
  refilled_ = now;
  // refilled_ has already moved on, so time spent held earns no tokens.
  if (limit_.held) return;
  if (limit_.bytes_per_sec == 0) {
    // Unlimited: the bucket stands full for when a limit comes.
    tokens_ = static_cast<double>(kBurstBytes);
    return;
  }
  tokens_ = std::min(static_cast<double>(kBurstBytes),
                     tokens_ + seconds * static_cast<double>(limit_.bytes_per_sec));
}

}  // namespace orv
